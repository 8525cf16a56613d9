#!/usr/bin/env python3
"""Runs one program and checks how it ended and what it wrote: the runner of add_program_test.

Usage: check_run.py (--exit STATUS | --fails) [--output REGEX]... -- PROGRAM [ARG...]

--exit STATUS: the program must exit with STATUS; --fails: it must exit with a status other than
0 (a compiler refusing a source). Every --output REGEX must match somewhere in what it wrote to
standard output and standard error together (Python's re.search, with re.MULTILINE). What the
program wrote is passed on, so ctest shows it beside the reason when the test fails.
"""

import argparse
import re
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    ends = parser.add_mutually_exclusive_group(required=True)
    ends.add_argument("--exit", type=int, dest="status")
    ends.add_argument("--fails", action="store_true")
    parser.add_argument("--output", action="append", default=[])
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program to run")
    run = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    output = run.stdout.decode("utf-8", "replace")
    sys.stdout.write(output)
    problems = []
    if args.fails and run.returncode == 0:
        problems.append("exit status 0, a failure wanted")
    elif not args.fails and run.returncode != args.status:
        problems.append(f"exit status {run.returncode}, {args.status} wanted")
    for pattern in args.output:
        if not re.search(pattern, output, re.MULTILINE):
            problems.append(f"nothing written matches {pattern!r}")
    for problem in problems:
        print(f"check_run: {command[0]}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
