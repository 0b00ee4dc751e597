#!/usr/bin/python3
"""Module archives for the viewer's tests, made independently of the viewer.

  archive_fixtures.py keygen <folder>
      secret.key (seed and key id in hex) and public.key (minisign's format)
  archive_fixtures.py pack <secret.key> <out.zip> <contents.json>
      a signed module archive; the contents names
        "files":    {name: text}  listed in the manifest and stored
        "unlisted": {name: text}  stored, not listed
        "omit":     [name]        listed, not stored
        "tamper":   [name]        listed with the right hash, stored changed
  archive_fixtures.py hostile <kind> <out.zip>
      one archive with a hostile entry (HOSTILE_NAMES, "symlink", "device",
      "bomb" declaring 2 GB, "crc" with a wrong checksum)
"""
import base64
import hashlib
import json
import os
import sys
import zipfile

import nacl.signing


def keygen(folder):
    key = nacl.signing.SigningKey.generate()
    key_id = os.urandom(8)
    with open(os.path.join(folder, "secret.key"), "w") as f:
        f.write(bytes(key).hex() + " " + key_id.hex() + "\n")
    public = b"Ed" + key_id + bytes(key.verify_key)
    with open(os.path.join(folder, "public.key"), "w") as f:
        f.write("untrusted comment: minisign public key %s\n" % key_id[::-1].hex().upper())
        f.write(base64.b64encode(public).decode() + "\n")


def sign(secret_path, message):
    seed, key_id = open(secret_path).read().split()
    key = nacl.signing.SigningKey(bytes.fromhex(seed))
    key_id = bytes.fromhex(key_id)
    digest = hashlib.blake2b(message, digest_size=64).digest()
    signature = key.sign(digest).signature
    comment = "timestamp:1700000000\tfile:MANIFEST"
    global_signature = key.sign(signature + comment.encode()).signature
    return ("untrusted comment: signature from the test key\n" +
            base64.b64encode(b"ED" + key_id + signature).decode() + "\n" +
            "trusted comment: " + comment + "\n" +
            base64.b64encode(global_signature).decode() + "\n")


def pack(secret_path, out, contents_path):
    contents = json.load(open(contents_path))
    files = {k: v.encode() for k, v in contents.get("files", {}).items()}
    lines = []
    for name, data in sorted(files.items()):
        lines.append("%s %d %s" % (hashlib.sha256(data).hexdigest(), len(data), name))
    manifest = ("\n".join(lines) + "\n").encode()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("MANIFEST", manifest)
        z.writestr("MANIFEST.minisig", sign(secret_path, manifest))
        for name, data in files.items():
            if name in contents.get("omit", []):
                continue
            if name in contents.get("tamper", []):
                data = data[:-1] + bytes([data[-1] ^ 1])
            z.writestr(name, data)
        for name, text in contents.get("unlisted", {}).items():
            z.writestr(name, text.encode())


def patch(path, old, new):
    data = open(path, "rb").read()
    assert old in data
    open(path, "wb").write(data.replace(old, new))


# Entries whose name alone is hostile; "aXb.so" gets its NUL afterwards.
HOSTILE_NAMES = {
    "dotdot": "../x",
    "nested-dotdot": "skins/../../x",
    "absolute": "/tmp/abs",
    "backslash": "a\\..\\b",
    "drive": "C:/x",
    "nul": "aXb.so",
}


def unix_entry(z, name, mode, data):
    """An entry made on Unix whose file type and mode are `mode`."""
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = mode << 16
    z.writestr(info, data)


def hostile(kind, out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        z.writestr("fine.txt", "a harmless first entry\n")
        if kind in HOSTILE_NAMES:
            info = zipfile.ZipInfo("placeholder")
            info.filename = HOSTILE_NAMES[kind]  # as it stands: ZipInfo() strips a leading "/"
            z.writestr(info, "escaped\n")
        elif kind == "symlink":
            unix_entry(z, "link", 0o120777, "/etc")
        elif kind == "device":
            unix_entry(z, "null", 0o020666, "")
        elif kind in ("bomb", "crc"):
            z.writestr("payload.bin", "P" * 64)
        else:
            raise SystemExit("unknown kind " + kind)
    if kind == "nul":
        patch(out, b"aXb.so", b"a\x00b.so")
    elif kind == "bomb":
        # Both headers declare 2 GB for the 64 stored bytes.
        data = bytearray(open(out, "rb").read())
        for signature, offset in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
            at = data.find(signature)
            while at >= 0:
                name_at = at + (30 if signature == b"PK\x03\x04" else 46)
                if data[name_at:name_at + 11] == b"payload.bin":
                    data[at + offset:at + offset + 4] = (0x80000000).to_bytes(4, "little")
                at = data.find(signature, at + 4)
        open(out, "wb").write(bytes(data))
    elif kind == "crc":
        patch(out, b"P" * 64, b"P" * 63 + b"Q")


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "keygen":
        keygen(sys.argv[2])
    elif command == "pack":
        pack(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "hostile":
        hostile(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit(__doc__)
