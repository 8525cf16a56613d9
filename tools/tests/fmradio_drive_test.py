#!/usr/bin/env python3
"""fmradio on the road: traffic messages and station following, end to end on the virtual device.

Run as: fmradio_drive_test.py <fmradio> <case> [board]. The scene is drive.scene beside this file:
three transmitters of one programme fading in turn and a stronger station of another programme.
The expected messages and stations are read here from the scene file on their own.

  tmc     fmradio --json tmc: every message of the scene's service, with event, location,
          direction, extent and duration as the scene broadcasts them; the user's event list and
          location table (small ones written here) give their descriptions; text form too.
  follow  fmradio --json tune 88.6 follow: every switch to the same PI, none to the other
          programme, along the three transmitters in turn; the TMC list kept across the
          switches; the longest RDS gap per switch printed for the notes.
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCENE = os.path.join(HERE, "drive.scene")
SCHEMA = os.path.join(os.path.dirname(HERE), "fmradio.schema.json")
sys.path.insert(0, HERE)
import json_schema  # noqa: E402

# An event list and a location table written for this test (not the standard's).
EVENTS = """# code;text;duration type;update class;flags
101;slow traffic;D;1
102;long queue;D;1
401;road closed;L;5
402;roadworks;L;5
"""
NAMES = "CID;LID;NID;NAME;NCOMMENT;OFFICIAL\n58;1;1;Ostkreuz;;1\n58;1;2;Mitte;;1\n" \
        "58;1;3;Westend;;1\n58;1;4;Hafen;;1\n58;1;5;Altstadt;;1\n"
POINTS = "CID;TABCD;LCD;CLASS;TCD;STCD;JUNCTIONNUMBER;RNID;N1ID;N2ID;ROA_LCD;SEG_LCD\n" \
         "58;1;12345;P;1;3;7;;1;;0;0\n58;1;12346;P;1;3;8;;2;;0;0\n58;1;12347;P;1;3;9;;3;;0;0\n" \
         "58;1;8000;P;1;3;;;4;;0;0\n58;1;7999;P;1;3;;;5;;0;0\n"
POFFSETS = "CID;TABCD;LCD;NEG_OFF_LCD;POS_OFF_LCD\n58;1;12345;0;12346\n58;1;12346;12345;12347\n" \
           "58;1;12347;12346;0\n58;1;8000;7999;0\n58;1;7999;0;8000\n"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def scene_stations(path):
    """Stations: MHz, PI, AF list, TMC service (ltn, sid) and messages as the scene sends them."""
    stations = []
    for raw in open(path, encoding="utf-8"):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        key = words[0]
        if key == "station":
            stations.append({"mhz": float(words[1]), "pi": None, "af": [], "tmc": None,
                             "messages": []})
        elif key == "pi":
            stations[-1]["pi"] = words[1].upper()
        elif key == "af":
            stations[-1]["af"] = [float(w) for w in words[1:]]
        elif key == "tmc":
            stations[-1]["tmc"] = (int(words[words.index("ltn") + 1]),
                                   int(words[words.index("sid") + 1]))
        elif key == "tmc-message":
            m = {"event_code": int(words[1]), "location_code": int(words[2]),
                 "direction": "negative" if "negative" in words else "positive",
                 "extent": 0, "duration": 0}
            for name in ("extent", "duration"):
                if name in words:
                    m[name] = int(words[words.index(name) + 1])
            fields = [w for w in words[3:] if ":" in w]
            for f in fields:
                label, value = (int(x) for x in f.split(":"))
                if label == 0:  # the duration of a multi-group message
                    m["duration"] = value
                if label == 1 and value == 6:
                    m["extent"] += 8
                if label == 1 and value == 7:
                    m["extent"] += 16
            m["fields"] = [tuple(int(x) for x in f.split(":")) for f in fields]
            stations[-1]["messages"].append(m)
    return stations


class Radio:
    def __init__(self, fmradio, board, scale):
        self.fmradio = fmradio
        self.dir = tempfile.mkdtemp(prefix="fmradio-drive-")
        self.env = dict(os.environ)
        self.env.update({
            "VBOARD": board,
            "VBOARD_TIME_SCALE": str(scale),
            "VBOARD_SCENE": SCENE,
            "VBOARD_STATE_DIR": os.path.join(self.dir, "state"),
            "VBOARD_DEBUG_LOG": os.path.join(self.dir, "debug.log"),
        })
        self.events = os.path.join(self.dir, "events.txt")
        with open(self.events, "w", encoding="utf-8") as f:
            f.write(EVENTS)
        self.locations = os.path.join(self.dir, "lt")
        os.mkdir(self.locations)
        for name, text in (("NAMES.DAT", NAMES), ("POINTS.DAT", POINTS),
                           ("POFFSETS.DAT", POFFSETS)):
            with open(os.path.join(self.locations, name), "w", encoding="latin-1") as f:
                f.write(text)

    def run(self, *args, timeout=600):
        p = subprocess.run([self.fmradio] + list(args), env=self.env, capture_output=True,
                           text=True, timeout=timeout)
        if p.returncode != 0:
            fail("fmradio %s: exit %d\n%s%s" % (" ".join(args), p.returncode, p.stdout, p.stderr))
        return p.stdout

    def json(self, *args):
        out = self.run("--json", *args)
        schema = json.load(open(SCHEMA, encoding="utf-8"))
        objects = []
        for line in out.splitlines():
            try:
                objects.append(json.loads(line))
            except ValueError as e:
                fail("not JSON (%s): %r" % (e, line))
            problems = json_schema.validate(objects[-1], schema)
            if problems:
                fail("against the schema: %s\n%s" % ("; ".join(problems), line))
        return objects


def same_message(got, want):
    return all(got[k] == want[k] for k in ("event_code", "location_code", "direction", "extent",
                                           "duration"))


def case_tmc(radio, board):
    stations = scene_stations(SCENE)
    home = stations[0]
    objects = radio.json("--tmc-events", radio.events, "--tmc-locations", radio.locations,
                         "tune", str(home["mhz"]), "tmc", "60")
    streamed = [o for o in objects if o.get("command") == "tmc" and o.get("event") == "tmc_message"]
    final = [o for o in objects if o.get("command") == "tmc" and "event" not in o]
    if len(final) != 1:
        fail("one final tmc object expected, got %d: %r" % (len(final), objects))
    final = final[0]
    service = final["service"]
    if (service.get("ltn"), service.get("sid")) != home["tmc"]:
        fail("service %r, the scene broadcasts LTN/SID %r" % (service, home["tmc"]))
    if service.get("provider") != "ROADINFO":
        fail("provider %r" % service.get("provider"))
    messages = final["messages"]
    for want in home["messages"]:
        if not any(same_message(m, want) for m in messages):
            fail("message %r missing from the list %r" % (want, messages))
        if not any(o["change"] == "added" and same_message(o, want) for o in streamed):
            fail("message %r not streamed as it completed: %r" % (want, streamed))
    if len(messages) != len(home["messages"]):
        fail("%d messages listed, the scene sends %d" % (len(messages), len(home["messages"])))
    by_code = {m["event_code"]: m for m in messages}
    if by_code[101]["event_text"] != "slow traffic" or \
            by_code[101]["location_text"] != "Ostkreuz (7)":
        fail("descriptions from the user's tables: %r" % by_code[101])
    multi = by_code[401]
    fields = [(f["label"], f["value"]) for f in multi["fields"]]
    if fields != home["messages"][1]["fields"]:
        fail("free-format fields %r, the scene sends %r" % (fields, home["messages"][1]["fields"]))
    # The text form: the service and one line per message, codes as numbers. Blocks lost on a
    # loaded machine can take a part of the multi-group message in each of its repeats within
    # one listen; listen again, a bounded number of times, until every line has been shown.
    needles = ("LTN 1, SID 40", "event 101 slow traffic", "location 12345 Ostkreuz (7)",
               "extent 2 to 12347 Westend (9)", "event 401 road closed", "length 5 km",
               "speed limit 60 km/h", "and event 402 roadworks")
    for _ in range(4):
        text = radio.run("--tmc-events", radio.events, "--tmc-locations", radio.locations,
                         "tune", str(home["mhz"]), "tmc", "60")
        missing = [needle for needle in needles if needle not in text]
        if not missing:
            break
    if missing:
        fail("%r not in the text output:\n%s" % (missing, text))


def case_follow(radio, board):
    stations = scene_stations(SCENE)
    ours = [s for s in stations if s["pi"] == "D301"]
    other = [s for s in stations if s["pi"] != "D301"]
    objects = radio.json("tune", str(ours[0]["mhz"]), "follow", "50")
    events = [o for o in objects if o.get("command") == "follow" and
              o.get("event") in ("weak", "checked", "switched", "rejected", "failed")]
    if any(o.get("event") == "tmc_message" and o["change"] == "dropped" for o in objects):
        fail("the TMC list was dropped while following: %r" % objects)
    final = [o for o in objects if o.get("command") == "follow" and "event" not in o]
    switches = [e for e in events if e["event"] == "switched"]
    path = [ours[0]["mhz"]] + [e["to_mhz"] for e in switches]
    want = [s["mhz"] for s in ours]
    if path != want:
        fail("followed %r, the drive passes %r; events %r" % (path, want, events))
    for e in switches:
        if e["pi"] != "D301":
            fail("switched to another programme: %r" % e)
    for s in other:
        if any(e["to_mhz"] == s["mhz"] for e in switches):
            fail("switched to %.1f (PI %s)" % (s["mhz"], s["pi"]))
    # The other programme is in the AF lists: checked (its PI heard: rejected; on a loaded
    # machine its PI may not come in time, then it counts as checked without a PI).
    looked = [e for e in events if e["to_mhz"] == other[0]["mhz"] and
              e["event"] in ("checked", "rejected")]
    if not looked:
        fail("the other programme on %.1f was never checked: %r" % (other[0]["mhz"], events))
    for e in looked:
        if e["pi"] is not None and (e["pi"] != other[0]["pi"] or e["event"] != "rejected"):
            fail("the other programme's check: %r" % e)
    if len(final) != 1:
        fail("one final follow object expected: %r" % objects)
    final = final[0]
    # The traffic service's list survived the switches: nothing dropped, the messages there.
    if final["tmc_dropped"] != 0 or final["tmc_messages"] < len(ours[0]["messages"]):
        fail("the TMC list did not survive the switches: %r" % final)
    for e in switches:
        if e["gap_ms"] is None or e["gap_ms"] <= 0:
            fail("a switch without its RDS gap: %r" % e)
    gaps = ", ".join("%.1f->%.1f %d ms" % (e["from_mhz"], e["to_mhz"], e["gap_ms"])
                     for e in switches)
    print("%s: switches %s; longest RDS gap per switch: %s" % (board, len(switches), gaps))


def main():
    fmradio, case = sys.argv[1], sys.argv[2]
    board = sys.argv[3] if len(sys.argv) > 3 else "atlas"
    scale = os.environ.get("FMRADIO_TEST_TIME_SCALE", "3")
    radio = Radio(fmradio, board, scale)
    {"tmc": case_tmc, "follow": case_follow}[case](radio, board)


if __name__ == "__main__":
    main()
