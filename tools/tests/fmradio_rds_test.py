#!/usr/bin/env python3
"""fmradio's decoding through the whole chain (scene, chip, bus, driver, module, fmradio) and
its JSON against the schema.

Run as: fmradio_rds_test.py <fmradio> <case> [board]. Cases:
  layouts  a station sending every kind of group the decoder reads (built here from the
           standard's layouts, rds_layouts.py) decodes field by field to the standard's values,
           in JSON, in text (names, not numbers) and with --rbds; the streamed changes carry
           device time; the log it wrote decodes the same with the independent decoder
  af       the default scene's `af` list (method A, built by the board) arrives whole, and the
           independent decoder reads the same list from fmradio's RDS Spy log
  schema   every JSON line of every command (results, streamed changes, errors, an
           interrupted listen) is valid against tools/fmradio.schema.json
"""
import json
import os
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import fmradio_cli_test as cli  # noqa: E402  (Radio, fail, decode_log, the default scene)
import json_schema  # noqa: E402
import rds_layouts  # noqa: E402

SCHEMA = os.path.join(os.path.dirname(HERE), "fmradio.schema.json")
fail = cli.fail


def layouts_scene(radio):
    path = os.path.join(radio.dir, "layouts.scene")
    with open(path, "w") as f:
        f.write(rds_layouts.scene_lines(95.0))
    return path


def case_layouts(radio, board):
    scene = layouts_scene(radio)
    log = os.path.join(radio.dir, "layouts.spy")
    # Four turns of the station's groups (99 groups, 8.7 s of air each), so that groups the
    # driver loses on a loaded machine come again.
    results = radio.json("--spy", log, "listen", "95.0", "--seconds", "35", scene=scene,
                         events=True)
    events = [r for r in results if "event" in r]
    [listen] = [r for r in results if r["command"] == "listen" and "event" not in r]
    for key, want in rds_layouts.EXPECTED.items():
        if listen.get(key) != want:
            fail("%s: %r, the standard's layout gives %r" % (key, listen.get(key), want))
    af = listen["af"]
    if af["method"] != "B":
        fail("AF method: %r" % af)
    # The lists and their entries in the order they came: the listen begins anywhere in the
    # station's turn.
    got = sorted(({"tuned": l["tuned"]["khz"], "announced": l["announced"],
                   "entries": sorted((e["frequency"]["khz"], e["regional"]) for e in l["entries"])}
                  for l in af["lists"]), key=lambda l: l["tuned"])
    want_lists = sorted(({**l, "entries": sorted(l["entries"])}
                         for l in rds_layouts.EXPECTED_AF_LISTS), key=lambda l: l["tuned"])
    if got != want_lists:
        fail("AF lists %r, sent %r" % (got, rds_layouts.EXPECTED_AF_LISTS))
    [on] = listen["other_networks"]
    want = rds_layouts.EXPECTED_OTHER
    if {k: on[k] for k in want if k != "af"} != {k: v for k, v in want.items() if k != "af"} or \
            [f["khz"] for f in on["af"]] != want["af"]:
        fail("other network %r, sent %r" % (on, want))
    tags = [(t["type_name"], t["text"]) for t in (listen["rtplus"] or {}).get("tags", [])]
    if tags != rds_layouts.EXPECTED_RTPLUS:
        fail("RadioText+ %r, sent %r" % (tags, rds_layouts.EXPECTED_RTPLUS))
    if [o["aid"] for o in listen["odas"]] != ["4BD7"] or listen["odas"][0]["group"] != "11A":
        fail("ODA registry: %r" % listen["odas"])
    # Streamed changes: device time never goes back; TA goes on and off (two of the three
    # cycles send it), the other network's TA came by 14B.
    times = [e["device_ms"] for e in events]
    if times != sorted(times):
        fail("streamed changes out of device-time order: %r" % times)
    tas = [e["ta"] for e in events if e["event"] == "ta"]
    if any(a == b for a, b in zip(tas, tas[1:])) or not any(a and not b for a, b in
                                                             zip(tas, tas[1:])):
        fail("TA changes (each a change, one from on to off): %r" % tas)
    if not any(e["event"] == "other_network_ta" and e["other_pi"] == want["pi"] and e["other_ta"]
               for e in events):
        fail("no 14B TA switch of %s streamed" % want["pi"])
    # The RBDS table names the same code differently.
    [rbds] = radio.json("--rbds", "listen", "95.0", "--seconds", "3", scene=scene)
    if rbds["pty"] != rds_layouts.PTY or rbds["pty_name"] != rds_layouts.EXPECTED_RBDS_PTY_NAME:
        fail("--rbds: PTY %r %r" % (rbds["pty"], rbds["pty_name"]))
    # Text: names, not numbers.
    rows = ('PI              D3C2 (Germany)', 'PS              "KäRNTEN "',
            'RadioText       "Österreich: Straße frei, Café offen" (2A, text A)',
            "Programme       Information, TP", 'PTYN            "Verkehr"',
            'Long PS         "Radio Kärnten Verkehr"',
            "Clock           2026-12-21 00:45 local (UTC+1:00), 23:45 UTC",
            "AF              method B: 89.3 -> 99.5 101.9 (regional); 99.5 -> 89.3",
            "Language        German", "Programme item  day 20, 19:30",
            'ITEM.ARTIST     "Österreich"', 'ITEM.TITLE      "Straße frei"',
            'Other network   D3A5 "OTHER FM" News, TP, TA, AF 94.2', "ODA             4BD7 in 11A")
    # A machine that holds the driver off the CPU loses blocks; a field spread over several
    # groups (a method B list) lacks a part in every turn that lost one, and its row is then
    # missing or short. Listen again, a bounded number of times, until every row has been whole.
    for _ in range(4):
        code, out, err = radio.run("-q", "listen", "95.0", "--seconds", "35", scene=scene)
        missing = [text for text in rows if text not in out]
        if not missing:
            break
    if missing:
        fail("text output lacks %r:\n%s" % (missing, out))
    # The log fmradio wrote: its comment lines carry the same rows as the text report, and its
    # groups decoded on their own give the standard's values.
    comments = [l for l in open(log, encoding="utf-8").read().splitlines() if l.startswith(";")]
    for row in ('; PS "KäRNTEN "', '; RadioText "Österreich: Straße frei, Café offen" (2A, text A)',
                "; Language German"):
        if row not in comments:
            fail("the RDS Spy log lacks %r: %r" % (row, comments))
    independent = cli.decode_log(log)
    for key, want_value in (("PI", "%04X" % rds_layouts.PI), ("PS", rds_layouts.PS_TEXT),
                            ("RT", rds_layouts.RT_TEXT), ("PTY", str(rds_layouts.PTY)),
                            ("TP", "1")):
        if independent.get(key) != want_value:
            fail("independent decoder: %s=%r, fmradio %r" % (key, independent.get(key), want_value))
    year, month, day, hour, minute, offset = rds_layouts.CLOCK
    if independent.get("CT") != "%04d-%02d-%02d %02d:%02d %+d" % (year, month, day, hour, minute,
                                                                 offset):
        fail("independent decoder: CT=%r" % independent.get("CT"))
    print("layouts: %d fields, %d streamed changes, RBDS, text and the independent decoder agree"
          % (len(rds_layouts.EXPECTED), len(events)))


