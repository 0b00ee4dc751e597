#!/usr/bin/python3
"""The whole recorder against ffmpeg with four 1080p25 RTSP cameras.

Usage: recorder_bench.py DIST [--seconds N] [--warmup N] [--busy N[,N...]] [--work FOLDER]
                         [--against DIST2] [--no-peers | --idle-only]

DIST is a release build's dist folder. The cameras are GStreamer's RTSP
server playing a pre-encoded clip (1920x1080, 25 frames/s, H.264 at about
4 Mbit/s with a key frame every 50 pictures, PCMU sound), made once with the
ffmpeg program and kept in the work folder. The two sides:

  recorder   a temporary copy of DIST whose Config.txt names the four
             cameras (RTP over the RTSP connection), started with "0 1"
             (recording restored at start-up) on Qt's offscreen platform;
             frames stored per camera per second are read back from the
             store's index files;
  ffmpeg     four "ffmpeg -rtsp_transport tcp -i URL -map 0:v -c copy
             -f mp4 out.mp4 -map 0:v -f null -" (copy and decode);
  ffmpeg scaled  the same, its decoded pictures also scaled to a pane of the
             four-way split ("-vf scale=512:332:flags=neighbor,format=bgra"),
             as the recorder shows them;
  idle       the recorder with no source at all.

Under load the display's frame cap decodes only the first pictures of each
group, so the recorder's CPU time falls exactly when its panes skip work.
The pictures its panes really decoded and drew are read from the lines the
display traces every ten seconds per channel ("Display:N decoded D drawn W
pictures in T ms"), received as the outside trace viewer does: on the
datagram socket "<<Tracker" in the recorder's run-time folder, bound before
the recorder starts.

Each pane's window counts are printed as well, scaled to ten seconds: the
pictures of the camera (250 in ten seconds) that it decoded and drew. With
--against, a second build's recorder (DIST2, say the main line's) runs beside
the first with the same cameras and is printed beside it; --no-peers leaves
the ffmpeg sides out (the idle recorder as well); --idle-only measures only the
idle recorder (with --against, the second build's idle recorder beside it).

Recorder and both ffmpeg sides run at the same time, each with its own connections to
the cameras, and are measured over the same seconds after a warm-up: this
machine's speed drifts by a fifth from minute to minute, and sides measured
one after the other compare that drift as much as themselves. They run once
on a quiet machine and once beside each count of busy loops given with
--busy (a list such as 4,8 runs each in turn); the idle recorder runs
alone. CPU seconds are user plus system time of every process of a side (the
recorder's watchdog included, which runs in a session of its own), over the
measured seconds.
"""
import argparse
import datetime
import os
import shutil
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "store", "tests"))
import store_dump  # noqa: E402

CAMERA_FPS = 25
GROUP = 50  # pictures from one key frame to the next in the clip
TICKS = os.sysconf("SC_CLK_TCK")


def make_clip(path, seconds):
    if os.path.exists(path):
        return
    print("making the camera clip (%d s of 1080p25 H.264) ..." % seconds, flush=True)
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000",
         "-t", str(seconds), "-map", "0:v", "-map", "1:a",
         "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "main", "-bf", "0",
         "-b:v", "4M", "-maxrate", "4M", "-bufsize", "8M",
         "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt", "yuv420p",
         "-c:a", "pcm_mulaw", "-ac", "1", "-f", "mov", path + ".part"], check=True)
    os.rename(path + ".part", path)


def start_server(clip):
    server = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "rtsp_clip_server.py"), clip],
                              stdout=subprocess.PIPE, text=True, start_new_session=True)
    line = server.stdout.readline().split()
    if len(line) != 2 or line[0] != "READY":
        server.kill()
        raise SystemExit("the RTSP server did not start")
    return server, int(line[1])


# ---------------------------------------------------------------- processes

