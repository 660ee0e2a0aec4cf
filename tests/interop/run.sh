#!/usr/bin/env bash
# Interoperability test: the official TypeScript MCP SDK drives the built
# server against the fake service. The SDK is installed into the build
# directory on first use and never committed.
# Usage: run.sh <build dir>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "$1" && pwd)"
work="$build/interop"
mkdir -p "$work"
cp "$here/package.json" "$here/client.mjs" "$work/"
if [ ! -d "$work/node_modules/@modelcontextprotocol/sdk" ]; then
  (cd "$work" && npm install --silent --no-audit --no-fund >/dev/null)
fi

. "$root/scripts/fake_service.sh"

python3 "$root/scripts/gen_log_db.py" "$tmp/log.db" --years 1 >/dev/null
start_fake_service "{\"gateway\":{\"db_path\":\"$tmp/log.db\",\"token\":\"interop-token\"}}"

mkdir -p "$tmp/home"
cd "$tmp/home"
env -i PATH="$PATH" HOME="$tmp/home" TZ="${TZ:-UTC}" \
  FODRIK_TOKEN=interop-token FODRIK_GATEWAY_URL="$url" FODRIK_ACCOUNT_URL="$url" FODRIK_WEB_URL="$url" \
  node "$work/client.mjs" "$build/fodrik-mcp"
