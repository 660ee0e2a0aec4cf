#!/usr/bin/env bash
# The layout (.clang-format) and the naming rule (.clang-tidy) over every C++
# file in the tree. Usage: scripts/lint.sh BUILD_DIR (configured, for its
# compile_commands.json). Prints what is off and fails if anything is.
set -uo pipefail
build=${1:?usage: lint.sh BUILD_DIR}
cd "$(dirname "$0")/.."
root=$(pwd)
status=0
mapfile -t files < <(git ls-files '*.cpp' '*.h')
clang-format-19 --dry-run --Werror "${files[@]}" || status=1
run-clang-tidy-19 -quiet -p "$build" -j "$(nproc)" "^$root/(src|tests|bench)/.*\.cpp\$" >"$build/lint-tidy.log" 2>&1 || {
  grep -E '(warning|error): ' "$build/lint-tidy.log" | sort -u
  status=1
}
exit $status
