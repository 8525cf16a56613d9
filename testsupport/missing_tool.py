"""The missing-tool rule of missing_tool.h for tests written in Python.

missing_tool(reason): in CI (the CI environment variable set to anything but "", "0" or "false")
the test fails with the reason (exit 1); elsewhere it is skipped (exit 77, the tests'
SKIP_RETURN_CODE) and the reason is recorded in TEST_SKIP_DIR for the list ctest prints after
the run. The test's name comes from TEST_NAME.
"""

import os
import sys


def in_ci():
    return os.environ.get("CI", "") not in ("", "0", "false")


def missing_tool(reason):
    if in_ci():
        print(f"FAILED: {reason} (CI is set: a test that cannot run fails; .ci/setup.sh installs "
              "what the tests need)")
        sys.exit(1)
    folder = os.environ.get("TEST_SKIP_DIR")
    name = os.environ.get("TEST_NAME")
    if folder and name:
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name.replace("/", "_")), "w", encoding="utf-8") as f:
            f.write(reason + "\n")
    print(f"SKIP: {reason}")
    sys.exit(77)
