#!/usr/bin/env python3
"""Benchmark of `fmradio scan` on the default scene, on both boards.

Device seconds to find and name every station, beside the floor that RDS itself sets: a
station is named once its programme service name is confirmed, each of its four 0A segments
received twice, and the groups around them come from the scene's schedule
(vboard/scenes/default.scene, the board's default; the schedule of vboard/src/rds_groups.cpp):
a station with RadioText sends 0A, 0A, 2A over and over, so the shortest stretch holding every
segment twice is 11 groups; a station with a name but no RadioText sends 0A only, 8 groups. A
group is 104 bits at 1187.5 bit/s (87.6 ms). The floor is the sum over the named stations,
whatever the search costs (a 4A clock group at a minute's start can only add to it). Prints
the ratio of the two.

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
SEGMENT_REPEATS = 2  # a name is confirmed once every segment has come twice


def segment_schedule(radiotext, group):
    """The PS segment that group number `group` carries, or None (a 2A group)."""
    if not radiotext:
        return group % 4
    cycle, in_cycle = divmod(group, 3)
    return (cycle * 2 + in_cycle) % 4 if in_cycle < 2 else None


def shortest_name_groups(radiotext):
    """The fewest consecutive groups, over every starting point, holding each segment twice."""
    best = None
    for start in range(12):  # the schedule repeats every 12 groups
        seen, group = [0] * 4, start
        while min(seen) < SEGMENT_REPEATS:
            segment = segment_schedule(radiotext, group)
            if segment is not None:
                seen[segment] += 1
            group += 1
        best = group - start if best is None else min(best, group - start)
    return best


def scene_stations(path):
    """PI (upper-case hex) -> the station's lines, from a scene file."""
    stations, current = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "station":
                current = {}
            elif current is not None:
                current[words[0]] = words[1:]
                if words[0] == "pi" and len(words) > 1:
                    stations[words[1].upper()] = current
    return stations


def name_groups(station):
    """Groups of the scene's schedule that a listener needs at least to confirm the name."""
    if station is None or "replay" in station or "group" in station:
        return 4 * SEGMENT_REPEATS  # recorded groups: no schedule to count on, the bare minimum
    return shortest_name_groups("rt" in station)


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
    scene = scene_stations(os.path.join(root, "vboard", "scenes", "default.scene"))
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
        seconds, named, floor = [], None, 0.0
        for _ in range(args.runs):
            out = subprocess.run([args.fmradio, "--json", "scan"], env=env, check=True,
                                 capture_output=True, text=True).stdout
            scan = json.loads(out)
            seconds.append(scan["device_seconds"])
            rds = [s for s in scan["stations"] if s["pi"] is not None]
            if any(not s["ps_complete"] for s in rds):
                print("  (a run left a name incomplete)", file=sys.stderr)
            named = (len(scan["stations"]), len(rds))
            floor = sum(name_groups(scene.get(s["pi"].upper())) for s in rds) * GROUP_SECONDS
        median = statistics.median(seconds)
        print("%-6s %9d %9d %12.2f %9.2f %6.2f" % (board, named[0], named[1], median, floor,
                                                   median / floor))
        print("       runs: " + ", ".join("%.2f" % s for s in seconds))


if __name__ == "__main__":
    main()
