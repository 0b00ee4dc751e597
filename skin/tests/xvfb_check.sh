#!/usr/bin/env bash
# Starts a private Xvfb on a free display, runs a check program on it (with
# XVFB_PID naming the server, for a check that ends it), stops it.
set -euo pipefail
check=${1:?usage: xvfb_check.sh <check program>}
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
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
export DISPLAY=":$(head -n 1 "$work/display")"
export XVFB_PID=$xvfb
export QT_QPA_PLATFORM=xcb
# libxkbcommon-x11 calls strndup on a buffer that is not NUL-terminated
# within the bound it passes; AddressSanitizer's strict string checks read
# to the NUL and report it. Only for these checks, which run Qt's X11 plugin.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
fi
timeout 60 "$check"
