#!/usr/bin/env python3
"""The README's pictures, made by the programs themselves.

pictures.py --bin DIR [--emulator COMMAND] [--update] [NAME...]

Each picture is drawn again by its program into a scratch folder and compared pixel by pixel
with the one in this folder; --update writes the new pictures here instead (build target
`readme_pictures`). A difference fails with the number of pixels that differ and where the new
picture lies.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "testsupport"))
from missing_tool import missing_tool  # noqa: E402
from png_pixels import png_pixels  # noqa: E402

# name -> (program, arguments, environment; {out} is the picture's path, {work} a scratch folder).
# The sweep runs on the default board and scene at the device's own pace, so that every station
# is named whole even beside a loaded machine.
PICTURES = {
    "kelvane-start.png": ("kelvane", ["--screenshot", "{out}"], {}),
    "sweep.png": ("fmradio", ["-q", "sweep", "--plot", "{out}"],
                  {"VBOARD": "atlas", "VBOARD_TIME_SCALE": "1", "VBOARD_STATE_DIR": "{work}/device",
                   "VBOARD_DEBUG_LOG": "{work}/debug.log"}),
}


def differing_pixels(a, b):
    wa, ha, ca, ra = a
    wb, hb, cb, rb = b
    if (wa, ha, ca) != (wb, hb, cb):
        return f"size {wa}x{ha}x{ca} against {wb}x{hb}x{cb}"
    count = sum(1 for y in range(ha) for x in range(wa)
                if ra[y][x * ca:(x + 1) * ca] != rb[y][x * cb:(x + 1) * cb])
    return f"{count} pixels differ" if count else None


def draw(bin_dir, emulator, name, out, work):
    program, arguments, settings = PICTURES[name]
    command = emulator + [os.path.join(bin_dir, program)] + [a.format(out=out) for a in arguments]
    # The device's settings are the picture's alone, none of the caller's.
    env = {k: v for k, v in os.environ.items() if not k.startswith("VBOARD")}
    env.update({k: v.format(work=work) for k, v in settings.items()})
    r = subprocess.run(command, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True,
                       errors="replace", timeout=240)
    if r.returncode != 0 or not os.path.exists(out):
        print(f"FAIL: {' '.join(command)} exited {r.returncode}:\n{r.stdout}")
        sys.exit(1)


def font_is_dejavu():
    """False when fontconfig gives another face for DejaVu Sans (the pictures are drawn with it);
    None when fc-match is not there to ask."""
    fc_match = shutil.which("fc-match")
    if fc_match is None:
        return None
    r = subprocess.run([fc_match, "-f", "%{file}", "DejaVu Sans"], stdout=subprocess.PIPE,
                       text=True)
    return "DejaVuSans" in r.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--emulator", default="", help="the build's emulator, a CMake list")
    parser.add_argument("--update", action="store_true")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    names = args.names or sorted(PICTURES)
    work = tempfile.mkdtemp(prefix="pictures-")
    failed = False
    for name in names:
        out = os.path.join(work, name)
        draw(args.bin, [w for w in args.emulator.split(";") if w], name, out, work)
        if args.update:
            shutil.copyfile(out, os.path.join(HERE, name))
            print(f"{name}: written")
            continue
        difference = differing_pixels(png_pixels(out), png_pixels(os.path.join(HERE, name)))
        if difference is None:
            print(f"{name}: as drawn")
            os.remove(out)
            continue
        if font_is_dejavu() is False:
            missing_tool(f"{name}: {difference}, drawn without the DejaVu Sans font "
                         "(Debian package fonts-dejavu-core)")
        print(f"FAIL: {name}: {difference}; the new picture is {out} "
              "(cmake --build build/default --target readme_pictures writes it here)")
        failed = True
    if not failed:
        shutil.rmtree(work, True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
