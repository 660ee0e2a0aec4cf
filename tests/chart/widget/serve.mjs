// A loopback-only static server for the browser test of the chart view. It
// serves the test's directory (host page, fixtures, the view, node_modules)
// and writes into the host page an import map for the bare module names the
// host-side protocol library imports, resolved as a browser bundler would.
// The "module" condition picks the ES module builds some packages list only
// under that name. Prints the port, then serves until it is stopped.
// Usage: node --conditions=browser --conditions=module <root>/serve.mjs <root>
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

if (typeof import.meta.resolve !== "function") throw new Error("serve.mjs needs Node.js 20 or later");
const root = normalize(process.argv[2]);
const rootUrl = pathToFileURL(root + sep).href;
const entry = join(root, "node_modules/@modelcontextprotocol/ext-apps/dist/src/app-bridge.js");

// Some packages import "./utils" meaning utils.js or utils/index.js, as
// bundlers and node's CommonJS loader allow; the browser asks for the bare
// path, so both lookups try the same files.
async function locate(path) {
  for (const candidate of [path, path + ".js", join(path, "index.js")]) {
    try {
      if ((await stat(candidate)).isFile()) return candidate;
    } catch {}
  }
  return null;
}

// Follows static imports from the entry; every bare name met is mapped to
// the file node resolves it to (with the browser condition on), as a URL on
// this server.
async function importMap() {
  const imports = {};
  const seen = new Set();
  const queue = [pathToFileURL(entry).href];
  const pattern = /(?:\bimport|\bexport)\s*(?:[\w$*{}\s,]*?\s*from\s*)?["']([^"']+)["']/g;
  while (queue.length) {
    const url = queue.pop();
    if (seen.has(url)) continue;
    seen.add(url);
    const file = await locate(fileURLToPath(url));
    if (!file) continue;
    const source = await readFile(file, "utf8");
    for (const [, name] of source.matchAll(pattern)) {
      let target;
      try {
        // npm lays the packages out flat, so a bare name resolves the same
        // from here as from the file that imports it.
        target = name.startsWith(".") || name.startsWith("/") ? new URL(name, url).href : import.meta.resolve(name);
      } catch {
        continue;  // a look-alike inside a string, or an optional import
      }
      if (!target.startsWith(rootUrl)) continue;  // node: built-ins
      if (!name.startsWith(".") && !name.startsWith("/")) imports[name] = "/" + target.slice(rootUrl.length);
      queue.push(pathToFileURL(await locate(fileURLToPath(target)) || fileURLToPath(target)).href);
    }
  }
  return { imports };
}

const map = JSON.stringify(await importMap());
const types = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".json": "application/json" };

const server = createServer(async (req, res) => {
  const path = normalize(join(root, decodeURIComponent(new URL(req.url, "http://x").pathname)));
  if (!path.startsWith(root + sep)) return res.writeHead(403).end();
  try {
    const file = await locate(path);
    let body = await readFile(file);
    if (file.endsWith("host.html")) body = body.toString("utf8").replace("<!-- import map -->", `<script type="importmap">${map}</script>`);
    res.writeHead(200, { "content-type": (types[extname(file)] || "application/octet-stream") + "; charset=utf-8", "cache-control": "no-store" });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
server.listen(0, "127.0.0.1", () => console.log(server.address().port));
