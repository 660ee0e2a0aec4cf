#!/usr/bin/env bash
# Installs the Debian packages the build and tests need. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libcurl4-openssl-dev zlib1g-dev libsqlite3-dev libexpat1-dev
  libzip-dev libisal-dev
  libcairo2-dev libpng-dev fonts-dejavu-core  # charts: drawing, PNG writing, and the font of their labels
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3
  lintian man-db  # the package test: Debian's package checker, and man to render the page
  clang-format-19 clang-tidy-19  # make lint: the layout and the naming rule
  chromium  # the chart view's browser test, headless
)
# The interoperability test runs the TypeScript MCP SDK, and the chart view's
# browser test the MCP Apps host library; any Node.js >= 20 will do.
command -v node >/dev/null && command -v npm >/dev/null || pkgs+=(nodejs npm)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
