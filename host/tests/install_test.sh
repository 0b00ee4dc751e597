#!/usr/bin/env bash
# The install step of scripts/run.sh, without starting the recorder: program
# files are replaced, the data the recorder wrote beside itself stays as it
# was, and data files in the runnable folder never reach the installation.
# usage: install_test.sh <InstallRecorder.cmake> <build folder> <dist folder>
set -euo pipefail
script=$1 build=$2 dist=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A runnable folder with program files and, from a run in place, data files.
from=$work/dist
mkdir -p "$from/Language" "$from/Record" "$from/WebViewer/LOG"
echo new-program > "$from/ZAVO"; chmod 755 "$from/ZAVO"
echo new-table > "$from/Language/KS_English.txt"
echo page > "$from/WebViewer/index.html"
for f in Config.txt Config.key Account.uas DiskInfo.txt mail.txt alarm.txt Schedule.txt \
         HotKey.txt bookmark.txt Restore.txt; do echo from-dist > "$from/$f"; done
echo from-dist > "$from/Record/1.dat"
echo from-dist > "$from/WebViewer/LOG/2026_01_01.txt"

# An installation the recorder has used: an older program and the user's data.
prefix=$work/share/Movara
mkdir -p "$prefix/Record" "$prefix/RecSection" "$prefix/WebViewer/LOG"
echo old-program > "$prefix/ZAVO"
touch -d '2020-01-01 12:00' "$prefix/ZAVO"  # installed from an earlier build
for f in Config.txt Config.key Account.uas DiskInfo.txt mail.txt bookmark.txt Restore.txt; do
  echo mine > "$prefix/$f"
done
echo mine > "$prefix/Record/0.dat"
echo mine > "$prefix/RecSection/0.idx"
echo mine > "$prefix/WebViewer/LOG/2025_12_31.txt"

for round in 1 2; do
  cmake -DCMAKE_INSTALL_PREFIX="$prefix" -DMOVARA_INSTALL_FROM="$from" -P "$script" >/dev/null
  [ "$(cat "$prefix/ZAVO")" = new-program ] || fail "round $round: the program was not replaced"
  [ -x "$prefix/ZAVO" ] || fail "round $round: the program lost its mode"
  [ "$(cat "$prefix/Language/KS_English.txt")" = new-table ] || fail "round $round: data file of the program"
  [ -f "$prefix/WebViewer/index.html" ] || fail "round $round: web page not installed"
  for f in Config.txt Config.key Account.uas DiskInfo.txt mail.txt bookmark.txt Restore.txt \
           Record/0.dat RecSection/0.idx WebViewer/LOG/2025_12_31.txt; do
    [ "$(cat "$prefix/$f")" = mine ] || fail "round $round: $f was overwritten or removed"
  done
  for f in alarm.txt Schedule.txt HotKey.txt Record/1.dat WebViewer/LOG/2026_01_01.txt; do
    [ ! -e "$prefix/$f" ] || fail "round $round: $f came from the runnable folder"
  done
  [ "$(stat -c %a "$prefix")" = 700 ] || fail "round $round: the installation is not private"
done

# The build's own install rule installs its runnable folder the same way.
real=$work/real
cmake --install "$build" --prefix "$real" >/dev/null
cmp -s "$dist/ZAVO" "$real/ZAVO" || fail "cmake --install did not install ZAVO"
cmp -s "$dist/HubRelay.so" "$real/HubRelay.so" || fail "cmake --install did not install the hub"
[ "$(stat -c %a "$real")" = 700 ] || fail "cmake --install: the installation is not private"
echo "install keeps the recorder's data"
