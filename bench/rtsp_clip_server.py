#!/usr/bin/python3
"""Four benchmark cameras: GStreamer's RTSP server on 127.0.0.1 plays a
pre-encoded clip (H.264 video and mu-law sound in a QuickTime file) at its
own rate on the mounts /cam0 to /cam3. Every connection plays the clip from
its start.

With --live instead of a clip, each mount is a camera that streams all the
time, as a real one does: a live test picture (640x360, 25 frames/s, a key
frame every 50 pictures, so 2 s groups) and live mu-law sound, one stream
shared by all its clients, so that a client that connects joins in the
middle of a group and waits for the next key frame, as with a real camera.
SIGUSR1 shifts each camera's groups by a random part of a group (a key frame
at a random moment of the next 2 s, the group counted from there): real
cameras keep no fixed step with the recorder's watchdog, whose one-second
tick decides when a restarted recorder connects.

Usage: rtsp_clip_server.py CLIP | --live
  Prints "READY <port>" once it listens on a free port; ends on SIGTERM.
"""
import random
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


class Camera:
    """A live H.264 encoder (640x360, 25 frames/s, 2 s groups) whose pictures
    go to the media the server made of it, if any."""

    def __init__(self):
        self.feed = None
        self.pipeline = Gst.parse_launch(
            "videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=640,"
            "height=360,framerate=25/1 ! x264enc tune=zerolatency speed-preset=ultrafast "
            "key-int-max=50 bitrate=1000 ! video/x-h264,stream-format=byte-stream,"
            "alignment=au ! appsink name=out emit-signals=true sync=false")
        self.pipeline.get_by_name("out").connect("new-sample", self.on_sample)
        self.pipeline.set_state(Gst.State.PLAYING)

    def shift_groups(self):
        """A key frame at a random moment of the next group."""
        def force():
            event = Gst.Event.new_custom(
                Gst.EventType.CUSTOM_UPSTREAM,
                Gst.Structure.new_from_string("GstForceKeyUnit, all-headers=(boolean)true"))
            self.pipeline.get_by_name("out").get_static_pad("sink").push_event(event)
            return False
        GLib.timeout_add(random.randrange(2000), force)

    def attach(self, factory, media):
        feed = media.get_element().get_by_name("feed")
        feed.connect("seek-data", lambda source, offset: True)
        self.feed = feed

    def on_sample(self, sink):
        sample = sink.emit("pull-sample")
        feed = self.feed
        if feed is not None:
            buffer = sample.get_buffer().copy()
            buffer.pts = buffer.dts = Gst.CLOCK_TIME_NONE
            feed.emit("push-buffer", buffer)
        return Gst.FlowReturn.OK


def main():
    clip = sys.argv[1]
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    live = clip == "--live"
    if live:
        # Each camera's encoder runs in a pipeline of its own; the server's
        # media takes its pictures as they come. The server seeks a media
        # for every client that plays it, and an encoder inside the media
        # would start again at a key frame.
        cameras = [Camera() for _ in range(4)]
        launch = ("( appsrc name=feed is-live=true format=time do-timestamp=true "
                  "stream-type=seekable caps=video/x-h264,stream-format=byte-stream,"
                  "alignment=au ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 "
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
        if live:
            factory.connect("media-configure", cameras[n].attach)
        mounts.add_factory("/cam%d" % n, factory)
    server.attach(None)
    print("READY %d" % server.get_bound_port(), flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    if live:
        def shift():
            for camera in cameras:
                camera.shift_groups()
            return True
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, shift)
    loop.run()


if __name__ == "__main__":
    main()
