#!/usr/bin/python3
"""A camera that misbehaves in one way, for the start of the recorder.

Usage: bad_camera.py MODE [SECONDS]
Prints "READY <port>"; ends by itself after SECONDS (default 120). MODE:
  silent     accepts the connection and never answers;
  huge-sdp   answers DESCRIBE with a session description of 1 MB;
  huge-line  answers every request with a status line of 100 KB;
  bad-rtp    plays (RTP in the RTSP connection), but every RTP packet names
             a header extension that runs past the packet's end.
"""
import os
import struct
import sys
import threading
import time

# What the test cameras share lies beside the stream client's test cameras.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "stream_client", "tests"))
import camera_connections  # noqa: E402

SDP = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=bad\r\nt=0 0\r\n"
       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n")


def reply(conn, cseq, extra="", body=b""):
    if body:
        extra += "Content-Length: %d\r\n" % len(body)
    conn.sendall(camera_connections.response("200 OK", cseq, extra, body))


def bad_packets(conn):
    try:
        send_bad_packets(conn)
    except OSError:
        pass  # the client went


def send_bad_packets(conn):
    seq = 0
    while True:
        # Version 2 with the extension bit; the extension claims 4000 words.
        rtp = bytes([0x90, 0x80 | 96]) + struct.pack(">HII", seq, seq * 3600, 0x4321)
        rtp += struct.pack(">HH", 0xBEDE, 4000) + b"\x65" * 40
        conn.sendall(b"$\x00" + struct.pack(">H", len(rtp)) + rtp)
        seq = (seq + 1) & 0xFFFF
        time.sleep(0.04)


def serve(conn, mode):
    try:
        if mode == "silent":
            camera_connections.drain(conn)
            return
        for request in camera_connections.requests(conn):
            method = request.method
            # Read leniently: a request without a CSeq is answered with CSeq 0.
            cseq = request.cseq_or_zero()
            if mode == "huge-line":
                conn.sendall(b"RTSP/1.0 200 " + b"O" * 100_000 + b"\r\n\r\n")
            elif method == "DESCRIBE" and mode == "huge-sdp":
                body = (SDP + "a=x-pad:" + "p" * 1_000_000 + "\r\n").encode()
                reply(conn, cseq, "Content-Type: application/sdp\r\n", body)
            elif method == "DESCRIBE":
                reply(conn, cseq, "Content-Type: application/sdp\r\n", SDP.encode())
            elif method == "SETUP":
                reply(conn, cseq, "Session: 77\r\nTransport: RTP/AVP/TCP;unicast;"
                      "interleaved=0-1\r\n")
            elif method == "PLAY":
                reply(conn, cseq, "Session: 77\r\n")
                threading.Thread(target=bad_packets, args=(conn,), daemon=True).start()
            else:
                reply(conn, cseq, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n")
    except OSError:
        pass
    finally:
        conn.close()


def main():
    mode = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 120
    listener = camera_connections.listen(16, seconds)
    camera_connections.serve_each(listener, serve, mode)


if __name__ == "__main__":
    main()
