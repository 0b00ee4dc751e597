#!/usr/bin/python3
"""A loopback FTP server for the alarm upload tests.

usage: ftp_server.py PORT ROOT [HOLD_FILE]

Users (password "s3cret"): "alarm" may do everything in ROOT, "nomkdir" may
not make folders, "readonly" may only list and read. With HOLD_FILE, an
upload is not started before that file exists, so a test decides when a
transfer ends. Prints "READY <port>" once it listens.
"""
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

port, root = int(sys.argv[1]), sys.argv[2]
hold = sys.argv[3] if len(sys.argv) > 3 else None

authorizer = DummyAuthorizer()
authorizer.add_user("alarm", "s3cret", root, perm="elradfmwMT")
authorizer.add_user("nomkdir", "s3cret", root, perm="elrw")
authorizer.add_user("readonly", "s3cret", root, perm="elr")


class Handler(FTPHandler):
    def ftp_STOR(self, file, mode="w"):
        if hold:
            deadline = time.monotonic() + 60
            while not os.path.exists(hold) and time.monotonic() < deadline:
                time.sleep(0.05)
        return super().ftp_STOR(file, mode)


Handler.authorizer = authorizer
Handler.banner = "alarm test server"
server = FTPServer(("127.0.0.1", port), Handler)
print("READY %d" % port, flush=True)
server.serve_forever()
