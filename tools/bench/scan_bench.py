#!/usr/bin/env python3
"""Benchmark of `fmradio scan` on the default scene, on both boards.

Device seconds to find and name every station, beside the floor that RDS itself sets: a
station's programme service name needs its four 0A segments, four groups of 104 bits at
1187.5 bit/s, so naming n stations that send RDS takes at least n x 350.3 ms whatever the
search costs. Prints the ratio of the two.

    tools/bench/scan_bench.py [build/default/bin/fmradio] [--runs N] [--scale S]
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

GROUP_SECONDS = 104 / 1187.5
PS_GROUPS = 4


def boards(root):
    """The virtual boards, from their one list (kBoards in vboard/include/vboard/testing.h)."""
    with open(os.path.join(root, "vboard", "include", "vboard", "testing.h")) as header:
        line = next(l for l in header if "kBoards[] = " in l)
    return re.findall(r'"([a-z0-9]+)"', line)


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser()
    parser.add_argument("fmradio", nargs="?", default=os.path.join(root, "build", "default",
                                                                   "bin", "fmradio"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scale", default="1", help="VBOARD_TIME_SCALE (default 1)")
    args = parser.parse_args()
    state = tempfile.mkdtemp(prefix="fmradio-bench-")
    print("fmradio scan, default scene, US/Europe band, stop level 7, time scale %s, %d runs"
          % (args.scale, args.runs))
    print("%-6s %9s %9s %12s %9s %6s" % ("board", "stations", "with RDS", "device s",
                                         "floor s", "ratio"))
    for board in boards(root):
        env = dict(os.environ, VBOARD=board, VBOARD_TIME_SCALE=args.scale,
                   VBOARD_STATE_DIR=os.path.join(state, board),
                   VBOARD_DEBUG_LOG=os.path.join(state, board + ".log"))
        env.pop("VBOARD_SCENE", None)
        seconds, named = [], None
        for _ in range(args.runs):
            out = subprocess.run([args.fmradio, "--json", "scan"], env=env, check=True,
                                 capture_output=True, text=True).stdout
            scan = json.loads(out)
            seconds.append(scan["device_seconds"])
            rds = [s for s in scan["stations"] if s["pi"] is not None]
            if any(not s["ps_complete"] for s in rds):
                print("  (a run left a name incomplete)", file=sys.stderr)
            named = (len(scan["stations"]), len(rds))
        floor = named[1] * PS_GROUPS * GROUP_SECONDS
        median = statistics.median(seconds)
        print("%-6s %9d %9d %12.2f %9.2f %6.2f" % (board, named[0], named[1], median, floor,
                                                   median / floor))
        print("       runs: " + ", ".join("%.2f" % s for s in seconds))


if __name__ == "__main__":
    main()
