#!/usr/bin/env python3
"""Keeps every folder's src/ private to that folder.

A folder publishes what other folders may use under its include/<folder>/;
its src/ is its own. This check fails, naming file and line, when
  - a target_include_directories call exports a src folder (PUBLIC or
    INTERFACE) or names another folder's src folder;
  - an include_directories call names another folder's src folder;
  - a CMake file names a source file in another folder's src/ (compiling
    it there by path);
  - an #include ("..." or <...>) in one folder finds its header only in
    another folder's src/ (through whatever include path would have made it
    build);
  - an #include spells a path into another folder's src/;
  - a CMake file outside a folder names that folder's <folder>_internals.
The white-box harnesses below are the one exception to all of these.

Usage: check_includes.py [ROOT]   (default: the tree this script is in)
"""

import os
import re
import sys

# The white-box harnesses: files (or whole folders) that may include another
# folder's internals, and the CMake targets that may link another folder's
# <folder>_internals for them, each with its reason. Nothing else may.
WHITE_BOX_HARNESSES = [
    # The benchmarks time inner loops (decoders, blitters, store writers);
    # each is built by its owner's CMakeLists beside the owner's targets.
    ("bench", ()),
    # The fuzz targets feed outside input straight to the parsers, which sit
    # below their folders' public headers.
    ("fuzz", ()),
    # A viewer's whole hub inside the remote viewer's tests and benchmark:
    # the hub's core, loaded and started the way the hub library does it.
    ("remote_client/tests/viewer_host.cpp", ("tether_viewer_host",)),
]

SKIPPED_DIRS = {".git", "build"}
SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp", ".in")
HEADER_SUFFIXES = (".h", ".hpp")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
CMAKE_CALL = re.compile(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(")
INTERNALS_TARGET = re.compile(r"^([A-Za-z0-9_]+)_internals$")
SCOPES = {"PUBLIC", "PRIVATE", "INTERFACE"}
ORDER_WORDS = {"SYSTEM", "BEFORE", "AFTER"}


def walk_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("build"))
        for name in sorted(files):
            yield os.path.relpath(os.path.join(folder, name), root)


def top_folder(path):
    """The tree's top-level folder a relative path lies in ('' at the top)."""
    parts = path.split(os.sep)
    return parts[0] if len(parts) > 1 else ""


def private_owner(path):
    """The top-level folder whose src/ holds path, or None."""
    parts = os.path.normpath(path).split(os.sep)
    if len(parts) > 2 and "src" in parts[1:-1]:
        return parts[0]
    return None


def is_harness(path):
    return any(path == where or path.startswith(where + os.sep) for where, _ in WHITE_BOX_HARNESSES)


def is_foreign_private(path, including):
    owner = private_owner(path)
    return owner is not None and owner != top_folder(including) and not is_harness(including)


class Problems:
    def __init__(self):
        self.lines = []

    def add(self, path, line, text):
        self.lines.append(f"{path}:{line}: {text}")


def index_headers(files):
    """Every header of the tree by its trailing paths: 'a/b.h' and 'b.h'."""
    by_suffix = {}
    for path in files:
        if not path.endswith(HEADER_SUFFIXES):
            continue
        parts = path.split(os.sep)
        for start in range(len(parts)):
            by_suffix.setdefault("/".join(parts[start:]), []).append(path)
    return by_suffix


def check_source(root, path, headers, problems):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        for number, text in enumerate(source, 1):
            match = INCLUDE_LINE.match(text)
            if not match:
                continue
            quoted = match.group(1) is not None
            spelled = match.group(1) if quoted else match.group(2)
            # Only the quoted form looks beside the including file first.
            beside = os.path.normpath(os.path.join(os.path.dirname(path), spelled))
            if quoted and os.path.isfile(os.path.join(root, beside)):
                found = [beside]
            else:
                found = headers.get(os.path.normpath(spelled).replace(os.sep, "/"), [])
            if not found:
                continue  # generated, or from outside the tree
            if not all(is_foreign_private(candidate, path) for candidate in found):
                continue
            owner = private_owner(found[0])
            if "src/" in spelled:
                problems.add(path, number, f'"{spelled}" reaches into {owner}/src/')
            else:
                problems.add(path, number,
                             f'"{spelled}" is found only in {owner}/src/ '
                             f"(publish it under {owner}/include/{owner}/)")


def cmake_calls(text):
    """(line, command, arguments) of every command call of a CMake file."""
    text = re.sub(r"#[^\n]*", lambda comment: " " * len(comment.group(0)), text)
    for match in CMAKE_CALL.finditer(text):
        depth, position = 1, match.end()
        while position < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[position], 0)
            position += 1
        line = text.count("\n", 0, match.start()) + 1
        yield line, match.group(1).lower(), text[match.end():position - 1].split()


