#!/usr/bin/env bash
# Sets up the machine, builds the recorder (release) into build/release,
# installs it into "$XDG_DATA_HOME/Movara" (by default ~/.local/share/Movara)
# with its automatic start (a systemd user unit, not enabled here) and starts
# it there. The recorder keeps its settings, accounts and recordings beside
# its executable, so they live in that folder: a rebuild or a deleted build
# folder never touches them, and an install replaces the program files only. Arguments are passed on to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}
data_home=${XDG_DATA_HOME:-${HOME:?run.sh: HOME is not set}/.local/share}
installed=$data_home/Movara

bash "$root/scripts/setup-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOVARA_TESTS=OFF
cmake --build "$build"
cmake --install "$build" --prefix "$installed" >/dev/null
bash "$root/scripts/install-autostart.sh" "$installed"
echo "run.sh: the recorder is installed in $installed (recordings and settings are kept there)." >&2

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are empty); running with Qt's offscreen platform." >&2
  echo "run.sh: nothing is shown; stop the recorder with Ctrl+C (an orderly shutdown)." >&2
  export QT_QPA_PLATFORM=offscreen
fi
exec "$installed/ZAVO" "$@"
