#!/usr/bin/env python3
"""End-to-end checks of the fmradio host program on the virtual device.

Run as: fmradio_cli_test.py <fmradio> <case> [board]. Each case starts fmradio as a user would
(arguments, environment, a pseudo-terminal for -i) and checks its output against the radio
scene it ran on, read here on its own from the scene file.
"""
import codecs
import json
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import fcntl
import termios

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEFAULT_SCENE = os.path.join(ROOT, "vboard", "scenes", "default.scene")
RDS_DECODE = os.path.join(ROOT, "vboard", "tests", "rds_decode.py")
sys.path.insert(0, os.path.join(ROOT, "testsupport"))
from missing_tool import missing_tool  # noqa: E402
from png_pixels import png_pixels  # noqa: E402

# Band edges (MHz) and the chip's stop levels.
BANDS = {"eu": (87.5, 108.0), "japan": (76.0, 90.0)}
IMAGE_OFFSET = 0.45   # the image of a low-side tune lies 450 kHz below the receive frequency
IMAGE_STEPS = 3       # an image comes through 3 level steps below its station


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def parse_scene(path):
    """Stations of a scene file: MHz, level, PI, PS, errors."""
    stations = []
    for raw in open(path, encoding="utf-8"):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        key, _, rest = line.partition(" ")
        rest = rest.strip()
        if key == "station":
            stations.append({"mhz": float(rest), "level": 0, "pi": None, "ps": None,
                             "errors": 0.0})
        elif key == "level":
            stations[-1]["level"] = int(rest)
        elif key == "pi":
            stations[-1]["pi"] = rest.upper()
        elif key == "ps":
            stations[-1]["ps"] = rest.strip('"').ljust(8)
        elif key == "errors":
            stations[-1]["errors"] = float(rest)
    return stations


def on_grid(mhz):
    return abs(mhz * 10 - round(mhz * 10)) < 1e-6


class Radio:
    def __init__(self, fmradio, board, scale):
        self.fmradio = fmradio
        self.dir = tempfile.mkdtemp(prefix="fmradio-test-")
        self.env = dict(os.environ)
        self.env.update({
            "VBOARD": board,
            "VBOARD_TIME_SCALE": str(scale),
            "VBOARD_STATE_DIR": os.path.join(self.dir, "state"),
            "VBOARD_DEBUG_LOG": os.path.join(self.dir, "debug.log"),
        })
        self.env.pop("VBOARD_SCENE", None)

    def run(self, *args, scene=None, timeout=240, env=None):
        e = dict(self.env)
        if scene:
            e["VBOARD_SCENE"] = scene
        if env:
            e.update(env)
        p = subprocess.run([self.fmradio] + list(args), env=e, capture_output=True, text=True,
                           timeout=timeout)
        return p.returncode, p.stdout, p.stderr

    def json(self, *args, events=False, **kw):
        """The JSON objects fmradio wrote: one per command result, and with `events` also the
        ones a listen streams for each decoded change (those carry "event")."""
        code, out, err = self.run("--json", *args, **kw)
        if code != 0:
            fail("fmradio --json %s: exit %d\n%s%s" % (" ".join(args), code, out, err))
        results = []
        for line in out.splitlines():
            try:
                results.append(json.loads(line))
            except ValueError as e:
                fail("not JSON (%s): %r" % (e, line))
        return [r for r in results if events or "event" not in r]


def expected_scan(stations, band, level):
    low, high = BANDS[band]
    inside = [s for s in stations if low - 1e-6 <= s["mhz"] <= high + 1e-6]
    found = sorted((s for s in inside if s["level"] >= level and on_grid(s["mhz"])),
                   key=lambda s: s["mhz"])
    images = set()
    for s in stations:
        image = round(s["mhz"] + IMAGE_OFFSET, 2)
        if s["level"] - IMAGE_STEPS >= level and on_grid(image) and low < image <= high:
            images.add(image)
    return found, images


def check_scan(radio, band, level, scene=DEFAULT_SCENE):
    stations = parse_scene(scene)
    want, want_images = expected_scan(stations, band, level)
    args = ["--band", band, "scan"] + ([] if level == 7 else ["--level", str(level)])
    [scan] = radio.json(*args, scene=None if scene == DEFAULT_SCENE else scene)
    if scan["command"] != "scan" or scan["band"] != band or scan["level"] != level:
        fail("scan header: %r" % scan)
    got = [round(s["mhz"], 2) for s in scan["stations"]]
    if got != sorted(got):
        fail("stations not sorted by frequency: %r" % got)
    if got != [s["mhz"] for s in want]:
        fail("band %s level %d: stations %r, the scene has %r on the search grid" %
             (band, level, got, [s["mhz"] for s in want]))
    for s, w in zip(scan["stations"], want):
        if s["level"] < level:
            fail("%.2f MHz listed with level %d below the stop level" % (w["mhz"], s["level"]))
        if w["pi"] is None:
            if s["pi"] is not None:
                fail("%.2f MHz sends no RDS but was named %r" % (w["mhz"], s["pi"]))
            continue
        if s["pi"] != w["pi"]:
            fail("%.2f MHz: PI %r, the scene sends %s" % (w["mhz"], s["pi"], w["pi"]))
        # A clean station is named in full; a noisy or weak one may stay partial.
        if w["errors"] == 0 and w["level"] >= 7:
            if not s["ps_complete"] or s["ps"] != w["ps"]:
                fail("%.2f MHz: PS %r (%s), the scene sends %r; RDS %s, blocks late %s, out of "
                     "sequence %s" % (w["mhz"], s["ps"], "complete" if s["ps_complete"] else
                                      "not complete", w["ps"], s["rds"], s["rds_blocks_late"],
                                      s["rds_blocks_out_of_sequence"]))
    images = {round(i["mhz"], 2) for i in scan["image_stops"]}
    if images != want_images:
        fail("image stops %r, expected %r" % (sorted(images), sorted(want_images)))
    for i in scan["image_stops"]:
        if i["tuned_level"] >= level:
            fail("image stop %r is heard at the stop level when tuned" % i)
    print("scan %s level %d: %d stations, image stops %r, %.2f s device time" %
          (band, level, len(got), sorted(images), scan["device_seconds"]))


