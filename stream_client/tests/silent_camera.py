#!/usr/bin/python3
"""A camera that accepts connections and never answers.

Usage: silent_camera.py LOGFILE [SECONDS]
Prints "READY <port>". Writes "open" to LOGFILE when a client connects and
"closed" when that client closes its connection; nothing is ever sent.
"""
import socket
import sys
import threading


def hold(conn, log):
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass
    log.write("closed\n")
    conn.close()


def main():
    log = open(sys.argv[1], "a", buffering=1)
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.settimeout(seconds)
    print("READY %d" % listener.getsockname()[1], flush=True)
    try:
        while True:
            conn, _ = listener.accept()
            log.write("open\n")
            threading.Thread(target=hold, args=(conn, log), daemon=True).start()
    except socket.timeout:
        pass


if __name__ == "__main__":
    main()
