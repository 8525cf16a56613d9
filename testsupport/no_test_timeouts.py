#!/usr/bin/env python3
"""Fails when any registered test carries a TIMEOUT property of its own.

A test's TIMEOUT overrides `ctest --timeout` and the test presets' "timeout", so one such property
lets a hanging test hold CI for as long as it says. Usage: no_test_timeouts.py CTEST BUILD_DIR
"""

import json
import subprocess
import sys


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    shown = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                           capture_output=True, text=True).stdout
    tests = json.loads(shown)["tests"]
    own = [(t["name"], p["value"]) for t in tests for p in t.get("properties", [])
           if p["name"] == "TIMEOUT"]
    for name, value in own:
        print(f"{name}: TIMEOUT {value} overrides the presets' timeout")
    print(f"{len(tests)} tests, {len(own)} with a TIMEOUT of their own")
    return 1 if own or not tests else 0


if __name__ == "__main__":
    sys.exit(main())
