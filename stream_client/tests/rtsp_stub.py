#!/usr/bin/python3
"""A minimal RTSP camera for what GStreamer's server cannot serve: MPEG-4
part 2 video (sent by ffmpeg's RTP muxer over UDP) and a short session
time-out that needs keep-alive requests.

Usage: rtsp_stub.py LOGFILE [SECONDS]
Prints "READY <port>". Every request's method is written as one line to
LOGFILE. SETUP answers with "timeout=2"; after PLAY, ffmpeg sends MPEG-4
video to the client's RTP port, with its configuration headers in front of
each key frame, or, on the path /mpeg4sdp, only in the SDP (config=), as
many cameras send it. A client that asks for RTP in the RTSP
connection gets one key frame (KEY_FRAME) instead, in the same write as the
reply to PLAY, as a camera whose stream is ready sends it; nothing follows,
except on the path /stall: there ten more frames, taken 100 ms apart, all
come in one write 1.5 s after the first, as from a camera that stalled.
"""
import os
import re
import struct
import subprocess
import sys
import threading
import time

import camera_connections

SDP = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=stub\r\nt=0 0\r\n"
       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:track1\r\n")

ENCODER = ["/usr/bin/ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i",
           "testsrc=size=320x240:rate=10", "-c:v", "mpeg4", "-g", "10"]
OUT_OF_BAND = ["-flags", "+global_header"]


def out_of_band_sdp(folder):
    """The SDP with the encoder's configuration, which it then leaves out of
    the stream: ffmpeg writes it for one picture sent nowhere."""
    path = "%s/config.sdp" % folder
    subprocess.run(ENCODER + ["-frames:v", "1"] + OUT_OF_BAND +
                   ["-f", "rtp", "rtp://127.0.0.1:9", "-sdp_file", path], check=True)
    with open(path) as f:
        config = re.search(r"config=([0-9A-Fa-f]+)", f.read()).group(1)
    return SDP + "a=fmtp:96 profile-level-id=1; config=%s\r\n" % config


# An MPEG-4 I-VOP (a VOP start code whose coding type is 0), as the stub's
# key frame in the RTSP connection: two RTP packets, the marker on the second.
KEY_FRAME = b"\x00\x00\x01\xb6\x10" + bytes(range(7, 250)) * 8


def interleaved(seq, timestamp, marker, payload):
    rtp = bytes([0x80, (0x80 if marker else 0) | 96]) + struct.pack(">HII", seq, timestamp, 0x1234)
    return b"$\x00" + struct.pack(">H", len(rtp) + len(payload)) + rtp + payload


def interleaved_key_frame():
    half = len(KEY_FRAME) // 2
    return (interleaved(100, 9000, False, KEY_FRAME[:half])
            + interleaved(101, 9000, True, KEY_FRAME[half:]))


# Ten P-VOPs after the key frame, 100 ms (9000 ticks) apart, one packet each.
def interleaved_late_frames():
    return b"".join(interleaved(102 + k, 9000 * (k + 2), True,
                                b"\x00\x00\x01\xb6\x50" + bytes([k]) * 100)
                    for k in range(10))


def send_late(conn, lock):
    time.sleep(1.5)
    with lock:
        conn.sendall(interleaved_late_frames())


def serve(conn, log, processes, config_sdp):
    client_port = None
    interleaved = False
    lock = threading.Lock()
    for request in camera_connections.requests(conn):
        method = request.method
        cseq = request.cseq()
        log.write(method + "\n")
        extra = ""
        body = ""
        out_of_band = "/mpeg4sdp" in request.line
        if method == "DESCRIBE":
            body = config_sdp if out_of_band else SDP
            extra = "Content-Type: application/sdp\r\nContent-Length: %d\r\n" % len(body)
        elif method == "SETUP" and "interleaved=" in request.head:
            interleaved = True
            extra = ("Session: 4D2;timeout=2\r\n"
                     "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
        elif method == "SETUP":
            client_port = int(re.search(r"client_port=(\d+)", request.head).group(1))
            extra = ("Session: 4D2;timeout=2\r\nTransport: RTP/AVP;unicast;client_port=%d-%d\r\n"
                     % (client_port, client_port + 1))
        elif method in ("PLAY", "OPTIONS", "TEARDOWN"):
            extra = "Session: 4D2\r\n" if method != "OPTIONS" else ""
        reply = camera_connections.response("200 OK", cseq, extra, body)
        if method == "PLAY" and interleaved:
            reply += interleaved_key_frame()
        with lock:
            conn.sendall(reply)
        if method == "PLAY" and interleaved and "/stall" in request.line:
            threading.Thread(target=send_late, args=(conn, lock), daemon=True).start()
        if method == "PLAY" and client_port:
            processes.append(subprocess.Popen(
                ENCODER + (OUT_OF_BAND if out_of_band else []) +
                ["-t", "30", "-f", "rtp", "rtp://127.0.0.1:%d" % client_port]))


def main():
    log = open(sys.argv[1], "a", buffering=1)
    config_sdp = out_of_band_sdp(os.path.dirname(os.path.abspath(sys.argv[1])))
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    listener = camera_connections.listen(4, seconds)
    processes = []
    timer = threading.Timer(seconds, lambda: [p.kill() for p in processes])
    timer.daemon = True
    timer.start()
    try:
        camera_connections.serve_each(listener, serve, log, processes, config_sdp)
    finally:
        for p in processes:
            p.kill()


if __name__ == "__main__":
    main()
