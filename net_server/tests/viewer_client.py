#!/usr/bin/python3
"""A remote viewer written from the protocol's tables, for the server tests.

viewer_client.py PORT SCENARIO prints "PASS" and exits 0, or prints what went
wrong and exits 1.
"""
import socket
import struct
import sys
import time

START, END = b"<NH", b"NT>"
LOGIN, VERSION, CHANNELS, CAM_INFO, FRAME = 101, 102, 103, 104, 105
R_LOGIN, R_VERSION, R_CHANNELS, R_CAM_INFO, R_FRAME = 30101, 30102, 30103, 30104, 30105
PORT = int(sys.argv[1])


class Fail(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Fail(what)


def packet(code, payload=b""):
    return START + struct.pack("<H", code) + payload + END


def login(user, password):
    u, p = user.encode(), password.encode()
    return packet(LOGIN, struct.pack("<H", len(u)) + u + struct.pack("<H", len(p)) + p)


def cam_info(index):
    return packet(CAM_INFO, struct.pack("<H", index))


def get_frame(channel, key_only=0, key_ring=0):
    return packet(FRAME, struct.pack("<HBB", channel, key_only, key_ring))


class Viewer:
    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=20)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def need(self, n):
        while len(self.buf) < n:
            more = self.sock.recv(65536)
            if not more:
                raise Fail("connection closed with %d of %d bytes" % (len(self.buf), n))
            self.buf += more

    def closed(self):
        """True when the server closes the connection without sending anything."""
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def reply(self):
        """One reply, framed by the lengths of the reply table."""
        self.need(5)
        check(self.buf[:3] == START, "start bytes %r" % self.buf[:3])
        code = struct.unpack_from("<H", self.buf, 3)[0]
        if code == R_LOGIN:
            length = 9
        elif code == R_CHANNELS:
            length = 10
        elif code in (R_VERSION, R_CAM_INFO):
            self.need(7)
            length = struct.unpack_from("<H", self.buf, 5)[0] + 10
        elif code == R_FRAME:
            self.need(6)
            if self.buf[5] == 0:
                length = 11
            else:
                self.need(12)
                length = struct.unpack_from("<I", self.buf, 8)[0] + 67
        else:
            raise Fail("unknown reply code %d" % code)
        self.need(length)
        data, self.buf = self.buf[:length], self.buf[length:]
        check(data[-3:] == END, "trailer of reply %d" % code)
        return code, data[5:-3]

    def ask(self, request, expected_code):
        self.send(request)
        code, payload = self.reply()
        check(code == expected_code, "reply %d to a request for %d" % (code, expected_code))
        return payload

    def login(self, user, password):
        return struct.unpack("<b", self.ask(login(user, password), R_LOGIN))[0]

    def frame(self, channel, key_only=0):
        payload = self.ask(get_frame(channel, key_only), R_FRAME)
        has, ch = payload[0], struct.unpack_from("<H", payload, 1)[0]
        check(ch == channel, "frame reply for channel %d, asked %d" % (ch, channel))
        if not has:
            return None
        length = struct.unpack_from("<I", payload, 3)[0]
        header = payload[7:59]
        key, data_length, width, height = struct.unpack_from("<B3xIHH", header)
        codec, = struct.unpack_from("<i", header, 28)
        position, = struct.unpack_from("<B", header, 44)
        sequence, = struct.unpack_from("<I", header, 48)
        check(data_length == length, "header length %d, reply %d" % (data_length, length))
        return dict(key=key, width=width, height=height, codec=codec, position=position,
                    sequence=sequence, data=payload[59:])

    def wait_frame(self, channel, key_only=0):
        for _ in range(400):
            f = self.frame(channel, key_only)
            if f is not None:
                return f
            time.sleep(0.03)
        raise Fail("no frame on channel %d" % channel)


def scenario_login():
    v = Viewer()
    # Nothing is answered before a login: the first reply is the login's.
    v.send(packet(CHANNELS) + packet(VERSION) + cam_info(0))
    check(v.login("admin", "wrong") == -1, "wrong password accepted")
    check(v.login("nobody", "secret") == -1, "unknown user")
    check(v.login("admin", "secret") == 1, "login refused")
    version = v.ask(packet(VERSION), R_VERSION)
    check(version == struct.pack("<H", 8) + b"ZAVO 1.0", "version %r" % version)
    channels = v.ask(packet(CHANNELS), R_CHANNELS)
    check(struct.unpack("<H", channels)[0] == 2, "channels %r" % channels)
    info = v.ask(cam_info(1), R_CAM_INFO)
    check(len(info) == 286 and info[:2] == struct.pack("<H", 284), "camera record size")
    check(info[2:82].rstrip(b"\0") == b"Yard", "camera name %r" % info[2:12])
    check(struct.unpack_from("<i", info, 2 + 80)[0] == 55, "camera brightness")
    for index in (4, 65535):
        info = v.ask(cam_info(index), R_CAM_INFO)
        check(info[2:] == bytes(284), "camera %d is not a zeroed record" % index)


