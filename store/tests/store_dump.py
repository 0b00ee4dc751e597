#!/usr/bin/python3
"""Independent reader of the recording store's files, for the tests.

Decodes every file kind with the struct module, straight from the byte
layouts, and prints one line per record:

  store_dump.py sct FILE | vidx FILE | aidx FILE | tmt FILE | bookmark FILE
  store_dump.py check INSTALL_FOLDER [--payloads]

"check" walks a whole store (RecSection/CBF_V.sct and CBF_A.sct, every
section's .idt, .mdt and .tmt), verifies its invariants and prints
"OK ..." or "FAIL ..." lines. With --payloads it also regenerates every
payload of the test recorder and compares it byte for byte.

The store may be checked while it is recorded. The writer makes a record
durable in this order: payload, index record, then the time index's entry
and the section list's count. So the files are read in the opposite order
(the list first, then per section its time index, then its index file), and
a time index entry may name a record that the list read earlier did not
count yet, as long as the index file holds that record.
"""
import os
import struct
import sys

TIME = "<7H"
SCT_HEADER = struct.Struct("<5i20s")
SECTION = struct.Struct("<4i7H7H4ii4i256sB3s")
VIDX = struct.Struct("<iIIHHH2siB3siBx7HB3si")
AIDX = struct.Struct("<H7HIiiiii")
TMT_HEADER = struct.Struct("<ii32s")
TMT_ENTRY = struct.Struct("<i7H2s" + "iiI" * 4)
BOOKMARK = struct.Struct("<40s8H")

assert SCT_HEADER.size == 40 and SECTION.size == 340 and VIDX.size == 56
assert AIDX.size == 40 and TMT_HEADER.size == 40 and TMT_ENTRY.size == 68
assert BOOKMARK.size == 56


def fmt_time(t):
    return "%04d-%02d-%02d %02d:%02d:%02d.%03d" % tuple(t)


def time_ms(t):
    import datetime
    d = datetime.datetime(t[0], t[1], t[2], t[3], t[4], t[5])
    return int(d.replace(tzinfo=datetime.timezone.utc).timestamp()) * 1000 + t[6]


def records(data, st, start=0):
    n = (len(data) - start) // st.size
    for i in range(n):
        yield i, st.unpack_from(data, start + i * st.size)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def parse_sct(data):
    if len(data) < 20:
        return None, []
    h = SCT_HEADER.unpack_from(data.ljust(40, b"\0"), 0)
    out = []
    for i, r in records(data, SECTION, 40):
        if i >= h[1]:
            break
        out.append({
            "last": r[0], "records": r[1], "reserved": r[2], "bytes": r[3],
            "start": r[4:11], "end": r[11:18], "keys": r[18:22], "duration": r[22],
            "frames": r[23:27], "folder": r[27].split(b"\0", 1)[0].decode(),
            "backedup": r[28]})
    return h, out


def parse_vidx(data):
    out = []
    for i, r in records(data, VIDX):
        out.append({"ch": r[0], "len": r[1], "off": r[2], "w": r[3], "h": r[4], "m16": r[5],
                    "codec": r[7], "gop": r[8], "ord": r[10], "key": r[11],
                    "time": r[12:19], "b48": r[19], "jpeg": r[21]})
    return out


def parse_aidx(data):
    out = []
    for i, r in records(data, AIDX):
        out.append({"len": r[0], "time": r[1:8], "off": r[8], "codec": r[9], "ch": r[10],
                    "rate": r[11], "bits": r[12], "extra": r[13]})
    return out


def parse_tmt(data):
    if len(data) < 8:
        return None, []
    count, four = struct.unpack_from("<ii", data, 0)
    out = []
    for i, r in records(data, TMT_ENTRY, 40):
        if i >= count:
            break
        chans = [tuple(r[9 + 3 * c: 12 + 3 * c]) for c in range(4)]
        out.append({"section": r[0], "time": r[1:8], "channels": chans})
    return (count, four), out