def scene_af(path, mhz):
    """The `af` line of the station at `mhz` in a scene file, in kHz."""
    station = None
    for raw in open(path, encoding="utf-8"):
        words = raw.split("#", 1)[0].split()
        if not words:
            continue
        if words[0] == "station":
            station = float(words[1])
        elif words[0] == "af" and station is not None and abs(station - mhz) < 1e-6:
            return [int(round(float(w) * 1000)) for w in words[1:]]
    return []


def case_af(radio, board):
    want = scene_af(cli.DEFAULT_SCENE, 106.5)
    if not want:
        fail("the default scene's home station has no af line")
    log = os.path.join(radio.dir, "home.spy")
    [heard] = radio.json("--spy", log, "listen", "106.5", "--seconds", "120", "--complete")
    af = heard["af"]
    if af["method"] != "A" or not af["complete"] or af["announced"] != len(want) or \
            [f["khz"] for f in af["frequencies"]] != want:
        fail("AF of 106.5 MHz: %r, the scene sends %r" % (af, want))
    independent = cli.decode_log(log)
    # In the order it came: the log begins anywhere in the list's turn.
    if sorted(independent.get("AF", "").split(), key=float) != \
            ["%.1f" % (k / 1000) for k in sorted(want)] or \
            independent.get("AFCOUNT") != str(len(want)):
        fail("independent decoder of the log: AF=%r AFCOUNT=%r" %
             (independent.get("AF"), independent.get("AFCOUNT")))
    # A station without an af line sends "no AF exists".
    [pop] = radio.json("listen", "98.5", "--seconds", "120", "--complete")
    if not pop["af"]["no_af"] or pop["af"]["frequencies"]:
        fail("98.5 MHz sends no AF: %r" % pop["af"])
    print("af: %s MHz by method A" % " ".join("%.1f" % (k / 1000) for k in want))


