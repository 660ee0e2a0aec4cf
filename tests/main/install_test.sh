#!/usr/bin/env bash
# Usage: install_test.sh deb|prefix CPACK_OR_CMAKE BUILD_DIR SOURCE_DIR
#   deb:    builds the .deb from the build tree, checks that it declares its
#           library dependencies and holds /usr/bin/fodrik-mcp with its
#           manual page, copyright and changelog, unpacks it, runs the binary,
#           and has lintian find neither errors nor warnings in it.
#   prefix: installs into a temporary prefix, stripped, as `make install`
#           does, and runs the binary and reads its manual page.
# Either way the README must name the path the binary was installed to.
set -euo pipefail
mode="$1" tool="$2" build="$3" source="$4"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

check_version() {
  local version
  version="$("$1" --version)"
  [ "$version" = "fodrik-mcp 1.0.0" ] || { echo "unexpected --version: $version"; exit 1; }
}

# The installed tree under $1 holds the page, the copyright and the
# changelog; the page renders without a warning and names the binary's version.
check_docs() {
  local root="$1" bin="$2" page="$1/share/man/man1/fodrik-mcp.1.gz" f
  for f in "$page" "$root/share/doc/fodrik-mcp/copyright" "$root/share/doc/fodrik-mcp/changelog.gz"; do
    [ -f "$f" ] || { echo "missing: ${f#"$root"/}"; exit 1; }
  done
  gzip -t "$page" "$root/share/doc/fodrik-mcp/changelog.gz"
  MANWIDTH=80 man --warnings -l "$page" >"$tmp/page.txt" 2>"$tmp/man.err"
  if [ -s "$tmp/man.err" ]; then echo "man warns about the page:"; cat "$tmp/man.err"; exit 1; fi
  grep -q '^EXIT STATUS' "$tmp/page.txt" || { echo "the page did not render"; exit 1; }
  zcat "$page" | grep -qF "\"$("$bin" --version)\"" || { echo "the page's title does not name $("$bin" --version)"; exit 1; }
}

# The README names what the install gave, as it tells the user to write it.
check_readme_names() {
  grep -qF "$1" "$source/README.md" || { echo "README.md never names $1"; exit 1; }
}

case "$mode" in
deb)
  (cd "$build" && "$tool" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; exit 1; }
  deb="$(ls "$tmp"/out/fodrik-mcp_*.deb)"
  info="$(dpkg-deb -I "$deb")"
  echo "$info"
  grep -q "Package: fodrik-mcp" <<<"$info"
  depends="$(grep "^ *Depends:" <<<"$info")"
  for lib in libcurl4 libsqlite3-0 libexpat1 zlib1g libstdc++6; do
    grep -qF " $lib (" <<<"$depends" || { echo "missing dependency: $lib"; exit 1; }
  done
  dpkg-deb -x "$deb" "$tmp/root"
  check_version "$tmp/root/usr/bin/fodrik-mcp"
  check_docs "$tmp/root/usr" "$tmp/root/usr/bin/fodrik-mcp"
  version="$(dpkg-deb -f "$deb" Version)"
  zcat "$tmp/root/usr/share/doc/fodrik-mcp/changelog.gz" | head -n 1 | grep -qF "fodrik-mcp ($version) " ||
    { echo "the changelog's latest entry is not $version"; exit 1; }
  check_readme_names "\"command\": \"/usr/bin/fodrik-mcp\""
  check_readme_names "build-release/$(basename "$deb")"
  # Last, so that a machine without lintian still runs the checks above.
  if ! command -v lintian >/dev/null; then echo "lintian is not installed (scripts/install-deps.sh)"; exit 77; fi
  lintian "$deb" >"$tmp/lintian.txt" 2>&1 || true
  cat "$tmp/lintian.txt"
  if grep -q '^[EW]: ' "$tmp/lintian.txt"; then echo "lintian finds errors or warnings"; exit 1; fi
  ;;
prefix)
  "$tool" --install "$build" --prefix "$tmp/prefix" --strip
  bin="$tmp/prefix/bin/fodrik-mcp"
  if readelf -S "$bin" | grep -q '\.symtab'; then echo "not stripped: $bin"; exit 1; fi
  check_version "$bin"
  check_docs "$tmp/prefix" "$bin"
  check_readme_names "PREFIX/bin/fodrik-mcp"
  ;;
*) echo "unknown mode: $mode"; exit 2 ;;
esac
echo "ok"
