#!/usr/bin/python3
"""Four benchmark cameras: GStreamer's RTSP server on 127.0.0.1 plays a
pre-encoded clip (H.264 video and mu-law sound in a QuickTime file) at its
own rate on the mounts /cam0 to /cam3. Every connection plays the clip from
its start.

With --live instead of a clip, each mount is a camera that streams all the
time, as a real one does: a live test picture (640x360, 25 frames/s, a key
frame every 50 pictures, so 2 s groups) and live mu-law sound, one stream
shared by all its clients, so that a client that connects joins in the
middle of a group. It streams while at least one client is connected.

Usage: rtsp_clip_server.py CLIP | --live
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
    live = clip == "--live"
    if live:
        launch = ("( videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,"
                  "width=640,height=360,framerate=25/1 ! x264enc tune=zerolatency "
                  "speed-preset=ultrafast key-int-max=50 bitrate=1000 ! "
                  "rtph264pay name=pay0 pt=96 config-interval=-1 "
                  "audiotestsrc is-live=true ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! "
                  "rtppcmupay name=pay1 )")
    else:
        launch = ("( filesrc location=%s ! qtdemux name=d "
                  "d.video_0 ! queue ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 "
                  "d.audio_0 ! queue ! rtppcmupay name=pay1 )" % clip)
    mounts = server.get_mount_points()
    for n in range(4):
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(launch)
        factory.set_shared(live)
        mounts.add_factory("/cam%d" % n, factory)
    server.attach(None)
    print("READY %d" % server.get_bound_port(), flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
