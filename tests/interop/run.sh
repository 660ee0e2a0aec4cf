#!/usr/bin/env bash
# Interoperability test: the official TypeScript MCP clients drive the built
# server against the fake service: the 1.x SDK (the legacy era), the 2.x
# client in each of its negotiation modes, and the MCP Inspector's command
# line. They are installed into the build directory on first use and never
# committed.
# Usage: run.sh <build dir>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "$1" && pwd)"
work="$build/interop"
mkdir -p "$work"
cp "$here/package.json" "$here/client.mjs" "$here/client2.mjs" "$work/"
if [ ! -d "$work/node_modules/@modelcontextprotocol/sdk" ] || [ ! -d "$work/node_modules/@modelcontextprotocol/client" ] ||
   [ ! -d "$work/node_modules/@modelcontextprotocol/inspector" ]; then
  (cd "$work" && npm install --silent --no-audit --no-fund >/dev/null)
fi

. "$root/scripts/fake_service.sh"

python3 "$root/scripts/gen_log_db.py" "$tmp/log.db" --years 1 >/dev/null
python3 "$root/scripts/gen_health_export.py" "$tmp/export.xml" --days 60 >/dev/null
start_fake_service "{\"gateway\":{\"db_path\":\"$tmp/log.db\",\"token\":\"interop-token\"},
  \"web\":{\"foods\":[{\"name\":\"Raw Apple\",\"id\":\"a0000000000000000000000000000001\"}]}}"

mkdir -p "$tmp/home"
cd "$tmp/home"
run() {
  env -i PATH="$PATH" HOME="$tmp/home" TZ="${TZ:-UTC}" \
    FODRIK_TOKEN=interop-token FODRIK_GATEWAY_URL="$url" FODRIK_ACCOUNT_URL="$url" FODRIK_WEB_URL="$url" \
    APPLE_HEALTH_EXPORT_PATH="$tmp/export.xml" "$@"
}
run node "$work/client.mjs" "$build/fodrik-mcp"
for mode in legacy auto pin; do
  run node "$work/client2.mjs" "$build/fodrik-mcp" "$mode"
done

# The Inspector's command line lists and calls, and warns of nothing.
inspector="$work/node_modules/.bin/mcp-inspector"
for method in "--method tools/list" "--method tools/call --tool-name get_goals" "--method prompts/list" \
              "--method resources/read --uri fodrik://status"; do
  # shellcheck disable=SC2086
  # The Inspector starts the server with only the variables it is given.
  if ! run "$inspector" --cli -e HOME="$tmp/home" -e FODRIK_TOKEN=interop-token -e FODRIK_GATEWAY_URL="$url" \
      -e FODRIK_ACCOUNT_URL="$url" -e FODRIK_WEB_URL="$url" -e APPLE_HEALTH_EXPORT_PATH="$tmp/export.xml" \
      "$build/fodrik-mcp" $method >"$tmp/inspector.out" 2>"$tmp/inspector.err"; then
    echo "interop inspector: $method failed" >&2
    cat "$tmp/inspector.out" "$tmp/inspector.err" >&2
    exit 1
  fi
  if grep -qi "warn" "$tmp/inspector.err"; then
    echo "interop inspector: $method warned:" >&2
    cat "$tmp/inspector.err" >&2
    exit 1
  fi
done
echo "interop inspector: ok"
