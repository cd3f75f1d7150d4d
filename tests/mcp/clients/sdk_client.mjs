// One MCP client session with the official TypeScript SDK against the local endpoint, for the
// server tests: node sdk_client.mjs URL TOKEN STEP [ARGS]. It connects (initialize and the
// initialized notification), runs one step and prints its outcome as one JSON line:
//   init                  {"server": ..., "capabilities": ..., "instructions": ..., "protocolVersion": ...}
//   list                  {"tools": [{"name", "readOnlyHint", "destructiveHint", "openWorldHint"}]}
//   call NAME ARGS_JSON   {"result": ...} or {"error": {"code", "message"}}
//   calls N NAME ARGS_JSON  N sessions at once, each its own connection making the call:
//                         {"calls": [outcome of each, as call prints it]}; one process instead of N
//                         saves the loading of the SDK (about 0.4 s of CPU) N - 1 times
// Exit code 0 when the step ran (a tool error included), 1 when the client itself failed.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, token, step, ...rest] = process.argv.slice(2);

async function session(step, rest) {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: 'torvelle-test-client', version: '1.0.0' });
  await client.connect(transport);
  let out;
  if (step === 'init') {
    out = {
      server: client.getServerVersion(),
      capabilities: client.getServerCapabilities(),
      instructions: client.getInstructions(),
      protocolVersion: transport.protocolVersion,
    };
  } else if (step === 'list') {
    const { tools } = await client.listTools();
    out = {
      tools: tools.map((t) => ({
        name: t.name,
        readOnlyHint: t.annotations?.readOnlyHint,
        destructiveHint: t.annotations?.destructiveHint,
        openWorldHint: t.annotations?.openWorldHint,
      })),
    };
  } else if (step === 'call') {
    const [name, args] = rest;
    try {
      out = { result: await client.callTool({ name, arguments: JSON.parse(args ?? '{}') }) };
    } catch (e) {
      out = { error: { code: e.code, message: e.message } };
    }
  } else {
    throw new Error(`unknown step ${step}`);
  }
  await client.close();
  return out;
}

try {
  let out;
  if (step === 'calls') {
    const [n, ...call] = rest;
    // A session whose client fails counts as an outcome of its own, so the others still report.
    const one = () => session('call', call).catch((e) => ({ failed: `${e?.stack ?? e}` }));
    out = { calls: await Promise.all(Array.from({ length: Number(n) }, one)) };
  } else {
    out = await session(step, rest);
  }
  process.stdout.write(JSON.stringify(out) + '\n');
  process.exit(0);
} catch (e) {
  process.stderr.write(`client failed: ${e?.stack ?? e}\n`);
  process.exit(1);
}
