#!/usr/bin/python3
"""A recorder's network server that misbehaves on purpose, for the remote
view client's tests. It takes one connection on 127.0.0.1:<port>, accepts
any login and then plays a scenario:

  order    4 channels; holds the first four frame requests, then answers one
           request at a time with an empty frame reply. Prints "req <n>"
           for every frame request as it arrives.
  hostile  4 channels; answers frame requests with: a frame of channel
           65535, a frame whose data holds the trailer sent byte by byte, a
           300000-byte frame and two small frames in one send; then a frame
           announcing 0xFFFFFFF0 bytes. Prints "closed" when the client hangs up.
  shortcam 4 channels; a camera reply of the wrong length.
  latecam  4 channels; answers a camera request with a record of zeros, and
           puts a camera reply of 0x5A bytes (as a reply that comes after
           its request timed out would) before every channel count reply.
  clip <file> <width>x<height>
           1 channel; answers frame requests with the pictures of an MPEG-4
           elementary stream, one each, then with empty frame replies.
           Prints "sent <n>" once every picture went out.

Prints "ready" once listening."""
import socket
import struct
import sys

START, END = b"<NH", b"NT>"


def packet(code, payload):
    return START + struct.pack("<H", code) + payload + END


def frame(channel, data, declared=None, size=(64, 48), key=1, position=0):
    length = len(data) if declared is None else declared
    header = struct.pack("<B3xIHH16sii4siB3xI", key, length, size[0], size[1], b"", 2, 0, b"", 0,
                         position, position)
    assert len(header) == 52
    return packet(30105, struct.pack("<BHI", 1, channel, length) + header + data)


class Peer:
    def __init__(self, conn):
        self.conn = conn
        self.buffer = b""

    def request(self):
        """The next request as (code, payload), or None when the client closed."""
        while True:
            if len(self.buffer) >= 5:
                end = self.buffer.find(END, 5)
                if end >= 0:
                    code = struct.unpack_from("<H", self.buffer, 3)[0]
                    payload = self.buffer[5:end]
                    self.buffer = self.buffer[end + 3:]
                    return code, payload
            chunk = self.conn.recv(4096)
            if not chunk:
                return None
            self.buffer += chunk

    def frame_request(self):
        while True:
            got = self.request()
            if got is None:
                return None
            code, payload = got
            if code == 105:
                return struct.unpack_from("<H", payload)[0]
            if code == 103:
                if SCENARIO == "latecam":
                    self.conn.sendall(packet(30104, struct.pack("<H", 284) + b"\x5a" * 284))
                channels = 1 if SCENARIO == "clip" else 4
                self.conn.sendall(packet(30103, struct.pack("<H", channels)))
            elif code == 104:
                if SCENARIO == "shortcam":
                    self.conn.sendall(packet(30104, struct.pack("<H", 10) + b"0123456789"))
                else:
                    self.conn.sendall(packet(30104, struct.pack("<H", 284) + bytes(284)))


def pictures(path):
    """The stream cut at its picture start codes (the first keeps the stream
    headers), each with whether it is an intra picture."""
    data = open(path, "rb").read()
    starts = []
    at = data.find(b"\x00\x00\x01\xb6")
    while at >= 0:
        starts.append(at)
        at = data.find(b"\x00\x00\x01\xb6", at + 4)
    cuts = [0] + starts[1:] + [len(data)]
    return [(data[a:b], data[s + 4] >> 6 == 0) for a, b, s in zip(cuts, cuts[1:], starts)]


def say(text):
    print(text, flush=True)


def main():
    port = int(sys.argv[1])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    say("ready")
    conn, _ = listener.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    peer = Peer(conn)
    login = peer.request()
    if login is None or login[0] != 101:
        return
    conn.sendall(packet(30101, b"\x01"))
    if SCENARIO == "order":
        held = []
        while len(held) < 4:
            n = peer.frame_request()
            if n is None:
                return
            say("req %d" % n)
            held.append(n)
        for _ in range(12):
            conn.sendall(packet(30105, struct.pack("<BH", 0, held.pop(0))))
            n = peer.frame_request()
            if n is None:
                return
            say("req %d" % n)
            held.append(n)
    elif SCENARIO == "hostile":
        replies = [frame(65535, b"lost"), None, frame(2, b"B" * 300000),
                   frame(3, b"first") + frame(0, b"NT>second")]
        for reply in replies:
            if peer.frame_request() is None:
                return
            if reply is None:
                for byte in frame(1, b"NT><NH\x99\x75NT>split"):
                    conn.sendall(bytes([byte]))
            else:
                conn.sendall(reply)
        if peer.frame_request() is None:
            return
        conn.sendall(frame(1, b"", declared=0xFFFFFFF0)[:100])
    elif SCENARIO == "clip":
        width, height = (int(v) for v in sys.argv[4].split("x"))
        position = 0
        for data, key in pictures(sys.argv[3]):
            channel = peer.frame_request()
            if channel is None:
                return
            position = 0 if key else position + 1
            conn.sendall(frame(channel, data, size=(width, height), key=int(key),
                               position=position))
        say("sent %d" % len(pictures(sys.argv[3])))
        while True:
            channel = peer.frame_request()
            if channel is None:
                break
            conn.sendall(packet(30105, struct.pack("<BH", 0, channel)))
    elif SCENARIO in ("shortcam", "latecam"):
        peer.frame_request()  # answers the requests until the client hangs up or asks for frames
    while peer.request() is not None:
        pass
    say("closed")


SCENARIO = sys.argv[2]
if __name__ == "__main__":
    main()
