"""An independent reader of an account file: reads it with configparser and
checks every stored hash with the argon2 package.

usage: verify_account_file.py ACCOUNT_FILE EXPECTED
EXPECTED holds one "name<TAB>password" line per account, in file order.
Prints the names as configparser reads them; exits 1 on any mismatch."""
import configparser
import sys

import argon2

parser = configparser.RawConfigParser(strict=False, delimiters=("=",),
                                      comment_prefixes=(";",), interpolation=None)
parser.optionxform = str
with open(sys.argv[1], encoding="utf-8") as f:
    parser.read_file(f)
with open(sys.argv[2], encoding="utf-8") as f:
    expected = [line.rstrip("\n").split("\t") for line in f if line.strip()]

hasher = argon2.PasswordHasher()
failures = []
total = parser.getint("Base", "Total")
if total != len(expected):
    failures.append(f"Total {total}, expected {len(expected)}")
for n, (name, password) in enumerate(expected):
    section = parser[f"User{n}"]
    print(section["Name"])
    stored = section["Password"]
    if not stored.startswith("$argon2id$"):
        failures.append(f"User{n}: not an Argon2id hash")
        continue
    try:
        hasher.verify(stored, password)
    except argon2.exceptions.VerificationError:
        failures.append(f"User{n}: the password does not verify")
    try:
        hasher.verify(stored, password + "x")
        failures.append(f"User{n}: a wrong password verifies")
    except argon2.exceptions.VerificationError:
        pass
for failure in failures:
    print("FAIL", failure)
sys.exit(1 if failures else 0)
