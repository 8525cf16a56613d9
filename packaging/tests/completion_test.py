#!/usr/bin/env python3
"""The bash completions, run by bash as it runs them on a TAB, in a folder with a few files.

completion_test.py COMPLETION_FILE PROGRAM [--emulator=COMMAND]

- A table of command lines and what each completes to (commands, options in their place, values
  of options, folders and files where a path goes).
- Against the program itself: the options offered anywhere on the line are exactly the options
  its --help names, and the commands offered are exactly the commands it lists.
"""

import os
import re
import shutil
import sys

import support
from support import check, run

FILES = ("home.scene", "shot.png", "notes.txt")
FOLDERS = ("keys",)

# Command line (the cursor at its end) -> what it completes to. A trailing space starts a new
# word; "*" stands for every long option the program's --help names.
CASES = {
    "fmradio": [
        ("fmradio ", "{commands}"),
        ("fmradio s", "scan seek step status sweep"),
        ("fmradio --band ", "eu japan"),
        ("fmradio --band eu s", "scan seek step status sweep"),
        ("fmradio scan sweep --p", "--plot"),
        ("fmradio sweep --plot s", "shot.png"),
        ("fmradio sweep --plot ", "keys shot.png"),
        ("fmradio sweep --plot band.png s", "scan seek step status sweep"),
        ("fmradio -f 101.0 tune 98.5 l", "listen"),
        ("fmradio seek ", "up down"),
        ("fmradio step d", "down"),
        ("fmradio scan --l", "--level"),
        ("fmradio seek up --level ", "3 5 7 10"),
        ("fmradio listen 98.5 --c", "--complete"),
        ("fmradio scan listen --s", "--seconds --spy"),
        ("fmradio --spy h", "home.scene"),
        ("fmradio tune ", ""),
        ("fmradio --j", "--json"),
    ],
    "kelvane": [
        ("kelvane --r", "--root --run"),
        ("kelvane --root ", "keys"),
        ("kelvane --key n", "notes.txt"),
        ("kelvane --screenshot ", "keys shot.png"),
        ("kelvane --screenshot shot.png --events ", "down move up wait ok"),
        ("kelvane --headless --k", "--key"),
        ("kelvane ", "{commands}"),
        ("kelvane v", "verify"),
        ("kelvane verify --j", "--json"),
        ("kelvane --headless --root keys ", ""),
    ],
    "kelvane-keys": [
        ("kelvane-keys ", "{commands}"),
        ("kelvane-keys e", "export-public"),
        ("kelvane-keys --v", "--version"),
        ("kelvane-keys generate --", "--private --key-file"),
        ("kelvane-keys generate --private ", "home.scene keys notes.txt shot.png"),
        ("kelvane-keys import n", "notes.txt"),
        ("kelvane-keys add-public shot.png --", "--key-file --ids"),
        ("kelvane-keys export-public shot.png --", "--pem --ids"),
        ("kelvane-keys export-public shot.png --pem x.pem --ids ", "2,2"),
    ],
}

# How each program's --help lists its commands.
HELP_COMMANDS = {
    "fmradio": lambda usage: set(re.findall(
        r"^  ([a-z]+)\b", usage.split("Commands", 1)[1].split("Options:", 1)[0], re.M)),
    "kelvane": lambda usage: set(re.findall(r"^\s*(?:usage: )?kelvane ([a-z]+)\b", usage, re.M)),
    "kelvane-keys": lambda usage: set(re.findall(r"^\s*kelvane-keys ([a-z][a-z-]*)", usage, re.M)),
}

RUN_COMPLETION = r'''
source "$1"; program=$2; shift 2
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
spec=$(complete -p "$program") || exit 3
function=${spec#*-F }; function=${function%% *}
"$function" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
printf '%s\n' "${COMPREPLY[@]}"
'''


def complete(bash, completion, program, line, folder):
    words = line.split(" ")
    _, out = run([bash, "-c", RUN_COMPLETION, "bash", completion, program] + words, cwd=folder)
    return set(w.rstrip("/") for w in out.splitlines() if w)


def main():
    (completion, binary), emulator = support.split_emulator(sys.argv[1:])
    program = os.path.basename(completion)
    bash = shutil.which("bash")
    check(bash is not None, "bash not found")
    folder = support.scratch("completion-")
    for name in FILES:
        open(os.path.join(folder, name), "w").close()
    for name in FOLDERS:
        os.mkdir(os.path.join(folder, name))

    _, usage = run(emulator + [binary, "--help"], check_status=False)
    help_options = support.help_options(usage)
    help_commands = HELP_COMMANDS[program](usage)
    offered_commands = complete(bash, completion, program, f"{program} ", folder) - set(FILES) \
        - set(FOLDERS) if help_commands else set()
    check(offered_commands == help_commands,
          f"{program}: completes the commands {sorted(offered_commands)}, --help lists "
          f"{sorted(help_commands)}")

    for line, expected in CASES[program]:
        want = set(expected.format(commands=" ".join(sorted(help_commands))).split())
        got = complete(bash, completion, program, line, folder)
        check(got == want, f"{line!r} completes to {sorted(got)}, not {sorted(want)}")

    # Options anywhere on the line: after the program, and after each of its commands.
    offered = complete(bash, completion, program, f"{program} -", folder)
    for command in help_commands:
        offered |= complete(bash, completion, program, f"{program} {command} -", folder)
    check(offered == help_options,
          f"{program}: the completion offers {sorted(offered - help_options)} that --help does not "
          f"name, and not {sorted(help_options - offered)} that it names")
    print(f"{program}: {len(CASES[program])} lines; {len(offered)} options and "
          f"{len(help_commands)} commands, as --help")
    return 0


if __name__ == "__main__":
    sys.exit(main())
