#!/usr/bin/env python3
"""Runs check_includes.py over small trees written here and over the real tree.

Usage: check_includes_test.py ROOT
"""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_includes.py")

# A tree that keeps every rule: a folder's own sources and tests use its src/,
# other folders use what it publishes, its internals target carries src/.
CLEAN = {
    "codec/CMakeLists.txt": "add_library(codec_internals INTERFACE)\n"
                            "target_include_directories(codec_internals INTERFACE src)\n"
                            "add_library(codec_core STATIC src/frame.cpp)\n"
                            "target_include_directories(codec_core PUBLIC include PRIVATE src)\n",
    "codec/include/codec/public.h": "#pragma once\n",
    "codec/src/frame.h": "#pragma once\n",
    "codec/src/frame.cpp": '#include "frame.h"\n#include "codec/public.h"\n',
    "codec/tests/frame_test.cpp": '#include "frame.h"\n',
    "codec/tests/CMakeLists.txt": "target_link_libraries(codec_tests PRIVATE codec_internals)\n",
    "output/CMakeLists.txt": "target_link_libraries(output_core PUBLIC codec_core)\n",
    "output/src/writer.cpp": '#include "codec/public.h"\n#include "generated.h"\n',
    "bench/frame_bench.cpp": '#include "frame.h"\n',
    "fuzz/CMakeLists.txt": "target_link_libraries(fuzz_frame PRIVATE codec_core codec_internals)\n",
}

# Each case: files added to the clean tree, and the file:line the check must
# name (every one of them, and nothing else).
CASES = [
    ("a header found only in another folder's src",
     {"output/src/writer.h": '#pragma once\n\n#include "frame.h"\n'},
     {"output/src/writer.h:3"}),
    ("a path spelled into another folder's src",
     {"output/tests/writer_test.cpp": '#include <vector>\n#include "../../codec/src/frame.h"\n'},
     {"output/tests/writer_test.cpp:2"}),
    ("src exported by a library",
     {"store/CMakeLists.txt": "add_library(store_core STATIC src/a.cpp)\n"
                              "target_include_directories(store_core\n"
                              "  PRIVATE include\n  PUBLIC src)\n"},
     {"store/CMakeLists.txt:2"}),
    ("another folder's src named as a private include folder",
     {"output/tests/CMakeLists.txt": "# the codec's parts\n"
                                     "target_include_directories(output_tests PRIVATE\n"
                                     "  ${PROJECT_SOURCE_DIR}/codec/src)\n"},
     {"output/tests/CMakeLists.txt:2"}),
    ("another folder's internals target linked",
     {"output/tests/CMakeLists.txt": "target_link_libraries(output_tests PRIVATE\n"
                                     "  codec_core codec_internals)\n"},
     {"output/tests/CMakeLists.txt:1"}),
    ("a header of another folder's src included with angle brackets",
     {"output/src/writer.cpp": '#include <vector>\n#include <frame.h>\n#include <codec/public.h>\n'},
     {"output/src/writer.cpp:2"}),
    ("another folder's src named by include_directories",
     {"output/CMakeLists.txt": "include_directories(include)\n"
                               "include_directories(BEFORE\n"
                               "  ${CMAKE_SOURCE_DIR}/codec/src)\n"},
     {"output/CMakeLists.txt:2"}),
    ("a source of another folder's src compiled by path",
     {"output/CMakeLists.txt": "add_library(output_core STATIC src/writer.cpp\n"
                               "  ${PROJECT_SOURCE_DIR}/codec/src/frame.cpp)\n"
                               "target_sources(output_core PRIVATE ../codec/src/frame.cpp)\n"},
     {"output/CMakeLists.txt:1", "output/CMakeLists.txt:3"}),
    ("the same name published elsewhere is no fault",
     {"output/src/writer.h": '#include "frame.h"\n',
      "display/include/frame.h": "#pragma once\n"},
     set()),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)


def run_check(root):
    done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    named = {line.split(": ", 1)[0] for line in done.stdout.splitlines() if ": " in line}
    return done.returncode, named, done.stdout


def main(argv):
    failures = []
    for name, added, expected in [("clean tree", {}, set())] + CASES:
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**CLEAN, **added})
            status, named, output = run_check(root)
        if named != expected or (status != 0) != bool(expected):
            failures.append(f"{name}: expected {sorted(expected) or 'success'}, "
                            f"got status {status} and\n{output}")
    status, named, output = run_check(argv[1])
    if status != 0:
        failures.append(f"the real tree: status {status}\n{output}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
