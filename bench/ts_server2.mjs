// The same minimal server as ts_server.mjs on the TypeScript SDK's 2.x server
// package, which serves the stateless protocol era as well: the yardstick of
// pipeline_bench's modern-era rows. Runs from a directory where
// @modelcontextprotocol/server is installed.
import { McpServer } from "@modelcontextprotocol/server";
import { StdioServerTransport } from "@modelcontextprotocol/server/stdio";
import { z } from "zod";

const server = new McpServer({ name: "ts-yardstick", version: "1.0.0" });
const entry = z.object({ date: z.string(), weight_lbs: z.number() });
server.registerTool(
  "list",
  {
    description: "Lists one entry",
    inputSchema: z.object({}),
    outputSchema: z.object({ entries: z.array(entry), count: z.number() }),
  },
  async () => {
    const result = { count: 1, entries: [{ date: "2024-01-15", weight_lbs: 180.5 }] };
    return { content: [{ type: "text", text: JSON.stringify(result) }], structuredContent: result };
  },
);
await server.connect(new StdioServerTransport());
