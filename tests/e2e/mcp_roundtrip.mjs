// The MCP round trip, timed from the client: one tool call from the official SDK through
// glimmerhain-bridge to the running instance and back. Run by glimmerhain-mcp-bench, which
// hosts the instance (confirmation off, so every change is applied at once).
//
// node mcp_roundtrip.mjs <path of glimmerhain-bridge> <calls per tool>
// Prints one line per tool: name, calls, median and p99 in milliseconds.

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [bridgePath, callsText] = process.argv.slice(2);
const calls = Number(callsText) || 300;

const client = new Client({ name: "glimmerhain-bench", version: "1.0.0" });
await client.connect(new StdioClientTransport({ command: bridgePath, args: [], env: { ...process.env }, stderr: "ignore" }));

// Every call changes the value, so that each one really becomes an applied proposal.
let flip = 0;
const cases = [
  ["einstellungen_aendern", calls, () => ({ aenderungen: [{ id: "out_gain", wert: (flip++ % 2) ? 0.5 : -0.5 }], begruendung: "Messung" })],
  ["analyse", calls, () => ({})],
  ["instanzen", 50, () => ({})],
  ["einstellungen_lesen", 50, () => ({})],
  ["vorschlag_status", 50, () => ({})],
  ["assistent_status", 50, () => ({})],
  ["schnappschuss_speichern", 50, () => ({ name: "bench" })],
  ["messung_zuruecksetzen", 50, () => ({})],
];

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];

for (const [name, count, args] of cases) {
  for (let i = 0; i < 10; ++i)
    await client.callTool({ name, arguments: args() });

  const times = [];
  for (let i = 0; i < count; ++i) {
    const start = performance.now();
    const result = await client.callTool({ name, arguments: args() });
    times.push(performance.now() - start);
    if (result.isError)
      throw new Error(`${name}: ${result.content?.[0]?.text}`);
  }
  times.sort((a, b) => a - b);
  console.log(`${name.padEnd(24)} ${String(count).padStart(4)} calls  median ${percentile(times, 0.5).toFixed(2)} ms  p99 ${percentile(times, 0.99).toFixed(2)} ms`);
}

await client.close();
