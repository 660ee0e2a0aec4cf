#!/usr/bin/env bash
# Runs fodrik-mcp on generated sample data against a local fake service, the
# way an MCP client would, and prints answers from every part: the food log,
# the editing tools, Apple Health and the scale.
# Usage: demo.sh [build dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
. "$root/scripts/fake_service.sh"

echo "== generating a sample log database (3 years)"
python3 "$root/scripts/gen_log_db.py" "$tmp/log.db" --years 3

echo "== generating an Apple Health export and a scale CSV"
# Both in the zone the server runs in, so "today" is the same day for both.
export TZ="${TZ:-UTC}"
python3 "$root/scripts/gen_health_export.py" "$tmp/export.xml" --days 30 --seed 7
# As the phone hands it over: export.zip, read in place.
python3 "$root/scripts/zip_export.py" "$tmp/export.xml" "$tmp/export.zip"
python3 - "$tmp/renpho.csv" <<'PY'
import datetime, sys
# The scale app's column order: every body-composition figure in its place.
today = datetime.date.today()
with open(sys.argv[1], "w") as f:
    f.write("No.,Date,Time,Weight(lb),BMI,Body Fat(%),Body Fat Mass(lb),Muscle(%),Muscle Mass(lb),"
            "Skeletal Muscle(%),Skeletal Muscle Mass(lb),Bone(%),Bone Mass(lb),Protein(%),Protein Mass(lb),"
            "Body Water(%),Body Water Mass(lb),Fat-free Body Weight(lb),Subcutaneous Fat(%),Visceral Fat,"
            "BMR(kcal),Metabolic Age,WHR,Optimal weight(lb),Weight Level,Body Type\n")
    for i in range(90):
        d = today - datetime.timedelta(days=89 - i)
        w = 190 - i * 0.08 + (i % 5) * 0.3
        fat = 24 - i * 0.02
        fat_mass = w * fat / 100
        muscle = w * 0.72
        f.write(f"{i + 1},{d.isoformat()},07:{i % 60:02d}:00,{w:.1f},{w / 7.3:.1f},{fat:.1f},{fat_mass:.1f},"
                f"{muscle / w * 100:.1f},{muscle:.1f},{45 + i * 0.01:.1f},{w * 0.45:.1f},4.1,{w * 0.041:.1f},"
                f"17.5,{w * 0.175:.1f},{55 + i * 0.01:.1f},{w * 0.55:.1f},{w - fat_mass:.1f},{fat - 3:.1f},9,"
                f"1850,38,0.88,165.0,Overweight,Standard\n")
PY

# The fake service checks the demo login and hands out the database.
start_fake_service "{
    \"account\": {\"username\": \"demo@example.com\", \"password\": \"demo-password\"},
    \"gateway\": {\"db_path\": \"$tmp/log.db\"}}"
echo "== fake Fodrik service on $url"

# A fresh HOME: the server logs in, saves its tokens there and caches the database.
mkdir -p "$tmp/home"
cd "$tmp/home"
charts="$build/demo-charts"
mkdir -p "$charts"
echo "== starting fodrik-mcp (its log goes to stderr); charts go to $charts"
# A sanitizer build's settings pass through; nothing else of this shell does.
sanitizers=()
for v in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do [ -n "${!v:-}" ] && sanitizers+=("$v=${!v}"); done
env -i PATH="$PATH" HOME="$tmp/home" TZ="$TZ" FODRIK_TOOLS=all FODRIK_DEMO_CHARTS="$charts" "${sanitizers[@]}" \
  FODRIK_USERNAME=demo@example.com FODRIK_PASSWORD=demo-password \
  FODRIK_ACCOUNT_URL="$url" FODRIK_GATEWAY_URL="$url" FODRIK_WEB_URL="$url" \
  APPLE_HEALTH_EXPORT_PATH="$tmp/export.zip" RENPHO_CSV_PATH="$tmp/renpho.csv" \
  python3 "$root/scripts/demo_client.py" "$build/fodrik-mcp"
