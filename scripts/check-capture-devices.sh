#!/usr/bin/env bash
# Outside CI, on a machine whose kernel loads modules: what the capture module
# sees of each V4L2 capture node beside what v4l2-ctl (v4l-utils) reports.
#
#   sudo modprobe vivid               # a virtual camera and TV input
#   scripts/check-capture-devices.sh <build folder>
#
# On a tw68 or tw686x capture board, the board module's view of the same nodes
# is in the test flavour's tests; this script shows the nodes themselves.
#
# Checks that every format v4l2-ctl lists under a name the module knows
# (YUYV, BGR3, YU12) appears among the module's media types, and that the
# standards of a node with a decoder come out as NTSC_M / PAL_B; prints both
# views for the rest (sizes, controls) to be compared by eye.
set -euo pipefail

build=${1:?usage: check-capture-devices.sh <build folder>}
list="$build/capture_directshow/CaptureList"
command -v v4l2-ctl >/dev/null || { echo "v4l2-ctl missing: apt-get install v4l-utils"; exit 2; }
[[ -x "$list" ]] || { echo "$list missing: build the target CaptureList"; exit 2; }

ours=$("$list")
echo "$ours"
status=0
for node in /dev/video*; do
  [[ -e "$node" ]] || continue
  caps=$(v4l2-ctl -d "$node" --info 2>/dev/null) || continue
  grep -q "Video Capture" <<<"$caps" || continue
  echo "=== $node (v4l2-ctl)"
  v4l2-ctl -d "$node" --list-formats-ext --list-ctrls --list-standards 2>/dev/null || true
  section=$(awk -v n="$node" '$1=="device" && $3==n {p=1; next} $1=="device" {p=0} p' <<<"$ours")
  if [[ -z "$section" ]]; then
    echo "MISSING: the module does not list $node"; status=1; continue
  fi
  for pair in YUYV:YUY2 BGR3:RGB24 YU12:I420; do
    fourcc=${pair%%:*} name=${pair##*:}
    if v4l2-ctl -d "$node" --list-formats 2>/dev/null | grep -q "'$fourcc'"; then
      grep -q "media types:.* $name\b" <<<"$section" ||
        { echo "MISMATCH: $node offers $fourcc but the module lists no $name"; status=1; }
    fi
  done
  if v4l2-ctl -d "$node" --list-standards 2>/dev/null | grep -q "NTSC-M\b"; then
    grep -q "NTSC_M" <<<"$section" || { echo "MISMATCH: $node has NTSC-M, the module no NTSC_M"; status=1; }
  fi
  if v4l2-ctl -d "$node" --list-standards 2>/dev/null | grep -q "PAL-B\b"; then
    grep -q "PAL_B" <<<"$section" || { echo "MISMATCH: $node has PAL-B, the module no PAL_B"; status=1; }
  fi
done
exit $status
