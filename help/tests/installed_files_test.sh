#!/usr/bin/env bash
# Installs the build into a new folder, as scripts/run.sh does, and checks
# what a new operator needs there: the manual in the three languages of the
# string tables (each page with every section, its links to the others
# resolving), the cameras' detail files of the camera search as delivered,
# and the motion icon of the motion mask editor.
# usage: installed_files_test.sh <build folder> <source folder>
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/Movara
cmake --install "$build" --prefix "$prefix" >/dev/null

/usr/bin/python3 - "$prefix" "$source" <<'PY' || exit 1
import html.parser, pathlib, struct, sys

prefix, source = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
failures = []

class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.links, self.lang = [], [], None
    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "html":
            self.lang = attrs.get("lang")
        if tag == "h2" and "id" in attrs:
            self.ids.append(attrs["id"])
        if tag == "a" and "href" in attrs:
            self.links.append(attrs["href"])

help_folder = prefix / "Help"
pages = {"Manual-en.html": "en", "Manual.html": "zh-Hant", "Manual-cn.html": "zh-Hans"}
sections = None
for name, lang in pages.items():
    path = help_folder / name
    if not path.is_file():
        failures.append(f"Help/{name} is not installed")
        continue
    page = Page()
    page.feed(path.read_text(encoding="utf-8"))
    if page.lang != lang:
        failures.append(f"Help/{name} is in {page.lang}, not {lang}")
    if sections is None:
        sections = page.ids
    elif page.ids != sections:
        failures.append(f"Help/{name} has the sections {page.ids}, English has {sections}")
    for link in page.links:
        target, _, anchor = link.partition("#")
        if target and not (help_folder / target).is_file():
            failures.append(f"Help/{name} links to {link}, which is not installed")
        if not target and anchor not in page.ids:
            failures.append(f"Help/{name} links to #{anchor}, which it does not have")
if sections is not None and len(sections) < 13:
    failures.append(f"the manual has only the sections {sections}")
if not (help_folder / "index.html").is_file():
    failures.append("Help/index.html is not installed")

for maker in ("Axis", "Acti", "Vivotek", "AMTK"):
    installed = prefix / "LensSeeker" / "IPCamInfo" / f"{maker}Detail.ini"
    if not installed.is_file():
        failures.append(f"{installed.relative_to(prefix)} is not installed")
    elif installed.read_bytes() != (source / "discovery" / "detail" / f"{maker}Detail.ini").read_bytes():
        failures.append(f"{installed.relative_to(prefix)} differs from the delivered file")

icon = prefix / "skins" / "motion_icon.bmp"
if not icon.is_file():
    failures.append("skins/motion_icon.bmp is not installed")
else:
    data = icon.read_bytes()
    width, height = struct.unpack_from("<ii", data, 18)
    if data[:2] != b"BM" or (width, abs(height)) != (14, 19):
        failures.append(f"skins/motion_icon.bmp is not a 14 x 19 picture ({width} x {height})")

for failure in failures:
    print("FAIL:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
PY
echo "the installation holds the manual, the detail files and the motion icon"
