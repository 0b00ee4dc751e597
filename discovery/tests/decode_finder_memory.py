#!/usr/bin/python3
"""Decodes dumps of the camera finder's two shared memories with the byte
layout the hub reads, independently of the finder's own record types.

Usage: decode_finder_memory.py <items dump> <details dump>
Prints "state S", "items N", one "item vendor|ip|model" line per item,
"details N" and one "detail mode|rtsp|pull|h264|mpeg4|mjpeg|flags|live0..3"
line per detail; flags are the has-pull, H.264, MPEG-4 and MJPEG bytes.
"""
import struct
import sys


def text(raw):
    return raw.split(b"\0", 1)[0].decode(errors="replace")


def main():
    items = open(sys.argv[1], "rb").read()
    details = open(sys.argv[2], "rb").read()
    state, count = struct.unpack_from("<II", items, 0)
    print("state %d" % state)
    print("items %d" % count)
    for i in range(min(count, 341)):
        vendor, ip, model, pad = struct.unpack_from("<40s32s40s8s", items, 8 + i * 120)
        assert pad == bytes(8), "item %d: padding not zero" % i
        print("item %s|%s|%s" % (text(vendor), text(ip), text(model)))
    (count,) = struct.unpack_from("<I", details, 0)
    print("details %d" % count)
    for i in range(min(count, 26)):
        fields = struct.unpack_from("<IB128s128s128s128s4B6s128s128s128s128s513s",
                                    details, 4 + i * 1552)
        mode, rtsp, pull, h264, mpeg4, mjpeg = fields[:6]
        flags = "".join(str(f) for f in fields[6:10])
        lives = [text(v) for v in fields[11:15]]
        print("detail %d|%d|%s|%s|%s|%s|%s|%s" % (
            mode, rtsp, text(pull), text(h264), text(mpeg4), text(mjpeg), flags, "|".join(lives)))


if __name__ == "__main__":
    main()
