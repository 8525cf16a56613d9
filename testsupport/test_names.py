#!/usr/bin/env python3
"""Checks the names of the registered tests: readable, short, and the same from build to build.

Usage: test_names.py CTEST BUILD_DIR [BUILD_DIR...]

Every name is at most 120 characters and carries no printed parameter value (GoogleTest's
"# GetParam() =" comment, "N-byte object <..>" bytes, which hold pointers that change with every
build) and no bare index for a parameterised case ("/0": a case without a name generator). With
several build folders, each must list the same names.
"""

import json
import re
import subprocess
import sys

LONGEST = 120
PROBLEMS = [
    (re.compile(r"#|GetParam\(\)|TypeParam"), "a printed parameter value"),
    (re.compile(r"-byte object"), "the bytes of a parameter"),
    (re.compile(r"/[0-9]+(/|$)"), "a case numbered, not named (no name generator)"),
    (re.compile(r"\s"), "white space"),
]


def names(ctest, build):
    shown = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                           capture_output=True, text=True).stdout
    return [t["name"] for t in json.loads(shown)["tests"]]


def main():
    ctest, builds = sys.argv[1], sys.argv[2:]
    lists = {build: names(ctest, build) for build in builds}
    bad = 0
    first = builds[0]
    for name in lists[first]:
        if len(name) > LONGEST:
            print(f"{name}: {len(name)} characters, more than {LONGEST}")
            bad += 1
        for pattern, what in PROBLEMS:
            if pattern.search(name):
                print(f"{name}: {what}")
                bad += 1
    for build in builds[1:]:
        only_first = sorted(set(lists[first]) - set(lists[build]))
        only_other = sorted(set(lists[build]) - set(lists[first]))
        for name in only_first:
            print(f"{name}: in {first}, not in {build}")
        for name in only_other:
            print(f"{name}: in {build}, not in {first}")
        bad += len(only_first) + len(only_other)
    print(f"{len(lists[first])} tests in {len(builds)} build(s), {bad} problem(s)")
    return 1 if bad or not lists[first] else 0


if __name__ == "__main__":
    sys.exit(main())