def cpu_seconds(pids):
    """User plus system seconds of the given processes (those still there)."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])
    return total / TICKS


def session_pids(sid):
    """Every process of a session (a side started in a session of its own)."""
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid:
            pids.append(int(name))
    return pids


def install_pids(folder):
    """Every process whose program lies in the folder (a recorder's copy of its
    dist folder: the host and its watchdog)."""
    inside = os.path.join(os.path.realpath(folder), "")
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            program = os.readlink("/proc/%s/exe" % name)
        except OSError:
            continue
        if program.startswith(inside):
            pids.append(int(name))
    return pids


def stop(process, sig=signal.SIGTERM, timeout=30):
    if process.poll() is None:
        process.send_signal(sig)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    # Anything the process left in its session (the recorder's watchdog).
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def start_busy_loops(count):
    return [subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"], start_new_session=True)
            for _ in range(count)]


# ----------------------------------------------------------------- recorder

CONFIG_BASE = """[Base]
VSource = {count}
[System]
FirstTime = 0
Port = 0
[Record]
CodecType = 3
Quality = 80
FrameRate = 30
Type = 0
"""
CONFIG_SOURCE = """[VSource1-{n}]
Type = 2
Name = cam{n}
Index = -1
Url = rtsp://127.0.0.1:{port}/cam{n}
Protocol = 1
Audio_Enable = 1
"""


def recorder_folder(dist, work, port, cameras):
    folder = tempfile.mkdtemp(prefix="recorder-", dir=work)
    install = os.path.join(folder, "dist")
    shutil.copytree(dist, install, symlinks=True)
    with open(os.path.join(install, "Config.txt"), "w") as f:
        f.write(CONFIG_BASE.format(count=cameras))
        for n in range(cameras):
            f.write(CONFIG_SOURCE.format(n=n, port=port))
    for sub in ("home", "config", "data", "run"):
        os.makedirs(os.path.join(folder, sub), mode=0o700)
    return folder, install


TRACE_MESSAGE = 2025  # a datagram to the trace viewer: {2025, kind} then the text
TRACE_LINE = 2
PICTURE_COUNTS = re.compile(rb"Display:(\d+) decoded (\d+) drawn (\d+) pictures in (\d+) ms")


class TraceViewer:
    """Receives the recorder's trace lines and keeps the display's picture
    counts with the time each arrived."""

    def __init__(self, runtime_folder):
        self.counts = []  # (monotonic time, channel, decoded, drawn, ms)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(os.path.join(runtime_folder, "<<Tracker"))
        self.socket.settimeout(0.5)
        self.running = True
        self.thread = threading.Thread(target=self.receive, daemon=True)
        self.thread.start()

    def receive(self):
        while self.running:
            try:
                data = self.socket.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            if len(data) < 8 or struct.unpack("<ii", data[:8]) != (TRACE_MESSAGE, TRACE_LINE):
                continue
            found = PICTURE_COUNTS.match(data[8:])
            if found:
                self.counts.append((time.monotonic(),) + tuple(int(x) for x in found.groups()))

    def stop(self):
        self.running = False
        self.thread.join()
        self.socket.close()

    def windows(self, start, end):
        """Per channel, the (decoded, drawn) of each count that arrived
        between the monotonic times start and end, scaled to ten seconds."""
        found = {ch: [] for ch in range(1, 5)}
        for when, ch, decoded, drawn, ms in self.counts:
            if start <= when <= end and ch in found and ms > 0:
                found[ch].append((decoded * 10000 / ms, drawn * 10000 / ms))
        return [found[ch] for ch in range(1, 5)]

    def rates(self, start, end):
        """Pictures decoded and drawn per second per channel, from the
        counts that arrived between the monotonic times start and end."""
        sums = {}
        for when, ch, decoded, drawn, ms in self.counts:
            if start <= when <= end and 1 <= ch <= 4:
                total = sums.setdefault(ch, [0, 0, 0])
                total[0] += decoded
                total[1] += drawn
                total[2] += ms
        return [(s[0] * 1000 / s[2], s[1] * 1000 / s[2]) if s[2] else None
                for s in (sums.get(ch, [0, 0, 0]) for ch in range(1, 5))]


class RecorderSide:
    """The recorder with `cameras` sources, in a session of its own."""

    def __init__(self, dist, work, port, cameras):
        self.cameras = cameras
        self.folder, self.install = recorder_folder(dist, work, port, cameras)
        env = dict(os.environ, HOME=os.path.join(self.folder, "home"),
                   XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                   XDG_DATA_HOME=os.path.join(self.folder, "data"),
                   XDG_RUNTIME_DIR=os.path.join(self.folder, "run"), QT_QPA_PLATFORM="offscreen")
        runtime = os.path.join(self.folder, "run", "Movara")
        os.makedirs(runtime, mode=0o700)
        os.chmod(runtime, 0o700)
        self.viewer = TraceViewer(runtime) if cameras else None
        self.log = open(os.path.join(self.folder, "recorder.log"), "w")
        self.process = subprocess.Popen([os.path.join(self.install, "ZAVO"), "0", "1"],
                                        cwd=self.folder, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log, start_new_session=True)

    def pids(self):
        """The recorder's session and its watchdog, started in a session of
        its own."""
        return sorted(set(session_pids(self.process.pid)) | set(install_pids(self.install)))

    def cpu(self):
        if self.process.poll() is not None:
            raise SystemExit("the recorder ended early; see %s" % self.log.name)
        return cpu_seconds(self.pids())

    def stop(self):
        stop(self.process)
        # The watchdog ends when the host asks it to; one left behind is ended here.
        for pid in install_pids(self.install):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.log.close()
        if self.viewer:
            self.viewer.stop()

    def result(self, cpu, start, end):
        gaps = [0, 0, 0, 0]
        frames = stored_frames(self.install, start, end, gaps) if self.cameras else []
        seconds = (end - start).total_seconds()
        # Each count covers the ten seconds before it arrived.
        span = (self.measured_from + 10, self.measured_from + seconds + 1)
        panes = self.viewer.rates(*span) if self.viewer else []
        windows = self.viewer.windows(*span) if self.viewer else []
        return {"cpu": cpu, "fps": [n / seconds for n in frames],
                "missing": gaps[:len(frames)], "panes": panes, "windows": windows,
                "folder": self.folder}


def stored_frames(install, start, end, gaps=None):
    """Video frames per channel whose stored time lies in [start, end); with
    `gaps`, also the pictures missing between them (holes in the positions
    in the group of pictures, which run 0 to 49 in the clip)."""
    counts = [0, 0, 0, 0]
    last = [None, None, None, None]
    sct = os.path.join(install, "RecSection", "CBF_V.sct")
    if not os.path.exists(sct):
        return counts
    header, sections = store_dump.parse_sct(store_dump.read(sct))
    for i, section in enumerate(sections):
        idt = os.path.join(section["folder"], "CBF_V%d.idt" % i)
        if not os.path.exists(idt):
            continue
        for record in store_dump.parse_vidx(store_dump.read(idt)):
            t = record["time"]
            try:
                when = datetime.datetime(t[0], t[1], t[2], t[3], t[4], t[5], t[6] * 1000)
            except ValueError:
                continue
            ch = record["ch"]
            if start <= when < end and 0 <= ch < 4:
                counts[ch] += 1
                if gaps is not None and last[ch] is not None:
                    gaps[ch] += (record["gop"] - last[ch] - 1) % GROUP
                last[ch] = record["gop"]
    return counts


# ------------------------------------------------------------------- ffmpeg

PANE_SCALE = "scale=512:332:flags=neighbor,format=bgra"


class FfmpegSide:
    """Four ffmpeg processes, one per camera; with `scale`, the decoded
    pictures are also scaled to a pane."""

    def __init__(self, work, port, scale=False):
        self.folder = tempfile.mkdtemp(prefix="ffmpeg-", dir=work)
        self.processes = []
        shown = ["-vf", PANE_SCALE] if scale else []
        for n in range(4):
            out = os.path.join(self.folder, "cam%d.mp4" % n)
            self.processes.append(subprocess.Popen(
                ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                 "-rtsp_transport", "tcp", "-i", "rtsp://127.0.0.1:%d/cam%d" % (port, n),
                 "-map", "0:v", "-c", "copy", "-f", "mp4", out, "-map", "0:v"] + shown +
                ["-f", "null", "-"],
                start_new_session=True))
        self.started = time.monotonic()

    def cpu(self):
        return cpu_seconds([p.pid for p in self.processes])

    def stop(self):
        for p in self.processes:
            stop(p, signal.SIGINT)

    def result(self, cpu, start, end):
        # The files' times start with the processes: the measured stretch
        # lies from the warm-up on.
        skip = (self.measured_from - self.started)
        seconds = (end - start).total_seconds()
        fps = [ffmpeg_rate(os.path.join(self.folder, "cam%d.mp4" % n), skip, seconds)
               for n in range(4)]
        return {"cpu": cpu, "fps": fps, "folder": self.folder}


def measure(sides, warmup, seconds):
    """Runs the started sides through the warm-up, then measures them over the
    same seconds; stops them and returns their results in order."""
    try:
        time.sleep(warmup)
        for side in sides:
            side.measured_from = time.monotonic()
        first = [side.cpu() for side in sides]
        start = datetime.datetime.now()
        time.sleep(seconds)
        end = datetime.datetime.now()
        used = [side.cpu() - before for side, before in zip(sides, first)]
    finally:
        for side in sides:
            side.stop()
    return [side.result(cpu, start, end) for side, cpu in zip(sides, used)]


def ffmpeg_rate(path, warmup, seconds):
    """Frames per second stored by ffmpeg over the measured stretch of its file."""
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time",
         "-of", "csv=p=0", path], capture_output=True, text=True)
    times = sorted(float(x) for x in result.stdout.split() if x.replace(".", "", 1).isdigit())
    if not times:
        return 0.0
    first = times[0]
    lo, hi = first + warmup, first + warmup + seconds
    inside = sum(1 for t in times if lo <= t < hi)
    return inside / seconds


# --------------------------------------------------------------------- main

def describe(name, result, seconds):
    fps = result.get("fps", [])
    rates = " ".join("%.2f" % f for f in fps)
    share = (min(fps) / CAMERA_FPS * 100) if fps else 0
    missing = result.get("missing")
    print("%-28s CPU %6.2f s in %d s (%6.2f CPU-s/min)   stored frames/s per camera: %s"
          "   (lowest %.1f %% of %d)%s" % (
              name, result["cpu"], seconds, result["cpu"] * 60 / seconds, rates or "-", share,
              CAMERA_FPS,
              "   pictures missing in the stored streams: %s" % " ".join(map(str, missing))
              if missing else ""), flush=True)
    panes = result.get("panes")
    if panes:
        print("%-28s pictures decoded / drawn per second per pane: %s" % (
            "", " ".join("%.1f/%.1f" % pane if pane else "-" for pane in panes)), flush=True)
    for n, counts in enumerate(result.get("windows", [])):
        print("%-28s pane %d, decoded/drawn of %d per 10 s window: %s" % (
            "", n + 1, CAMERA_FPS * 10,
            " ".join("%.0f/%.0f" % c for c in counts) or "-"), flush=True)


def lowest_drawn(result):
    """The fewest pictures a pane drew in any of its 10 s windows (scaled)."""
    drawn = [c[1] for counts in result.get("windows", []) for c in counts]
    return min(drawn) if drawn else 0


def idle_only(dist, against, args):
    names = ["recorder, no source"]
    sides = [RecorderSide(dist, args.work, 0, 0)]
    if against:
        names.append("recorder (against), no source")
        sides.append(RecorderSide(against, args.work, 0, 0))
    for name, result in zip(names, measure(sides, args.warmup, args.seconds)):
        describe(name, result, args.seconds)
        print("%s: %.2f CPU-s/min   (goal <= 0.10)" % (name, result["cpu"] * 60 / args.seconds),
              flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("dist")
    parser.add_argument("--seconds", type=int, default=40)
    parser.add_argument("--warmup", type=int, default=10)
    parser.add_argument("--busy", default="8",
                        help="busy loops beside the recorder; a list (4,8) runs each in turn")
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "recorder_bench"))
    parser.add_argument("--against", help="a second build's dist folder, run beside the first")
    parser.add_argument("--no-peers", action="store_true",
                        help="no ffmpeg sides and no idle recorder")
    parser.add_argument("--idle-only", action="store_true",
                        help="only the recorder with no source (and the --against build's)")
    args = parser.parse_args()
    busy_counts = [int(n) for n in args.busy.split(",") if n.strip()]
    dist = os.path.abspath(args.dist)
    against = os.path.abspath(args.against) if args.against else None
    os.makedirs(args.work, exist_ok=True)
    if args.idle_only:
        idle_only(dist, against, args)
        return
    clip = os.path.join(args.work, "clip.mov")
    make_clip(clip, args.warmup + args.seconds + 30)

    server, port = start_server(clip)
    results = {}
    try:
        for busy in [0] + [n for n in busy_counts if n > 0]:
            loops = start_busy_loops(busy)
            try:
                label = "busy x%d" % busy if busy else "quiet"
                names = ["recorder"]
                sides = [RecorderSide(dist, args.work, port, 4)]
                try:
                    if against:
                        names.append("recorder (against)")
                        sides.append(RecorderSide(against, args.work, port, 4))
                    if not args.no_peers:
                        names += ["4 x ffmpeg", "4 x ffmpeg scaled"]
                        sides.append(FfmpegSide(args.work, port))
                        sides.append(FfmpegSide(args.work, port, scale=True))
                except BaseException:
                    for side in sides:
                        side.stop()
                    raise
                measured = measure(sides, args.warmup, args.seconds)
                for name, result in zip(names, measured):
                    results[name + " " + label] = result
                    describe(name + ", " + label, result, args.seconds)
                recorder = measured[0]
                for name in ("4 x ffmpeg", "4 x ffmpeg scaled"):
                    if name in names:
                        peer = measured[names.index(name)]
                        print("CPU ratio recorder / %s (%s): %.2f   (goal <= 1.00)" % (
                            name[4:], label, recorder["cpu"] / max(peer["cpu"], 1e-9)),
                            flush=True)
                goal = 250 if busy == 0 else 245 if busy < os.cpu_count() else 240
                for name, result in zip(names, measured):
                    if name.startswith("recorder"):
                        print("%s, %s: fewest pictures a pane drew in a 10 s window: %.0f of %d"
                              "   (goal >= %d)" % (name, label, lowest_drawn(result),
                                                   CAMERA_FPS * 10, goal), flush=True)
            finally:
                for loop in loops:
                    stop(loop, signal.SIGKILL, 5)
        if not args.no_peers:
            results["idle"] = measure([RecorderSide(dist, args.work, port, 0)], args.warmup,
                                      args.seconds)[0]
            describe("recorder, no source", results["idle"], args.seconds)
    finally:
        stop(server)

    for key in sorted(results):
        if not key.startswith("recorder") or "fps" not in results[key] or not results[key]["fps"]:
            continue
        fps = results[key]["fps"]
        print("%s: lowest camera stored %.1f %% of %d frames/s   (goal >= 99 %%)" % (
            key, min(fps) / CAMERA_FPS * 100, CAMERA_FPS))
    if "idle" in results:
        print("no source: %.2f CPU-s/min   (goal <= 0.10)" % (
            results["idle"]["cpu"] * 60 / args.seconds))
    with open("/proc/loadavg") as f:
        print("load average at the end: %s" % " ".join(f.read().split()[:3]))


if __name__ == "__main__":
    main()
