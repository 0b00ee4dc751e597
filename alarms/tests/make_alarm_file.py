#!/usr/bin/python3
"""Writes an "alarm.txt" of two rules, each field packed at its own offset,
independently of the recorder's record declaration.

usage: make_alarm_file.py OUT [COUNT]   (COUNT overrides the count word)
"""
import struct
import sys


def system_time(year, month, dow, day, hour, minute, second, ms):
    return struct.pack("<8H", year, month, dow, day, hour, minute, second, ms)


def rule(enabled, start, end, name, description, event_type, channel, actions,
         reserved, sound_file, cancel_mode, hold_seconds):
    record = bytearray(680)
    record[0] = enabled
    record[1] = 0xA1  # padding keeps what it holds
    record[2:18] = start
    record[18:34] = end
    record[34:74] = name.ljust(40, b"\0")
    record[74:330] = description.ljust(256, b"\0")
    record[330:332] = b"\xA2\xA3"
    struct.pack_into("<ii", record, 332, event_type, channel)
    record[340:346] = bytes(actions)
    record[346:402] = reserved
    record[402:658] = sound_file.ljust(256, b"\0")
    record[658:660] = b"\xA4\xA5"
    struct.pack_into("<iIB", record, 660, cancel_mode, 0, 0)
    record[669:672] = b"\xA6\xA7\xA8"
    struct.pack_into("<iI", record, 672, hold_seconds, 0)
    return bytes(record)


rules = [
    rule(1, system_time(2026, 12, 3, 16, 9, 0, 41, 512),
         system_time(2026, 12, 3, 16, 10, 0, 42, 513),
         b"front door", "Eingang Tür".encode(), 1, 2, [1, 0, 1, 7, 0, 1],
         bytes(range(56)), b"door.wav", 2, 5),
    rule(0, system_time(2025, 1, 0, 5, 22, 30, 0, 0),
         system_time(2025, 1, 0, 5, 6, 15, 0, 0),
         b"n" * 39, b"d" * 255, 2, 3, [0, 1, 0, 0, 1, 0],
         bytes(56), b"", 1, -1),
]

count = int(sys.argv[2]) if len(sys.argv) > 2 else len(rules)
with open(sys.argv[1], "wb") as out:
    out.write(struct.pack("<i", count))
    for r in rules:
        out.write(r)
