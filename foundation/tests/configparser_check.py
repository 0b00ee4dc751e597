"""Reads a settings file with Python's configparser and prints every value as
section<TAB>key<TAB>value, one per line, in file order."""
import configparser
import sys

parser = configparser.RawConfigParser(strict=False, delimiters=("=",),
                                      comment_prefixes=(";",), interpolation=None)
parser.optionxform = str  # keep the case of key names
with open(sys.argv[1], encoding="utf-8") as f:
    parser.read_file(f)
for section in parser.sections():
    for key, value in parser.items(section):
        print(f"{section}\t{key}\t{value}")
