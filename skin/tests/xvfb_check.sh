#!/usr/bin/env bash
# Starts a private Xvfb on a free display, runs a check program on it (with
# XVFB_PID naming the server, for a check that ends it), stops it.
#
# With --server-lost, the check ends the server itself: Qt then ends the
# process with status 1 after saying "The X11 connection broke". That status
# and that line pass; any other status (a crash in the exit handlers, a
# sanitizer report, the event loop returning) fails.
set -euo pipefail
server_lost=0
if [ "${1:-}" = --server-lost ]; then
  server_lost=1
  shift
fi
check=${1:?usage: xvfb_check.sh [--server-lost] <check program>}
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
# Two servers that look for a free display at the same moment can both take
# one (the second finds the first's socket not yet listening, takes it for a
# stale one and replaces it), and then two checks share a screen: one server
# of the test suite looks at a time, until it listens (the host's tests on
# Xvfb take the same lock).
exec 9>>/tmp/movara-xvfb-start.lock
flock 9
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" 9>&- &
xvfb=$!
# Xvfb writes its display number once it accepts clients; a loaded machine
# may take a while, so wait for that (or for Xvfb to end), bounded only as a
# failure limit.
deadline=$((SECONDS + 120))
until [ -s "$work/display" ]; do
  if ! kill -0 "$xvfb" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
    echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1
  fi
  sleep 0.1
done
exec 9>&-
export DISPLAY=":$(head -n 1 "$work/display")"
export XVFB_PID=$xvfb
export QT_QPA_PLATFORM=xcb
# libxkbcommon-x11 calls strndup on a buffer that is not NUL-terminated
# within the bound it passes; AddressSanitizer's strict string checks read
# to the NUL and report it. Only for these checks, which run Qt's X11 plugin.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
fi
if [ "$server_lost" = 0 ]; then
  timeout 60 "$check"
  exit
fi
# A sanitizer's report ends the process with its own status, never Qt's 1.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=86"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}exitcode=87"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS }exitcode=88"
status=0
timeout 60 "$check" >"$work/check.log" 2>&1 || status=$?
cat "$work/check.log"
if [ "$status" != 1 ] || ! grep -q "X11 connection broke" "$work/check.log"; then
  echo "expected Qt's end on the lost X server (status 1 and its message), got status $status"
  exit 1
fi
