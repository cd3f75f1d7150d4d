// The SDK's own server for the MCP call benchmark (bench/mcp_calls.cpp) to be measured beside
// ours: stateless Streamable HTTP with JSON replies (a fresh server and transport per request,
// as the SDK does it without sessions), on 127.0.0.1, with one tool without arguments whose
// result is the given text.
//   node bench_sdk_server.mjs PORT TOOL_NAME TEXT_FILE
// Prints "ready" on one line once it listens.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';

const [portArg, toolName, textFile] = process.argv.slice(2);
const text = readFileSync(textFile, 'utf8');

const httpServer = http.createServer(async (req, res) => {
  if (req.method !== 'POST') {
    res.writeHead(405).end();
    return;
  }
  const server = new McpServer({ name: 'bench-sdk-server', version: '1.0.0' });
  server.registerTool(toolName, { description: 'The canned result' }, async () => ({
    content: [{ type: 'text', text }],
  }));
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
  res.on('close', () => {
    transport.close();
    server.close();
  });
  try {
    await server.connect(transport);
    await transport.handleRequest(req, res);
  } catch (e) {
    if (!res.headersSent) res.writeHead(500).end(String(e));
  }
});
httpServer.listen(Number(portArg), '127.0.0.1', () => process.stdout.write('ready\n'));
