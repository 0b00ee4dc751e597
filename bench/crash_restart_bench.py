#!/usr/bin/python3
"""How long the recorder stores nothing after a crash: kill -9 to all four
cameras stored again.

Usage: crash_restart_bench.py DIST [--kills N] [--busy N] [--cameras KIND] [--work FOLDER]

DIST is a release build's dist folder. The recorder records four cameras
(RTP over the RTSP connection) and runs its watchdog, as recorder_bench.py
sets it up. Two kinds of camera, each measured with its own recorder
(--cameras clip, live or both, the default):

  clip  GStreamer's RTSP server playing the clip of recorder_bench.py: every
        new connection starts the clip at a key frame;
  live  cameras that stream all the time, as real ones do (2 s groups, one
        other reader always connected to each): a restarted recorder joins
        in the middle of a group and waits for the next key frame.

Once
all four cameras store, the host is killed with SIGKILL at a random moment
of the watchdog's second; the watchdog starts it again with its restore line.
For each kill the benchmark reads the store's index files until every camera
has a frame stored after the kill and prints:

  host       kill to the new host process (the watchdog's part);
  stored     kill to the first frame stored after the kill, per camera
             (the stored frame's own time);
  all four   kill to the last of those four.

Then the median, the 90th percentile and the maximum of "all four" over the
kills. With --busy N, N busy loops run beside the recorder all the while: a
loaded machine stretches the start-up, and how a camera's first key frame
meets recording depends on it.
"""
import argparse
import datetime
import math
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import recorder_bench  # noqa: E402
from recorder_bench import store_dump  # noqa: E402

CAMERAS = 4
# Longer than any restart: every new connection plays the clip from its start.
CLIP_SECONDS = 120
GIVE_UP_SECONDS = 30


def running(program):
    """The live processes of that program file (the watchdog runs in a
    session of its own, and so does the host it starts)."""
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % name) != program:
                continue
            with open("/proc/%s/stat" % name) as f:
                if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                    pids.append(int(name))
        except OSError:
            continue
    return pids


def first_stored_after(install, since, seen_files):
    """The time of the first video frame stored at or after `since` per
    channel (None where there is none yet). Reads only the index files
    written since then."""
    first = [None] * CAMERAS
    sct = os.path.join(install, "RecSection", "CBF_V.sct")
    try:
        _, sections = store_dump.parse_sct(store_dump.read(sct))
    except OSError:
        return first
    cutoff = since.timestamp() - 1
    for i, section in enumerate(sections):
        idt = os.path.join(section["folder"], "CBF_V%d.idt" % i)
        try:
            if os.stat(idt).st_mtime < cutoff and idt not in seen_files:
                continue
            data = store_dump.read(idt)
        except OSError:
            continue
        seen_files.add(idt)
        for record in store_dump.parse_vidx(data):
            ch = record["ch"]
            if not 0 <= ch < CAMERAS:
                continue
            t = record["time"]
            try:
                when = datetime.datetime(t[0], t[1], t[2], t[3], t[4], t[5], t[6] * 1000)
            except ValueError:
                continue
            if when >= since and (first[ch] is None or when < first[ch]):
                first[ch] = when
    return first


def wait_until_stored(install, since, host, on_host=None):
    """Waits until every camera stored a frame at or after `since`; calls
    on_host(seconds) once a host process runs again."""
    seen_files = set()
    deadline = time.monotonic() + GIVE_UP_SECONDS
    host_seen = on_host is None
    while time.monotonic() < deadline:
        if not host_seen and running(host):
            on_host((datetime.datetime.now() - since).total_seconds())
            host_seen = True
        first = first_stored_after(install, since, seen_files)
        if all(f is not None for f in first):
            return [(f - since).total_seconds() for f in first]
        time.sleep(0.02 if not host_seen else 0.1)
    raise SystemExit("not every camera stored within %d s" % GIVE_UP_SECONDS)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(share * len(ordered)) - 1)]


