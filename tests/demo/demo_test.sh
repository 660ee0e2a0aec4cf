#!/usr/bin/env bash
# Runs scripts/demo.sh from a copy of the source tree that has no sibling
# directories (links to the tree's top-level entries), as in a fresh clone,
# and checks that every tool answers and that Apple Health shows the last
# seven days. Also checks the export generator gives the same file for the
# same seed and date.
# Usage: demo_test.sh <source dir> <build dir>
set -euo pipefail
src="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir "$work/repo"
for entry in "$src"/*; do
  [ "$entry" -ef "$build" ] || ln -s "$entry" "$work/repo/"
done

gen="$work/repo/scripts/gen_health_export.py"
TZ=America/Los_Angeles python3 "$gen" "$work/a.xml" --days 10 --seed 3 --end-date 2026-03-10 >/dev/null
TZ=America/Los_Angeles python3 "$gen" "$work/b.xml" --days 10 --seed 3 --end-date 2026-03-10 >/dev/null
TZ=America/Los_Angeles python3 "$gen" "$work/c.xml" --days 10 --seed 4 --end-date 2026-03-10 >/dev/null
cmp "$work/a.xml" "$work/b.xml" || { echo "FAIL: the same seed and date gave different exports"; exit 1; }
if cmp -s "$work/a.xml" "$work/c.xml"; then echo "FAIL: another seed gave the same export"; exit 1; fi

status=0
"$work/repo/scripts/demo.sh" "$build" >"$work/out.txt" 2>"$work/err.txt" || status=$?
fail() {
  echo "FAIL: $1"
  sed -n '/######## Apple Health/,/######## The scale/p' "$work/out.txt"
  echo "--- demo stderr (last lines)"
  tail -n 20 "$work/err.txt"
  exit 1
}
[ "$status" -eq 0 ] || fail "demo.sh exited with status $status"
if grep -E "tool error|JSON-RPC error" "$work/out.txt"; then fail "a call failed"; fi
health="$(sed -n '/######## Apple Health/,/######## The scale/p' "$work/out.txt")"
# A field of the Health section, as the demo prints it: "   "name": 7.25,".
field() { grep -m1 -oE "\"$1\": [0-9.]+" <<<"$health" | grep -oE '[0-9.]+$' || echo 0; }
for name in avg_sleep_hours_7d avg_steps_7d avg_asleep_hours; do
  value="$(field "$name")"
  awk -v v="$value" 'BEGIN { exit !(v > 0) }' || fail "$name is $value, not above zero"
done
echo "demo ran from a copy without sibling directories: sleep $(field avg_sleep_hours_7d) h," \
  "steps $(field avg_steps_7d) a day over the last 7 days"
