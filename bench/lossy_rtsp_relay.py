#!/usr/bin/python3
"""An RTSP relay that loses RTP packets on purpose, to try a recorder against
a real camera on a bad network.

The relay listens on a TCP port and passes every RTSP connection on to the
camera. In a SETUP over UDP it puts its own UDP ports in the Transport
header's client_port, and in the camera's reply it puts the client's ports
back and its own ports in server_port: RTP and RTCP then flow through the
relay both ways. RTP packets from the camera are dropped at the given
probability (a random generator per stream, seeded, so the same stream loses
the same packets); RTCP is never dropped. Interleaved (RTP over the RTSP
connection) transport is passed through unchanged and loses nothing.

Request URLs are passed on as they are: the camera sees the relay's address
in them (servers go by the path) and authentication is left untouched.

Usage:
  lossy_rtsp_relay.py CAMERA_URL [--port N] [--listen ADDRESS] [--loss P]
                      [--seed S]

  CAMERA_URL  rtsp://host[:port]/... of the camera (port 554 by default)
  --port      TCP port to listen on (default 0: a free one)
  --listen    address to listen on (default 127.0.0.1)
  --loss      probability of dropping an RTP packet, 0 to 1 (default 0.01)
  --seed      seed of the drop decisions (default 1)

  Prints "READY <port>" once it listens, then, when a connection ends and
  when the relay ends (SIGINT, SIGTERM), one line per stream on stderr:
  "stream N client_port A-B: sent X dropped Y (Z %)". SIGUSR1 closes every
  client's connection, as a camera whose service restarts: new connections
  are taken at once.

Example, with the clip server of this folder and ffprobe:
  ./rtsp_clip_server.py /tmp/clip.mov           # READY 40123
  ./lossy_rtsp_relay.py rtsp://127.0.0.1:40123/cam0 --port 8554 --loss 0.03
  ffprobe -rtsp_transport udp rtsp://127.0.0.1:8554/cam0
  gst-launch-1.0 rtspsrc location=rtsp://127.0.0.1:8554/cam0 protocols=udp ! fakesink
"""
import argparse
import random
import re
import signal
import socket
import sys
import threading
import urllib.parse

PORT_RE = re.compile(r"(client_port|server_port)=(\d+)(?:-(\d+))?", re.IGNORECASE)
HEADER_END = b"\r\n\r\n"


class Stream:
    """One UDP stream set up through the relay: four sockets, the RTP pair
    facing the camera and the RTP pair facing the client."""

    def __init__(self, number, client_ip, client_ports, loss, seed):
        self.number = number
        self.client_ip = client_ip
        self.client_ports = client_ports
        self.camera_ip = None
        self.server_ports = None
        self.loss = loss
        self.random = random.Random("%s-%d" % (seed, number))
        self.sent = 0
        self.dropped = 0
        self.closed = False
        self.camera_side = bind_pair()
        self.client_side = bind_pair()

    def camera_ports(self):
        return self.camera_side[0].getsockname()[1], self.camera_side[1].getsockname()[1]

    def relay_ports(self):
        return self.client_side[0].getsockname()[1], self.client_side[1].getsockname()[1]

    def start(self, camera_ip, server_ports):
        self.camera_ip = camera_ip
        self.server_ports = server_ports
        for k in range(2):
            threading.Thread(target=self.pump, args=(k, True), daemon=True).start()
            threading.Thread(target=self.pump, args=(k, False), daemon=True).start()

    def pump(self, k, from_camera):
        """Passes packets of port k (0 RTP, 1 RTCP) on, one way; drops RTP
        from the camera at the loss rate."""
        sides = (self.camera_side, self.client_side)
        receive, send = sides if from_camera else sides[::-1]
        sender = self.camera_ip if from_camera else self.client_ip
        destination = ((self.client_ip, self.client_ports[k]) if from_camera
                       else (self.camera_ip, self.server_ports[k]))
        while not self.closed:
            try:
                data, source = receive[k].recvfrom(65536)
            except OSError:
                return
            if self.closed or source is None:
                return
            if source[0] != sender:
                continue
            if from_camera and k == 0:
                if self.random.random() < self.loss:
                    self.dropped += 1
                    continue
                self.sent += 1
            try:
                send[k].sendto(data, destination)
            except OSError:
                pass

    def close(self):
        self.closed = True
        for sock in self.camera_side + self.client_side:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()

    def report(self):
        total = self.sent + self.dropped
        share = 100.0 * self.dropped / total if total else 0.0
        return "stream %d client_port %d-%d: sent %d dropped %d (%.2f %%)" % (
            self.number, self.client_ports[0], self.client_ports[1], self.sent, self.dropped,
            share)


def bind_pair():
    """Two UDP sockets on an even port and the odd one above it."""
    for _ in range(100):
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind(("", 0))
        port = probe.getsockname()[1] & ~1
        probe.close()
        rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            rtp.bind(("", port))
            rtcp.bind(("", port + 1))
            return rtp, rtcp
        except OSError:
            rtp.close()
            rtcp.close()
    raise OSError("no free pair of UDP ports")


