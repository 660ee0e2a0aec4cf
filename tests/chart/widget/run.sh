#!/usr/bin/env bash
# Browser test of the chart view: headless Chromium opens a test host page
# that loads the view the way a web host does, with the host side of the MCP
# Apps protocol taken from the ext-apps package (installed into the build
# directory on first use, never committed), hands it recorded tool results and
# checks what it draws; then a screenshot of the weight chart with its hover
# read-out, checked not to be blank. Everything is served from 127.0.0.1, and
# the browser is pointed at a dead proxy so nothing else is reached.
# Usage: run.sh <build dir>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
build="$(cd "$1" && pwd)"

browser="$(command -v chromium || command -v chromium-browser || true)"
if [ -z "$browser" ] || ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "skipped: the chart view's browser test needs chromium, node and npm (scripts/install-deps.sh installs them)"
  exit 77
fi

work="$build/chart_view"
mkdir -p "$work"
cp "$here/host.html" "$here/host.js" "$here/serve.mjs" "$here/weight_result.json" "$here/energy_result.json" "$work/"
cp "$root/src/chart/widget.html" "$work/"
if ! cmp -s "$here/package.json" "$work/package.json" || [ ! -d "$work/node_modules/@modelcontextprotocol/ext-apps" ]; then
  cp "$here/package.json" "$work/"
  (cd "$work" && npm install --silent --no-audit --no-fund >/dev/null)
fi

tmp="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

node --conditions=browser --conditions=module "$work/serve.mjs" "$work" >"$tmp/port" &
server=$!
for _ in $(seq 100); do
  [ -s "$tmp/port" ] && break
  kill -0 "$server" 2>/dev/null || { echo "the test server did not start"; exit 1; }
  sleep 0.1
done
port="$(cat "$tmp/port")"
[ -n "$port" ] || { echo "the test server did not start"; exit 1; }

chrome() {
  timeout 120 "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars \
    --user-data-dir="$tmp/profile" --no-first-run --no-default-browser-check \
    --disable-background-networking --disable-component-update --disable-sync --disable-extensions \
    --disable-default-apps --no-pings --disable-breakpad \
    --proxy-server=http://127.0.0.1:9 --host-resolver-rules="MAP * ~NOTFOUND, EXCLUDE 127.0.0.1" \
    "$@" 2>>"$tmp/chromium.log"
}

chrome --window-size=1000,2400 --virtual-time-budget=20000 --dump-dom "http://127.0.0.1:$port/host.html" >"$tmp/dom.html" || true
verdict="$(sed -n '/<pre id="verdict">/,/<\/pre>/p' "$tmp/dom.html" | sed -e 's/<pre id="verdict">//' -e 's/<\/pre>//')"
if [ -z "$verdict" ]; then
  echo "the host page gave no verdict; chromium said:"
  tail -20 "$tmp/chromium.log"
  exit 1
fi
echo "$verdict"
echo "$verdict" | grep -Eq '^checks done: [1-9][0-9]* ok, 0 not ok$' || exit 1

shot="$work/chart_view.png"
rm -f "$shot"
chrome --window-size=826,520 --virtual-time-budget=10000 --screenshot="$shot" "http://127.0.0.1:$port/host.html?shot" >/dev/null || true
[ -s "$shot" ] || { echo "no screenshot; chromium said:"; tail -20 "$tmp/chromium.log"; exit 1; }
python3 "$here/check_screenshot.py" "$shot"
