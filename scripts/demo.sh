#!/usr/bin/env bash
# Runs fodrik-mcp on generated sample data against a local fake service, the
# way an MCP client would, and prints a few tool results.
# Usage: demo.sh [build dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
. "$root/scripts/fake_service.sh"

echo "== generating a sample log database (3 years)"
python3 "$root/scripts/gen_log_db.py" "$tmp/log.db" --years 3

# The fake service checks the demo login and hands out the database.
start_fake_service "{
    \"account\": {\"username\": \"demo@example.com\", \"password\": \"demo-password\"},
    \"gateway\": {\"db_path\": \"$tmp/log.db\"}}"
echo "== fake Fodrik service on $url"

# A fresh HOME: the server logs in, saves its tokens there and caches the database.
mkdir -p "$tmp/home"
cd "$tmp/home"
echo "== starting fodrik-mcp (its log goes to stderr)"
env -i PATH="$PATH" HOME="$tmp/home" TZ="${TZ:-UTC}" \
  FODRIK_USERNAME=demo@example.com FODRIK_PASSWORD=demo-password \
  FODRIK_ACCOUNT_URL="$url" FODRIK_GATEWAY_URL="$url" FODRIK_WEB_URL="$url" \
  python3 "$root/scripts/demo_client.py" "$build/fodrik-mcp"