def dump(kind, path):
    data = read(path)
    if kind == "sct":
        h, secs = parse_sct(data)
        if h is None:
            print("no header")
            return
        print("header count=%d count2=%d marker=0x%08x oldest=%d current=%d" % h[:5])
        for i, s in enumerate(secs):
            print("section %d last=%d records=%d bytes=%d start=%s end=%s keys=%s frames=%s "
                  "duration=%d folder=%s backedup=%d" % (
                      i, s["last"], s["records"], s["bytes"], fmt_time(s["start"]),
                      fmt_time(s["end"]), ",".join(map(str, s["keys"])),
                      ",".join(map(str, s["frames"])), s["duration"], s["folder"], s["backedup"]))
    elif kind == "vidx":
        for i, r in enumerate(parse_vidx(data)):
            print("v %d ch=%d len=%d off=%d w=%d h=%d m16=%d codec=%d gop=%d ord=%d key=%d "
                  "time=%s b48=%d jpeg=%d" % (i, r["ch"], r["len"], r["off"], r["w"], r["h"],
                                              r["m16"], r["codec"], r["gop"], r["ord"], r["key"],
                                              fmt_time(r["time"]), r["b48"], r["jpeg"]))
    elif kind == "aidx":
        for i, r in enumerate(parse_aidx(data)):
            print("a %d len=%d time=%s off=%d codec=%d ch=%d rate=%d bits=%d extra=%d" % (
                i, r["len"], fmt_time(r["time"]), r["off"], r["codec"], r["ch"], r["rate"],
                r["bits"], r["extra"]))
    elif kind == "tmt":
        h, entries = parse_tmt(data)
        if h is None:
            print("no header")
            return
        print("tmt count=%d four=%d" % h)
        for i, e in enumerate(entries):
            print("entry %d section=%d time=%s %s" % (
                i, e["section"], fmt_time(e["time"]),
                " ".join("c%d=%d/%d/%d" % ((c,) + e["channels"][c]) for c in range(4))))
    elif kind == "bookmark":
        count = struct.unpack_from("<i", data, 0)[0] if len(data) >= 4 else 0
        print("count=%d" % count)
        for i, r in records(data, BOOKMARK, 4):
            if i >= count:
                break
            mark = r[0].split(b"\0", 1)[0].decode("utf-8", "replace")
            t = r[1:9]
            print("bookmark %d mark=%s time=%04d-%02d-%02d %02d:%02d:%02d.%03d dow=%d" % (
                i, mark, t[0], t[1], t[3], t[4], t[5], t[6], t[7], t[2]))
    else:
        raise SystemExit("unknown kind " + kind)


_CYCLE = bytes(range(256)) * 64


def expected_payload(ch, seq, length):
    """Payload of the test recorder: channel and sequence, then byte i is
    (channel * 31 + seq * 7 + i) mod 256."""
    head = struct.pack("<II", ch, seq)
    out = bytearray()
    i = 8
    while i < length:
        start = (ch * 31 + seq * 7 + i) & 0xFF
        n = min(length - i, len(_CYCLE) - 256)
        out += _CYCLE[start:start + n]
        i += n
    return (head + bytes(out))[:length]


