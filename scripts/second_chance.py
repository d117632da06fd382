#!/usr/bin/python3
"""The second chance of a test row: the tests that failed in the row are
run once more, one at a time, and one that passes then is named FLAKY and
does not fail the row. Only a test that failed an assertion or ran out of
time gets that chance. A test that crashed — ended by a fault signal or an
abort, or whose output shows a sanitizer report or an exception the system
did not handle, or a GoogleTest program that ended with a failure status
without a failed assertion — fails the row at once, with its output: a
process that faults on its way out is a host that faults on its way out.

  second_chance.py --log ROW_LOG --junit ROW_JUNIT --rerun-log FILE -- CTEST_ARGS...

ROW_LOG is what ctest printed for the row, ROW_JUNIT its --output-junit
report; CTEST_ARGS select the build (--preset P, or --test-dir DIR). Prints
what it found and, last, "standing N": the failures that stand. Exit status
0 when none stands.
"""
import argparse
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

# How ctest names an ending, in its list of failed tests: these two are the
# test's own verdict; every other one (SEGFAULT, Subprocess aborted, ILLEGAL,
# BUS error, Child killed, Exception: …, Exit code 0x…) is a crash.
OWN_VERDICTS = {"Failed", "Timeout"}

# What a crash leaves in the output even when the exit status hides it: a
# sanitizer's report, wine's word on an exception nobody handled, a C++
# terminate, the C library's abort on a failed assert.
CRASH_MARKS = [
    re.compile(r"ERROR: (Address|Leak|Thread|Memory)Sanitizer"),
    re.compile(r"runtime error: "),
    re.compile(r"wine: Unhandled "),
    re.compile(r"Unhandled exception: "),
    re.compile(r"terminate called (after throwing|without an active exception)"),
    re.compile(r"Assertion `.*' failed"),
    re.compile(r"Segmentation fault|Aborted \(core dumped\)"),
]

LISTED = re.compile(r"^\s*\d+ - (\S+) \((.+)\)\s*$")


def failed_tests(log_text):
    """(name, ending) of each test in ctest's list of failed tests."""
    out, listing = [], False
    for line in log_text.splitlines():
        if line.startswith("The following tests FAILED"):
            listing = True
            continue
        if listing:
            m = LISTED.match(line)
            if m:
                out.append((m.group(1), m.group(2)))
            elif line.strip() and not line.startswith("\t") and not line.startswith(" "):
                listing = False
    return out


def outputs(junit_path):
    try:
        root = ET.parse(junit_path).getroot()
    except (OSError, ET.ParseError):
        return {}
    found = {}
    for case in root.iter("testcase"):
        out = case.find("system-out")
        found[case.get("name")] = out.text if out is not None and out.text else ""
    return found


# A GoogleTest program that began its tests and ended with a failure status
# but reported no failed assertion died some other way (a silent end, say,
# with what it printed last still in its buffers).
GTEST_BEGAN = re.compile(r"^\[==========\] Running \d+ tests? from", re.M)
GTEST_FAILED = re.compile(r"^\[  FAILED  \]|: Failure$", re.M)


def crash_reason(ending, output):
    """Why this failure is a crash, or None when it is the test's own verdict."""
    if ending not in OWN_VERDICTS:
        return ending
    for mark in CRASH_MARKS:
        m = mark.search(output)
        if m:
            return '"' + m.group(0) + '" in its output'
    if ending == "Failed" and GTEST_BEGAN.search(output) and not GTEST_FAILED.search(output):
        return "ended without a failed assertion"
    return None


def tail(text, lines=60):
    rows = text.rstrip("\n").splitlines()
    return "\n".join(rows[-lines:])


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--log", required=True)
    p.add_argument("--junit", required=True)
    p.add_argument("--rerun-log", required=True)
    p.add_argument("ctest_args", nargs="*")
    args = p.parse_args()

    with open(args.log, encoding="utf-8", errors="replace") as f:
        failed = failed_tests(f.read())
    texts = outputs(args.junit)
    crashed, again = [], []
    for name, ending in failed:
        why = crash_reason(ending, texts.get(name, ""))
        (crashed if why else again).append((name, why or ending))
    for name, why in crashed:
        print("== CRASHED (no second run): %s — %s" % (name, why))
        print(tail(texts.get(name, "")))
    standing = len(crashed)
    if again:
        names = [n for n, _ in again]
        print("== running the failed tests once more, one at a time: %s" % " ".join(names))
        pattern = "^(" + "|".join(re.escape(n) for n in names) + ")$"
        with open(args.rerun_log, "w", encoding="utf-8") as f:
            subprocess.run(["ctest", *args.ctest_args, "-j1", "--output-on-failure", "-R", pattern],
                           stdout=f, stderr=subprocess.STDOUT, check=False)
        with open(args.rerun_log, encoding="utf-8", errors="replace") as f:
            rerun = f.read()
        still = {n for n, _ in failed_tests(rerun)}
        ran = re.search(r"tests passed, (\d+) tests? failed out of (\d+)", rerun)
        if not ran:
            print(tail(rerun, 40))
            still = set(names)
        for name, ending in again:
            if name in still:
                print("== FAILED twice: %s (%s)" % (name, ending))
            else:
                print("== FLAKY (failed in the row, passed alone): %s (%s)" % (name, ending))
        if still:
            print(tail(rerun, 120))
        standing += len(still)
    print("standing %d" % standing)
    return 0 if standing == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
