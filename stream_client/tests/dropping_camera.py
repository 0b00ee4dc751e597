#!/usr/bin/python3
"""An RTSP camera whose connections the test drops, and that the test can
take off the network and bring back, to watch a client reconnect.

Usage: dropping_camera.py PORT AWAY [SECONDS]
  PORT     0 picks a free port; the bound port is printed as "READY <port>".
  AWAY     how the camera is away (below): "refuse" (nothing listens),
           "hangup" (connections are taken and closed at once), "flap"
           (each connection is closed right after the reply to PLAY) or
           "busy" (PLAY is answered 503, as by a camera still starting up,
           and the connection is left open).
  SECONDS  the camera ends by itself after this long (default 90).

After PLAY it sends 25 frames a second until PAUSE (RTP in the RTSP
connection, or over UDP to the client's port, as the client asked in SETUP). Every frame is one
MPEG-4 I-VOP in one RTP packet; its bytes after the VOP header carry the
time it was sent (CLOCK_MONOTONIC in microseconds, 8 bytes big-endian), so
that the client's frames tell how much video a drop cost.

Signals:
  SIGUSR1  closes every client connection; new connections are taken at once.
  SIGUSR2  closes every client connection and takes the camera away; the
           next SIGUSR2 brings it back (on the same port).
"""
import re
import select
import signal
import socket
import struct
import sys
import threading
import time

SDP = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=dropping\r\nt=0 0\r\n"
       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:track1\r\n")
FRAME_INTERVAL = 0.04
VOP_HEADER = b"\x00\x00\x01\xb6\x10"
FILLER = bytes(range(7, 250))

clients = set()
clients_lock = threading.Lock()
pending = {"drop": False, "toggle": False}
state = {"kind": "refuse", "away": False}


def frame_packet(seq):
    stamp = int(time.monotonic() * 1000000)
    payload = VOP_HEADER + struct.pack(">QI", stamp, seq) + FILLER
    return bytes([0x80, 0x80 | 96]) + struct.pack(">HII", seq & 0xFFFF, seq * 3600, 0x5151) + payload


def stream(conn, udp_port, stop):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM) if udp_port else None
    seq = 0
    try:
        while not stop.wait(FRAME_INTERVAL):
            rtp = frame_packet(seq)
            seq += 1
            if udp:
                udp.sendto(rtp, ("127.0.0.1", udp_port))
            else:
                conn.sendall(b"$\x00" + struct.pack(">H", len(rtp)) + rtp)
    except OSError:
        pass
    finally:
        if udp:
            udp.close()


def requests(conn):
    """The requests that come on conn, as (method, CSeq, text), until it closes."""
    pending_bytes = b""
    while True:
        end = pending_bytes.find(b"\r\n\r\n")
        if end < 0:
            chunk = conn.recv(65536)
            if not chunk:
                return
            pending_bytes += chunk
            continue
        text = pending_bytes[:end].decode("latin-1")
        pending_bytes = pending_bytes[end + 4:]
        found = re.search(r"CSeq: *(\d+)", text)
        yield text.split(" ", 1)[0], found.group(1) if found else "0", text


def answer(method, text):
    """The headers and body of the reply, and the client's UDP port (or None)."""
    if method == "DESCRIBE":
        return "Content-Type: application/sdp\r\nContent-Length: %d\r\n" % len(SDP), SDP, None
    if method == "SETUP" and "interleaved=" in text:
        return "Session: 77\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", "", None
    if method == "SETUP":
        port = int(re.search(r"client_port=(\d+)", text).group(1))
        transport = "Transport: RTP/AVP;unicast;client_port=%d-%d\r\n" % (port, port + 1)
        return "Session: 77\r\n" + transport, "", port
    if method in ("PLAY", "PAUSE", "TEARDOWN"):
        return "Session: 77\r\n", "", None
    return "", "", None


def serve(conn):
    udp_port = None
    stop = threading.Event()
    sender = None
    try:
        for method, cseq, text in requests(conn):
            if method == "PAUSE" and sender:
                # No frame follows the reply to PAUSE.
                stop.set()
                sender.join()
                stop = threading.Event()
            headers, body, port = answer(method, text)
            udp_port = port or udp_port
            reply = "RTSP/1.0 200 OK\r\nCSeq: %s\r\n%s\r\n%s" % (cseq, headers, body)
            busy = method == "PLAY" and state["away"] and state["kind"] == "busy"
            if busy:
                reply = "RTSP/1.0 503 Service Unavailable\r\nCSeq: %s\r\n\r\n" % cseq
            conn.sendall(reply.encode("latin-1"))
            if busy:
                continue
            if method == "PLAY" and state["away"]:
                return
            if method == "PLAY":
                sender = threading.Thread(target=stream, args=(conn, udp_port, stop), daemon=True)
                sender.start()
    except OSError:
        pass
    finally:
        stop.set()
        with clients_lock:
            clients.discard(conn)
        conn.close()


def drop_clients():
    with clients_lock:
        for conn in clients:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def listen(port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    return listener


def main():
    port = int(sys.argv[1])
    state["kind"] = sys.argv[2]
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 90
    signal.signal(signal.SIGUSR1, lambda *_: pending.__setitem__("drop", True))
    signal.signal(signal.SIGUSR2, lambda *_: pending.__setitem__("toggle", True))
    listener = listen(port)
    port = listener.getsockname()[1]
    print("READY %d" % port, flush=True)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if pending["drop"]:
            pending["drop"] = False
            drop_clients()
        if pending["toggle"]:
            pending["toggle"] = False
            state["away"] = not state["away"]
            drop_clients()
            if state["kind"] == "refuse":
                if state["away"]:
                    listener.close()
                    listener = None
                else:
                    listener = listen(port)
        if not listener:
            time.sleep(0.01)
            continue
        try:
            ready, _, _ = select.select([listener], [], [], 0.01)
        except InterruptedError:
            continue
        if ready:
            conn, _ = listener.accept()
            if state["away"] and state["kind"] == "hangup":
                conn.close()
                continue
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with clients_lock:
                clients.add(conn)
            threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