class Reader:
    """Splits a byte stream into RTSP messages and interleaved '$' frames."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        self.buffer += data

    def take(self, size):
        while len(self.buffer) < size:
            self.fill()
        unit, self.buffer = self.buffer[:size], self.buffer[size:]
        return unit

    def next(self):
        """(None, raw bytes) for a '$' frame, else (head text, body bytes)."""
        while not self.buffer:
            self.fill()
        if self.buffer[:1] == b"$":
            while len(self.buffer) < 4:
                self.fill()
            return None, self.take(4 + int.from_bytes(self.buffer[2:4], "big"))
        while HEADER_END not in self.buffer:
            if len(self.buffer) > 1 << 20:
                raise EOFError
            self.fill()
        end = self.buffer.index(HEADER_END) + len(HEADER_END)
        head = self.take(end).decode("latin-1")
        length = header(head, "Content-Length")
        return head, self.take(int(length)) if length and length.strip().isdigit() else b""


def header(head, name):
    for line in head.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == name.lower():
            return value.strip()
    return None


def replace_header(head, name, value):
    lines = head.split("\r\n")
    for i, line in enumerate(lines[1:], 1):
        if line.partition(":")[0].strip().lower() == name.lower():
            lines[i] = "%s: %s" % (line.partition(":")[0], value)
    return "\r\n".join(lines)


def ports_in(transport, name):
    for match in PORT_RE.finditer(transport):
        if match.group(1).lower() == name:
            low = int(match.group(2))
            return low, int(match.group(3)) if match.group(3) else low + 1
    return None


def with_ports(transport, name, ports):
    def swap(match):
        if match.group(1).lower() != name:
            return match.group(0)
        return "%s=%d-%d" % (match.group(1), ports[0], ports[1])
    return PORT_RE.sub(swap, transport)


class Relay:
    def __init__(self, camera_url, loss, seed):
        parts = urllib.parse.urlsplit(camera_url)
        if parts.scheme.lower() != "rtsp" or not parts.hostname:
            raise ValueError("not an rtsp:// URL: %s" % camera_url)
        self.camera = (parts.hostname, parts.port or 554)
        self.camera_ip = socket.gethostbyname(parts.hostname)
        self.loss = loss
        self.seed = seed
        self.lock = threading.Lock()
        self.streams = []
        self.clients = set()

    def drop_clients(self):
        """Closes every client's connection; new ones are taken at once."""
        with self.lock:
            clients = list(self.clients)
        for client in clients:
            try:
                client.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def new_stream(self, client_ip, client_ports):
        with self.lock:
            stream = Stream(len(self.streams), client_ip, client_ports, self.loss, self.seed)
            self.streams.append(stream)
        return stream

    def serve(self, client):
        with self.lock:
            self.clients.add(client)
        camera = socket.create_connection(self.camera)
        pending = {}  # CSeq -> stream of a SETUP waiting for its reply
        own = []
        done = threading.Event()

        def requests():
            reader = Reader(client)
            try:
                while True:
                    head, body = reader.next()
                    if head is None:
                        camera.sendall(body)
                        continue
                    transport = header(head, "Transport")
                    if (head.upper().startswith("SETUP ") and transport and
                            "interleaved" not in transport.lower() and
                            ports_in(transport, "client_port")):
                        stream = self.new_stream(client.getpeername()[0],
                                                 ports_in(transport, "client_port"))
                        own.append(stream)
                        pending[header(head, "CSeq")] = stream
                        head = replace_header(head, "Transport", with_ports(
                            transport, "client_port", stream.camera_ports()))
                    camera.sendall(head.encode("latin-1") + body)
            except (EOFError, OSError):
                pass
            done.set()

        def replies():
            reader = Reader(camera)
            try:
                while True:
                    head, body = reader.next()
                    if head is None:
                        client.sendall(body)
                        continue
                    stream = pending.pop(header(head, "CSeq"), None)
                    transport = header(head, "Transport")
                    if stream and transport and ports_in(transport, "server_port"):
                        stream.start(self.camera_ip, ports_in(transport, "server_port"))
                        transport = with_ports(transport, "client_port", stream.client_ports)
                        transport = with_ports(transport, "server_port", stream.relay_ports())
                        head = replace_header(head, "Transport", transport)
                    client.sendall(head.encode("latin-1") + body)
            except (EOFError, OSError):
                pass
            done.set()

        threading.Thread(target=requests, daemon=True).start()
        threading.Thread(target=replies, daemon=True).start()
        done.wait()
        with self.lock:
            self.clients.discard(client)
        for sock in (client, camera):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()
        for stream in own:
            stream.close()
            print(stream.report(), file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser(description="RTSP relay that drops RTP packets")
    parser.add_argument("camera_url")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--listen", default="127.0.0.1")
    parser.add_argument("--loss", type=float, default=0.01)
    parser.add_argument("--seed", default="1")
    args = parser.parse_args()
    relay = Relay(args.camera_url, args.loss, args.seed)

    def finish(*_):
        with relay.lock:
            for stream in relay.streams:
                if not stream.closed:
                    print(stream.report(), file=sys.stderr, flush=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, finish)
    signal.signal(signal.SIGINT, finish)
    signal.signal(signal.SIGUSR1, lambda *_: relay.drop_clients())
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.listen, args.port))
    listener.listen(8)
    print("READY %d" % listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=relay.serve, args=(client,), daemon=True).start()


if __name__ == "__main__":
    main()
