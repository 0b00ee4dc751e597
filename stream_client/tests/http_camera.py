#!/usr/bin/python3
"""A test camera that serves one JPEG picture over HTTP on 127.0.0.1.

Usage: http_camera.py PICTURE MODE [SECONDS]
  MODE  plain (keep-alive, Content-Length), auth (Basic "admin"/"s3cret"
        required), close (no Content-Length; the connection closes after
        the picture), ok (the reason phrase is "Ok").
Prints "READY <port>". Each request is written as one line
"GET <path> <authorization or ->" to the file PICTURE + ".log".
"""
import base64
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
