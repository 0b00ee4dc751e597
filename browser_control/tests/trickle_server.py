"""A web server that answers every request at once and then sends the body
it promised two bytes a second, for two minutes at most.

    trickle_server.py PORT

Prints "ready" once it listens and "serving" for each request it answers.
"""
import socket
import sys
import threading
import time


def serve(connection):
    try:
        connection.recv(4096)
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
        print("serving", flush=True)
        for _ in range(240):
            connection.sendall(b"P")
            time.sleep(0.5)
    except OSError:
        pass
    connection.close()


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(sys.argv[1])))
    listener.listen(4)
    print("ready", flush=True)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection,), daemon=True).start()


if __name__ == "__main__":
    main()
