// Load for the MCP call benchmark (bench/mcp_calls.cpp): one process running several SDK clients
// at once against one endpoint, each calling one method back to back for a fixed time.
//   node bench_load.mjs URL TOKEN CLIENTS STEP START_MS SECONDS [STOP_FILE]
// STEP is "list" (tools/list), "reads" (the read tools in turn: list_tickets, search_messages for
// a common word, get_ticket of a ticket that moves on each call over ids 1..20000, or 1..N for
// "reads:N", list_accounts) or a tool name
// (tools/call without arguments). Every client connects first (initialize and the initialized
// notification), then waits for START_MS (Unix milliseconds) so that all processes measure the
// same window. The window ends after SECONDS, or earlier once STOP_FILE exists. Prints one JSON line:
//   {"calls": n, "errors": n, "latencies_us": [...], "in_window": n, "window_ms": n}
// one latency per call, unsorted; the calls in flight when the window ends still finish and count
// in calls, while in_window counts only those that ended inside the window, the last of them
// window_ms after it began (the rate of calls is in_window / window_ms: measured to the window's
// end instead, clients served in turn, all of them once a round, would count only whole rounds).
import { existsSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, token, clientsArg, stepArg, startArg, secondsArg, stopFile] = process.argv.slice(2);
const [step, ticketsArg] = stepArg.split(':');
const tickets = Number(ticketsArg ?? 20000);
const clients = Number(clientsArg);
const startAt = Number(startArg);
const endAt = startAt + Number(secondsArg) * 1000;

async function connect() {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: 'torvelle-bench-client', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

const latencies = [];
let errors = 0;

let nextTicket = 1;
function readCall(i) {
  switch (i % 4) {
    case 0:
      return { name: 'list_tickets', arguments: {} };
    case 1:
      return { name: 'search_messages', arguments: { query: 'faktura' } };
    case 2:
      nextTicket = (nextTicket * 7919) % tickets + 1;
      return { name: 'get_ticket', arguments: { ticket_id: nextTicket } };
    default:
      return { name: 'list_accounts', arguments: {} };
  }
}

const stopped = () => stopFile !== undefined && existsSync(stopFile);

// When the window ended, looked at every few milliseconds and after every call.
let windowEnd = null;
const inWindow = () => {
  if (windowEnd === null && (Date.now() >= endAt || stopped())) windowEnd = Date.now();
  return windowEnd === null;
};
let inWindowCalls = 0;
let lastInWindow = null;

async function run(client, index) {
  for (let i = index; inWindow(); i++) {
    const t0 = process.hrtime.bigint();
    try {
      if (step === 'list') {
        await client.listTools();
      } else if (step === 'reads') {
        const r = await client.callTool(readCall(i));
        if (r.isError) errors++;
      } else {
        const r = await client.callTool({ name: step, arguments: {} });
        if (r.isError) errors++;
      }
    } catch {
      errors++;
    }
    latencies.push(Number((process.hrtime.bigint() - t0) / 1000n));
    if (inWindow()) {
      inWindowCalls++;
      lastInWindow = Date.now();
    }
  }
}

try {
  const connected = await Promise.all(Array.from({ length: clients }, connect));
  const wait = startAt - Date.now();
  if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  const windowStart = Date.now();
  const watch = setInterval(inWindow, 5);
  await Promise.all(connected.map((c, i) => run(c, i)));
  clearInterval(watch);
  const out = {
    calls: latencies.length,
    errors,
    latencies_us: latencies,
    in_window: inWindowCalls,
    window_ms: (lastInWindow ?? windowStart) - windowStart,
  };
  process.stdout.write(JSON.stringify(out) + '\n');
  await Promise.all(connected.map((c) => c.close()));
  process.exit(0);
} catch (e) {
  process.stderr.write(`load failed: ${e?.stack ?? e}\n`);
  process.exit(1);
}
