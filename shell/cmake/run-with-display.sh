#!/bin/sh
# Runs a test program that opens windows. Without a display it gets a virtual
# one (and a private session bus for the tray); listing tests needs neither.
# GTK and WebKit keep process-long caches that a sanitizer build's leak check
# would report as leaks; a caller's own ASAN_OPTIONS still come last and win.
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
for a in "$@"; do
  case "$a" in --gtest_list_tests) exec "$@" ;; esac
done
if [ -n "$DISPLAY" ] || [ -n "$WAYLAND_DISPLAY" ]; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$@"
