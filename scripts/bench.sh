#!/bin/sh
# Runs every benchmark program of a build directory on its own generated data
# and prints one table: medians and worst of five repetitions (three for the
# pipelined runs). The read tools run on a ten-year log (the weight-sources
# tools also with the scale CSV and the Health export), the Health tools on
# a 1 GB export (made once under $FODRIK_HEALTH_DIR, default
# /tmp/health-bench, with an export.zip of it), the scale tools on a
# twenty-year CSV, and the pipelined calls beside the TypeScript SDK server
# (installed into the build directory when npm can reach its registry).
# Builds nothing.
# Usage: scripts/bench.sh BUILD_DIR [extra benchmark flags...]
set -eu
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [benchmark flags...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

gen=$here/../../shared/tools/gen_health_export.py
[ -f "$gen" ] || gen=${FODRIK_HEALTH_GENERATOR:-/work/shared/tools/gen_health_export.py}
health_dir=${FODRIK_HEALTH_DIR:-/tmp/health-bench}
health=$health_dir/export_1gb.xml
if [ ! -s "$health" ] && [ -f "$gen" ]; then
  mkdir -p "$health_dir"
  echo "generating a 1 GB Apple Health export in $health_dir (once)" >&2
  python3 "$gen" --seed 7 --out "$health" --target-mb 1000 >&2
fi
# The same document as the phone packs it, for the load from export.zip.
health_zip=${health%.xml}.zip
if [ -s "$health" ] && [ ! -s "$health_zip" ]; then
  python3 "$here/zip_export.py" "$health" "$health_zip"
fi

# The TypeScript SDK server is the yardstick of the pipelined rates.
interop=$build/interop
if [ ! -d "$interop/node_modules/@modelcontextprotocol/sdk" ] && command -v npm >/dev/null; then
  mkdir -p "$interop"
  cp "$here/../tests/interop/package.json" "$interop/"
  (cd "$interop" && npm install --silent --no-audit --no-fund >/dev/null 2>&1) ||
    echo "could not install the TypeScript SDK: the pipelined rates stand alone" >&2
fi

run() {  # name, flags...
  name=$1
  shift
  [ -x "$build/bench/$name" ] || return 0
  echo "running $name" >&2
  # The console report is left out; the table below is built from the JSON.
  "$build/bench/$name" --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" >/dev/null 2>"$out/$name.log" ||
    { cat "$out/$name.log" >&2; return 1; }
}
reps="--benchmark_repetitions=5"
# The weight-sources tools read the Health export beside the log when there is one.
if [ -s "$health" ]; then
  FODRIK_HEALTH_EXPORT=$health run read_tools_bench $reps "$@"
else
  run read_tools_bench $reps "$@"
fi
FODRIK_HEALTH_EXPORT=$health FODRIK_HEALTH_EXPORT_ZIP=$health_zip run applehealth_bench $reps \
  --benchmark_filter='Tool/|Load/ParseExport|Load/ReadFile|Load/ZipEntryStream|Load/ZlibInflateEntry' "$@"
run renpho_bench $reps "$@"
run framing_bench $reps "$@"
run pipeline_bench --benchmark_repetitions=3 "$@"
for b in "$build"/bench/*_bench; do
  name=$(basename "$b")
  case " read_tools_bench applehealth_bench renpho_bench framing_bench pipeline_bench " in
    *" $name "*) ;;
    *) FODRIK_HEALTH_EXPORT=$health run "$name" $reps "$@" ;;
  esac
done
uptime >&2
set --
for name in read_tools_bench applehealth_bench renpho_bench framing_bench pipeline_bench; do
  [ -f "$out/$name.json" ] && set -- "$@" "$out/$name.json"
done
for f in "$out"/*.json; do
  case " $* " in *" $f "*) ;; *) set -- "$@" "$f" ;; esac
done
python3 "$here/bench_table.py" "$@"