def scenario_three_failures():
    v = Viewer()
    for _ in range(3):
        check(v.login("admin", "bad") == -1, "bad password accepted")
    check(v.closed(), "still open after three failed logins")


def scenario_framing():
    v = Viewer()
    # A login split into single bytes.
    for b in login("admin", "secret"):
        v.send(bytes([b]))
        time.sleep(0.002)
    code, payload = v.reply()
    check(code == R_LOGIN and payload == b"\x01", "split login")
    # Eleven requests in one segment, answered in order.
    v.send(b"".join(cam_info(i % 2) for i in range(11)))
    for i in range(11):
        code, payload = v.reply()
        check(code == R_CAM_INFO, "reply %d of eleven" % i)
        check(payload[2:82].rstrip(b"\0") == (b"Gate", b"Yard")[i % 2], "reply %d in order" % i)
    # A request and half of the next, then the rest.
    whole = packet(VERSION) + cam_info(0)
    v.send(whole[:12])
    check(v.reply()[0] == R_VERSION, "first of a split pair")
    v.send(whole[12:])
    check(v.reply()[0] == R_CAM_INFO, "second of a split pair")
    # Channels outside the sources get has-frame 0.
    for channel in (2, 4, 65535):
        check(v.frame(channel) is None, "a frame on channel %d" % channel)


def scenario_frames():
    a, b = Viewer(), Viewer()
    check(a.login("admin", "secret") == 1 and b.login("admin", "secret") == 1, "logins")
    fa = a.wait_frame(0)
    # The other viewer's pacing is its own: it gets a frame at once too.
    fb = b.wait_frame(0)
    for f in (fa, fb):
        check(f["codec"] == 2 and (f["width"], f["height"]) == (64, 48), "frame header %r" % f)
        check(b"NT>" in f["data"], "the fixture's frame data")
        check(f["data"].endswith(b"NT>"), "frame data cut short")
    # Two requests in one segment: the second is within 25 ms of the first.
    a.send(get_frame(1) + get_frame(1))
    first, second = a.reply(), a.reply()
    check(second[1][0] == 0, "two frames within 25 ms")
    # Key frames only.
    k = a.wait_frame(0, key_only=1)
    check(k["key"] == 1 and k["position"] == 0, "key-only request gave %r" % k)


def scenario_hostile():
    cases = [
        ("user length 65535", START + struct.pack("<HH", LOGIN, 65535) + b"u" * 64),
        ("password length 40", START + struct.pack("<HH", LOGIN, 1) + b"u" + struct.pack("<H", 40) + b"p" * 40 + END),
        ("unknown code", packet(999)),
        ("bad trailer", START + struct.pack("<H", VERSION) + b"XYZ"),
    ]
    for what, data in cases:
        v = Viewer()
        v.send(data)
        check(v.closed(), "%s: connection left open" % what)
    # The server still serves others.
    check(Viewer().login("admin", "secret") == 1, "login after hostile peers")


def scenario_web_once():
    """A request sent while the answer to the first is still on its way gets
    no answer of its own."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.settimeout(20)
    sock.connect(("127.0.0.1", PORT))
    sock.sendall(b"GET /WV_bin.zip HTTP/1.1\r\n\r\n")
    data = sock.recv(1000)
    sock.sendall(b"GET /index.html HTTP/1.1\r\n\r\n")
    time.sleep(0.2)
    while True:
        try:
            more = sock.recv(65536)
        except ConnectionResetError:
            break
        if not more:
            break
        data += more
    check(data.count(b"HTTP/1.1 ") == 1, "%d answers" % data.count(b"HTTP/1.1 "))
    check(b"<html>root" not in data, "the second request was answered")
    check(len(data) - data.index(b"\r\n\r\n") - 4 == 300000, "the file cut short")


def scenario_connect():
    check(Viewer().login("admin", "secret") == 1, "login")


def scenario_no_account():
    check(Viewer().login("admin", "secret") == -1, "a login accepted without any account")


def scenario_refused():
    try:
        socket.create_connection(("127.0.0.1", PORT), timeout=5).close()
    except OSError:
        return
    raise Fail("port %d still accepts" % PORT)


if __name__ == "__main__":
    try:
        globals()["scenario_" + sys.argv[2]]()
    except (Fail, OSError) as error:
        print("FAIL", error)
        sys.exit(1)
    print("PASS")