def resolve_cmake_path(cmake_dir, word):
    word = word.strip('"')
    for variable in ("${PROJECT_SOURCE_DIR}", "${CMAKE_SOURCE_DIR}"):
        if word.startswith(variable):
            return os.path.normpath(word[len(variable):].lstrip("/") or ".")
    if word.startswith("${CMAKE_CURRENT_SOURCE_DIR}"):
        word = word[len("${CMAKE_CURRENT_SOURCE_DIR}"):].lstrip("/") or "."
    if "$" in word or os.path.isabs(word):
        return None  # generated or outside the tree
    return os.path.normpath(os.path.join(cmake_dir, word))


def check_include_directories(path, line, words, problems):
    folder = top_folder(path)
    target, scope = words[0], None
    for word in words[1:]:
        if word in SCOPES or word in ORDER_WORDS:
            scope = word if word in SCOPES else scope
            continue
        where = resolve_cmake_path(os.path.dirname(path), word)
        owner = where and private_owner(os.path.join(where, "x"))
        if owner is None:
            continue
        if owner != folder and not is_harness(path):
            problems.add(path, line, f"{target} reaches into {where}/ of {owner}")
        elif scope in ("PUBLIC", "INTERFACE") and target != f"{owner}_internals":
            problems.add(path, line,
                         f"{target} exports {where}/ as {scope}: only {owner}_internals "
                         "may carry it, for the folder's own targets")


def check_directory_includes(path, line, words, problems):
    """include_directories: every target of the folder (and below) sees it."""
    if is_harness(path):
        return
    folder = top_folder(path)
    for word in words:
        if word in ORDER_WORDS:
            continue
        where = resolve_cmake_path(os.path.dirname(path), word)
        owner = where and private_owner(os.path.join(where, "x"))
        if owner is not None and owner != folder:
            problems.add(path, line, f"include_directories reaches into {where}/ of {owner}")


def check_foreign_sources(path, line, words, problems):
    """A source file of another folder's src/ named here is compiled here."""
    if is_harness(path):
        return
    folder = top_folder(path)
    for word in words:
        for item in word.strip('"').split(";"):
            if not item.endswith(SOURCE_SUFFIXES):
                continue
            where = resolve_cmake_path(os.path.dirname(path), item)
            owner = where and private_owner(where)
            if owner is not None and owner != folder:
                problems.add(path, line, f"compiles {where} of {owner}/src/ "
                             f"(use what {owner} publishes, or link its library)")


def check_internals_links(path, line, words, problems):
    folder = top_folder(path)
    if is_harness(path) or any(words[0] in targets for _, targets in WHITE_BOX_HARNESSES):
        return
    for word in words:
        for library in word.strip('"').split(";"):
            match = INTERNALS_TARGET.match(library)
            if match and match.group(1) != folder:
                problems.add(path, line,
                             f"{library}, the internals of {match.group(1)}/, used outside it")


def check_cmake(root, path, problems):
    with open(os.path.join(root, path), encoding="utf-8") as cmake:
        text = cmake.read()
    for line, command, words in cmake_calls(text):
        if not words:
            continue
        if command == "target_include_directories":
            check_include_directories(path, line, words, problems)
        elif command == "include_directories":
            check_directory_includes(path, line, words, problems)
        check_foreign_sources(path, line, words, problems)
        check_internals_links(path, line, words, problems)


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    files = list(walk_files(root))
    headers = index_headers(files)
    problems = Problems()
    for path in files:
        if os.path.basename(path) == "CMakeLists.txt" or path.endswith(".cmake"):
            check_cmake(root, path, problems)
        elif path.endswith(SOURCE_SUFFIXES):
            check_source(root, path, headers, problems)
    for line in problems.lines:
        print(line)
    if problems.lines:
        print(f"{len(problems.lines)} include(s) reach into another folder's internals",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
