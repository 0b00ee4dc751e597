#!/usr/bin/env bash
# The recorder's automatic start, written by the install step of run.sh for
# the installation in the folder given:
# - the systemd user unit "Movara.service" in "$XDG_CONFIG_HOME/systemd/user"
#   (by default ~/.config/systemd/user). It runs the installed watchdog,
#   which starts the recorder (an ordinary start: it comes back to the
#   recording and network states a stop by the system left) and starts it
#   again after a crash. The service manager restarts only a watchdog that
#   crashed, so that the two never both restart the recorder. A recorder
#   whose display cannot be opened goes on without a screen (Qt's offscreen
#   platform).
# - the polkit rule "50-movara-power.rules" in the installation folder, which
#   lets this user's schedules restart and switch off the PC; an
#   administrator installs it (see the README).
# Nothing is enabled here: the README gives the commands.
# usage: install-autostart.sh <installation folder>
set -euo pipefail
installed=${1:?usage: install-autostart.sh <installation folder>}
case $installed in
  /*) ;;
  *) echo "install-autostart.sh: the installation folder must be an absolute path" >&2; exit 2 ;;
esac
config_home=${XDG_CONFIG_HOME:-${HOME:?install-autostart.sh: HOME is not set}/.config}
units=$config_home/systemd/user
user=$(id -un)

# A path in a unit's command line: quoted, with systemd's specifiers (%) and
# variables ($) kept literal.
unit_path() {
  local text=$1
  text=${text//\\/\\\\}
  text=${text//\"/\\\"}
  text=${text//%/%%}
  text=${text//\$/\$\$}
  printf '"%s"' "$text"
}

mkdir -p "$units"
unit=$units/Movara.service
cat > "$unit.tmp" <<UNIT
# Written by the Movara video recorder's run.sh for $installed.
[Unit]
Description=Movara video recorder (watchdog and recorder)

[Service]
Type=simple
ExecStart=$(unit_path "$installed/Guardrun") --start-host
Restart=on-abnormal
RestartSec=2

[Install]
WantedBy=default.target
UNIT
mv -f "$unit.tmp" "$unit"

case $user in
  *[!A-Za-z0-9._-]*|'')
    echo "install-autostart.sh: user name \"$user\" cannot go into a polkit rule; none written" >&2 ;;
  *)
    cat > "$installed/50-movara-power.rules.tmp" <<RULE
// Lets the user $user, who runs the Movara video recorder, restart and
// switch off this PC from a schedule without being asked for a password,
// also while other users are logged in. Installed by an administrator:
//   install -m 0644 50-movara-power.rules /etc/polkit-1/rules.d/
polkit.addRule(function (action, subject) {
    var actions = [
        "org.freedesktop.login1.reboot",
        "org.freedesktop.login1.reboot-multiple-sessions",
        "org.freedesktop.login1.power-off",
        "org.freedesktop.login1.power-off-multiple-sessions"
    ];
    if (subject.user == "$user" && actions.indexOf(action.id) >= 0) {
        return polkit.Result.YES;
    }
});
RULE
    mv -f "$installed/50-movara-power.rules.tmp" "$installed/50-movara-power.rules" ;;
esac

# A running service manager of this user reads the unit again.
if systemctl --user daemon-reload >/dev/null 2>&1; then :; fi
echo "install-autostart.sh: $unit written (enable it: systemctl --user enable Movara.service)" >&2
