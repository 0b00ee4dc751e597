#!/usr/bin/env bash
# Outside CI, on a machine with a tw68 or tw686x capture board: the board
# SDK stand-in's view of the board beside v4l2-ctl's view of its nodes.
#
#   scripts/check-board.sh <build folder>
#
# Checks that every capture node of the tw68/tw686x drivers is one of the
# stand-in's channels (as many channels as nodes), and prints both views so
# that the controls (raw SDK values: brightness and hue 0-255, contrast and
# saturation 0-127, on each node's own range) and standards can be compared.
set -euo pipefail

build=${1:?usage: check-board.sh <build folder>}
list="$build/capture_board/BoardList"
sdk="$build/dist/TW68XX.so"
command -v v4l2-ctl >/dev/null || { echo "v4l2-ctl missing: apt-get install v4l-utils"; exit 2; }
[[ -x "$list" ]] || { echo "$list missing: build the target BoardList"; exit 2; }

nodes=0
for node in /dev/video*; do
  [[ -e "$node" ]] || continue
  driver=$(v4l2-ctl -d "$node" --info 2>/dev/null | awk -F': *' '/Driver name/ {print $2; exit}')
  [[ "$driver" == tw68 || "$driver" == tw686x ]] || continue
  nodes=$((nodes + 1))
  echo "=== $node ($driver)"
  v4l2-ctl -d "$node" --info --list-ctrls --get-standard --get-fmt-video 2>/dev/null || true
done
echo "=== the stand-in"
ours=$("$list" "$sdk")
echo "$ours"
channels=$(grep -c '^SDK channel' <<<"$ours" || true)
if [[ "$channels" -ne "$nodes" ]]; then
  echo "MISMATCH: $nodes board nodes, $channels channels of the stand-in"
  exit 1
fi
echo "OK: $nodes board nodes, $channels channels"
