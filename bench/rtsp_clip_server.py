#!/usr/bin/python3
"""Four benchmark cameras: GStreamer's RTSP server on 127.0.0.1 plays a
pre-encoded clip (H.264 video and mu-law sound in a QuickTime file) at its
own rate on the mounts /cam0 to /cam3. Every connection plays the clip from
its start.

Usage: rtsp_clip_server.py CLIP
  Prints "READY <port>" once it listens on a free port; ends on SIGTERM.
"""
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def main():
    clip = sys.argv[1]
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    launch = ("( filesrc location=%s ! qtdemux name=d "
              "d.video_0 ! queue ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 "
              "d.audio_0 ! queue ! rtppcmupay name=pay1 )" % clip)
    mounts = server.get_mount_points()
    for n in range(4):
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(launch)
        factory.set_shared(False)
        mounts.add_factory("/cam%d" % n, factory)
    server.attach(None)
    print("READY %d" % server.get_bound_port(), flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
