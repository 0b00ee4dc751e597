#!/usr/bin/python3
"""Every TXT_ name the source tree uses is declared in the generated text id
header.

Usage: check_text_ids.py SOURCE_DIR TEXT_IDS_HEADER

Scans the C and C++ sources under SOURCE_DIR (leaving out .git and every build
tree, i.e. a folder holding CMakeCache.txt) and prints one line for each name
the header lacks. Exit status 0 when none is missing, 1 otherwise, 2 on bad
arguments or when either side holds no names at all.
"""
import os
import re
import sys

SOURCE_EXTENSIONS = {".cpp", ".cc", ".c", ".h", ".hpp"}
# Bytes patterns: word boundaries over ASCII only, as in the sources.
NAME = re.compile(rb"\bTXT_[A-Z0-9_]*[A-Z0-9]\b")
DECLARATION = re.compile(rb"constexpr std::int32_t (TXT_\w+) = 0x[0-9a-f]+;")


def names_used(source_dir):
    names = set()
    for folder, subfolders, files in os.walk(source_dir):
        if "CMakeCache.txt" in files and folder != source_dir:
            subfolders[:] = []
            continue
        subfolders[:] = [s for s in subfolders if s != ".git"]
        for name in files:
            if os.path.splitext(name)[1] not in SOURCE_EXTENSIONS:
                continue
            path = os.path.join(folder, name)
            if not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                names.update(m.decode() for m in NAME.findall(f.read()))
    return names


def names_declared(header):
    with open(header, "rb") as f:
        return {m.decode() for m in DECLARATION.findall(f.read())}


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    source_dir, header = argv[1], argv[2]
    declared = names_declared(header)
    if not declared:
        print(f"{header} declares no text ids", file=sys.stderr)
        return 2
    used = names_used(source_dir)
    if not used:
        print(f"no text id is used under {source_dir}", file=sys.stderr)
        return 2
    missing = sorted(used - declared)
    for name in missing:
        print(f"{name} is used in the code but not declared in text_ids.h")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
