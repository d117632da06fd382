#!/usr/bin/python3
"""Prints one line per skipped test of a ctest JUnit report: the test's name
and the reason it gave (GoogleTest prints it on the line after "Skipped").

  skip_reasons.py build/win32.junit.xml
"""
import sys
import xml.etree.ElementTree as ET


def reason(output):
    lines = (output or "").splitlines()
    for i, line in enumerate(lines):
        if line.rstrip().endswith(": Skipped") and i + 1 < len(lines) and lines[i + 1].strip():
            return lines[i + 1].strip()
    return "(no reason given)"


def main(path):
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        print("(no report: %s)" % e)
        return
    for case in root.iter("testcase"):
        if case.get("status") == "notrun" or case.find("skipped") is not None:
            out = case.find("system-out")
            print("%s: %s" % (case.get("name"), reason(out.text if out is not None else "")))


if __name__ == "__main__":
    main(sys.argv[1])
