// A real MCP client (the official TypeScript SDK) drives glimmerhain-bridge over its standard
// input and output: handshake, tool list, "instanzen", then one change with confirmation off.
//
// node mcp_client.mjs <path of glimmerhain-bridge> <instance id> <parameter id> <value>
// Prints one JSON summary line on success; exits 1 with the reason on standard error otherwise.

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [bridgePath, instanceId, parameterId, valueText] = process.argv.slice(2);

const expectedTools = [
  "instanzen", "analyse", "einstellungen_lesen", "einstellungen_aendern", "vorschlag_status",
  "assistent_starten", "assistent_status", "schnappschuss_speichern", "schnappschuss_laden",
  "referenz_laden", "messung_zuruecksetzen",
];

function check(condition, message) {
  if (!condition)
    throw new Error(message);
}

const textOf = (result) => (result.content ?? []).map((c) => c.text ?? "").join("");

async function main() {
  const transport = new StdioClientTransport({
    command: bridgePath,
    args: [],
    env: { ...process.env },
    stderr: "pipe",
  });
  let bridgeErrors = "";
  transport.stderr?.on("data", (chunk) => { bridgeErrors += chunk.toString(); });

  const client = new Client({ name: "glimmerhain-e2e", version: "1.0.0" });
  await client.connect(transport);

  try {
    const server = client.getServerVersion();
    check(server?.name === "glimmerhain", `unexpected server info ${JSON.stringify(server)}`);
    check(typeof client.getInstructions() === "string", "no instructions in the handshake");

    const { tools } = await client.listTools();
    const names = tools.map((t) => t.name);
    check(JSON.stringify(names) === JSON.stringify(expectedTools), `tools: ${JSON.stringify(names)}`);
    const change = tools.find((t) => t.name === "einstellungen_aendern");
    check(JSON.stringify(change.inputSchema.required) === JSON.stringify(["begruendung"]), "schema of einstellungen_aendern");

    // The instance answers through its registration; its id appears whether it lists its
    // info or names itself in a failure.
    const instances = await client.callTool({ name: "instanzen", arguments: {} });
    check(textOf(instances).includes(instanceId), `instanzen does not name ${instanceId}: ${textOf(instances)}`);

    const changed = await client.callTool({
      name: "einstellungen_aendern",
      arguments: {
        aenderungen: [{ id: parameterId, wert: Number(valueText) }],
        begruendung: "Ende-zu-Ende-Test: Decke etwas tiefer",
      },
    });
    check(changed.isError !== true, `einstellungen_aendern failed: ${textOf(changed)}`);

    const unknown = await client.callTool({ name: "gibtsnicht", arguments: {} });
    check(unknown.isError === true, "an unknown tool must come back as an error result");

    console.log(JSON.stringify({
      server,
      tools: names.length,
      instanzen: { isError: instances.isError === true, text: textOf(instances) },
      aendern: textOf(changed),
    }));
  } finally {
    await client.close();
  }

  check(bridgeErrors === "glimmerhain-bridge 1.0.1 bereit (MCP ueber stdio)\n",
        `bridge wrote more than its start line to stderr: ${JSON.stringify(bridgeErrors)}`);
}

main().catch((error) => {
  console.error(error?.stack ?? String(error));
  process.exit(1);
});
