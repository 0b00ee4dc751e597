#!/usr/bin/python3
"""Cameras of four makers that answer the camera finder's probes.

Listens on UDP for the probes of the Acti (6005), AMTK (4416), Axis (6606)
and Vivotek (9000) searches, each port shifted by --port-offset, on the
address --bind, and answers as the scene says:

  cameras  one camera of each maker, a second Vivotek camera that answers
           only its MAC search, and some noise: the Acti probe's text
           echoed, a second AMTK answer with a known key, a truncated AMTK
           answer
  many     400 Acti cameras
  flood    2000 Acti datagrams of mixed lengths within 2 s, and truncated
           AMTK answers around one whole one
  none     nobody answers (the ports are only held)

Acti answers go to the asker's address on the Acti port; the others to the
asker's address and port. Prints "READY <acti port>" once it listens.
"""
import argparse
import select
import socket
import struct
import sys
import time

ACTI, AMTK, AXIS, VIVOTEK = 6005, 4416, 6606, 9000
ACTI_PROBE = b"80503736"
AMTK_PROBE = bytes([0x41, 0x76, 0x43, 0x6D, 0x31, 0x30, 0x14, 0x00])
AXIS_PROBE = b"CAMBEACON-PROBE"
DRM_PROBE = b"DRMCTL-DISCOVER"
DRM_MAC_PROBE = b"DRMCTL-MAC:"


def text(value, size):
    raw = value.encode()
    return raw[:size].ljust(size, b"\0")


def acti_reply(model, ip, length=268):
    reply = bytearray(max(length, 64))
    reply[24:32] = text(model, 8)
    reply[32:64] = text(ip, 32)
    return bytes(reply[:length])


def amtk_reply(model, ip, length=100):
    reply = bytearray(max(length, 100))
    reply[44:76] = text(model, 32)
    # The key is the address, its bytes stored last to first.
    reply[77:81] = bytes(reversed(socket.inet_aton(ip)))
    return bytes(reply[:length])


def axis_record(ip, model):
    return bytes(40) + text(ip, 40) + text(model, 40)


def drm_record(server_type, mac, ip, name):
    return (text(server_type, 44) + bytes.fromhex(mac) + text(ip, 64) +
            struct.pack("<hh", 80, 21) + text("EN", 10) + text(name, 32))


VIVOTEK_DOOR = ("IP7137-EU", "0002d1112233", "10.0.0.41", "Door")
VIVOTEK_HIDDEN = ("FD8134-VVV", "0002d1445566", "10.0.0.42", "Yard")


def answer_acti(scene, send):
    if scene == "cameras":
        send(ACTI_PROBE)  # the probe's text, as every listener hears it
        send(acti_reply("ACM-1231", "10.0.0.21"))
    elif scene == "many":
        for i in range(400):
            send(acti_reply("ACM-%04d" % i, "10.1.%d.%d" % (i // 200, i % 200 + 1)))
            if i % 50 == 49:
                time.sleep(0.01)
    elif scene == "flood":
        lengths = [268, 100, 20, 280, 40, 268]
        for i in range(2000):
            send(acti_reply("FLD%05d" % i, "not-an-address" if i % 7 == 0 else
                            "10.2.%d.%d" % (i // 250, i % 250 + 1), lengths[i % len(lengths)]))
            time.sleep(0.001)


def answer_amtk(scene, send):
    if scene == "cameras":
        send(amtk_reply("AM-7710", "10.0.0.31"))
        send(amtk_reply("AM-7710 again", "10.0.0.31"))
        send(amtk_reply("AM-SHORT", "10.0.0.32", length=80))
    elif scene == "flood":
        for i in range(50):
            send(amtk_reply("TRUNC", "10.3.0.%d" % (i + 1), length=i + 30))
        send(amtk_reply("AM-WHOLE", "10.3.1.1", length=81))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", default="0.0.0.0")
    parser.add_argument("--port-offset", type=int, default=0)
    parser.add_argument("--scene", default="cameras")
    args = parser.parse_args()
    off = args.port_offset

    sockets = {}
    for port in (ACTI, AMTK, AXIS, VIVOTEK):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.bind((args.bind, port + off))
        sockets[s] = port
    print("READY %d" % (ACTI + off), flush=True)

    while True:
        ready, _, _ = select.select(list(sockets), [], [])
        for s in ready:
            data, (host, port) = s.recvfrom(2048)
            kind = sockets[s]
            target = (host, ACTI + off) if kind == ACTI else (host, port)

            def send(payload, s=s, target=target):
                try:
                    s.sendto(payload, target)
                except OSError:
                    pass  # the finder closed its socket before the rest arrived
            if kind == ACTI and data == ACTI_PROBE:
                answer_acti(args.scene, send)
            elif kind == AMTK and data == AMTK_PROBE:
                answer_amtk(args.scene, send)
            elif kind == AXIS and data == AXIS_PROBE and args.scene == "cameras":
                send(axis_record("10.0.0.11", "P1344"))
            elif kind == VIVOTEK and args.scene == "cameras":
                if data == DRM_PROBE:
                    send(drm_record(*VIVOTEK_DOOR))
                elif data.startswith(DRM_MAC_PROBE):
                    wanted = data[len(DRM_MAC_PROBE):].decode(errors="replace").lower()
                    for device in (VIVOTEK_DOOR, VIVOTEK_HIDDEN):
                        if device[1] == wanted:
                            send(drm_record(*device))


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
