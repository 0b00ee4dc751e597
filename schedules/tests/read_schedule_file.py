"""Reads a schedule file with Python's configparser and prints each schedule
read through Total, one line each: name|cycle|start|end|dayflag|job."""
import configparser
import sys

parser = configparser.RawConfigParser(strict=False, delimiters=("=",), comment_prefixes=(";",))
parser.optionxform = str
with open(sys.argv[1], encoding="utf-8") as source:
    parser.read_file(source)
total = int(parser["Schedule"]["Total"])
for index in range(total):
    section = parser["S%d" % index]
    print("|".join(section[key] for key in ("Name", "Cycle", "StartTime", "EndTime", "DayFlag", "Job")))
