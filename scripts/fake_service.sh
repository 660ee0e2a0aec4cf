# Sourced by scripts that run the server against the fake service.
# Needs $build (the build dir). Sets $tmp (a scratch dir removed on exit) and,
# after `start_fake_service SETTINGS_JSON`, $url of the fake service.
tmp="$(mktemp -d)"
fake_pid=""
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

start_fake_service() {
  mkfifo "$tmp/port" "$tmp/stdin"
  # The fake serves until its stdin closes: this script holds the writing end
  # (fd 4), so the fake ends with the script whatever way it exits.
  "$build/tests/fake_service/fake_fodrik" --settings "$1" <"$tmp/stdin" >"$tmp/port" &
  fake_pid=$!
  exec 4>"$tmp/stdin"
  local port
  read -r port <"$tmp/port"
  url="http://127.0.0.1:$port"
}
