#!/usr/bin/env bash
# Usage: install_test.sh deb|prefix CPACK_OR_CMAKE BUILD_DIR
#   deb:    builds the .deb from the build tree, checks that it declares its
#           library dependencies and holds /usr/bin/fodrik-mcp, unpacks it
#           and runs the binary.
#   prefix: installs into a temporary prefix, stripped, as `make install`
#           does, and runs the binary.
set -euo pipefail
mode="$1" tool="$2" build="$3"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

check_version() {
  local version
  version="$("$1" --version)"
  [ "$version" = "fodrik-mcp 1.0.0" ] || { echo "unexpected --version: $version"; exit 1; }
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
  ;;
prefix)
  "$tool" --install "$build" --prefix "$tmp/prefix" --strip
  bin="$tmp/prefix/bin/fodrik-mcp"
  if readelf -S "$bin" | grep -q '\.symtab'; then echo "not stripped: $bin"; exit 1; fi
  check_version "$bin"
  ;;
*) echo "unknown mode: $mode"; exit 2 ;;
esac
echo "ok"
