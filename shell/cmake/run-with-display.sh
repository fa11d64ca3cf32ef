#!/bin/sh
# Runs a test program that opens windows. Each run gets a private session bus
# (the tray and its host talk over it; tests running side by side must not share
# one), and a virtual display when there is none; listing tests needs neither.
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
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$@"
