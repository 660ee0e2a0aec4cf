#!/usr/bin/env bash
set -euo pipefail
echo "The demo arrives with start-up wiring; the server binary is built at ${1:-build}/fodrik-mcp."
