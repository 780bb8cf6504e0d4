#!/usr/bin/env python3
"""Counts test cases for script/test: reads CTest's JUnit report and each test binary's GoogleTest XML.

usage: count_results.py CTEST_JUNIT REPORTS_DIR  ->  prints "PASSED FAILED"
       count_results.py --report REPORT          ->  the same for one report of a Python test driver

A CTest test whose binary wrote a GoogleTest report counts as that report's cases; one that failed
anyway (a sanitizer report at exit, a crash after the report) counts at least one failure. A test
without a report counts as one case; a fixture (named fixture_*) only when it fails.
"""
import os
import sys
import xml.etree.ElementTree as ET


def gtest_counts(path):
    root = ET.parse(path).getroot()
    total = int(root.get("tests", 0)) - int(root.get("disabled", 0))
    failed = int(root.get("failures", 0)) + int(root.get("errors", 0))
    skipped = sum(1 for case in root.iter("testcase") if case.find("skipped") is not None)
    return total - skipped - failed, failed


def main(junit, reports):
    passed = failed = 0
    if not os.path.exists(junit):
        print("0 1")
        return
    for case in ET.parse(junit).getroot().iter("testcase"):
        ctest_failed = case.get("status") not in ("run", "passed") or case.find("failure") is not None
        if case.get("name", "").startswith("fixture_") and not ctest_failed:
            continue  # starting and stopping test servers is no test of its own
        report = os.path.join(reports, case.get("name", "") + ".xml")
        if os.path.exists(report):
            p, f = gtest_counts(report)
        else:
            p, f = (0, 1) if ctest_failed else (1, 0)
        if ctest_failed and f == 0:
            p, f = max(p - 1, 0), 1
        passed += p
        failed += f
    print(passed, failed)


def report_counts(path):
    """A driver that wrote no readable report failed without saying which case."""
    try:
        return gtest_counts(path)
    except (OSError, ET.ParseError):
        return 0, 1


if __name__ == "__main__":
    if sys.argv[1] == "--report":
        print(*report_counts(sys.argv[2]))
    else:
        main(sys.argv[1], sys.argv[2])
