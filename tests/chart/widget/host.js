// Plays a web host's side of the MCP Apps protocol with ext-apps' own
// AppBridge and PostMessageTransport: it loads the chart view in a sandboxed
// frame under the hosts' default content security policy, hands it recorded
// tool results and checks what it draws. The verdict goes into #verdict, one
// "ok"/"not ok" line a check, for the test script to read from the DOM.
// With ?shot it only draws the weight chart with a hover read-out showing,
// for a screenshot.
import { AppBridge, PostMessageTransport } from "/node_modules/@modelcontextprotocol/ext-apps/dist/src/app-bridge.js";

const kCsp = "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; " +
             "img-src 'self' data:; media-src 'self' data:; connect-src 'none'";
const kWidth = 800;

const results = [];
function check(name, ok, detail = "") {
  results.push(`${ok ? "ok" : "not ok"} - ${name}${ok || !detail ? "" : ": " + detail}`);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(condition, ms, what) {
  for (const end = performance.now() + ms; performance.now() < end; await sleep(20)) {
    const value = condition();
    if (value) return value;
  }
  throw new Error("timed out waiting for " + what);
}
function withTimeout(promise, ms, what) {
  return Promise.race([promise, sleep(ms).then(() => { throw new Error("timed out waiting for " + what); })]);
}
const fetchText = async (path) => (await fetch(path, { cache: "no-store" })).text();

// A web host's frame: sandboxed, the view's document as srcdoc with the
// policy in force, and a record of every policy violation inside it.
async function mount(html, hostContext) {
  const iframe = document.createElement("iframe");
  iframe.setAttribute("sandbox", "allow-scripts allow-same-origin");
  iframe.style.width = kWidth + "px";
  iframe.style.height = "100px";
  document.getElementById("frames").append(iframe);

  const bridge = new AppBridge(null, { name: "fodrik-test-host", version: "1.0.0" }, { logging: {} }, { hostContext });
  const sizes = [];
  bridge.onsizechange = (size) => {
    sizes.push(size);
    if (size.height) iframe.style.height = size.height + "px";
  };
  const initialized = new Promise((resolve) => { bridge.oninitialized = resolve; });
  await bridge.connect(new PostMessageTransport(iframe.contentWindow, iframe.contentWindow));

  const watch = "<script>window.cspViolations = []; document.addEventListener('securitypolicyviolation'," +
                " (e) => cspViolations.push(e.violatedDirective + ' ' + e.blockedURI));<\/script>";
  iframe.srcdoc = html.replace("<head>", `<head><meta http-equiv="Content-Security-Policy" content="${kCsp}">${watch}`);
  await withTimeout(initialized, 5000, "ui/notifications/initialized");
  return { iframe, bridge, sizes, doc: () => iframe.contentDocument, win: () => iframe.contentWindow };
}

// The absolute vertices of an SVG path, one list a subpath (M, L, H, V, Z in
// either case), so the checks do not depend on how the view writes its paths.
function subpaths(d) {
  const out = [];
  let x = 0, y = 0, current = null;
  for (const [, cmd, args] of d.matchAll(/([MLHVZmlhvz])([^MLHVZmlhvz]*)/g)) {
    const n = args.trim() ? args.trim().split(/[\s,]+/).map(Number) : [];
    const rel = cmd === cmd.toLowerCase();
    switch (cmd.toUpperCase()) {
      case "M": x = (rel ? x : 0) + n[0]; y = (rel ? y : 0) + n[1]; current = [[x, y]]; out.push(current); break;
      case "L": x = (rel ? x : 0) + n[0]; y = (rel ? y : 0) + n[1]; current.push([x, y]); break;
      case "H": x = (rel ? x : 0) + n[0]; current.push([x, y]); break;
      case "V": y = (rel ? y : 0) + n[0]; current.push([x, y]); break;
      case "Z": [x, y] = current[0]; break;
    }
  }
  return out;
}

function seriesPaths(doc) {
  const byName = new Map();
  for (const p of doc.querySelectorAll("svg path")) byName.set(p.getAttribute("data-series"), subpaths(p.getAttribute("d")));
  return byName;
}

function luminance(colour) {
  const [r, g, b] = colour.match(/[\d.]+/g).map(Number);
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
}

// Moves the pointer onto an SVG point of the view, as a mouse would.
function hover(view, svgX, svgY) {
  const svg = view.doc().querySelector("svg");
  const at = new DOMPoint(svgX, svgY).matrixTransform(svg.getScreenCTM());
  svg.dispatchEvent(new (view.win().PointerEvent)("pointermove",
    { clientX: at.x, clientY: at.y, bubbles: true, pointerType: "mouse" }));
}

async function show(view, result, args) {
  await view.bridge.sendToolInput({ arguments: args });
  await view.bridge.sendToolResult(result);
}

const lightContext = { theme: "light", locale: "en-US", displayMode: "inline", containerDimensions: { width: kWidth, maxHeight: 600 } };

async function weightChart(html, forScreenshot) {
  const result = JSON.parse(await fetchText("weight_result.json"));
  const series = result.structuredContent.series;
  const view = await mount(html, lightContext);
  check("the view completes the handshake and names itself", view.bridge.getAppVersion()?.name === "fodrik-chart",
        JSON.stringify(view.bridge.getAppVersion()));
  await show(view, result, { metric: "weight", days: 91 });
  await until(() => view.doc().querySelector("svg path"), 5000, "the chart");

  // The pointer goes near the 45th weigh-in (the missed morning before it
  // shifts its date), on a day the second scale also has a reading: 0.4 of
  // a day to its right, which is still nearer to it than to the next.
  const paths = seriesPaths(view.doc());
  const line = paths.get("weight")?.flat() || [];
  if (line.length > 45) hover(view, line[44][0] + 0.4 * (line[45][0] - line[44][0]), line[44][1]);
  if (forScreenshot) return;

  check("one path per series", view.doc().querySelectorAll("svg path").length === series.length,
        `${view.doc().querySelectorAll("svg path").length} paths for ${series.length} series`);
  for (const s of series) {
    const vertices = (paths.get(s.name) || []).flat();
    check(`the ${s.name} path has a vertex per point`, vertices.length === s.points.length,
          `${vertices.length} vertices for ${s.points.length} points`);
    const rising = vertices.every((v, i) => i === 0 || v[0] > vertices[i - 1][0]);
    // A larger value is drawn higher, so y runs against the values.
    const ordered = vertices.every((v, i) => s.points.every((p, j) =>
      !(p.value > s.points[i].value) || vertices[j][1] < v[1]));
    check(`the ${s.name} path runs left to right with its values in order`, rising && ordered);
  }

  const text = view.doc().body.innerText;
  check("the read-out shows the hovered day and both readings with units",
        /Feb 15, 2024/.test(text) && text.includes("weight: 182.3 lb") && text.includes("scale: 182.5 lb"), text);
  const svg = view.doc().querySelector("svg");
  svg.focus();
  const key = (name) => svg.dispatchEvent(new (view.win().KeyboardEvent)("keydown", { key: name, bubbles: true }));
  key("End");
  key("ArrowLeft");
  const keyed = view.doc().body.innerText;
  check("the keyboard steps to the day before the last", keyed.includes("Sat, Mar 30, 2024") &&
        keyed.includes(`weight: ${series[0].points.at(-2).value} lb`), keyed);

  // Reports come a frame after a change, so the one for the drawn chart may
  // still be on its way.
  const svgHeight = view.doc().querySelector("svg").getBoundingClientRect().height;
  await until(() => view.sizes.at(-1)?.height >= svgHeight, 2000, "a size report").catch(() => {});
  check("the view reports the height it needs", view.sizes.at(-1)?.height >= svgHeight,
        `${JSON.stringify(view.sizes)} for a chart ${svgHeight} px high`);
  check("nothing is blocked by the default content security policy", view.win().cspViolations.length === 0,
        view.win().cspViolations.join("; "));
  await withTimeout(view.bridge.teardownResource({}), 2000, "the answer to ui/resource-teardown");
  check("the view answers teardown", true);
}

async function energyChart(html) {
  const result = JSON.parse(await fetchText("energy_result.json"));
  const series = result.structuredContent.series;
  const context = { ...lightContext, theme: "dark" };
  const view = await mount(html, context);
  await show(view, result, { metric: "calories", days: 7 });
  await until(() => view.doc().querySelector("svg path"), 5000, "the chart");
  const paths = seriesPaths(view.doc());
  check("bars, level and line: one path per series", view.doc().querySelectorAll("svg path").length === series.length);

  // Bars: a subpath a day, carbs standing on protein.
  const bars = (name) => (paths.get(name) || []).map((sub) => {
    const ys = sub.map((v) => v[1]);
    return { top: Math.min(...ys), bottom: Math.max(...ys) };
  });
  const protein = bars("protein"), carbs = bars("carbs");
  check("a bar per point", protein.length === 7 && carbs.length === 7, `${protein.length}, ${carbs.length}`);
  check("carbs stack on protein", carbs.every((c, i) => Math.abs(c.bottom - protein[i].top) < 0.05),
        JSON.stringify({ protein, carbs }));

  // The level: one horizontal step a day, higher on the weekend.
  const steps = (paths.get("budget") || []).flat().flatMap((v, i, all) =>
    i > 0 && v[1] === all[i - 1][1] && v[0] > all[i - 1][0] ? [v[1]] : []);
  check("the budget steps once a day and rises at the weekend",
        steps.length === 7 && steps.slice(0, 5).every((y) => y === steps[0]) && steps[5] === steps[6] && steps[5] < steps[0],
        JSON.stringify(steps));

  // Weight on its own axis fills the plot; on the kcal axis it would be flat.
  const weight = (paths.get("weight") || []).flat().map((v) => v[1]);
  check("the right-hand series has its own scale", weight.length === 4 && Math.max(...weight) - Math.min(...weight) > 50,
        JSON.stringify(weight));

  // Value labels, by the column they stand in: evenly spaced as written.
  const columns = new Map();
  for (const t of view.doc().querySelectorAll("svg text")) {
    const value = Number(t.textContent.replaceAll(",", ""));
    if (t.textContent.trim() === "" || !Number.isFinite(value)) continue;
    const x = t.getAttribute("x");
    columns.set(x, [...(columns.get(x) || []), value]);
  }
  const evenly = [...columns.values()].every((vs) => vs.length >= 3 &&
    vs.every((v, i) => i < 2 || Math.abs((v - vs[i - 1]) - (vs[1] - vs[0])) < 1e-9));
  check("both value axes are labelled in even steps", columns.size === 2 && evenly,
        JSON.stringify([...columns.values()]));

  const background = () => luminance(view.win().getComputedStyle(view.doc().body).backgroundColor);
  check("a dark host gets a dark view", background() < 0.3, String(background()));
  view.bridge.setHostContext({ ...context, theme: "light" });
  await until(() => background() > 0.7, 2000, "the light theme").catch(() => {});
  check("the view follows the host to a light theme", background() > 0.7, String(background()));
  check("nothing is blocked by the default content security policy", view.win().cspViolations.length === 0,
        view.win().cspViolations.join("; "));
}

const kMessages = [
  { name: "an error result", send: (b) => show({ bridge: b }, { isError: true, content: [{ type: "text", text: "no weight entries between 2024-01-01 and 2024-03-31" }] }, { metric: "weight" }),
    says: "could not be drawn: no weight entries between 2024-01-01 and 2024-03-31" },
  { name: "series without points", send: (b) => show({ bridge: b }, { content: [{ type: "text", text: "No weight entries." }],
      structuredContent: { title: "Weight", metric: "weight", first: "2024-01-01", last: "2024-03-31", series: [{ name: "weight", unit: "lb", axis: "left", mark: "line", points: [] }] } }, { metric: "weight" }),
    says: "No data to chart between Jan 1, 2024 and Mar 31, 2024" },
  { name: "a result without a chart", send: (b) => show({ bridge: b }, { content: [{ type: "text", text: "Weight: 180.2 lb on 2024-03-31." }] }, { metric: "weight" }),
    says: "Weight: 180.2 lb on 2024-03-31." },
  { name: "a cancelled call", send: async (b) => { await b.sendToolInput({ arguments: { metric: "weight" } }); await b.sendToolCancelled({ reason: "user action" }); },
    says: "cancelled: user action" },
];

async function messages(html) {
  for (const m of kMessages) {
    const view = await mount(html, lightContext);
    await m.send(view.bridge);
    const shown = await until(() => view.doc().body.innerText.includes(m.says), 3000, m.says).catch(() => false);
    check(`${m.name} shows a plain message and no chart`, shown && !view.doc().querySelector("svg"),
          view.doc().body.innerText);
  }
}

async function main() {
  const html = await fetchText("widget.html");
  const params = new URLSearchParams(location.search);
  const steps = params.has("shot") ? [() => weightChart(html, true)] : [() => weightChart(html, false), () => energyChart(html), () => messages(html)];
  for (const step of steps) {
    try {
      await step();
    } catch (e) {
      check("no step throws", false, String(e && e.stack || e));
    }
  }
  const failed = results.filter((r) => r.startsWith("not ok")).length;
  document.getElementById("verdict").textContent = params.has("shot") ? "shot ready\n" + results.join("\n")
    : results.join("\n") + `\nchecks done: ${results.length - failed} ok, ${failed} not ok`;
}
main();
