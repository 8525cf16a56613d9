"""What the packaging tests share: running programs, a clean environment, ELF fields, the loader's
report, the options of a usage text.

A test that cannot run because the machine lacks a tool that is not the build's own goes by
testsupport's missing-tool rule (missing_tool.py): skipped with the tool's name and package,
failed in CI.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "testsupport"))
from missing_tool import missing_tool  # noqa: E402

# The libraries of ours that a program loads when it runs the tuner.
OUR_LIBRARIES = ("libQuintrel.so", "libHalvorn.so", "libplatform.so")

# Variables through which a build or a program could find files elsewhere than where it is told.
SEARCH_VARIABLES = ("LD_LIBRARY_PATH", "LD_PRELOAD", "LIBRARY_PATH", "CPATH", "C_INCLUDE_PATH",
                    "CPLUS_INCLUDE_PATH", "CMAKE_PREFIX_PATH", "CMAKE_INCLUDE_PATH",
                    "CMAKE_LIBRARY_PATH", "CMAKE_PROGRAM_PATH", "PKG_CONFIG_PATH",
                    "PKG_CONFIG_LIBDIR", "PKG_CONFIG_SYSROOT_DIR")


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def clean_env(**extra):
    """The environment without any search path variable, plus `extra`."""
    env = {k: v for k, v in os.environ.items() if k not in SEARCH_VARIABLES}
    env.update(extra)
    return env


def run(args, env=None, cwd=None, check_status=True, timeout=240):
    """Runs a program to its end; returns (status, stdout+stderr). Fails the test on a non-zero
    status when check_status."""
    r = subprocess.run(args, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL, text=True, errors="replace", timeout=timeout)
    if check_status and r.returncode != 0:
        fail(f"{' '.join(args)} exited {r.returncode}:\n{r.stdout}")
    return r.returncode, r.stdout


def scratch(prefix):
    """A fresh folder under TMPDIR (the test state folder), removed at exit."""
    folder = tempfile.mkdtemp(prefix=prefix)
    import atexit
    atexit.register(shutil.rmtree, folder, True)
    return folder


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def elf_dynamic(path):
    """(NEEDED names, RUNPATH/RPATH entries) of an ELF file, read with readelf."""
    readelf = shutil.which("readelf")
    if readelf is None:
        missing_tool("readelf (binutils) not found: cannot read the run paths of the installed files")
    _, out = run([readelf, "-d", "-W", path])
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)
    paths = []
    for found in re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\]", out):
        paths += [p for p in found.split(":") if p]
    return needed, paths


def loaded_libraries(args, env):
    """Runs a program with the loader's report on, returning (status, output, {name: path}) for
    the shared objects whose initialisers ran."""
    env = dict(env, LD_DEBUG="libs")
    r = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, text=True, errors="replace", timeout=240)
    libraries = {}
    for path in re.findall(r"calling init: (\S+)", r.stderr):
        libraries[os.path.basename(path)] = path
    report = "\n".join(line for line in r.stderr.splitlines() if not re.match(r"\s*\d+:", line))
    return r.returncode, r.stdout + report, libraries


def help_options(text):
    """The options a usage text names: words starting with - or -- and a letter."""
    return set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", text))


def home_station(scene_path, megahertz="106.5"):
    """The PI (upper-case hex) and PS of a station of a scene file, read from the file."""
    pi = ps = None
    inside = False
    with open(scene_path, encoding="utf-8") as f:
        for line in f:
            words = line.split("#")[0].split()
            if not words:
                continue
            if words[0] == "station":
                inside = words[1] == megahertz
            elif inside and words[0] == "pi":
                pi = words[1].upper()
            elif inside and words[0] == "ps":
                ps = line.split('"')[1]
    return pi, ps


def check_loaded_from(prefix, libraries, what):
    """Fails unless each of our libraries is among `libraries` (loaded_libraries) and came from
    below `prefix`."""
    for name in OUR_LIBRARIES:
        check(libraries.get(name, "").startswith(prefix + "/"),
              f"{what} loaded {name} from {libraries.get(name)}, not from below {prefix}")


def arguments(required, optional=(), case=None):
    """The test's command line: the `required` and `optional` options, --emulator (a CMake list,
    the build's CMAKE_CROSSCOMPILING_EMULATOR, as a list of words), and `case` (a tuple of the
    case names) when given."""
    parser = argparse.ArgumentParser()
    for name in required:
        parser.add_argument(name, required=True)
    for name in tuple(optional) + ("--emulator",):
        parser.add_argument(name, default="")
    if case:
        parser.add_argument("case", choices=case)
    args = parser.parse_args()
    args.emulator = [w for w in args.emulator.split(";") if w]
    return args


def split_emulator(argv):
    """(argv without a last --emulator=COMMAND, the emulator's words) for tests that take plain
    positional arguments."""
    if argv and argv[-1].startswith("--emulator="):
        return argv[:-1], [w for w in argv[-1][len("--emulator="):].split(";") if w]
    return argv, []
