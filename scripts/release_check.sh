#!/usr/bin/env bash
# The release as users get it: installs a release build's runnable folder
# with the install step into a temporary prefix, starts the installed
# recorder headless with one test camera on four channels and recording
# restored, lets it record, stops it with SIGTERM and checks:
#   - the recorder ends with status 0;
#   - at least 200 pictures are stored, and the store reads valid;
#   - nothing was written outside the prefix (its home, configuration, data
#     and temporary folders all point into an empty sandbox), but for what
#     the recorder keeps in the user's folders by design: its run-time folder
#     (sockets and locks), its user settings file in the configuration
#     folder, and the empty export and snapshot folders in the documents
#     folder; and the build's runnable folder is unchanged.
# usage: release_check.sh <release build folder> [seconds to record, default 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: release_check.sh <release build folder> [seconds]}" && pwd)
seconds=${2:-10}
work=$(mktemp -d)
camera='' recorder=''
cleanup() {
  [ -n "$recorder" ] && kill -KILL "$recorder" 2>/dev/null || true
  [ -n "$camera" ] && kill "$camera" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "release check: $*" >&2
  [ -f "$work/recorder.log" ] && { echo "--- recorder output" >&2; tail -n 40 "$work/recorder.log" >&2; }
  exit 1
}

sandbox=$work/sandbox
prefix=$sandbox/prefix/Movara
mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/data" "$sandbox/cache" "$sandbox/tmp" \
  "$sandbox/run"
chmod 700 "$sandbox/run"
(cd "$build/dist" && find . -type f -printf '%p %s %T@\n' | sort) >"$work/dist-before"

cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/ZAVO" ] || fail "the install step left no ZAVO in the prefix"

# The test camera: GStreamer's RTSP server, on a port of its own choosing.
/usr/bin/python3 "$root/stream_client/tests/rtsp_test_server.py" 0 none $((seconds + 120)) \
  >"$work/camera.log" 2>&1 &
camera=$!
for _ in $(seq 600); do
  grep -q '^READY ' "$work/camera.log" && break
  kill -0 "$camera" 2>/dev/null || fail "the test camera did not start: $(cat "$work/camera.log")"
  sleep 0.1
done
port=$(sed -n 's/^READY \([0-9]*\).*/\1/p' "$work/camera.log" | head -n 1)
[ -n "$port" ] || fail "the test camera did not say its port"

# Four channels of the same camera; the network server's port is a free one
# of the kernel's choosing, so that a busy port does not stop the run.
server_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{
  printf '[Base]\nVSource = 4\n'
  channel=0
  # A mount of its own for each channel (H.264 with four kinds of sound): no
  # two channels share the camera server's pipeline.
  for mount in h264a pcma l16 mpa; do
    printf '[VSource1-%d]\nType = 2\nName = camera %d\nUrl = rtsp://127.0.0.1:%s/%s\nProtocol = 0\n' \
      "$channel" "$channel" "$port" "$mount"
    channel=$((channel + 1))
  done
  printf '[System]\nPort = %s\n' "$server_port"
} >"$prefix/Config.txt"
# Network server off, recording on: the recorder records before anyone logs in.
printf '0 1\n' >"$prefix/Restore.txt"
chmod 600 "$prefix/Config.txt" "$prefix/Restore.txt"
touch "$work/started"
sleep 1  # file times of what the run writes are later than the mark

(
  cd "$sandbox/home"
  exec env -i PATH=/usr/bin:/bin HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" \
    XDG_DATA_HOME="$sandbox/data" XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/run" \
    TMPDIR="$sandbox/tmp" QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 "$prefix/ZAVO"
) >"$work/recorder.log" 2>&1 &
recorder=$!

# Recording is on once the first section's index has records in it.
index_bytes() { find "$prefix" -name 'CBF_V*.idt' -printf '%s\n' 2>/dev/null | awk '{s += $1} END {print s + 0}'; }
for _ in $(seq 600); do
  [ "$(index_bytes)" -gt 0 ] && break
  kill -0 "$recorder" 2>/dev/null || fail "the recorder ended before it recorded"
  sleep 0.1
done
[ "$(index_bytes)" -gt 0 ] || fail "nothing was recorded within 60 s of the start"
sleep "$seconds"

kill -TERM "$recorder"
status=0
for _ in $(seq 600); do
  kill -0 "$recorder" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$recorder" 2>/dev/null; then
  fail "the recorder did not end within 60 s of SIGTERM"
fi
wait "$recorder" || status=$?
recorder=''
[ "$status" = 0 ] || fail "the recorder ended with status $status after SIGTERM"

report=$(/usr/bin/python3 "$root/store/tests/store_dump.py" check "$prefix")
echo "$report" | sed 's/^/store: /'
summary=$(echo "$report" | tail -n 1)
case "$summary" in
  OK\ *) ;;
  *) fail "the store does not read valid: $summary" ;;
esac
frames=$(echo "$summary" | sed -n 's/.* video=\([0-9]*\).*/\1/p')
[ "${frames:-0}" -ge 200 ] || fail "only ${frames:-0} pictures stored in about $seconds s (at least 200 expected)"

# What the recorder keeps outside its folder by design (the folders that
# hold these change with them).
allowed=(
  "$sandbox/config" "$sandbox/config/Movara" "$sandbox/config/Movara/Movara.conf"
  "$sandbox/home" "$sandbox/home/Movara" "$sandbox/home/Movara/avi" "$sandbox/home/Movara/pic"
)
outside=$(find "$sandbox" -path "$sandbox/prefix" -prune -o -path "$sandbox/run" -prune -o \
  -newer "$work/started" -print | grep -vxF -f <(printf '%s\n' "${allowed[@]}") || true)
for folder in "$sandbox/home/Movara/avi" "$sandbox/home/Movara/pic"; do
  [ ! -d "$folder" ] || [ -z "$(ls -A "$folder")" ] || outside+=" $folder/*"
done
[ -z "$outside" ] || fail "files written outside the prefix: $outside"
(cd "$build/dist" && find . -type f -printf '%p %s %T@\n' | sort) >"$work/dist-after"
cmp -s "$work/dist-before" "$work/dist-after" ||
  fail "the build's runnable folder changed: $(diff "$work/dist-before" "$work/dist-after" | head -n 5)"
echo "release check: the installed recorder stored $frames pictures in about $seconds s, ended with status 0 on SIGTERM, wrote only into its prefix"