def case_scan(radio, board):
    check_scan(radio, "eu", 7)
    check_scan(radio, "eu", 10)
    check_scan(radio, "japan", 7)
    check_scan(radio, "eu", 7, os.path.join(HERE, "band_edges.scene"))


def case_json(radio, board):
    results = radio.json("tune", "98.0", "listen", "98.5", "--seconds", "120", "--complete",
                         "seek", "up",
                         "--level", "7", "step", "down", "step", "up", "status")
    kinds = [r["command"] for r in results]
    if kinds != ["tune", "listen", "seek", "step", "step", "status"]:
        fail("one object per command in order, got %r" % kinds)
    tune, listen, seek, down, up, status = results
    if abs(tune["mhz"] - 98.0) > 1e-6:
        fail("tune: %r" % tune)
    if listen["pi"] != "D205" or listen["ps"] != "POP 98.5" or \
            listen["radiotext"] != "Hits all day on POP 98.5" or listen["radiotext_flag"] != "A":
        fail("listen 98.5: %r" % listen)
    if listen["group_types"].get("0A", 0) == 0 or listen["group_types"].get("2A", 0) == 0:
        fail("listen group counts: %r" % listen["group_types"])
    if abs(seek["mhz"] - 98.7) > 1e-6 or seek["direction"] != "up":
        fail("seek up from 98.5 with level 7 stops on 98.7: %r" % seek)
    if abs(down["mhz"] - 98.6) > 1e-6 or abs(up["mhz"] - 98.7) > 1e-6:
        fail("step down then up from 98.7: %r %r" % (down, up))
    tmc = status["tmc"]
    if len(status["dump"]) != 23 or status["dump"][-1] != "-" * 48:
        fail("status dump lines: %r" % status["dump"])
    if tmc["level"] != status["level"] or tmc["if_count"] != status["if_count"]:
        fail("status: the dump and GetRDSSignalStrength disagree: %r" % status)
    if tmc["check_hz"] != 98700000 or tmc["band"] != "US/Europe FM Band 87.5MHz to 108 MHz":
        fail("status dump: %r" % tmc)
    if tmc["power_mode"] != "FM and RDS on" or tmc["stop_level"] != "ADC7":
        fail("status dump: %r" % tmc)
    if not 0 <= status["group_rate_percent"] <= 100 or not 0 <= status["good_block_percent"] <= 100:
        fail("status percentages: %r" % status)
    # Seeks that meet the band edge: the tuner stands on the edge, and no station is there.
    for band, args, edge in (("eu", ["tune", "87.6", "seek", "down"], 87.5),
                             ("eu", ["tune", "107.9", "seek", "up"], 108.0),
                             ("japan", ["tune", "80.7", "seek", "down"], 76.0),
                             ("japan", ["tune", "89.3", "seek", "up"], 90.0)):
        seek, status = radio.json("--band", band, *args, "status")[-2:]
        if abs(seek["mhz"] - edge) > 1e-6 or not seek["band_edge"]:
            fail("%s band %s: %r" % (band, " ".join(args), seek))
        want_band = {"eu": "US/Europe FM Band 87.5MHz to 108 MHz",
                     "japan": "Japan FM Band 76MHz to 90 MHz"}[band]
        if status["tmc"]["band"] != want_band or status["tmc"]["check_hz"] != edge * 1e6:
            fail("status after %s: %r" % (" ".join(args), status["tmc"]))
    # Text that needs escaping comes through as valid JSON: a replayed station whose PS and
    # RadioText hold a quote, a backslash and a control character.
    scene = os.path.join(radio.dir, "quotes.scene")
    with open(scene, "w") as f:
        f.write("station 99.0\n  level 12\n  pi C0DE\n")
        ps = '"A\\B' + "\x07" + 'CD"'
        rt = 'Say "hi"\\' + "\r"
        blocks = []
        for seg in range(4):
            d = ord(ps[2 * seg]) << 8 | ord(ps[2 * seg + 1])
            blocks.append("group C0DE %04X E0CD %04X\n" % (0x0400 | seg, d))
        text = rt.ljust(16)
        for seg in range(4):
            ch = text[4 * seg:4 * seg + 4]
            blocks.append("group C0DE %04X %04X %04X\n" % (
                0x2000 | seg, ord(ch[0]) << 8 | ord(ch[1]), ord(ch[2]) << 8 | ord(ch[3])))
        f.write("".join(blocks))
    [odd] = radio.json("listen", "99.0", "--seconds", "120", "--complete", scene=scene)
    if odd["ps"] != '"A\\B?CD"' or odd["radiotext"] != 'Say "hi"\\':
        fail("escaped text: %r" % odd)
    print("json: results of %d runs parsed" % 6)


