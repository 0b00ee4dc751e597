#!/usr/bin/python3
"""An RTSP camera reached only through an HTTP tunnel, whose web server may
ask for a login on every HTTP request, for the tunnel's login.

Usage: tunnel_camera.py LOGFILE LOGIN [SECONDS]
Prints "READY <port>". LOGIN is what the web server asks of the tunnel's
GET and POST (user "admin", password "s3cret"):
  none        nothing;
  basic       Basic, realm "camera";
  digest      Digest (MD5) without qop, a fresh nonce for every challenge;
  digest-qop  Digest with qop="auth".
A request without the right Authorization is answered "401 Unauthorized"
with the challenge, and its connection is closed. Each GET and POST is
written to LOGFILE as "GET <Authorization or ->" ("POST ..." alike), and
each RTSP request that comes through the tunnel as its method. The GET
whose x-sessioncookie a POST names carries the replies and the video; the
POST carries the RTSP requests, each base64-encoded. Behind the tunnel the
camera is answering_camera.py's, answering every request "200 OK" and
streaming its MPEG-4 video in the connection after PLAY. The camera ends by
itself after SECONDS (default 90).
"""
import base64
import hashlib
import os
import re
import socket
import sys
import threading

import answering_camera
import camera_connections

USER = "admin"
PASSWORD = "s3cret"
REALM = "camera"

# The GET connections waiting for their POST, by session cookie.
waiting = {}
waiting_lock = threading.Lock()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def read_head(conn):
    """The request line and headers of an HTTP request, and the bytes that
    came after its blank line; None when the client closed first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def header(head, name):
    found = re.search(r"^%s:[ \t]*(.*?)\r?$" % name, head, re.I | re.M)
    return found.group(1) if found else ""


class Login:
    def __init__(self, mode):
        self.mode = mode
        self.nonces = set()

    def challenge(self):
        if self.mode == "basic":
            return 'Basic realm="%s"' % REALM
        nonce = os.urandom(8).hex()
        self.nonces.add(nonce)
        qop = ', qop="auth"' if self.mode == "digest-qop" else ""
        return 'Digest realm="%s", nonce="%s"%s' % (REALM, nonce, qop)

    def accepts(self, method, path, auth):
        if self.mode == "none":
            return True
        if self.mode == "basic":
            return auth == "Basic " + base64.b64encode(
                ("%s:%s" % (USER, PASSWORD)).encode()).decode()
        if not auth.startswith("Digest "):
            return False
        params = {key: quoted or bare for key, quoted, bare in
                  re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', auth[7:])}
        if (params.get("username") != USER or params.get("realm") != REALM
                or params.get("nonce") not in self.nonces or params.get("uri") != path):
            return False
        ha1 = md5("%s:%s:%s" % (USER, REALM, PASSWORD))
        ha2 = md5("%s:%s" % (method, path))
        if self.mode == "digest-qop":
            if params.get("qop") != "auth" or not params.get("nc") or not params.get("cnonce"):
                return False
            expected = md5("%s:%s:%s:%s:auth:%s" % (ha1, params["nonce"], params["nc"],
                                                     params["cnonce"], ha2))
        else:
            expected = md5("%s:%s:%s" % (ha1, params["nonce"], ha2))
        return params.get("response") == expected


def decode_into(conn, rest, out):
    """Decodes the base64 the client sends on its POST connection (REST
    first) into OUT, four characters at a time, as each block of the client
    may end in padding, until the client closes."""
    text = b""
    data = rest
    try:
        while True:
            text += bytes(c for c in data if c not in b" \t\r\n")
            whole = len(text) - len(text) % 4
            for i in range(0, whole, 4):
                out.sendall(base64.b64decode(text[i:i + 4]))
            text = text[whole:]
            data = conn.recv(65536)
            if not data:
                return
    except (OSError, ValueError):
        pass
    finally:
        out.close()
        conn.close()


def serve(conn, login, log):
    try:
        got = read_head(conn)
    except OSError:
        got = None
    if got is None:
        conn.close()
        return
    head, rest = got
    method, path = head.split(" ", 2)[:2]
    auth = header(head, "Authorization")
    log.write("%s %s\n" % (method, auth or "-"))
    cookie = header(head, "x-sessioncookie")
    if not login.accepts(method, path, auth):
        conn.sendall(("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: %s\r\n"
                      "Content-Length: 0\r\n\r\n" % login.challenge()).encode())
        conn.close()
        return
    if method == "GET":
        # Known before the client hears the answer, so its POST finds it.
        with waiting_lock:
            waiting[cookie] = conn
        conn.sendall(b"HTTP/1.0 200 OK\r\nCache-Control: no-store\r\nPragma: no-cache\r\n"
                     b"Content-Type: application/x-rtsp-tunnelled\r\n\r\n")
        return
    with waiting_lock:
        get = waiting.pop(cookie, None)
    if method != "POST" or get is None:
        conn.sendall(b"HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
        conn.close()
        return
    incoming, outgoing = socket.socketpair()
    threading.Thread(target=decode_into, args=(conn, rest, outgoing), daemon=True).start()
    answering_camera.Session(get, "tunnel").serve(log, incoming)


def main():
    log = open(sys.argv[1], "a", buffering=1)
    login = Login(sys.argv[2])
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 90
    listener = camera_connections.listen(8, seconds)
    camera_connections.serve_each(listener, serve, login, log)


if __name__ == "__main__":
    main()