def start_cameras(work, kind):
    """The four cameras: on the clip kept in the work folder, or live ones
    with a reader of their own each (an ffmpeg that copies to nowhere)."""
    os.makedirs(work, exist_ok=True)
    if kind == "live":
        server, port = recorder_bench.start_server("--live")
        readers = [subprocess.Popen(
            ["ffmpeg", "-hide_banner", "-loglevel", "fatal", "-rtsp_transport", "tcp",
             "-i", "rtsp://127.0.0.1:%d/cam%d" % (port, n), "-c", "copy", "-f", "null", "-"],
            stdin=subprocess.DEVNULL, start_new_session=True) for n in range(CAMERAS)]
        return server, port, readers
    clip = os.path.join(work, "clip.mov")
    recorder_bench.make_clip(clip, CLIP_SECONDS)
    server, port = recorder_bench.start_server(clip)
    return server, port, []


def measure(args, kind):
    """The "all four" seconds of each kill with that kind of camera."""
    server, port, readers = start_cameras(args.work, kind)
    loops = recorder_bench.start_busy_loops(args.busy)
    totals = []
    try:
        recorder = recorder_bench.RecorderSide(args.dist, args.work, port, CAMERAS)
        host = os.path.join(recorder.install, "ZAVO")
        try:
            wait_until_stored(recorder.install, datetime.datetime.now(), host)
            for kill in range(args.kills):
                # Live cameras shift their groups by a random part of a
                # group (their key frames come when they come, not in step
                # with the watchdog's tick); the kill falls anywhere in the
                # watchdog's second.
                if kind == "live":
                    server.send_signal(signal.SIGUSR1)
                time.sleep(2 + random.random())
                pids = running(host)
                if len(pids) != 1:
                    raise SystemExit("%d hosts run; see %s" % (len(pids), recorder.log.name))
                os.kill(pids[0], signal.SIGKILL)
                while running(host) == pids:
                    time.sleep(0.001)
                # From its death on, every frame stored is the new host's.
                since = datetime.datetime.now()
                back = []
                stored = wait_until_stored(recorder.install, since, host, back.append)
                totals.append(max(stored))
                print("%s kill %2d: host %5.2f s   stored %s   all four %5.2f s" % (
                    kind, kill + 1, back[0] if back else float("nan"),
                    " ".join("%5.2f" % s for s in stored), max(stored)), flush=True)
        finally:
            # An ordered exit of the host stops its watchdog too.
            for pid in running(host):
                os.kill(pid, signal.SIGTERM)
            recorder.stop()
            deadline = time.monotonic() + 10
            while running(host) and time.monotonic() < deadline:
                time.sleep(0.1)
            for pid in running(host) + running(os.path.join(recorder.install, "Guardrun")):
                os.kill(pid, signal.SIGKILL)
    finally:
        for loop in loops:
            recorder_bench.stop(loop, signal.SIGKILL, 5)
        for reader in readers:
            recorder_bench.stop(reader, signal.SIGKILL, 5)
        recorder_bench.stop(server)
    return totals


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("dist", type=os.path.abspath)
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--busy", type=int, default=0)
    parser.add_argument("--cameras", choices=("clip", "live", "both"), default="both")
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "crash_bench"))
    args = parser.parse_args()
    kinds = ("clip", "live") if args.cameras == "both" else (args.cameras,)
    results = [(kind, measure(args, kind)) for kind in kinds]
    for kind, totals in results:
        print("%s cameras: kill -9 to all four cameras stored, over %d kills%s: median %.2f s, "
              "p90 %.2f s, max %.2f s   (goal: median <= 3.00 s)" % (
                  kind, len(totals), " beside %d busy loops" % args.busy if args.busy else "",
                  statistics.median(totals), percentile(totals, 0.9), max(totals)))
    with open("/proc/loadavg") as f:
        print("load average at the end: %s" % " ".join(f.read().split()[:3]))


if __name__ == "__main__":
    main()
