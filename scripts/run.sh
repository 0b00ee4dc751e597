#!/usr/bin/env bash
# Sets up the machine, builds the recorder (release) into build/release, and
# starts it from the runnable folder build/release/dist. Arguments are passed
# on to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}

bash "$root/scripts/setup-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOVARA_TESTS=OFF
cmake --build "$build"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are empty); running with Qt's offscreen platform." >&2
  echo "run.sh: nothing is shown; stop the recorder with Ctrl+C (an orderly shutdown)." >&2
  export QT_QPA_PLATFORM=offscreen
fi
exec "$build/dist/ZAVO" "$@"
