#!/bin/sh
# Generates Apple Health exports under /tmp, and an export.zip of each (once),
# and runs the Apple Health benchmark on each. The files are large; never commit them.
# Usage: scripts/bench_health.sh BUILD_DIR [extra benchmark flags...]
set -eu
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [benchmark flags...]" >&2
  exit 2
fi
build=$1
shift
gen=$(dirname "$0")/../../shared/tools/gen_health_export.py
[ -f "$gen" ] || gen=${FODRIK_HEALTH_GENERATOR:-/work/shared/tools/gen_health_export.py}
dir=${FODRIK_HEALTH_DIR:-/tmp/health-bench}
mkdir -p "$dir"
make_export() {  # name, generator flags...
  name=$1
  shift
  [ -s "$dir/$name" ] || python3 "$gen" --seed 7 --out "$dir/$name" "$@"
}
make_export export_100mb.xml --target-mb 100
make_export export_1gb.xml --target-mb 1000
make_export export_1gb_run1.xml --target-mb 1000 --device-run 1
files="export_100mb.xml export_1gb.xml export_1gb_run1.xml"
if [ "${FODRIK_HEALTH_7GB:-}" = 1 ]; then
  make_export export_7gb.xml --target-mb 7000
  files="$files export_7gb.xml"
fi
# The same document as the phone packs it, deflated, for the zip load.
make_zip() {  # export name
  zip=${1%.xml}.zip
  [ -s "$dir/$zip" ] || python3 "$(dirname "$0")/zip_export.py" "$dir/$1" "$dir/$zip"
}
for f in $files; do
  make_zip "$f"
  echo "== applehealth_bench $f"
  FODRIK_HEALTH_EXPORT="$dir/$f" FODRIK_HEALTH_EXPORT_ZIP="$dir/${f%.xml}.zip" "$build/bench/applehealth_bench" "$@"
done
