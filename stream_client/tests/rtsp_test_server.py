#!/usr/bin/python3
"""A test camera: GStreamer's RTSP server on 127.0.0.1.

Usage: rtsp_test_server.py PORT AUTH [SECONDS]
  PORT     0 picks a free port; the bound port is printed as "READY <port>".
  AUTH     none, basic or digest (user "admin", password "s3cret").
  SECONDS  the server ends by itself after this long (default 120).

Mounts: /h264a (H.264 + PCMU), /h264stap (H.264 in STAP-A), /h264tiny
(64x48 H.264, IDR slices as single NAL packets), /jpeg (type 1), /jpeg422
(type 0), /pcma, /g726, /aac, /l16, /mpa (each H.264 video plus that audio),
/h264hd (1920x1080 H.264 at 4 Mbit/s, for the benchmark).
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstRtsp", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

VIDEO = ("videotestsrc is-live=true ! video/x-raw,format=I420,width=320,height=240,"
         "framerate=10/1 ! x264enc tune=zerolatency key-int-max=10 bitrate=300 ! "
         "rtph264pay name=pay0 pt=96 ")
TINY = ("videotestsrc is-live=true ! video/x-raw,format=I420,width=64,height=48,"
        "framerate=10/1 ! x264enc tune=zerolatency key-int-max=10 ! "
        "rtph264pay name=pay0 pt=96 ")
STAP = ("videotestsrc is-live=true ! video/x-raw,format=I420,width=64,height=48,"
        "framerate=10/1 ! x264enc tune=zerolatency key-int-max=10 ! "
        "rtph264pay name=pay0 pt=96 aggregate-mode=zero-latency config-interval=-1 ")
AUDIO_SRC = "audiotestsrc is-live=true ! audio/x-raw,rate=8000,channels=1 ! "


def audio(chain, payloader):
    """An audio branch that a client may leave out. The server leaves the
    payloader of a stream that was not SETUP unlinked; its source then stops
    with a not-linked error, and when that error comes during the state change
    of a PLAY the whole pipeline stays paused: the video stops after its first
    picture. The tee in front of the payloader takes not-linked as success."""
    return chain + " ! tee allow-not-linked=true ! " + payloader + " name=pay1"


MOUNTS = {
    "/h264a": VIDEO + audio(AUDIO_SRC + "mulawenc", "rtppcmupay"),
    "/h264stap": STAP,
    "/h264tiny": TINY,
    "/jpeg": ("videotestsrc is-live=true ! video/x-raw,format=I420,width=320,height=240,"
              "framerate=10/1 ! jpegenc ! rtpjpegpay name=pay0"),
    "/jpeg422": ("videotestsrc is-live=true ! video/x-raw,format=Y42B,width=320,height=240,"
                 "framerate=10/1 ! jpegenc ! rtpjpegpay name=pay0"),
    "/pcma": VIDEO + audio(AUDIO_SRC + "alawenc", "rtppcmapay"),
    "/g726": VIDEO + audio(AUDIO_SRC + "avenc_g726 bitrate=32000", "rtpg726pay"),
    "/aac": VIDEO + audio("audiotestsrc is-live=true ! audio/x-raw,rate=16000,channels=1 ! "
                          "avenc_aac", "rtpmp4gpay pt=97"),
    "/l16": VIDEO + audio("audiotestsrc is-live=true ! audio/x-raw,format=S16BE,rate=8000,"
                          "channels=1", "rtpL16pay"),
    "/h264hd": ("videotestsrc is-live=true ! video/x-raw,format=I420,width=1920,height=1080,"
                "framerate=25/1 ! x264enc tune=zerolatency speed-preset=ultrafast bitrate=4000 "
                "key-int-max=50 ! rtph264pay name=pay0 pt=96"),
    "/mpa": VIDEO + audio("audiotestsrc is-live=true ! audio/x-raw,rate=16000,channels=1 ! "
                          "lamemp3enc", "rtpmpapay"),
}


def main():
    port = sys.argv[1]
    auth_mode = sys.argv[2]
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 120
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(port)
    mounts = server.get_mount_points()
    for path, launch in MOUNTS.items():
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch("( " + launch + " )")
        factory.set_shared(True)
        if auth_mode != "none":
            factory.add_role_from_structure(Gst.Structure.from_string(
                "user, media.factory.access=(boolean)true, "
                "media.factory.construct=(boolean)true")[0])
        mounts.add_factory(path, factory)
    if auth_mode != "none":
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken.new()
        token.set_string("media.factory.role", "user")
        if auth_mode == "basic":
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic("admin", "s3cret"), token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
        else:
            auth.add_digest("admin", "s3cret", token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        server.set_auth(auth)
    server.attach(None)
    print("READY %d" % server.get_bound_port(), flush=True)
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
