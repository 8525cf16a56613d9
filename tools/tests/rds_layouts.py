#!/usr/bin/env python3
"""RDS groups built from the layouts of IEC 62106, for the end-to-end tests: a station that
sends every kind of group the decoder reads, written as scene `group` lines, and the values
the standard says a receiver must decode from them.
"""

PI = 0xD3C2  # D: Germany with the ECC E0
PTY = 3      # Information (RDS), Sports (RBDS)


def b(group_type, version_b, rest, tp=True, pty=PTY):
    return (group_type << 12 | (1 if version_b else 0) << 11 | (1 if tp else 0) << 10 |
            (pty & 0x1F) << 5 | (rest & 0x1F))


def fm(mhz):
    """AF code of an FM frequency: (MHz - 87.5) x 10."""
    return int(round((mhz - 87.5) * 10))


def word(hi, lo):
    return (hi & 0xFF) << 8 | (lo & 0xFF)


def chars(text, at):
    def ch(i):
        return text[i] if i < len(text) else 0x20
    return word(ch(at), ch(at + 1))


# Text in the RDS G0 character set: 0x91 is ä, 0xD7 Ö, 0x8D ß, 0x82 é.
PS_BYTES = b"K\x91RNTEN "
PS_TEXT = "KäRNTEN "
RT_BYTES = b"\xd7sterreich: Stra\x8de frei, Caf\x82 offen\r"
RT_TEXT = "Österreich: Straße frei, Café offen"
PTYN_BYTES = b"Verkehr "
PTYN_TEXT = "Verkehr"
LONG_PS = "Radio Kärnten Verkehr\r".encode("utf-8")
LONG_PS_TEXT = "Radio Kärnten Verkehr"
# Method B: the list of 89.3 MHz with 99.5 (same programme) and 101.9 (a regional variant),
# then the list of 99.5 with 89.3.
AF_B = [word(224 + 3, fm(89.3)), word(fm(89.3), fm(99.5)), word(fm(101.9), fm(89.3)),
        word(224 + 2, fm(99.5)), word(fm(89.3), fm(99.5))]
ON_PI = 0xD3A5
ON_PS = b"OTHER FM"
ECC = 0xE0
LANGUAGE = 0x08  # German
PIN = (20, 19, 30)
CLOCK = (2026, 12, 20, 23, 45, 2)  # UTC date and time, local offset +1:00
RTPLUS = [(4, 0, 10), (1, 12, 11)]  # (content type, start, length): artist, title


def mjd(year, month, day):
    """The standard's conversion of a date to the Modified Julian Day."""
    l = 1 if month <= 2 else 0
    return 14956 + day + int((year - 1900 - l) * 365.25) + int((month + 1 + l * 12) * 30.6001)


def groups():
    g = []
    for cycle in range(3):
        for seg in range(4):
            af = AF_B[(cycle * 4 + seg) % len(AF_B)]
            ta = 1 if cycle < 2 else 0
            g.append((PI, b(0, False, ta << 4 | 1 << 3 | seg), af, chars(PS_BYTES, 2 * seg)))
        for seg in range((len(RT_BYTES) + 3) // 4):
            g.append((PI, b(2, False, seg), chars(RT_BYTES, 4 * seg), chars(RT_BYTES, 4 * seg + 2)))
        day, hour, minute = PIN
        pin = day << 11 | hour << 6 | minute
        g.append((PI, b(1, False, 0), 0 << 12 | ECC, pin))
        g.append((PI, b(1, False, 0), 3 << 12 | LANGUAGE, pin))
        # RadioText+ registered for group 11A (type code 11 x 2 + 0), then its tags.
        g.append((PI, b(3, False, 11 << 1), 0x0000, 0x4BD7))
        (t1, s1, l1), (t2, s2, l2) = RTPLUS
        g.append((PI, b(11, False, 1 << 3 | t1 >> 3),
                  (t1 & 7) << 13 | s1 << 7 | (l1 - 1) << 1 | t2 >> 5,
                  (t2 & 0x1F) << 11 | s2 << 5 | (l2 - 1)))
        for seg in range(2):
            g.append((PI, b(10, False, seg), chars(PTYN_BYTES, 4 * seg),
                      chars(PTYN_BYTES, 4 * seg + 2)))
        for seg in range((len(LONG_PS) + 3) // 4):
            g.append((PI, b(15, False, seg), chars(LONG_PS, 4 * seg), chars(LONG_PS, 4 * seg + 2)))
        for v in range(4):
            g.append((PI, b(14, False, 1 << 4 | v), chars(ON_PS, 2 * v), ON_PI))
        g.append((PI, b(14, False, 1 << 4 | 13), 1 << 11 | 1, ON_PI))  # PTY News, TA on
        g.append((PI, b(14, False, 1 << 4 | 4), word(224 + 1, fm(94.2)), ON_PI))
        g.append((PI, b(14, True, 1 << 4 | 1 << 3), PI, ON_PI))  # 14B: TA on the other network
        year, month, day, hour, minute, offset = CLOCK
        m = mjd(year, month, day)
        g.append((PI, b(4, False, m >> 15), (m & 0x7FFF) << 1 | hour >> 4,
                  (hour & 0xF) << 12 | minute << 6 | offset))
    return g


def scene_lines(mhz, level=12):
    lines = ["station %.1f" % mhz, "  level %d" % level]
    for a, bb, c, d in groups():
        lines.append("  group %04X %04X %04X %04X" % (a, bb, c, d))
    return "\n".join(lines) + "\n"


# What a receiver decodes from it, field by field (fmradio's JSON names).
EXPECTED = {
    "pi": "%04X" % PI,
    "country": "Germany",
    "pty": PTY,
    "pty_name": "Information",
    "tp": True,
    "ps": PS_TEXT,
    "ps_complete": True,
    "radiotext": RT_TEXT,
    "radiotext_complete": True,
    "long_ps": LONG_PS_TEXT,
    "ptyn": PTYN_TEXT,
    "ecc": "E0",
    "language": "German",
    "pin": {"day": 20, "hour": 19, "minute": 30},
    "clock": {"year": 2026, "month": 12, "day": 20, "hour": 23, "minute": 45,
              "offset_half_hours": 2,
              "local": {"year": 2026, "month": 12, "day": 21, "hour": 0, "minute": 45}},
}
EXPECTED_RBDS_PTY_NAME = "Sports"
EXPECTED_AF_LISTS = [
    {"tuned": 89300, "announced": 3, "entries": [(99500, False), (101900, True)]},
    {"tuned": 99500, "announced": 2, "entries": [(89300, False)]},
]
EXPECTED_OTHER = {"pi": "%04X" % ON_PI, "ps": "OTHER FM", "pty": 1, "pty_name": "News",
                  "tp": True, "ta": True, "af": [94200]}
EXPECTED_RTPLUS = [("ITEM.ARTIST", RT_TEXT[0:10]), ("ITEM.TITLE", RT_TEXT[12:23])]
