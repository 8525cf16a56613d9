#!/usr/bin/env python3
"""The manual pages against what they describe.

manual_test.py program MANUAL PROGRAM [--emulator=COMMAND]
    every option that PROGRAM --help names is in the manual's synopsis, command or option list,
    and every option those name is in --help
manual_test.py scene MANUAL PARSER_SOURCE FMRADIO [--emulator=COMMAND]
    every line keyword the scene parser takes has an entry in the manual and every entry is a
    keyword the parser takes; the manual's example scene, loaded by fmradio, is heard
manual_test.py lint MANUAL...
    groff reads each page without a warning
"""

import os
import re
import shutil
import sys

import support
from support import check, run


def plain(troff):
    """Text of troff lines without macros' names, font changes and escapes."""
    text = re.sub(r"\\f[BIRP]", "", troff)
    text = text.replace("\\-", "-").replace("\\e", "\\").replace("\\(aq", "'")
    text = re.sub(r"^\.(B|I|BR|BI|IB|RB|IR|RI)\s", "", text, flags=re.M)
    return text.replace('"', "")


def sections(manual):
    """{section name: [lines]} of a manual page."""
    found = {}
    current = None
    with open(manual, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith(".SH "):
                current = line[4:].strip().strip('"')
                found[current] = []
            elif current is not None:
                found[current].append(line)
    return found


def tags(lines):
    """The tag line of every .TP paragraph."""
    return [lines[i + 1] for i, line in enumerate(lines[:-1]) if line.strip() == ".TP"]


def manual_options(manual):
    page = sections(manual)
    text = "\n".join(page.get("SYNOPSIS", []))
    for name in ("OPTIONS", "COMMANDS"):
        text += "\n" + "\n".join(tags(page.get(name, [])))
    return support.help_options(plain(text))


def case_program(args):
    (manual, program), emulator = support.split_emulator(args)
    _, usage = run(emulator + [program, "--help"], check_status=False)
    in_help = support.help_options(usage)
    in_manual = manual_options(manual)
    check(in_help, f"{program} --help names no option:\n{usage}")
    name = os.path.basename(manual)
    check(not in_help - in_manual,
          f"{name} does not describe {sorted(in_help - in_manual)}, which --help names")
    check(not in_manual - in_help,
          f"{name} describes {sorted(in_manual - in_help)}, which --help does not name")
    print(f"{name}: {len(in_help)} options, as --help")


def case_scene(args):
    (manual, parser, fmradio), emulator = support.split_emulator(args)
    with open(parser, encoding="utf-8") as f:
        taken = set(re.findall(r'\bkey == "([a-z-]+)"', f.read()))
    check(taken, f"no scene keywords (key == \"...\") found in {parser}")
    page = sections(manual)
    described = set()
    for lines in page.values():
        for tag in tags(lines):
            described.add(plain(tag).split()[0])
    check(not taken - described, f"the scene parser takes {sorted(taken - described)}, "
          f"which {os.path.basename(manual)} does not describe")
    check(not described - taken, f"{os.path.basename(manual)} describes "
          f"{sorted(described - taken)}, which the scene parser does not take")

    # The example: written out as a user copies it, then heard.
    example = "\n".join(page["EXAMPLE"]).replace("\\-", "-")
    example = example.split(".nf\n", 1)[1].split("\n.fi", 1)[0]
    work = support.scratch("scene-")
    scene = os.path.join(work, "example.scene")
    with open(scene, "w", encoding="utf-8") as f:
        f.write(example + "\n")
    station = re.search(r"^station (\S+)", example, re.M).group(1)
    _, ps = support.home_station(scene, station)
    env = support.clean_env(VBOARD="atlas", VBOARD_SCENE=scene, VBOARD_TIME_SCALE="3",
                            VBOARD_STATE_DIR=os.path.join(work, "device"),
                            VBOARD_DEBUG_LOG=os.path.join(work, "debug.log"))
    _, out = run(emulator + [fmradio, "-q", "tune", station, "listen", "--seconds", "60", "--complete"],
                 env=env)
    check(f'"{ps}"' in out, f"the example scene's station {station} was not heard as {ps!r}:\n{out}")
    print(f"{os.path.basename(manual)}: {len(taken)} keywords; the example is heard")


def case_lint(manuals):
    groff = shutil.which("groff")
    if groff is None:
        support.missing_tool("groff not found (Debian package groff-base): cannot check the pages' markup")
    for manual in manuals:
        _, out = run([groff, "-man", "-ww", "-z", "-Tutf8", manual])
        check(not out.strip(), f"groff warns about {manual}:\n{out}")
    print(f"{len(manuals)} pages read without a warning")


def main():
    case, args = sys.argv[1], sys.argv[2:]
    {"program": case_program, "scene": case_scene, "lint": case_lint}[case](args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
