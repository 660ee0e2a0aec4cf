// A minimal MCP server on the official TypeScript SDK, doing the same constant
// work as the C++ test server's "list" tool: the yardstick for pipeline_bench.
// Runs from a directory where @modelcontextprotocol/sdk is installed.
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { z } from "zod";

const server = new McpServer({ name: "ts-yardstick", version: "1.0.0" });
const entry = z.object({ date: z.string(), weight_lbs: z.number() });
server.registerTool(
  "list",
  { description: "Lists one entry", inputSchema: {}, outputSchema: { entries: z.array(entry), count: z.number() } },
  async () => {
    const result = { count: 1, entries: [{ date: "2024-01-15", weight_lbs: 180.5 }] };
    return { content: [{ type: "text", text: JSON.stringify(result) }], structuredContent: result };
  },
);
await server.connect(new StdioServerTransport());
