// Drives fodrik-mcp with the official TypeScript MCP client 2.x in one of its
// negotiation modes: "legacy" (the initialize handshake), "auto" (probes with
// server/discover, then picks the era) or "pin" (the 2026-07-28 era only).
// Checks what every client of that era relies on: the lists, a log tool, a
// Health tool with progress, an edit previewed, a bad argument answered as a
// tool error, and a cancelled call.
// Usage: node client2.mjs <fodrik-mcp binary> <legacy|auto|pin> (environment passed through)
import { Client } from "@modelcontextprotocol/client";
import { StdioClientTransport } from "@modelcontextprotocol/client/stdio";

const [binary, mode] = process.argv.slice(2);
const fail = (msg) => {
  console.error(`interop ${mode}: ${msg}`);
  process.exit(1);
};
const negotiation = { legacy: "legacy", auto: "auto", pin: { pin: "2026-07-28" } }[mode];
if (!negotiation) fail(`unknown mode ${mode}`);

const transport = new StdioClientTransport({ command: binary, args: [], env: process.env, stderr: "inherit" });
const client = new Client(
  { name: "interop-test-2", version: "1.0.0" },
  { versionNegotiation: { mode: negotiation }, logger: { warn: (...a) => fail(`client warning: ${a.join(" ")}`) } },
);
await client.connect(transport);
const version = client.getNegotiatedProtocolVersion();
const expected = mode === "legacy" ? "2025-11-25" : "2026-07-28";
if (version !== expected) fail(`negotiated ${version}, expected ${expected}`);

const { tools } = await client.listTools();
const byName = new Map(tools.map((t) => [t.name, t]));
for (const t of tools) {
  if (!t.title) fail(`${t.name} has no title`);
  if (typeof t.annotations?.readOnlyHint !== "boolean") fail(`${t.name} has no readOnlyHint`);
}
if (byName.get("get_daily")?.annotations?.readOnlyHint !== true) fail("get_daily is not read-only");
if (byName.get("delete_food_entry")?.annotations?.destructiveHint !== true) fail("delete_food_entry is not destructive");

const { prompts } = await client.listPrompts();
if (!prompts.some((p) => p.name === "daily_check_in")) fail(`no daily_check_in among ${prompts.map((p) => p.name)}`);
const prompt = await client.getPrompt({ name: "weekly_review", arguments: { weeks: "2" } });
if (!/get_weekly_summary with weeks 2/.test(prompt.messages?.[0]?.content?.text ?? "")) fail("weekly_review text");

const { resources } = await client.listResources();
if (!resources.some((r) => r.uri === "fodrik://status")) fail("fodrik://status is not listed");
const status = await client.readResource({ uri: "fodrik://status" });
const statusDoc = JSON.parse(status.contents[0].text);
if (statusDoc.server?.name !== "fodrik-mcp") fail(`status: ${status.contents[0].text}`);

// A log tool: the client checks structuredContent against the output schema.
const goals = await client.callTool({ name: "get_goals", arguments: {} });
if (goals.isError || !goals.structuredContent) fail(`get_goals: ${JSON.stringify(goals.content)}`);

// A Health tool with progress asked for: it answers, with or without reports.
let reports = 0;
const sleep = await client.callTool(
  { name: "get_sleep_history", arguments: { days: 30 } },
  { onprogress: () => reports++ },
);
if (sleep.isError) fail(`get_sleep_history: ${JSON.stringify(sleep.content)}`);

// An edit previewed sends nothing to the service and says what it would do.
const found = await client.callTool({ name: "search_remote_foods", arguments: { query: "apple", limit: 1 } });
const food = found.structuredContent?.results?.[0];
if (found.isError || !food) fail(`search_remote_foods: ${JSON.stringify(found.content)}`);
const preview = await client.callTool({
  name: "add_food_entry",
  arguments: {
    date: "2024-03-05", meal_type: "Lunch", food_unique_id: food.unique_id, food_name: food.name,
    grams: 150, calories: 78, preview: true,
  },
});
if (preview.isError) fail(`add_food_entry preview: ${JSON.stringify(preview.content)}`);

// A bad argument is a tool error the model can read and correct.
const bad = await client.callTool({ name: "get_weight", arguments: { days: "seven" } });
if (!bad.isError || !/days/.test(bad.content?.[0]?.text ?? "")) fail(`bad argument: ${JSON.stringify(bad)}`);

// A cancelled call rejects at once, and the session goes on.
const controller = new AbortController();
const cancelled = client.callTool({ name: "get_health_dashboard", arguments: {} }, { signal: controller.signal });
controller.abort("changed my mind");
let rejected = false;
try {
  await cancelled;
} catch {
  rejected = true;
}
if (!rejected) fail("the cancelled call resolved");
const after = await client.callTool({ name: "get_streaks", arguments: {} });
if (after.isError) fail(`after the cancellation: ${JSON.stringify(after.content)}`);

await client.close();
console.log(`interop ${mode}: ok (${version}; ${tools.length} tools, ${prompts.length} prompts, ${reports} progress reports)`);