def case_tuning(radio, board):
    # What was asked beside the tuner's 100 kHz report: 101.45 MHz (a station between grid
    # points) and 101.4 MHz both report 101.40, and a script tells them apart.
    off, on = radio.json("tune", "101.45", "tune", "101.4")
    if off.get("asked_mhz") != 101.45 or off["mhz"] != 101.4:
        fail("tune 101.45: %r" % off)
    if on.get("asked_mhz") != 101.4 or on["mhz"] != 101.4:
        fail("tune 101.4: %r" % on)
    code, out, err = radio.run("tune", "101.45", "tune", "101.4")
    lines = out.splitlines()
    if code != 0 or len(lines) != 2 or \
            not lines[0].startswith("Tuned 101.45 MHz (the tuner reports 101.40 MHz)") or \
            not lines[1].startswith("Tuned 101.40 MHz,"):
        fail("tune 101.45 and 101.4 as text: %r" % out)
    # The Japan band (76 to 90 MHz): the module goes to its lower edge from outside it, and a
    # step up from the top wraps there; fmradio says so.
    japan = [(["tune", "95"], 76.0, "95 MHz is outside the Japan band, 76\u201390"),
             (["tune", "90", "step", "up"], 76.0, "90.1 MHz is outside the Japan band, 76\u201390"),
             (["tune", "89.9", "step", "up"], 90.0, None),
             (["tune", "80", "step", "down"], 79.9, None)]
    for args, mhz, note in japan:
        last = radio.json("--band", "japan", *args)[-1]
        if abs(last["mhz"] - mhz) > 1e-6 or last.get("note") != note:
            fail("--band japan %s: %r (want %.2f MHz, note %r)" % (" ".join(args), last, mhz, note))
        code, out, err = radio.run("--band", "japan", *args)
        if note is not None and note not in out:
            fail("--band japan %s as text: %r" % (" ".join(args), out))
    # A scan ends back on the station it started from, and RDS heard on the way is not taken
    # for that station's.
    stations = {s["mhz"]: s for s in parse_scene(DEFAULT_SCENE)}
    tune, scan, listen = radio.json("tune", "98.5", "scan", "listen", "--seconds", "120",
                                    "--complete")
    if abs(scan["back"]["mhz"] - 98.5) > 1e-6 or abs(listen["mhz"] - 98.5) > 1e-6:
        fail("the scan did not return to 98.5 MHz: %r, then %r" % (scan["back"], listen))
    if listen["pi"] != stations[98.5]["pi"] or listen["ps"] != stations[98.5]["ps"]:
        fail("after the scan 98.5 MHz is heard as %r %r" % (listen["pi"], listen["ps"]))
    tune, scan, listen = radio.json("tune", "90", "scan", "listen", "--seconds", "2")
    if abs(listen["mhz"] - 90.0) > 1e-6 or listen["pi"] is not None or listen["groups"] != 0:
        fail("after the scan the silent 90 MHz is heard as %r" % listen)
    print("tuning: asked and reported frequencies, Japan wrap, back after a scan")


LOSS_SCENE = """\
station 89.3
  level 12
  pi D201
  ps "WHOLE"
station 95.0
  level 12
  group ---- 0408 E0CD 4C4F
station 101.0
  level 12
  group D203 0408 ---- 4C4F
station 104.2
  level 12
"""
# What the scan must say of each station of LOSS_SCENE: the RDS it names, or "lost" where no
# group can ever be whole (block A, or block C, of every group is never received, so the blocks
# after it come out of sequence), or "none" for the station that sends no RDS.
LOSS_WANT = {89.3: "received", 95.0: "lost", 101.0: "lost", 104.2: "none"}


def case_loss(radio, board):
    # A station whose RDS comes incomplete is said to have lost it, with the module's counts,
    # and "no RDS" stays for the station that sends none. The blocks are missing from the
    # stations' own groups, so this holds however slowly the host runs.
    scene = os.path.join(radio.dir, "loss.scene")
    with open(scene, "w") as f:
        f.write(LOSS_SCENE)
    code, out, err = radio.run("--json", "scan", scene=scene)
    if code != 0:
        fail("scan of the loss scene: exit %d\n%s%s" % (code, out, err))
    [scan] = [json.loads(l) for l in out.splitlines()]
    got = {round(s["mhz"], 2): s for s in scan["stations"]}
    if sorted(got) != sorted(LOSS_WANT):
        fail("the scan found %r, the scene has %r" % (sorted(got), sorted(LOSS_WANT)))
    for mhz, want in LOSS_WANT.items():
        s = got[mhz]
        late, broken = s["rds_blocks_late"], s["rds_blocks_out_of_sequence"]
        if s["rds"] != want:
            fail("%.2f MHz listed with RDS %r, want %r: %r" % (mhz, s["rds"], want, s))
        if want == "received" and s["pi"] != "D201":
            fail("%.2f MHz: PI %r, the scene sends D201" % (mhz, s["pi"]))
        if want == "lost" and (s["pi"] is not None or broken == 0):
            fail("%.2f MHz: RDS lost without its blocks out of sequence: %r" % (mhz, s))
        if want == "none" and (late or broken or s["pi"] is not None):
            fail("%.2f MHz sends no RDS: %r" % (mhz, s))
    if "the RDS of 2 stations came too late or incomplete" not in err:
        fail("2 stations lost their RDS, stderr says: %r" % err)
    print("loss: %s" % ", ".join("%.2f %s" % (s["mhz"], s["rds"]) for s in scan["stations"]))


