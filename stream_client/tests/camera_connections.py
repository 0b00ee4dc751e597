"""What the test cameras share: a listening socket on a free port of the
loopback, the clients' connections it takes, the RTSP requests read from
them and the replies written back.

A request is read up to its blank line; a body after it is not read (the
recorder's client sends none to these cameras).
"""
import re
import socket
import threading


def listen(backlog, seconds):
    """A socket listening on a free port of 127.0.0.1 whose accept gives up
    after SECONDS without a client; its port is printed as "READY <port>"."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(backlog)
    listener.settimeout(seconds)
    print("READY %d" % listener.getsockname()[1], flush=True)
    return listener


def serve_each(listener, serve, *args):
    """Takes clients until none came within the listener's time-out; each
    connection is served by serve(conn, *args) on a thread of its own."""
    try:
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,) + args, daemon=True).start()
    except socket.timeout:
        pass


def drain(conn):
    """Reads and drops all the client sends until it closes the connection
    or the connection fails."""
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


class Request:
    """A request as the client sent it: its request line and headers."""

    def __init__(self, head):
        self.head = head  # the lines, CRLF between them, without the blank line
        self.method = head.split(" ", 1)[0]
        self.line = head.split("\r\n", 1)[0]

    def cseq(self):
        """The CSeq header's number, as a string; a request without one
        raises AttributeError, which ends the thread serving the client."""
        return re.search(r"CSeq: *(\d+)", self.head).group(1)

    def cseq_or_zero(self):
        """The CSeq as a lenient camera reads it: the header's name in any
        case, any white space after the colon, and "0" for a request
        without one."""
        found = re.search(r"CSeq:\s*(\d+)", self.head, re.I)
        return found.group(1) if found else "0"


def requests(conn):
    """The requests on the connection, one at a time as each is complete,
    until the client closes the connection or the connection fails."""
    data = b""
    while True:
        try:
            chunk = conn.recv(65536)
        except OSError:
            return
        if not chunk:
            return
        data += chunk
        while b"\r\n\r\n" in data:
            head, data = data.split(b"\r\n\r\n", 1)
            yield Request(head.decode("latin-1"))


def response(status, cseq, headers="", body=""):
    """A reply's bytes: the status line, the CSeq, the other headers (each
    ending in CRLF; a body's Content-Length among them), the blank line and
    the body (a string, or bytes as they are)."""
    if isinstance(body, str):
        body = body.encode("latin-1")
    return ("RTSP/1.0 %s\r\nCSeq: %s\r\n%s\r\n" % (status, cseq, headers)).encode("latin-1") + body
