#!/usr/bin/python3
"""A test camera that serves one JPEG picture over HTTP on 127.0.0.1.

Usage: http_camera.py PICTURE MODE [SECONDS]
  MODE  plain (keep-alive, Content-Length), auth (Basic "admin"/"s3cret"
        required), close (no Content-Length; the connection closes after
        the picture), ok (the reason phrase is "Ok"), digest (Digest
        "admin"/"s3cret" required, with a realm and a nonce of 3000
        characters each).
Prints "READY <port>". Each request is written as one line
"GET <path> <authorization or ->" to the file PICTURE + ".log".
"""
import base64
import hashlib
import http.server
import sys
import threading


def main():
    picture_path, mode = sys.argv[1], sys.argv[2]
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    with open(picture_path, "rb") as f:
        picture = f.read()
    log = open(picture_path + ".log", "a", buffering=1)
    expected = "Basic " + base64.b64encode(b"admin:s3cret").decode()
    realm, nonce = "r" * 3000, "n" * 3000

    def md5(text):
        return hashlib.md5(text.encode()).hexdigest()

    def digest_accepted(auth, path):
        response = md5("%s:%s:%s" % (md5("admin:%s:s3cret" % realm), nonce, md5("GET:" + path)))
        return (auth.startswith("Digest ") and 'nonce="%s"' % nonce in auth
                and 'response="%s"' % response in auth)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0" if mode == "close" else "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            auth = self.headers.get("Authorization", "")
            log.write("GET %s %s\n" % (self.path, auth or "-"))
            if mode == "auth" and auth != expected:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="camera"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if mode == "digest" and not digest_accepted(auth, self.path):
                self.send_response(401)
                self.send_header("WWW-Authenticate",
                                 'Digest realm="%s", nonce="%s"' % (realm, nonce))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if mode == "ok":
                self.send_response(200, "Ok")
            else:
                self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            if mode != "close":
                self.send_header("Content-Length", str(len(picture)))
            self.end_headers()
            self.wfile.write(picture)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("READY %d" % server.server_address[1], flush=True)
    threading.Timer(seconds, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