def case_schema(radio, board):
    json_schema.self_test()
    schema = json.load(open(SCHEMA, encoding="utf-8"))
    runs = [
        (["tune", "98.0", "listen", "98.5", "--seconds", "12", "seek", "up", "step", "down",
          "step", "up", "status"], {}, 0),
        (["--band", "japan", "tune", "95", "seek", "down"], {}, 0),
        (["scan"], {}, 0),
        (["sweep", "--plot", os.path.join(radio.dir, "sweep.png")], {}, 0),
        (["--band", "japan", "sweep"], {}, 0),
        (["tune", "106.5", "tmc", "8", "follow", "3"], {}, 0),
        (["listen", "95.0", "--seconds", "12"], {"scene": layouts_scene(radio)}, 0),
        (["--rbds", "listen", "95.0", "--seconds", "3"], {"scene": layouts_scene(radio)}, 0),
        (["tune", "98.0"], {"env": {"VBOARD_SETTLE_US": "never"}}, 1),
        (["status"], {"env": {"VBOARD": "pxa270"}}, 1),
    ]
    lines = []
    for args, kw, status in runs:
        code, out, err = radio.run("--json", *args, **kw)
        if code != status:
            fail("fmradio --json %s: exit %d, want %d\n%s" % (" ".join(args), code, status, err))
        lines += out.splitlines()
    code, out, err = cli.interrupted_run(radio, ["--json", "listen", "106.5", "--seconds", "600"],
                                         "stdout", r'"event":"ps"', signal.SIGINT)
    if code != 130:
        fail("interrupted listen: exit %d" % code)
    lines += out.splitlines()
    # The forms of the station of every layout, each streamed once its groups were decoded: the
    # listen goes on until all have come (its clock time is one group of a long cycle), however
    # slowly the host runs, then it is interrupted.
    forms = ("clock", "rtplus", "other_networks")
    code, out, err = cli.interrupted_run(
        radio, ["--json", "listen", "95.0", "--seconds", "600"], "stdout",
        "(?s)" + "".join('(?=.*"event":"%s")' % f for f in forms), signal.SIGINT,
        env={"VBOARD_SCENE": layouts_scene(radio)})
    if code != 130:
        fail("listen to every layout until %s: exit %d\n%s" % (", ".join(forms), code, err))
    lines += out.splitlines()
    kinds = set()
    for line in lines:
        try:
            value = json.loads(line)
        except ValueError as e:
            fail("not JSON (%s): %r" % (e, line))
        problems = json_schema.validate(value, schema)
        if problems:
            fail("line not valid against the schema: %s\n%s" % ("; ".join(problems[:5]), line))
        kinds.add((value["command"], value.get("event", "error" if "error" in value else "")))
    for want in (("tune", ""), ("seek", ""), ("step", ""), ("scan", ""), ("sweep", ""), ("listen", ""),
                 ("status", ""), ("tmc", ""), ("follow", ""), ("tune", "error"), ("listen", "ps"), ("listen", "af"),
                 ("listen", "clock"), ("listen", "rtplus"), ("listen", "other_networks")):
        if want not in kinds:
            fail("no %r line among the runs: the schema test misses a form" % (want,))
    # The schema rejects what fmradio must not write.
    bad = [{"command": "listen"}, {"command": "tune", "mhz": 98.0},
           {"command": "listen", "event": "ps", "device_ms": 1, "ps": 8},
           {"command": "scan", "error": "x", "extra": 1}]
    for value in bad:
        if not json_schema.validate(value, schema):
            fail("the schema accepts %r" % value)
    print("schema: %d lines of %d forms valid" % (len(lines), len(kinds)))


def main():
    fmradio, case = sys.argv[1], sys.argv[2]
    board = sys.argv[3] if len(sys.argv) > 3 else "atlas"
    scale = os.environ.get("FMRADIO_TEST_TIME_SCALE", "3")
    radio = cli.Radio(fmradio, board, scale)
    {"layouts": case_layouts, "af": case_af, "schema": case_schema}[case](radio, board)


if __name__ == "__main__":
    main()
