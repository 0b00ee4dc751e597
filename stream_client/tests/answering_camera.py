#!/usr/bin/python3
"""An RTSP camera that answers a client in one chosen way every time, for
the handshake's table of server answers.

Usage: answering_camera.py LOGFILE ANSWER [SECONDS]
Prints "READY <port>". Every request is written to LOGFILE as one line,
its method. The description has a video and a sound track. ANSWER:
  setup-refused  every SETUP is answered "461 Unsupported transport";
  audio-refused  the SETUP of the sound is answered "461 Unsupported
                 transport", the video plays (no sound is sent);
  describe-500   DESCRIBE is answered "500 Internal Server Error";
  no-cseq        SETUP is answered "404 Not Found" without a CSeq header,
                 and the connection stays open;
  bye            plays 25 frames, then sends an RTCP BYE for the SSRC of
                 its RTP and no more video, while it goes on answering
                 every request "200 OK";
  bye-ssrc0      the same, with SSRC 0 in the BYE.
The video is one MPEG-4 I-VOP per RTP packet, 25 a second, in the RTSP
connection or over UDP to the client's port (from the ports the reply to
SETUP names), as the client asked in SETUP. The camera ends by itself after
SECONDS (default 90).
"""
import re
import socket
import struct
import sys
import threading
import time

import camera_connections

VIDEO = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:track1\r\n"
AUDIO = "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:track2\r\n"
HEAD = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=answering\r\nt=0 0\r\n"
SSRC = 0x2468ACE0
FRAME = b"\x00\x00\x01\xb6\x10" + bytes(range(7, 250))
FRAMES_BEFORE_BYE = 25
REFUSED = "461 Unsupported transport"


def rtp_packet(seq):
    return (bytes([0x80, 0x80 | 96]) + struct.pack(">HII", seq, seq * 3600, SSRC) + FRAME)


def bye_packet(ssrc):
    # A sender report with no report blocks, then the BYE, as one compound.
    sr = bytes([0x80, 200]) + struct.pack(">HIIIII", 6, SSRC, 0, 0, 0, 0) + struct.pack(">I", 0)
    return sr + bytes([0x81, 203]) + struct.pack(">HI", 1, ssrc)


class Session:
    def __init__(self, conn, answer):
        self.conn = conn
        self.answer = answer
        self.lock = threading.Lock()
        self.client_port = None
        self.udp_rtp = None
        self.udp_rtcp = None

    def send_tcp(self, data):
        with self.lock:
            self.conn.sendall(data)

    def send_packet(self, channel, packet):
        if self.client_port is None:
            self.send_tcp(b"$" + bytes([channel]) + struct.pack(">H", len(packet)) + packet)
        else:
            sock = self.udp_rtcp if channel == 1 else self.udp_rtp
            sock.sendto(packet, ("127.0.0.1", self.client_port + channel))

    def stream(self, stop):
        seq = 0
        try:
            while not stop.wait(0.04):
                self.send_packet(0, rtp_packet(seq))
                seq += 1
                if self.answer.startswith("bye") and seq == FRAMES_BEFORE_BYE:
                    self.send_packet(1, bye_packet(0 if self.answer == "bye-ssrc0" else SSRC))
                    return
        except OSError:
            pass

    def reply(self, request):
        """The status, the headers and the body of the reply."""
        method = request.method
        sdp = HEAD + VIDEO + AUDIO
        if method == "DESCRIBE" and self.answer == "describe-500":
            return "500 Internal Server Error", "", ""
        if method == "DESCRIBE":
            return ("200 OK", "Content-Type: application/sdp\r\nContent-Length: %d\r\n" % len(sdp),
                    sdp)
        if method == "SETUP":
            if self.answer == "setup-refused" or (self.answer == "audio-refused"
                                                  and "track2" in request.line):
                return REFUSED, "", ""
            if "interleaved=" in request.head:
                return "200 OK", ("Session: 55\r\nTransport: RTP/AVP/TCP;unicast;"
                                  "interleaved=0-1\r\n"), ""
            self.client_port = int(re.search(r"client_port=(\d+)", request.head).group(1))
            self.udp_rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.udp_rtp.bind(("127.0.0.1", 0))
            self.udp_rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.udp_rtcp.bind(("127.0.0.1", 0))
            transport = ("Session: 55\r\nTransport: RTP/AVP;unicast;client_port=%d-%d;"
                         "server_port=%d-%d\r\n" % (
                             self.client_port, self.client_port + 1,
                             self.udp_rtp.getsockname()[1], self.udp_rtcp.getsockname()[1]))
            return "200 OK", transport, ""
        return "200 OK", ("Session: 55\r\n" if method != "OPTIONS" else ""), ""

    def serve(self, log, incoming=None):
        """Answers the requests read from INCOMING (by default the
        connection the replies go out on) until it closes."""
        stop = threading.Event()
        try:
            self.conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for request in camera_connections.requests(incoming or self.conn):
                log.write(request.method + "\n")
                cseq = request.cseq()
                status, headers, body = self.reply(request)
                if request.method == "SETUP" and self.answer == "no-cseq":
                    self.send_tcp(b"RTSP/1.0 404 Not Found\r\n\r\n")
                    continue
                self.send_tcp(camera_connections.response(status, cseq, headers, body))
                if request.method == "PLAY":
                    threading.Thread(target=self.stream, args=(stop,), daemon=True).start()
        except OSError:
            pass
        finally:
            stop.set()
            self.conn.close()


def main():
    log = open(sys.argv[1], "a", buffering=1)
    answer = sys.argv[2]
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 90
    listener = camera_connections.listen(8, seconds)
    camera_connections.serve_each(listener, lambda conn: Session(conn, answer).serve(log))


if __name__ == "__main__":
    main()