def check(folder, payloads):
    problems = []
    present = {}
    totals = {}
    lists = {}
    for stream, idx_kind in (("CBF_V", "v"), ("CBF_A", "a")):
        path = os.path.join(folder, "RecSection", stream + ".sct")
        if not os.path.exists(path):
            lists[stream] = []
            continue
        data = read(path)
        h, secs = parse_sct(data)
        if h is None:
            lists[stream] = []
            continue
        if h[0] != h[1] or h[2] != 0x40000000:
            problems.append("%s header %s" % (stream, h[:5]))
        if len(secs) != h[1]:
            problems.append("%s list holds %d of %d records" % (stream, len(secs), h[1]))
        if secs and not 0 <= h[4] < len(secs):
            problems.append("%s current %d outside the list" % (stream, h[4]))
        lists[stream] = secs
        total = 0
        for i, s in enumerate(secs):
            n = s["records"]
            if n == 0:
                continue
            idt = os.path.join(s["folder"], "%s%d.idt" % (stream, i))
            mdt = os.path.join(s["folder"], "%s%d.mdt" % (stream, i))
            if not (os.path.exists(idt) and os.path.exists(mdt)):
                problems.append("%s section %d files missing" % (stream, i))
                continue
            tmt = os.path.join(s["folder"], "CBF_TTree%d.tmt" % i)
            tmt_data = read(tmt) if idx_kind == "v" and os.path.exists(tmt) else None
            recs = parse_vidx(read(idt)) if idx_kind == "v" else parse_aidx(read(idt))
            if len(recs) < n:
                problems.append("%s section %d: %d records named, %d in the file" % (
                    stream, i, n, len(recs)))
                continue
            mdata = read(mdt) if payloads else b""
            offset = 0
            frames = [0] * 4
            keys = [0] * 4
            last = [None] * 4
            for k, r in enumerate(recs[:n]):
                ch = r["ch"]
                if not 0 <= ch < 4 or r["off"] != offset or r["len"] == 0:
                    problems.append("%s section %d record %d: ch=%d off=%d expected %d" % (
                        stream, i, k, ch, r["off"], offset))
                    break
                tm = time_ms(r["time"])
                if last[ch] is not None and tm < last[ch]:
                    problems.append("%s section %d record %d: time goes back" % (stream, i, k))
                last[ch] = tm
                if idx_kind == "v":
                    if r["m16"] != 16:
                        problems.append("video section %d record %d: word 16 is %d" % (i, k, r["m16"]))
                    if r["key"]:
                        if r["ord"] != keys[ch]:
                            problems.append("video section %d record %d: ordinal %d, expected %d" % (
                                i, k, r["ord"], keys[ch]))
                        keys[ch] += 1
                else:
                    keys[ch] += 1
                frames[ch] += 1
                if payloads:
                    got = mdata[r["off"]:r["off"] + r["len"]]
                    if len(got) < 8:
                        problems.append("%s section %d record %d: payload missing" % (stream, i, k))
                    else:
                        pch, seq = struct.unpack_from("<II", got, 0)
                        if pch != ch or got != expected_payload(ch, seq, r["len"]):
                            problems.append("%s section %d record %d: payload differs" % (stream, i, k))
                        present.setdefault("%s%d" % (idx_kind, ch), []).append(seq)
                offset += r["len"]
            if s["bytes"] != offset:
                problems.append("%s section %d: bytes used %d, records end at %d" % (
                    stream, i, s["bytes"], offset))
            if list(s["frames"]) != frames or list(s["keys"]) != keys:
                problems.append("%s section %d: counts %s/%s, records give %s/%s" % (
                    stream, i, s["frames"], s["keys"], frames, keys))
            if tmt_data is not None:
                th, entries = parse_tmt(tmt_data)
                # Entries follow the key frames as they were written: the
                # cameras' clocks interleave, so the entries' seconds go up
                # per channel, not across channels.
                prev = [None] * 4
                for e in entries:
                    if e["section"] != i:
                        problems.append("tmt %d names section %d" % (i, e["section"]))
                    sec = time_ms(e["time"]) // 1000
                    for c, (ordv, recno, off) in enumerate(e["channels"]):
                        if ordv == -1:
                            continue
                        if prev[c] is not None and (sec < prev[c][0] or recno <= prev[c][1]):
                            problems.append("tmt %d: channel %d goes back" % (i, c))
                        prev[c] = (sec, recno)
                        # Beyond the list's count only while the index file holds it.
                        if not 0 <= recno < len(recs):
                            problems.append("tmt %d: record %d outside %d (%d in the file)" % (
                                i, recno, n, len(recs)))
                            continue
                        r = recs[recno]
                        if r["ch"] != c or not r["key"] or r["ord"] != ordv or r["off"] != off:
                            problems.append("tmt %d: entry for channel %d does not name its key frame" % (i, c))
            total += n
        totals[stream] = total
    for p in problems[:20]:
        print("FAIL " + p)
    for key in sorted(present):
        print("present %s %s" % (key, ",".join(map(str, present[key]))))
    print("%s sections=%d video=%d audio=%d" % (
        "OK" if not problems else "BAD", len(lists.get("CBF_V", [])),
        totals.get("CBF_V", 0), totals.get("CBF_A", 0)))


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "check":
        check(sys.argv[2], "--payloads" in sys.argv[3:])
    elif len(sys.argv) == 3:
        dump(sys.argv[1], sys.argv[2])
    else:
        raise SystemExit(__doc__)
