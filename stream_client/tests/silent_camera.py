#!/usr/bin/python3
"""A camera that accepts connections and never answers.

Usage: silent_camera.py LOGFILE [SECONDS]
Prints "READY <port>". Writes "open" to LOGFILE when a client connects and
"closed" when that client closes its connection; nothing is ever sent.
"""
import sys

import camera_connections


def hold(conn, log):
    log.write("open\n")
    camera_connections.drain(conn)
    log.write("closed\n")
    conn.close()


def main():
    log = open(sys.argv[1], "a", buffering=1)
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    listener = camera_connections.listen(16, seconds)
    camera_connections.serve_each(listener, hold, log)


if __name__ == "__main__":
    main()