def case_settings(radio, board):
    # Device settings that the board would run on with its fallback are refused with the reason.
    bad_scene = os.path.join(radio.dir, "bad.scene")
    with open(bad_scene, "w") as f:
        f.write("station 95.0\n  level twelve\n")
    no_replay = os.path.join(radio.dir, "no-replay.scene")
    with open(no_replay, "w") as f:
        f.write("station 95.0\n  level 12\n  replay missing.spy\n")
    table = [
        ({"VBOARD_SCENE": radio.dir}, "is a folder"),
        ({"VBOARD_SCENE": bad_scene}, "line 2"),
        ({"VBOARD_SCENE": no_replay}, "cannot read replay log"),
        ({"VBOARD_SCENE": os.path.join(radio.dir, "none.scene")}, "cannot read the file"),
        ({"VBOARD_TIME_SCALE": "0"}, "VBOARD_TIME_SCALE '0' is not a number above 0"),
        ({"VBOARD_TIME_SCALE": "-1"}, "VBOARD_TIME_SCALE '-1' is not a number above 0"),
        ({"VBOARD_TIME_SCALE": "abc"}, "VBOARD_TIME_SCALE 'abc' is not a number above 0"),
        ({"VBOARD_PROJECT": "seven"}, "VBOARD_PROJECT 'seven' names no MX31 variant"),
        ({"VBOARD_PROJECT": "0x30000", "VBOARD": "mx31"}, "VBOARD_PROJECT '0x30000'"),
    ]
    for env, reason in table:
        code, out, err = radio.run("scan", env=env)
        if code != 2 or reason not in err or out:
            fail("%r: exit %d (want 2), %r %r" % (env, code, out, err))
    # The default debug log: one per user in the temporary folder, for that user alone; a
    # symbolic link planted at its name is refused, and its target left as it was.
    tmp = os.path.join(radio.dir, "tmp")
    os.mkdir(tmp)
    env = dict(radio.env)
    del env["VBOARD_DEBUG_LOG"]
    env["TMPDIR"] = tmp
    log = os.path.join(tmp, "fmradio-debug-%d.log" % os.geteuid())

    def run(*args):
        p = subprocess.run([radio.fmradio] + list(args), env=env, capture_output=True, text=True,
                           timeout=240)
        return p.returncode, p.stdout, p.stderr

    code, out, err = run("--json", "status")
    if code != 0 or not os.path.isfile(log) or os.stat(log).st_mode & 0o777 != 0o600:
        fail("status with the default debug log: exit %d %r, %s" % (code, err, os.listdir(tmp)))
    if json.loads(out)["tmc"]["check_hz"] != 106500000:
        fail("the status dump read back from %s: %r" % (log, out))
    os.unlink(log)
    target = os.path.join(radio.dir, "victim")
    with open(target, "w") as f:
        f.write("keep")
    os.symlink(target, log)
    code, out, err = run("status")
    if code != 2 or "is a symbolic link" not in err or open(target).read() != "keep":
        fail("a link at the debug log's name: exit %d %r" % (code, err))
    os.unlink(log)
    with open(log, "wb") as f:
        f.write(b"x" * (2 << 20))
    code, out, err = run("status")
    if code != 0 or os.path.getsize(log) >= 1 << 20:
        fail("a 2 MiB debug log is not emptied: exit %d, %d bytes" % (code, os.path.getsize(log)))
    print("settings: %d refused; the debug log per user" % len(table))


