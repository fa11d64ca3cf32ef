#!/bin/sh
# Runs a test program that opens windows. Each run gets a private session bus
# (the tray and its host talk over it; tests running side by side must not share
# one), and a virtual display of its own when there is none; listing tests
# needs neither.
# GTK and WebKit keep process-long caches that a sanitizer build's leak check
# would report as leaks; a caller's own ASAN_OPTIONS still come last and win.
# No accessibility bus runs in a private session: keep GTK from warning about it.
export NO_AT_BRIDGE=1
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
for a in "$@"; do
  case "$a" in --gtest_list_tests) exec "$@" ;; esac
done
if [ -n "$DISPLAY" ] || [ -n "$WAYLAND_DISPLAY" ]; then
  exec dbus-run-session -- "$@"
status=$?
exit "$status"
fi

# The X server picks a free display number itself and reports it once it
# accepts clients (-displayfd): many of these run side by side, and choosing
# the number beforehand races. Clients need the server's cookie.
dir=$(mktemp -d "${TMPDIR:-/tmp}/qm-display-XXXXXX") || exit 1
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server takes every cookie of its file, whatever display the entry names.
xauth -q -f "$dir/server" add :0 . "$cookie" 2>/dev/null
mkfifo "$dir/display"
Xvfb -displayfd 3 -auth "$dir/server" -nolisten tcp -screen 0 1600x1000x24 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb_pid=$!
read -r number <"$dir/display"
if [ -z "$number" ]; then
  echo "run-with-display: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
export XAUTHORITY="$dir/client"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie" 2>/dev/null
dbus-run-session -- "$@"
status=$?
exit "$status"
