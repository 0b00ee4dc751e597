#!/usr/bin/env bash
# The automatic start that the install step of run.sh writes, checked without
# starting anything: the user unit runs the installed watchdog by its
# absolute path (also for a folder with a blank and a "%" in its name), the
# service manager accepts the unit as it is, and the polkit rule for this
# user lies in the installation folder. Writing it again replaces both.
# usage: autostart_test.sh <install-autostart.sh> <dist folder>
set -euo pipefail
script=$1 dist=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

installed="$work/share/Movara 100%"
mkdir -p "$installed"
cp "$dist/Guardrun" "$installed/Guardrun"
export XDG_CONFIG_HOME=$work/config
unit=$XDG_CONFIG_HOME/systemd/user/Movara.service
rule=$installed/50-movara-power.rules

for round in 1 2; do
  bash "$script" "$installed" 2>/dev/null || fail "round $round: the script failed"
  [ -f "$unit" ] || fail "round $round: no unit written"
  grep -qx "ExecStart=\"$work/share/Movara 100%%/Guardrun\" --start-host" "$unit" ||
    fail "round $round: ExecStart: $(grep ExecStart "$unit")"
  grep -qx 'Restart=on-abnormal' "$unit" || fail "round $round: restart policy"
  grep -qx 'WantedBy=default.target' "$unit" || fail "round $round: install target"
  [ "$(grep -c '^ExecStart=' "$unit")" = 1 ] || fail "round $round: the unit was not replaced"
  [ ! -e "$unit.tmp" ] || fail "round $round: temporary unit left"
  [ -f "$rule" ] || fail "round $round: no polkit rule in the installation folder"
  grep -q "subject.user == \"$(id -un)\"" "$rule" || fail "round $round: rule not for this user"
  for action in reboot reboot-multiple-sessions power-off power-off-multiple-sessions; do
    grep -q "\"org.freedesktop.login1.$action\"" "$rule" || fail "round $round: rule lacks $action"
  done
done

# The service manager's own check: the unit parses without a warning and its
# program exists and can be run.
if command -v systemd-analyze >/dev/null; then
  mkdir -m 700 "$work/run"
  out=$(XDG_RUNTIME_DIR=$work/run systemd-analyze --user verify "$unit" 2>&1) ||
    fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify warns: $out"
  rm "$installed/Guardrun"
  if XDG_RUNTIME_DIR=$work/run systemd-analyze --user verify "$unit" >/dev/null 2>&1; then
    fail "systemd-analyze verify passed a unit whose program is missing"
  fi
else
  echo "systemd-analyze is not installed: the unit was checked by its lines only"
fi
echo "the automatic start is written"