def interrupted_run(radio, args, stream, pattern, sig, env=None):
    """Starts fmradio (with `env` over the radio's environment), waits until `pattern` shows on
    its stdout or stderr (all of it seen so far), sends `sig`."""
    e = dict(radio.env)
    e.update(env or {})
    p = subprocess.Popen([radio.fmradio] + args, env=e, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    # Read from the pipe itself, never through the file object's buffer: a line already in that
    # buffer would not wake select, and the signal would wait for the program's next output.
    watched = (p.stdout if stream == "stdout" else p.stderr).fileno()
    seen, decoder = "", codecs.getincrementaldecoder("utf-8")()
    try:
        end = time.time() + 120
        while time.time() < end and not re.search(pattern, seen):
            r, _, _ = select.select([watched], [], [], 0.5)
            if r:
                chunk = os.read(watched, 65536)
                if not chunk:
                    break
                seen += decoder.decode(chunk)
        if not re.search(pattern, seen):
            fail("%s: %r never showed on %s: %r" % (" ".join(args), pattern, stream, seen))
        p.send_signal(sig)
        out, err = p.communicate(timeout=120)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    if stream == "stdout":
        out = seen + out
    else:
        err = seen + err
    return p.returncode, out, err


def case_signals(radio, board):
    # A signal in the middle of a scan: the stations named so far, marked as interrupted, in
    # valid JSON; the commands after it do not run; exit 128 + the signal.
    stations = {s["mhz"]: s for s in parse_scene(DEFAULT_SCENE)}
    code, out, err = interrupted_run(radio, ["--json", "scan", "status"], "stderr",
                                     r"87\.60 .*CLASSIC", signal.SIGINT)
    if code != 130:
        fail("SIGINT in a scan: exit %d, %r" % (code, err))
    results = [json.loads(l) for l in out.splitlines()]
    if [r["command"] for r in results] != ["scan"] or not results[0]["interrupted"]:
        fail("SIGINT in a scan: %r" % results)
    found = results[0]["stations"]
    if not found or found[0]["mhz"] != 87.6 or len(found) >= 9:
        fail("SIGINT in a scan: the stations found so far, got %r" % found)
    for s in found:
        if s["pi"] != stations[round(s["mhz"], 2)]["pi"]:
            fail("interrupted scan lists %r" % s)
    code, out, err = interrupted_run(radio, ["scan"], "stderr", r"87\.60 .*CLASSIC",
                                     signal.SIGTERM)
    if code != 143 or "(interrupted)" not in out or "CLASSIC" not in out:
        fail("SIGTERM in a scan as text: exit %d, %r" % (code, out))
    # In a listen: what was heard until then. The signal goes once the listen has begun (its
    # first decoded change streamed), not between the two commands.
    code, out, err = interrupted_run(radio, ["--json", "tune", "98.5", "listen", "--seconds",
                                             "600", "status"], "stdout", r'"command":"listen"',
                                     signal.SIGTERM)
    results = [r for r in map(json.loads, out.splitlines()) if "event" not in r]
    if code != 143 or [r["command"] for r in results] != ["tune", "listen"]:
        fail("SIGTERM in a listen: exit %d, %r %r %r" % (code, results, err, out))
    listen = results[1]
    if not listen["interrupted"] or listen["device_seconds"] >= 600 or listen["mhz"] != 98.5:
        fail("SIGTERM in a listen: %r" % listen)
    # SIGINT once the groups flow (the spy log has the station's first group).
    spy = os.path.join(radio.dir, "signals.spy")
    p = subprocess.Popen([radio.fmradio, "--json", "--spy", spy, "listen", "98.5", "--seconds",
                          "600"], env=radio.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    try:
        end = time.time() + 120
        while time.time() < end and not (os.path.exists(spy) and
                                         re.search(r"^D205 ", open(spy).read(), re.M)):
            time.sleep(0.05)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=120)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    results = [r for r in map(json.loads, out.splitlines()) if "event" not in r]
    if p.returncode != 130 or [r["command"] for r in results] != ["listen"]:
        fail("SIGINT in a listen: exit %d, %r %r" % (p.returncode, out, err))
    listen = results[0]
    if not listen["interrupted"] or listen["device_seconds"] >= 600 or listen["pi"] != "D205":
        fail("SIGINT in a listen: %r" % listen)
    print("signals: scan and listen report what they had")


def read_png(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG."""
    try:
        width, height, channels, lines = png_pixels(path)
    except ValueError as e:
        fail(str(e))
    rows = [[tuple(line[x * channels:x * channels + 3]) for x in range(width)] for line in lines]
    return width, height, rows


def case_sweep(radio, board):
    scene = parse_scene(DEFAULT_SCENE)
    png = os.path.join(radio.dir, "band.png")
    [sweep] = radio.json("sweep", "--plot", png)
    low, high = BANDS["eu"]
    points = sweep["points"]
    want = [round(low + i / 10, 2) for i in range(int(round((high - low) * 10)) + 1)]
    if [p["mhz"] for p in points] != want:
        fail("sweep steps: %r" % [p["mhz"] for p in points][:5])
    # Each station on the grid is heard at its level; steps far from every station are silent.
    for p in points:
        near = min(scene, key=lambda s: abs(s["mhz"] - p["mhz"]))
        if abs(near["mhz"] - p["mhz"]) < 1e-6 and p["level"] != near["level"]:
            fail("%.2f MHz: level %d, the scene sends %d" % (p["mhz"], p["level"], near["level"]))
        if abs(near["mhz"] - p["mhz"]) > 0.5 and p["level"] != 0:
            fail("%.2f MHz, %.2f MHz from any station: level %d" %
                 (p["mhz"], abs(near["mhz"] - p["mhz"]), p["level"]))
    named = {s["mhz"]: s for s in sweep["stations"]}
    for s in scene:
        if low <= s["mhz"] <= high and on_grid(s["mhz"]) and s["level"] >= 7:
            if s["mhz"] not in named or named[s["mhz"]]["pi"] != s["pi"]:
                fail("sweep's stations: %.2f MHz missing or misnamed: %r" % (s["mhz"], named))
    if abs(sweep["back"]["mhz"] - 106.5) > 1e-6:
        fail("the sweep did not return to 106.5 MHz: %r" % sweep["back"])
    # The picture: a bar per step, as high as its level, on the plot area the report gives.
    plot = sweep["plot"]
    width, height, rows = read_png(png)
    if (width, height) != (plot["width"], plot["height"]) or plot["file"] != png:
        fail("picture %dx%d, report %r" % (width, height, plot))
    n = len(points)
    span = plot["right"] - plot["left"]
    tall = plot["bottom"] - plot["top"]
    for i, p in enumerate(points):
        x = plot["left"] + (2 * i + 1) * span // (2 * n)
        base = rows[plot["bottom"] - 1][x]
        if p["level"] == 0:
            continue
        top = plot["bottom"] - p["level"] * tall // 15
        if rows[top + 2][x] != base or rows[top - 3][x] == base:
            fail("%.2f MHz: the bar at x %d does not end at level %d (y %d)" %
                 (p["mhz"], x, p["level"], top))
    silent = [p for p in points if p["level"] == 0]
    bar = rows[plot["bottom"] - 1][plot["left"] + (2 * points.index(max(points,
                                   key=lambda p: p["level"])) + 1) * span // (2 * n)]
    for p in silent:
        i = points.index(p)
        x = plot["left"] + (2 * i + 1) * span // (2 * n)
        if rows[plot["bottom"] - 1][x] == bar:
            fail("%.2f MHz is silent, but a bar stands there" % p["mhz"])
    # As text, after a scan: a bar chart, a '#' per level step, the scan's names beside it; the
    # scan is not run twice. The Japan band has its own steps.
    code, out, err = radio.run("scan", "sweep")
    rows_ = [l for l in out.splitlines() if re.match(r"^ +\d+\.\d\d  [# ]{15} ", l)]
    pop = [l for l in rows_ if l.lstrip().startswith("98.50")]
    if code != 0 or len(rows_) != len(want) or not pop or \
            not re.match(r"^ +98\.50  #{10} {5} +10 +55 +\"POP 98\.5\"$", pop[-1]) or \
            err.count("Scanning") != 1:
        fail("scan sweep as text: exit %d, %d rows, %r, %r" % (code, len(rows_), pop, err))
    [japan] = radio.json("--band", "japan", "sweep")
    if len(japan["points"]) != 141 or japan["points"][0]["mhz"] != 76.0 or japan["plot"] is not None:
        fail("Japan band sweep: %d steps, %r" % (len(japan["points"]), japan["points"][:2]))
    print("sweep: %d steps, picture %dx%d" % (n, width, height))


def decode_log(path):
    p = subprocess.run([sys.executable, RDS_DECODE], stdin=open(path), capture_output=True,
                       text=True, check=True)
    return dict(line.split("=", 1) for line in p.stdout.splitlines() if "=" in line)


def case_spy(radio, board):
    log = os.path.join(radio.dir, "home.spy")
    [heard] = radio.json("--spy", log, "listen", "106.5", "--seconds", "120", "--complete")
    lines = [l for l in open(log).read().splitlines() if not l.startswith(";")]
    if not lines or not all(re.fullmatch(r"[0-9A-F]{4} [0-9A-F]{4} [0-9A-F]{4} [0-9A-F]{4}", l)
                            for l in lines):
        fail("RDS Spy lines: %r" % lines[:5])
    if not heard["ps_complete"] or not heard["radiotext_complete"]:
        fail("the home station was not heard in full: %r" % heard)
    if len(lines) != heard["groups"]:
        fail("%d log lines for %d groups decoded" % (len(lines), heard["groups"]))
    independent = decode_log(log)
    if independent.get("PI") != "D3C2" or independent.get("PS") != "NEWS 106":
        fail("the log decoded on its own: %r" % independent)
    scene = os.path.join(radio.dir, "replay.scene")
    with open(scene, "w") as f:
        f.write("station 95.0\n  level 12\n  replay home.spy\n")
    [replayed] = radio.json("listen", "95.0", "--seconds", "120", "--complete", scene=scene)
    for key in ("pi", "ps", "radiotext", "pty", "tp"):
        if replayed[key] != heard[key]:
            fail("replayed %s %r, heard %r" % (key, replayed[key], heard[key]))
    if not replayed["ps_complete"] or not replayed["radiotext_complete"]:
        fail("replay incomplete: %r" % replayed)
    print("spy: %d groups logged; replay gives PI %s PS %r RadioText %r" %
          (len(lines), replayed["pi"], replayed["ps"], replayed["radiotext"]))


def project_version():
    """The version in the top-level project() of the build, read here on its own."""
    text = open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8").read()
    m = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", text)
    if not m:
        fail("the top-level project() names no VERSION")
    return m.group(1)


def case_usage(radio, board):
    table = [
        (["--help"], 0, "usage: fmradio"),
        (["--help"], 0, '"listen --seconds 20"'),
        (["--version"], 0, "fmradio %s\n" % project_version()),
        (["listen", "20"], 2, "'20' is not a frequency in MHz"),
        (["frobnicate"], 2, "unknown command 'frobnicate'"),
        (["--frob"], 2, "unknown option '--frob'"),
        (["tune"], 2, "tune needs a frequency"),
        (["tune", "abc"], 2, "'abc' is not a frequency"),
        (["seek"], 2, "seek needs a direction"),
        (["seek", "sideways"], 2, "seek needs a direction"),
        (["seek", "up", "--level", "4"], 2, "--level is a search stop level"),
        (["step", "left"], 2, "step needs a direction"),
        (["listen", "--seconds", "-1"], 2, "not a number of seconds"),
        (["--band", "mars", "scan"], 2, "--band is eu or japan"),
        (["-b", "65"], 2, "-b is a number of RDS groups per fill"),
        (["--spy"], 2, "--spy needs a value"),
        (["-i", "scan"], 2, "-i needs a terminal"),
        (["--spy", "/nonexistent-dir/x.spy", "status"], 2, "cannot write"),
    ]
    for args, status, text in table:
        code, out, err = radio.run(*args)
        if code != status or text not in out + err:
            fail("fmradio %s: exit %d (want %d), output %r" % (" ".join(args), code, status,
                                                              out + err))
    # The tuner fails: no chip on a board of another name; a PLL that never settles.
    code, out, err = radio.run("status", env={"VBOARD": "pxa270"})
    if code != 1 or "did not start" not in err:
        fail("no tuner: exit %d %r" % (code, err))
    code, out, err = radio.run("--json", "tune", "98.0", "status",
                               env={"VBOARD_SETTLE_US": "never"})
    if code != 1 or "no frequency-ready" not in err:
        fail("no frequency-ready: exit %d %r" % (code, err))
    [error] = [json.loads(l) for l in out.splitlines()]
    if error != {"command": "tune", "error": "no frequency-ready from the tuner"}:
        fail("JSON error object: %r" % error)
    print("usage: %d cases" % (len(table) + 2))


class Terminal:
    """Just enough of a VT100 to read back what ncurses drew."""

    def __init__(self, rows, cols):
        self.rows, self.cols = rows, cols
        self.screen = [[" "] * cols for _ in range(rows)]
        self.y = self.x = 0
        self.saved = (0, 0)
        self.pending = ""

    def resize(self, rows, cols):
        # As terminal emulators do: a shrink that would cut off the cursor's row moves the rows
        # up until it shows; what no longer fits is cut off, new room is blank.
        shift = max(0, self.y - rows + 1)
        screen = self.screen[shift:]
        screen = [(r + [" "] * cols)[:cols] for r in screen[:rows]]
        self.screen = screen + [[" "] * cols for _ in range(rows - len(screen))]
        self.rows, self.cols = rows, cols
        self.y = min(self.y - shift, rows - 1)
        self.x = min(self.x, cols - 1)

    def feed(self, data):
        s = self.pending + data
        self.pending = ""
        i = 0
        while i < len(s):
            c = s[i]
            if c == "\x1b":
                m = re.match(r"\x1b\[([?0-9;]*)([A-Za-z@])", s[i:])
                if m:
                    self.csi(m.group(1), m.group(2))
                    i += m.end()
                    continue
                if i + 1 >= len(s) or (s[i + 1] in "()" and i + 2 >= len(s)):
                    self.pending = s[i:]
                    return
                if s[i + 1] == "[":
                    self.pending = s[i:]
                    return
                if s[i + 1] in "()":
                    i += 3
                    continue
                if s[i + 1] == "7":
                    self.saved = (self.y, self.x)
                elif s[i + 1] == "8":
                    self.y, self.x = self.saved
                elif s[i + 1] == "M":
                    self.y = max(0, self.y - 1)
                i += 2
                continue
            if c == "\r":
                self.x = 0
            elif c == "\n":
                self.y = min(self.rows - 1, self.y + 1)
            elif c == "\b":
                self.x = max(0, self.x - 1)
            elif c == "\t":
                self.x = min(self.cols - 1, (self.x // 8 + 1) * 8)
            elif c >= " ":
                if self.x >= self.cols:
                    self.x = 0
                    self.y = min(self.rows - 1, self.y + 1)
                self.screen[self.y][self.x] = c
                self.x += 1
            i += 1

    def csi(self, params, final):
        private = params.startswith("?")
        nums = [int(p) if p else 0 for p in params.lstrip("?").split(";")] if params else []
        n = nums[0] if nums and nums[0] else 1
        if private:
            return
        if final in "Hf":
            row = nums[0] if len(nums) > 0 and nums[0] else 1
            col = nums[1] if len(nums) > 1 and nums[1] else 1
            self.y, self.x = min(row, self.rows) - 1, min(col, self.cols) - 1
        elif final == "J":
            mode = nums[0] if nums else 0
            if mode == 2:
                self.screen = [[" "] * self.cols for _ in range(self.rows)]
            elif mode == 0:
                self.screen[self.y][self.x:] = [" "] * (self.cols - self.x)
                for r in range(self.y + 1, self.rows):
                    self.screen[r] = [" "] * self.cols
        elif final == "K":
            mode = nums[0] if nums else 0
            if mode == 0:
                self.screen[self.y][self.x:] = [" "] * (self.cols - self.x)
            elif mode == 1:
                self.screen[self.y][:self.x + 1] = [" "] * (self.x + 1)
            else:
                self.screen[self.y] = [" "] * self.cols
        elif final == "A":
            self.y = max(0, self.y - n)
        elif final == "B":
            self.y = min(self.rows - 1, self.y + n)
        elif final == "C":
            self.x = min(self.cols - 1, self.x + n)
        elif final == "D":
            self.x = max(0, self.x - n)

    def text(self):
        return "\n".join("".join(r).rstrip() for r in self.screen)


class Session:
    """fmradio -i on a pseudo-terminal of the given size, read back through a Terminal."""

    def __init__(self, radio, rows=24, cols=80, term="vt100", args=()):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            env = dict(radio.env)
            env["TERM"] = term
            os.execve(radio.fmradio, [radio.fmradio, "-i"] + list(args), env)
        self.screen = Terminal(rows, cols)
        self.output = ""
        self.seen = []  # every screen shown since the last keys
        self.resize(rows, cols)

    def resize(self, rows, cols):
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.screen.resize(rows, cols)
        os.kill(self.pid, signal.SIGWINCH)

    def pump(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if r:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    return False
                if not data:
                    return False
                text = data.decode("utf-8", "replace")
                self.output += text
                self.screen.feed(text)
                self.seen.append(self.screen.text())
        return True

    def wait_until(self, ready, seconds=60):
        """Until `ready(screen text)` holds; False when it never did."""
        end = time.time() + seconds
        while time.time() < end:
            if ready(self.screen.text()):
                return True
            if not self.pump(0.2):
                break
        return ready(self.screen.text())

    def wait_for(self, pattern, what, seconds=60, ever=False):
        """Until the screen shows `pattern`; with `ever`, any screen since the last keys."""
        end = time.time() + seconds
        while time.time() < end:
            if re.search(pattern, self.screen.text()):
                return
            if ever and any(re.search(pattern, screen) for screen in self.seen):
                return
            if not self.pump(0.2):
                break
        fail("interactive: %s never showed (%r); screen:\n%s" % (what, pattern, self.screen.text()))

    def keys(self, text):
        self.seen = []
        os.write(self.fd, text.encode())

    def wait_exit(self, what, seconds=30):
        end = time.time() + seconds
        while time.time() < end:
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.pid = None
                self.pump(0.2)
                return os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
            self.pump(0.1)
        fail("interactive: %s did not end the program" % what)

    def close(self):
        if self.pid:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.fd)


def have_vt100():
    if not any(os.path.exists(os.path.join(d, "v", "vt100"))
               for d in ("/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo")):
        missing_tool("no terminfo entry for vt100, the screen cannot be read back "
                     "(apt-get install ncurses-base)")


def case_interactive(radio, board):
    have_vt100()
    t = Session(radio)
    try:
        t.wait_for(r"fmradio\s+106\.50 MHz", "the bring-up frequency")
        t.wait_for(r'PS\s+"NEWS 106"\s+PI D3C2', "the home station's PS")
        t.wait_for(r'RadioText\s+"News and traffic on 106\.5', "the home station's RadioText")
        t.wait_for(r"Level 14/15 #{14}\.  IF 54  Groups [1-9][0-9.]*/s",
                   "the home station's level meter and group rate")
        t.keys("98.5")
        t.wait_for(r"Tune to: 98\.5_", "the typed frequency")
        t.keys("\r")
        t.wait_for(r'fmradio\s+98\.50 MHz', "98.5 MHz tuned")
        t.wait_for(r'PS\s+"POP 98\.5"\s+PI D205', "98.5's PS")
        t.wait_for(r'RadioText\s+"Hits all day on POP 98\.5"', "98.5's RadioText")
        t.keys("\x1bOC")  # right arrow (vt100 keypad mode)
        t.wait_for(r"fmradio\s+98\.60 MHz", "a step up")
        t.keys("\x1bOD")  # left arrow
        t.wait_for(r"fmradio\s+98\.50 MHz", "a step down")
        t.keys("\x1bOA")  # up arrow: seek up
        t.wait_for(r"Seek stopped at 98\.70 MHz", "a seek up")
        t.wait_for(r'PS\s+"SPORT   "', "98.7's PS")
        t.keys("\x1bOB")  # down arrow: seek down
        t.wait_for(r"Seek stopped at 98\.50 MHz", "a seek down")
        # Each station shows as the scan finds it, with its PS once that is whole. (Blocks lost
        # on a loaded machine can leave the PS short for a dwell: the scan is tried again.)
        first = r"Scanning \.\.\. 87\.60 MHz CLASSIC"
        for _ in range(5):
            t.keys("s")
            t.wait_for(r"Scanning \.\.\. ", "a scan under way", ever=True)
            t.wait_for(r"Scan found 9 stations, back on 98\.50 MHz", "the scan", seconds=120)
            if any(re.search(first, screen) for screen in t.seen):
                break
        else:
            fail("interactive: the scan's first station as found never showed with its PS")
        t.wait_for(r"106\.50 NEWS 106", "the station list")
        t.wait_for(r"fmradio\s+98\.50 MHz", "the station before the scan")
        # A scan cancelled with q (Escape likewise) keeps the program and what it had found.
        # (A scan that ends before the key comes, on a slow machine, is tried again.)
        for key in ("q", "\x1b"):
            for attempt in range(5):
                t.keys("s")
                t.wait_for(r"Scanning \.\.\. 87\.60 MHz", "the next scan's first station",
                           ever=True)
                t.keys(key)
                t.wait_for(r"Scan (cancelled|found 9)", "the end of the scan")
                if "Scan found 9" not in t.screen.text():
                    break
            t.wait_for(r"Scan cancelled: [1-8] stations so far, back on 98\.50 MHz",
                       "a cancelled scan (%r)" % key)
        t.keys("q")
        if t.wait_exit("q") != 0:
            fail("interactive: exit status not 0")
    finally:
        t.close()
    print("interactive: screen checked")


def case_screen(radio, board):
    have_vt100()
    # A small terminal holds the whole screen, the station list included.
    t = Session(radio, rows=10, cols=40)
    try:
        t.wait_for(r'PS\s+"NEWS 106"', "the PS at 40x10")
        t.wait_for(r"(?m)^14/15 #{14}\. IF 54 [1-9][0-9.]*/s", "the level meter at 40x10")
        t.keys("s")
        t.wait_for(r"Scan found 9 stations", "the scan at 40x10", seconds=120)
        for station in ("87.60 CLASSIC", "91.80", "98.70 SPORT", "106.50 NEWS 106",
                        "107.90 LOCAL"):
            if station not in t.screen.text():
                fail("40x10: %r not on screen:\n%s" % (station, t.screen.text()))
        rows = t.screen.text().split("\n")
        if not rows[0].startswith("fmradio") or "q quit" not in rows[9]:
            fail("40x10 layout:\n%s" % t.screen.text())
        # Resized (the terminal moves its rows up to keep the cursor in view): drawn anew.
        def redrawn(text, rows_):
            lines = text.split("\n")
            return (len(lines) == rows_ and re.search(r"\A\s*fmradio\s+106\.50 MHz", text) and
                    "q quit" in lines[-1] and "Scan found 9" in lines[-2] and
                    sum(l.count("q quit") for l in lines) == 1 and
                    sum(l.count("fmradio ") for l in lines) == 1)

        for rows_, cols in ((24, 80), (12, 50), (30, 100)):
            t.resize(rows_, cols)
            # The earlier size's rows stay on the terminal until the redraw reaches them: wait
            # for the whole new screen, then check it.
            t.wait_until(lambda text: redrawn(text, rows_))
            t.wait_for(r"\A\s*fmradio\s+106\.50 MHz", "the top row at %dx%d" % (rows_, cols))
            lines = t.screen.text().split("\n")
            if "q quit" not in lines[-1] or "Scan found 9" not in lines[-2]:
                fail("%dx%d: keys and message not on the last two rows:\n%s" %
                     (rows_, cols, t.screen.text()))
            if sum(l.count("q quit") for l in lines) != 1 or \
                    sum(l.count("fmradio ") for l in lines) != 1:
                fail("%dx%d: rows of the earlier size left:\n%s" % (rows_, cols,
                                                                    t.screen.text()))
        # Ctrl-C ends the radio like a signal ends any command.
        t.keys("\x03")
        if t.wait_exit("Ctrl-C") != 130:
            fail("interactive: Ctrl-C does not exit 130")
    finally:
        t.close()
    # A terminal that cannot carry the screen is a usage error, before the tuner starts.
    for term, reason in (("dumb", "cannot draw on a terminal of type 'dumb'"),
                         ("no-such-terminal", "does not know the terminal type")):
        t = Session(radio, term=term)
        try:
            code = t.wait_exit("TERM=%s" % term)
        finally:
            t.close()
        if code != 2 or reason not in t.output or "Try 'fmradio --help'." not in t.output:
            fail("TERM=%s: exit %d, %r" % (term, code, t.output))
    print("screen: 40x10, resizes, Ctrl-C, unusable terminals")


def main():
    fmradio, case = sys.argv[1], sys.argv[2]
    board = sys.argv[3] if len(sys.argv) > 3 else "atlas"
    scale = os.environ.get("FMRADIO_TEST_TIME_SCALE", "3")
    radio = Radio(fmradio, board, scale)
    {"scan": case_scan, "json": case_json, "tuning": case_tuning,
     "loss": case_loss, "settings": case_settings,
     "signals": case_signals,
     "screen": case_screen, "sweep": case_sweep, "spy": case_spy, "usage": case_usage,
     "interactive": case_interactive}[case](radio, board)


if __name__ == "__main__":
    main()
