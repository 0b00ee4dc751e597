#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small, valid example of what the parser reads in the field
(a camera's replies and packets, a store folder, settings, account, language
and skin files, a remote viewer's requests and the server's replies, a
browser's request, the viewer's signed module set and archive, the cameras'
answers to searches), so the fuzzer starts from inputs that reach deep into each
parser. Run it again after changing a seed here; the JPEG pictures come from
ImageMagick's convert.
"""

import os
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "browser_control", "tests"))
import archive_fixtures  # noqa: E402  (the viewer tests' signed and hostile archives)

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def crlf(text):
    return text.replace("\n", "\r\n")


# ---------------------------------------------------------------- camera text

OK_SETUP_TCP = crlf("RTSP/1.0 200 OK\nCSeq: 4\nSession: 6A3B21F0;timeout=60\n"
                    "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\n\n")
OK_SETUP_UDP = crlf("RTSP/1.0 200 OK\nCSeq: 5\nSession: 77\n"
                    "Transport: RTP/AVP;unicast;client_port=50000-50001;server_port=6970-6971\n\n")
DIGEST = crlf('RTSP/1.0 401 Unauthorized\nCSeq: 2\nWWW-Authenticate: Basic realm="cam"\n'
              'WWW-Authenticate: Digest realm="cam", nonce="5f2b7c", opaque="op1", '
              'qop="auth", algorithm=MD5\n\n')
BASIC_HTTP = crlf('HTTP/1.1 401 Unauthorized\nWWW-Authenticate: Basic realm="IP Camera"\n'
                  "Content-Length: 0\n\n")
OK_HTTP = crlf("HTTP/1.1 200 OK\nContent-Type: image/jpeg\nContent-Length: 4\n"
               "Connection: keep-alive\n\n") + "\xff\xd8\xff\xd9"

SDP_H264 = crlf("v=0\no=- 1 1 IN IP4 127.0.0.1\ns=Camera\nc=IN IP4 0.0.0.0\nt=0 0\n"
                "a=control:*\nm=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\n"
                "a=fmtp:96 packetization-mode=1;profile-level-id=42C01E;"
                "sprop-parameter-sets=Z0LAHtk=,aM48gA==\na=control:trackID=1\n"
                "m=audio 0 RTP/AVP 0\na=rtpmap:0 PCMU/8000\na=control:trackID=2\n")
SDP_JPEG = crlf("v=0\ns=Camera\nm=video 0 RTP/AVP 26\na=control:rtsp://10.0.0.9/live/track0\n"
                "m=audio 0 RTP/AVP 97\na=rtpmap:97 mpeg4-generic/16000/1\n"
                "a=fmtp:97 streamtype=5;mode=AAC-hbr;config=1408;bitrate=32000\n"
                "a=control:track1\n")
SDP_MP4V = crlf("v=0\ns=Camera\nm=video 0 RTP/AVP 98\na=rtpmap:98 MP4V-ES/90000\n"
                "a=fmtp:98 profile-level-id=1;config=000001B001\na=control:video\n")


def describe(sdp, base="rtsp://10.0.0.9/live/"):
    return crlf("RTSP/1.0 200 OK\nCSeq: 3\nContent-Base: %s\nContent-Type: application/sdp\n"
                "Content-Length: %d\n\n" % (base, len(sdp))) + sdp


# ----------------------------------------------------------------- RTP, RTCP

def rtp(payload, seq, ts, pt=96, marker=False, ssrc=0x1234ABCD):
    return struct.pack(">BBHII", 0x80, (0x80 if marker else 0) | pt, seq, ts, ssrc) + payload


def sender_report(ssrc=0x1234ABCD):
    return struct.pack(">BBHIIIIII", 0x80, 200, 6, ssrc, 0xE1A0B0C0, 0x12345678, 9000, 10, 1000)


def interleaved(channel, packet):
    return b"$" + bytes([channel]) + struct.pack(">H", len(packet)) + packet


def framed(packets):
    return b"".join(struct.pack("<H", len(p)) + p for p in packets)


SPS = bytes([0x67, 0x42, 0xC0, 0x1E, 0xD9])
PPS = bytes([0x68, 0xCE, 0x3C, 0x80])
IDR = bytes([0x65, 0x88, 0x84]) + bytes(range(40))
SLICE = bytes([0x41, 0x9A, 0x02]) + bytes(range(20))


def h264_packets():
    stap = bytes([0x18]) + struct.pack(">H", len(SPS)) + SPS + struct.pack(">H", len(PPS)) + PPS
    fu_start = bytes([0x7C, 0x85]) + IDR[1:20]
    fu_end = bytes([0x7C, 0x45]) + IDR[20:]
    return [rtp(stap, 1, 3000), rtp(fu_start, 2, 3000), rtp(fu_end, 3, 3000, marker=True),
            rtp(SLICE, 4, 6000, marker=True)]


def jpeg_payload(offset, scan, q=80, type_=1, tables=None, restart=None):
    head = struct.pack(">BBHBBBB", 0, offset >> 16, offset & 0xFFFF, type_, q, 2, 1)
    if restart is not None:
        head += struct.pack(">HH", restart, 0xFFFF)
    if tables is not None and offset == 0:
        head += struct.pack(">BBH", 0, 0, len(tables)) + tables
    return head + scan


def jpeg_packets():
    scan = bytes((i * 7) & 0x7F for i in range(96))
    return [rtp(jpeg_payload(0, scan[:48]), 1, 9000, pt=26),
            rtp(jpeg_payload(48, scan[48:]), 2, 9000, pt=26, marker=True)]


# --------------------------------------------------------------------- store

def store_time(year, month, day, hour, minute, second, ms=0):
    return struct.pack("<7H", year, month, day, hour, minute, second, ms)


def section_list(records, oldest=0, current=None):
    if current is None:
        current = len(records) - 1
    head = struct.pack("<5i", len(records), len(records), 0x40000000, oldest, current) + bytes(20)
    return head + b"".join(records)


def section_record(record_count, bytes_used, start, end, keys, frames, folder=b"."):
    return (struct.pack("<4i", 0, record_count, 0, bytes_used) + start + end +
            struct.pack("<4i", *keys) + struct.pack("<i", 0) + struct.pack("<4i", *frames) +
            folder.ljust(256, b"\0") + bytes(4))


def video_index(channel, length, offset, key, ordinal, time):
    return (struct.pack("<iIIHHH2si", channel, length, offset, 352, 240, 16, bytes(2), 3) +
            struct.pack("<B3si", 0 if key else 1, bytes(3), ordinal) +
            struct.pack("<BB", 1 if key else 0, 0) + time + struct.pack("<B3si", 0, bytes(3), 0))


def time_index(entries):
    head = struct.pack("<ii", len(entries), 4) + bytes(32)
    return head + b"".join(entries)


def time_entry(section, time, channels):
    body = struct.pack("<i", section) + time + bytes(2)
    for triple in channels:
        body += struct.pack("<iiI", *triple)
    return body


def store_folder():
    t0 = store_time(2026, 3, 14, 9, 26, 53, 0)
    t1 = store_time(2026, 3, 14, 9, 26, 53, 500)
    t2 = store_time(2026, 3, 14, 9, 26, 54, 0)
    payloads = [bytes([0, 0, 0, 1]) + IDR, bytes([0, 0, 0, 1]) + SLICE,
                bytes([0, 0, 0, 1]) + IDR, bytes([0, 0, 0, 1]) + IDR]
    index, data = b"", b""
    layout = [(0, True, 0, t0), (0, False, 0, t1), (1, True, 0, t1), (0, True, 1, t2)]
    for (channel, key, ordinal, time), payload in zip(layout, payloads):
        index += video_index(channel, len(payload), len(data), key, ordinal, time)
        data += payload
    record = section_record(len(layout), len(data), t0, t2, [2, 1, 0, 0], [3, 1, 0, 0])
    sct = section_list([record])
    none = (-1, 0, 0)
    tmt = time_index([time_entry(0, t0, [(0, 0, 0), (0, 2, 0), none, none]),
                      time_entry(0, t2, [(1, 3, len(data) - len(payloads[3])), none, none, none])])
    return sct, index, tmt, data


def store_seeds():
    t0 = store_time(2026, 3, 14, 9, 0, 0)
    t1 = store_time(2026, 3, 14, 10, 0, 0)
    t2 = store_time(2026, 3, 15, 0, 0, 1)
    two = section_list([section_record(120, 9000, t0, t1, [4, 4, 0, 0], [120, 60, 0, 0]),
                        section_record(30, 2000, t1, t2, [1, 0, 0, 0], [30, 0, 0, 0])],
                       oldest=1, current=0)
    put("store_section_list", "two_sections", two)
    put("store_section_list", "empty", section_list([]))
    put("store_section_list", "count_above_records",
        struct.pack("<5i", 9, 9, 0x40000000, 0, 0) + bytes(20) + two[40:380])
    put("store_files", "one_section", store_input(*store_folder()))
    put("store_files", "audio_blocks", store_input(*audio_folder()))
    # The first section's files, and a second section whose files are missing.
    sct, idt, tmt, mdt = store_folder()
    later = section_record(1, 10, t1, t2, [1, 0, 0, 0], [1, 0, 0, 0])
    put("store_files", "two_sections",
        store_input(section_list([sct[40:], later]), idt, tmt, mdt))


def store_input(sct, idt, tmt, mdt):
    return (struct.pack("<H", len(sct)) + sct + struct.pack("<H", len(idt)) + idt +
            struct.pack("<H", len(tmt)) + tmt + mdt)


def audio_index(length, offset, channel, time, codec=1001, rate=8000):
    return (struct.pack("<H", length) + time +
            struct.pack("<Iiiiii", offset, codec, channel, rate, 64, 0))


def audio_folder():
    """A section of G.711 blocks of two channels, read as the audio stream."""
    times = [store_time(2026, 3, 14, 9, 26, 53, ms) for ms in (0, 20, 40, 60)]
    index, data = b"", b""
    for n, time in enumerate(times):
        payload = bytes((n * 16 + i) & 0xFF for i in range(160))
        index += audio_index(len(payload), len(data), n % 2, time)
        data += payload
    record = section_record(len(times), len(data), times[0], times[-1], [2, 2, 0, 0],
                            [2, 2, 0, 0])
    return section_list([record]), index, time_index([]), data


# ------------------------------------------------------------ remote viewers

def packet(code, body=b""):
    return b"<NH" + struct.pack("<H", code) + body + b"NT>"


def login(user, password):
    return packet(101, struct.pack("<H", len(user)) + user + struct.pack("<H", len(password)) +
                  password)


VERSION, CHANNELS = packet(102), packet(103)


def cam_info(camera):
    return packet(104, struct.pack("<H", camera))


def frame_request(channel, key_only=False, from_ring=False):
    return packet(105, struct.pack("<HBB", channel, key_only, from_ring))


def frame_reply(channel, data, sequence, gop_index=0):
    header = struct.pack("<B3xIHH", 1 if gop_index == 0 else 0, len(data), 352, 240)
    header += store_time(2026, 3, 14, 9, 26, 53) + bytes(2)
    header += struct.pack("<iiBB2xiB3xI", 1, 0, 0, 0, 0, gop_index, sequence)
    return packet(30105, b"\x01" + struct.pack("<HI", channel, len(data)) + header + data)


def camera_info_record(name):
    return name.ljust(80, b"\0") + struct.pack("<4i", 50, 50, 50, 50) + \
        struct.pack("<ii", 352, 240).ljust(80, b"\0") + struct.pack("<4i", 0, 0, 0, 1) + \
        bytes(4) + struct.pack("<ii", 1, 0) + b"NTSC".ljust(80, b"\0")


def viewer_seeds():
    session = (login(b"admin", b"wrong") + login(b"admin", b"secret") + VERSION + CHANNELS +
               cam_info(0) + cam_info(9) + frame_request(0) + frame_request(1) +
               frame_request(1) + frame_request(5) + frame_request(0, True, True))
    put("net_request", "session", session)
    put("net_request", "longest_login", login(b"u" * 39, b"p" * 39) + VERSION)
    # Read size, cameras and busy logins, unread replies; then the bytes.
    put("net_session", "viewer_reads_of_7", bytes([6, 2, 0]) + session)
    put("net_session", "busy_then_backlog", bytes([255, 0x0B, 160]) + session)
    put("net_session", "three_failures",
        bytes([11, 1, 0]) + login(b"admin", b"a") + login(b"x\0", b"") + login(b"admin", b"b") +
        VERSION)
    put("net_session", "browser",
        bytes([3, 1, 0]) + crlf("GET /viewer/ HTTP/1.1\nHost: 10.0.0.5\n\n").encode())
    put("net_session", "garbage_after_login",
        bytes([255, 4, 0]) + login(b"admin", b"secret") + b"GET / HTTP/1.0\r\n\r\n")

    for name, path, extra in [
            ("root", "/", ""), ("folder", "/viewer", "Host: a\n"),
            ("escaped_space", "/a%20b.txt?x=1", ""), ("pocket_pc", "/",
                                                      "UA-OS: Windows CE (Pocket PC)\n"),
            ("link_out", "/escape.html", ""), ("folder_link", "/up/outside.html", ""),
            ("event_log", "/LOG/events.txt", ""), ("dot_dot", "/viewer/../index.html", ""),
            ("escaped_dot_dot", "/%2e%2e/outside.html", "")]:
        put("web_request", name, crlf("GET %s HTTP/1.1\n%s\n" % (path, extra)).encode())

    version = b"ZAVO 1.0"
    replies = (packet(30101, b"\x01") + packet(30102, struct.pack("<H", len(version)) + version) +
               packet(30103, struct.pack("<H", 4)) +
               packet(30104, struct.pack("<H", 284) + camera_info_record(b"Gate")) +
               packet(30105, b"\x00" + struct.pack("<H", 1)) +
               frame_reply(0, bytes([0, 0, 0, 1]) + IDR, 7) +
               frame_reply(0, bytes([0, 0, 0, 1]) + SLICE, 8, 1))
    put("remote_reply", "reads_of_9", bytes([8]) + replies)
    put("remote_reply", "reads_of_256", bytes([255]) + replies + packet(30101, b"\xff"))


def datagram(length, fields):
    data = bytearray(length)
    for at, text in fields:
        data[at:at + len(text)] = text
    return bytes(data)


def discovery_seeds():
    put("camera_replies", "acti", datagram(268, [(24, b"ACM-1231"), (32, b"10.0.0.21")]))
    put("camera_replies", "acti_short", datagram(36, [(24, b"ACM-2"), (32, b"10.0.0.21")]))
    put("camera_replies", "acti_echo", b"80503736")
    key = bytes([21, 0, 0, 10])
    put("camera_replies", "amtk", datagram(100, [(44, b"M" * 40), (77, key)]))


def viewer_set_seeds():
    with tempfile.TemporaryDirectory() as temp:
        # A fixed key, so that the seeds come out the same each time.
        secret = os.path.join(temp, "secret.key")
        with open(secret, "w") as f:
            f.write(bytes(range(32)).hex() + " " + bytes(range(8, 16)).hex() + "\n")
        public = archive_fixtures.nacl.signing.SigningKey(bytes(range(32))).verify_key
        key = ("untrusted comment: minisign public key\n" +
               archive_fixtures.base64.b64encode(b"Ed" + bytes(range(8, 16)) + bytes(public))
               .decode() + "\n").encode()
        files = {"HubRelay.so": b"\x7fELF", "skins/default/a b.bmp": b"BM"}
        manifest = "".join("%s %d %s\n" % (archive_fixtures.hashlib.sha256(data).hexdigest(),
                                            len(data), name)
                           for name, data in sorted(files.items())).encode()
        signature = archive_fixtures.sign(secret, manifest).encode()
        put("signed_manifest", "signed",
            struct.pack("<H", len(key)) + key + struct.pack("<H", len(signature)) + signature +
            manifest)
        put("signed_manifest", "key_line_only",
            struct.pack("<H", len(key.split(b"\n")[1])) + key.split(b"\n")[1] +
            struct.pack("<H", len(signature)) + signature + manifest.replace(b"skins", b".."))

        comments = b"untrusted comment: minisign public key\n"
        put("signed_manifest", "comments_only",
            struct.pack("<H", len(comments)) + comments + struct.pack("<H", 0) + manifest)

        good = os.path.join(temp, "good.zip")
        with zipfile.ZipFile(good, "w", zipfile.ZIP_DEFLATED) as z:
            entries = [("MANIFEST", manifest), ("skins/", b"")]
            entries += [(name, data * 8) for name, data in sorted(files.items())]
            for name, data in entries:
                z.writestr(zipfile.ZipInfo(name, date_time=(2026, 3, 14, 9, 26, 52)), data,
                           compress_type=zipfile.ZIP_DEFLATED)
            z.writestr(zipfile.ZipInfo("stored.txt", date_time=(2026, 3, 14, 9, 26, 52)),
                       b"stored\n")
        # The entries' times are the clock's: a fixed one.
        clock = time.time
        time.time = lambda: 1773480412.0
        try:
            for kind in ["dotdot", "symlink", "bomb", "crc"]:
                archive_fixtures.hostile(kind, os.path.join(temp, kind + ".zip"))
        finally:
            time.time = clock
        for name in ["good", "dotdot", "symlink", "bomb", "crc"]:
            with open(os.path.join(temp, name + ".zip"), "rb") as f:
                put("safe_zip", name, f.read())


# ---------------------------------------------------------------- text files

CONFIG = """; settings
[Base]
VSource = 2
[System]
OSD_Enable = 1
Language = 0
Port = 8000
[Record]
CodecType = 3
Quality = 4
AutoBackupPath = /media/backup
[Cam0]
CamName = Gate
Brightness = 128
[Motion0]
RegionMode = 1
Sensitivity = 5
Block = 1,1,0,0,1
[VSource1-0]
Type = 2
Name = Front door
Url = rtsp://10.0.0.9/live
UserName = admin
PW = enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA
Protocol = 1
[VSource1-1]
Type = 0
Index = 1
[FTP]
Server = ftp.example.org
PassWord = plain
[EMail]
Server = mail.example.org
Port = 587
Subject = Alarm
"""

ACCOUNTS = """[Base]
Total = 2
[User0]
Name = admin
Password = $argon2id$v=19$m=65536,t=2,p=1$bW92YXJhLWZ1enotc2VlZA$Zm9yIHRoZSBmdXp6ZXIgb25seSwgbm90IGEgcmVhbCBoYXNo
Type = 1
Limit = 0
RecordLimit = 0
NetLimit = 0
DisplayLimit = 0
RemoteViewTime = 0
CameraLimit = 0
Explain = Administrator
[User1]
Name =  guard
Password =
Type = 2
Limit = 3
RecordLimit = 1
NetLimit = 1
DisplayLimit = 15
RemoteViewTime = 30
CameraLimit = 3
Explain = night shift
"""

LANGUAGE = """[Base]
LID = 0x409
Total = 3
[Item0]
ID = 1114112
Key = TXT_ALARM_WIZARD_OK
Value = OK
[Item1]
ID = 1114113
Key = TXT_ALARM_WIZARD_BACK
Value = < Back = here
[Item2]
ID = 0x110002
Key = TXT_UNITS
Value = \u5f55\u50cf
"""

DESCRIPTION = """; Live screen
[Base]
Windows = 1
Buttons = 2
CheckBoxs = 1
Sliders = 1
Texts = 1
ComboBoxs = 1
ListBoxs = 1
[Ctrl_Text_Color_Info]
Normal_R = 255
Normal_G = 255
Normal_B = 255
FontName = DejaVu Sans
FontSize = 13
[Window0]
ID = WIN_MAIN
Description = Main
X = 0
Y = 0
W = 1024
H = 768
FileName = main_live.bmp
MaskFileName = main_mask.bmp
MakeRGN = 1
Stretch0_Left = 4
Stretch0_Right = 4
[Button0]
ID = BN_BUTTON0
ParentID = WIN_MAIN
TipID = TIP_BN_BUTTON0
X = 16
Y = 694
W = 36
H = 36
FileName = controls.bmp
Status = 4
Src0_X = 0
Src0_Y = 0
Src1_X = 36
Src1_Y = 0
Src2_X = 72
Src2_Y = 0
Src3_X = 108
Src3_Y = 0
Mask = 1
Mask_R = 255
Mask_G = 0
Mask_B = 255
TabOrder = 0
GroupID = 1
GroupIndex = 0
[Button1]
ID = 7001
ParentID = WIN_MAIN
X = -20
Y = 2147483647
W = 36
H = 36
Status = 2
Src0_X = 0
Src0_Y = 36
[CheckBox0]
ID = CB_CHECK0
ParentID = WIN_MAIN
X = 100
Y = 10
W = 80
H = 16
Status = 2
Src0_X = 0
Src0_Y = 72
StartPos = 20
AlignText = 1
[Slider0]
ID = SD_SLIDER0
ParentID = WIN_MAIN
X = 250
Y = 10
W = 100
H = 16
Min = 0
Max = 100
Bar_Width = 10
Bar_High = 16
Bar_Status = 1
Bar_Src0_X = 200
Bar_Src0_Y = 72
Direction = 0
Spin0_X = 240
Spin0_Y = 10
Spin0_Width = 10
Spin0_High = 16
Spin0_Status = 1
Spin0_Src0_X = 0
Spin0_Src0_Y = 90
[Text0]
ID = ST_TEXT0
ParentID = WIN_MAIN
X = 400
Y = 10
W = 200
H = 20
FontName = DejaVu Sans
FontSize = 12
Text_R = 255
Text_G = 255
Text_B = 0
[ComboBox0]
ID = CB_COMBO0
ParentID = WIN_MAIN
X = 620
Y = 10
W = 120
H = 20
Button_X = 100
Button_Y = 0
Button_Width = 20
Button_High = 20
Button_Status = 1
Button_Src0_X = 0
Button_Src0_Y = 110
MenuHeight = 80
Items = 3
Item0 = One
Item1 = Two
Item2 = Three
[ListBox0]
ID = LB_LIST0
ParentID = WIN_MAIN
X = 10
Y = 100
W = 200
H = 200
DataType = 1
"""


# ---------------------------------------------------------------- pictures

def bmp(width, height, bits, pixels, palette=b"", compression=0, masks=b"", info_size=40):
    info = struct.pack("<iiiHHIIiiII", info_size, width, height, 1, bits, compression,
                       len(pixels), 2835, 2835, len(palette) // 4, 0)
    info += masks
    info = info.ljust(info_size, b"\0")
    offset = 14 + info_size + len(palette)
    head = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    return head + info + palette + pixels


def rows(width, height, bytes_per_pixel, value):
    stride = (width * bytes_per_pixel + 3) & ~3
    out = b""
    for y in range(height):
        row = b"".join(value(x, y) for x in range(width))
        out += row.ljust(stride, b"\0")
    return out


def bmp_seeds():
    put("skin_bmp", "rgb24_bottom_up",
        bmp(5, 3, 24, rows(5, 3, 3, lambda x, y: bytes([x * 40, y * 80, 255 if x == y else 0]))))
    palette8 = b"".join(bytes([i, 255 - i, i // 2, 0]) for i in range(0, 256, 64))
    put("skin_bmp", "pal8_top_down",
        bmp(4, -4, 8, rows(4, 4, 1, lambda x, y: bytes([(x + y) % 4])), palette8))
    palette1 = bytes([0, 0, 0, 0, 255, 0, 255, 0])
    put("skin_bmp", "mono",
        bmp(9, 2, 1, b"\xA5\x80\0\0\x5A\x00\0\0", palette1))
    palette4 = b"".join(bytes([i * 16, i * 8, 255 - i * 16, 0]) for i in range(16))
    put("skin_bmp", "pal4", bmp(3, 2, 4, b"\x01\x20\0\0\xF3\x40\0\0", palette4))
    put("skin_bmp", "rgb16",
        bmp(2, 2, 16, rows(2, 2, 2, lambda x, y: struct.pack("<H", 0x7C00 >> (5 * x)))))
    masks = struct.pack("<III", 0x00FF0000, 0x0000FF00, 0x000000FF)
    pixels32 = rows(3, 2, 4, lambda x, y: struct.pack("<I", 0x00FF00FF if x == 1 else 0x00102030))
    put("skin_bmp", "bitfields32_v3",
        bmp(3, 2, 32, pixels32, compression=3, masks=masks + struct.pack("<I", 0), info_size=56))
    info = struct.pack("<iiiHHIIiiII", 40, 3, 2, 1, 32, 3, len(pixels32), 0, 0, 0, 0)
    offset = 14 + 40 + 12
    put("skin_bmp", "bitfields32",
        b"BM" + struct.pack("<IHHI", offset + len(pixels32), 0, 0, offset) + info + masks +
        pixels32)


def cursor(width, height, hot_x, hot_y):
    palette = bytes([0, 0, 0, 0, 255, 255, 255, 0])
    stride = ((width + 31) // 32) * 4
    xor = b"".join(bytes([0xF0 if y % 2 else 0x0F]).ljust(stride, b"\0") for y in range(height))
    mask = b"".join(bytes([0x00 if y < height // 2 else 0xFF]).ljust(stride, b"\0")
                    for y in range(height))
    info = struct.pack("<iiiHHIIiiII", 40, width, height * 2, 1, 1, 0, len(xor) + len(mask),
                       0, 0, 2, 0)
    picture = info + palette + xor + mask
    entry = struct.pack("<BBBBHHII", width, height, 2, 0, hot_x, hot_y, len(picture), 6 + 16)
    return struct.pack("<HHH", 0, 2, 1) + entry + picture


def cursor32(width, height):
    masks = struct.pack("<III", 0x00FF0000, 0x0000FF00, 0x000000FF)
    xor = b"".join(struct.pack("<I", 0x00FF0000 + x * 16 + y) for y in range(height)
                   for x in range(width))
    stride = ((width + 31) // 32) * 4
    mask = b"".join(bytes([0x80]).ljust(stride, b"\0") for y in range(height))
    info = struct.pack("<iiiHHIIiiII", 40, width, height * 2, 1, 32, 3, len(xor) + len(mask),
                       0, 0, 0, 0)
    picture = info + masks + xor + mask
    entry = struct.pack("<BBBBHHII", width, height, 0, 0, 1, 1, len(picture), 6 + 16)
    return struct.pack("<HHH", 0, 2, 1) + entry + picture


def jpeg(args):
    return subprocess.run(["convert"] + args + ["-strip", "jpg:-"], check=True,
                          capture_output=True).stdout


def picture_seeds():
    bmp_seeds()
    put("skin_cursor", "mono16", cursor(16, 16, 3, 5))
    put("skin_cursor", "mono8", cursor(8, 8, 0, 0))
    put("skin_cursor", "bitfields32", cursor32(4, 4))
    colour = jpeg(["-size", "16x8", "gradient:red-blue", "-quality", "40"])
    grey = jpeg(["-size", "8x8", "gradient:white-black", "-colorspace", "Gray", "-quality", "40"])
    progressive = jpeg(["-size", "16x16", "radial-gradient:yellow-navy", "-interlace", "JPEG",
                        "-quality", "30"])
    put("skin_jpeg", "colour", colour)
    put("skin_jpeg", "grey", grey)
    put("skin_jpeg", "progressive", progressive)
    put("jpeg_rebuild", "jfif_picture", colour)
    scan = bytes((i * 13) & 0x7F for i in range(64))
    put("jpeg_rebuild", "rtp_jpeg_type1", jpeg_payload(0, scan))
    put("jpeg_rebuild", "rtp_jpeg_tables",
        jpeg_payload(0, scan, q=255, type_=0, tables=bytes(range(1, 129))))
    put("jpeg_rebuild", "rtp_jpeg_restart", jpeg_payload(0, scan, type_=65, restart=16))


def camera_seeds():
    for name, text in [("setup_tcp", OK_SETUP_TCP), ("setup_udp", OK_SETUP_UDP),
                       ("digest_401", DIGEST), ("http_basic_401", BASIC_HTTP),
                       ("http_picture", OK_HTTP)]:
        put("rtsp_reply", name, text.encode("latin-1"))
    # One read size byte, then the replies of a keep-alive connection.
    put("http_reply", "picture_then_challenge",
        b"\x10" + OK_HTTP.encode("latin-1") + BASIC_HTTP.encode("latin-1"))
    put("http_reply", "no_length", b"\x00" + crlf("HTTP/1.0 200 OK\nContent-Type: image/jpeg\n\n")
        .encode() + b"\xff\xd8\xff\xe0" + b"\x00" * 64 + b"\xff\xd9")
    put("sdp", "h264_pcmu", describe(SDP_H264))
    put("sdp", "jpeg_aac", describe(SDP_JPEG))
    put("sdp", "mp4v", describe(SDP_MP4V, base=""))

    packets = h264_packets()
    stream = OK_SETUP_TCP.encode()
    stream += b"".join(interleaved(0, p) for p in packets[:2])
    stream += interleaved(1, sender_report())
    stream += b"x" + interleaved(0, packets[2]) + OK_HTTP.encode("latin-1")
    put("interleave", "reads_of_7", bytes([6]) + stream)
    put("interleave", "reads_of_256", bytes([255]) + stream)

    put("rtp_depacketizer", "h264", bytes([0]) + framed(packets))
    put("rtp_depacketizer", "h264_lost_fragment",
        bytes([0]) + framed([packets[0], packets[2], packets[3]]))
    put("rtp_depacketizer", "jpeg", bytes([1]) + framed(jpeg_packets()))
    put("rtp_depacketizer", "mp4v",
        bytes([2]) + framed([rtp(b"\0\0\1\xb6" + bytes(20), 9, 100, pt=98, marker=True)]))
    put("rtp_depacketizer", "pcmu",
        bytes([4]) + framed([rtp(bytes(160), s, s * 160, pt=0) for s in range(3)]))


def text_seeds():
    put("config_file", "config", CONFIG)
    put("config_file", "crlf_and_comments",
        crlf("lines before a section\n[A]\nkey=value  \n;key = hidden\n[A]\nkey = second\n"
             "[B]\n=empty key\nx = a = b\n"))
    put("settings", "config", CONFIG)
    length = struct.pack("<H", len(CONFIG))
    put("config_file_save", "new_key", length + CONFIG.encode() + b"recorder one")
    edit = "[Fuzz]\nValue = old\n[Next]\nKey = 1\n"
    put("config_file_save", "line_ends_in_value",
        struct.pack("<H", len(edit)) + edit.encode() + b"new\r\n[Evil]\nKey = 2")
    put("account_file", "two_accounts", ACCOUNTS)
    put("language_file", "english", LANGUAGE)
    put("skin_description", "every_kind", DESCRIPTION)


def main():
    camera_seeds()
    viewer_seeds()
    discovery_seeds()
    viewer_set_seeds()
    store_seeds()
    text_seeds()
    picture_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
