// A real MCP client (the official TypeScript SDK) drives glimmerhain-bridge over its standard
// input and output: handshake, tool list, then every one of the eleven tools against the one
// running instance, whose user (the test) takes over each proposal as it arrives.
//
// node mcp_client.mjs <path of glimmerhain-bridge> <instance id> <reference WAV>
// Prints one JSON summary line on success; exits 1 with the reason on standard error otherwise.

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [bridgePath, instanceId, referencePath] = process.argv.slice(2);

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
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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
  const called = new Set();

  // One tool call that must succeed; its answer parsed from the JSON text.
  async function tool(name, args = {}) {
    const result = await client.callTool({ name, arguments: args });
    check(result.isError !== true, `${name} failed: ${textOf(result)}`);
    called.add(name);
    return JSON.parse(textOf(result));
  }

  // Polls until `done` holds for a tool's answer (the user confirms, a file is analysed).
  async function until(name, args, done, what) {
    for (let attempt = 0; attempt < 400; ++attempt) {
      const answer = await tool(name, args);
      if (done(answer))
        return answer;
      await sleep(25);
    }
    throw new Error(`gave up waiting for ${what}`);
  }

  const taken = (proposal) =>
    until("vorschlag_status", { vorschlag: proposal.vorschlag },
          (a) => a.vorschlaege[0]?.status === "uebernommen", `proposal #${proposal.vorschlag}`);

  const ceiling = async () => {
    const settings = await tool("einstellungen_lesen", { modul: "max" });
    return settings.Maximizer.parameter.find((p) => p.id === "max_ceiling").wert;
  };

  try {
    const server = client.getServerVersion();
    check(server?.name === "glimmerhain", `unexpected server info ${JSON.stringify(server)}`);
    check(typeof client.getInstructions() === "string", "no instructions in the handshake");

    const { tools } = await client.listTools();
    const names = tools.map((t) => t.name);
    check(JSON.stringify(names) === JSON.stringify(expectedTools), `tools: ${JSON.stringify(names)}`);
    const change = tools.find((t) => t.name === "einstellungen_aendern");
    check(JSON.stringify(change.inputSchema.required) === JSON.stringify(["begruendung"]), "schema of einstellungen_aendern");

    // The instance answers "info" to the listing: its id, its chain.
    const instances = await tool("instanzen");
    check(Array.isArray(instances) && instances.length === 1, `instanzen: ${JSON.stringify(instances)}`);
    check(instances[0].instanz === instanceId, `instanzen names ${instances[0].instanz}, not ${instanceId}`);
    check(instances[0].kette.length === 9 && instances[0].kette[8].schluessel === "max", "chain in instanzen");

    const before = await ceiling();
    check(before === -1, `max_ceiling reads ${before}`);

    const saved = await tool("schnappschuss_speichern", { name: "vorher" });
    check(JSON.stringify(saved.alle) === JSON.stringify(["vorher"]), `snapshot: ${JSON.stringify(saved)}`);

    const proposed = await tool("einstellungen_aendern", {
      aenderungen: [{ id: "max_ceiling", wert: -2.5 }],
      begruendung: "Ende-zu-Ende-Test: Decke etwas tiefer",
    });
    check(proposed.status === "wartet_auf_bestaetigung", `aendern: ${JSON.stringify(proposed)}`);
    await taken(proposed);
    check(await ceiling() === -2.5, "the confirmed change did not arrive");

    // A value that is no number fails the whole call, as an error result that names it.
    const refused = await client.callTool({ name: "einstellungen_aendern", arguments: {
      aenderungen: [{ id: "max_ceiling", wert: -3 }, { id: "out_gain", wert: "minus drei" }],
      begruendung: "Tippfehler",
    } });
    check(refused.isError === true && textOf(refused).includes("out_gain") && textOf(refused).includes("Zahl"),
          `a value that is no number: ${JSON.stringify(refused)}`);

    const restored = await tool("schnappschuss_laden", { name: "vorher", begruendung: "zurueck" });
    check(restored.aenderungen.length === 1 && restored.aenderungen[0].id === "max_ceiling",
          `schnappschuss_laden: ${JSON.stringify(restored)}`);
    await taken(restored);
    check(await ceiling() === -1, "the snapshot did not come back");

    const assistant = await tool("assistent_starten", { lautheit: "streaming", begruendung: "Test" });
    check(assistant.aktion === "assistent", `assistent_starten: ${JSON.stringify(assistant)}`);
    await taken(assistant);
    const status = await tool("assistent_status");
    check(status.zustand === "hoert_zu" && Array.isArray(status.bericht), `assistent_status: ${JSON.stringify(status)}`);

    const loading = await tool("referenz_laden", { pfad: referencePath });
    check(loading.status.startsWith("wird analysiert"), `referenz_laden: ${JSON.stringify(loading)}`);
    const analysed = await until("analyse", {},
                                 (a) => a.referenz.referenz_geladen && !a.referenz.wird_analysiert, "the reference");
    check(analysed.referenz.referenz === referencePath.split("/").pop(), `referenz: ${JSON.stringify(analysed.referenz)}`);
    check(typeof analysed.referenz.referenz_lufs === "number", "referenz_lufs");
    check(Array.isArray(analysed.spektrum_ausgang.oktaven), "spektrum_ausgang");
    check(analysed.assistent === "hoert_zu", `assistent in analyse: ${analysed.assistent}`);

    const reset = await tool("messung_zuruecksetzen");
    check(reset.status.startsWith("zur"), `messung_zuruecksetzen: ${JSON.stringify(reset)}`);

    check(called.size === expectedTools.length,
          `not called: ${expectedTools.filter((n) => !called.has(n)).join(", ")}`);

    const unknown = await client.callTool({ name: "gibtsnicht", arguments: {} });
    check(unknown.isError === true, "an unknown tool must come back as an error result");

    console.log(JSON.stringify({ server, tools: names.length, called: called.size, referenz: analysed.referenz }));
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
