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
import re
import socket
import struct
import sys
import threading
import time

SDP = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=bad\r\nt=0 0\r\n"
       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n")


def reply(conn, cseq, extra="", body=b""):
    head = "RTSP/1.0 200 OK\r\nCSeq: %s\r\n%s" % (cseq, extra)
    if body:
        head += "Content-Length: %d\r\n" % len(body)
    conn.sendall((head + "\r\n").encode() + body)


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
            while conn.recv(65536):
                pass
            return
        data = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
            while b"\r\n\r\n" in data:
                request, data = data.split(b"\r\n\r\n", 1)
                text = request.decode("latin-1")
                method = text.split(" ", 1)[0]
                found = re.search(r"CSeq:\s*(\d+)", text, re.I)
                cseq = found.group(1) if found else "0"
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
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.settimeout(seconds)
    print("READY %d" % listener.getsockname()[1], flush=True)
    try:
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn, mode), daemon=True).start()
    except socket.timeout:
        pass


if __name__ == "__main__":
    main()
