// Drives fodrik-mcp with the official TypeScript MCP SDK: the SDK checks the
// handshake, the tool list and every structured result against its output
// schema, so anything it accepts a real client accepts too.
// Usage: node client.mjs <fodrik-mcp binary> (environment passed through)
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [binary] = process.argv.slice(2);
const fail = (msg) => {
  console.error(`interop: ${msg}`);
  process.exit(1);
};

const transport = new StdioClientTransport({ command: binary, args: [], env: process.env, stderr: "inherit" });
const client = new Client({ name: "interop-test", version: "1.0.0" });
await client.connect(transport);

const info = client.getServerVersion();
if (info?.name !== "fodrik-mcp" || info?.version !== "1.0.0") fail(`unexpected server info ${JSON.stringify(info)}`);

const { tools } = await client.listTools();
const names = tools.map((t) => t.name);
const sorted = [...names].sort();
if (JSON.stringify(names) !== JSON.stringify(sorted)) fail("tools are not sorted by name");
for (const t of tools) {
  if (!t.outputSchema) fail(`${t.name} has no output schema`);
}

// Every tool that takes no arguments, plus a few with typical ones; the SDK
// validates structuredContent against the listed output schema on each call.
const calls = [["refresh_database", {}]];
for (const t of tools) {
  if (t.name === "refresh_database") continue;
  const required = t.inputSchema.required ?? [];
  // The food-log editing tools change the log and need an entry to act on.
  if (required.length === 0 && !t.name.startsWith("refresh_") && !/food_entr/.test(t.name)) calls.push([t.name, {}]);
}
if (names.includes("search_foods")) calls.push(["search_foods", { query: "a", limit: 5 }]);

// Health and scale tools answer with a tool error when no export is configured.
const optional = /body_composition|vitals|heart_rate|blood_pressure|vo2max|sleep|activity|mobility|daylight|health_dashboard|renpho/;
let checked = 0;
for (const [name, args] of calls) {
  const result = await client.callTool({ name, arguments: args });
  if (result.isError) {
    if (!optional.test(name)) fail(`${name} failed: ${JSON.stringify(result.content)}`);
    continue;
  }
  if (!result.structuredContent) fail(`${name} has no structured content`);
  if (JSON.stringify(JSON.parse(result.content[0].text)) !== JSON.stringify(result.structuredContent))
    fail(`${name}: the text block differs from the structured content`);
  checked++;
}

await client.close();
console.log(`interop: ok (${tools.length} tools listed, ${checked} calls validated by the SDK)`);
