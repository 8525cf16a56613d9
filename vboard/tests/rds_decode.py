#!/usr/bin/env python3
"""Independent RDS group decoder (IEC 62106 layouts) used to check the board's groups.

Reads groups as lines of four hex blocks ("----" for a block not received) and prints
PI=, PTY=, TP=, TA=, PS=, RT=, CT= and AF= (method A, MHz in arrival order; AFCOUNT= the count
the list announces) lines for what it recovered. Text is shown in the RDS character set (G0).
"""
import collections
import sys

# Codes 0x80..0xFF of the RDS G0 character set, and the five places below where it is not ASCII.
G0_UPPER = (
    "áàéèíìóòúùÑÇŞß¡Ĳ"
    "âäêëîïôöûüñçşğıĳ"
    "ªα©‰Ğěňőπ€£$←↑→↓"
    "º¹²³±İńűµ¿÷°¼½¾§"
    "ÁÀÉÈÍÌÓÒÚÙŘČŠŽÐĿ"
    "ÂÄÊËÎÏÔÖÛÜřčšžđŀ"
    "ÃÅÆŒŷÝÕØÞŊŔĆŚŹŦð"
    "ãåæœŵýõøþŋŕćśźŧ "
)
G0_LOWER = {0x24: "¤", 0x5E: "―", 0x60: "‖", 0x7E: "¯"}


def g0(code):
    if code >= 0x80:
        return G0_UPPER[code - 0x80]
    if code in G0_LOWER:
        return G0_LOWER[code]
    return chr(code)


def af_mhz(code):
    """FM frequency of an AF code 1..204, as text; None for any other code."""
    if 1 <= code <= 204:
        return "%.1f" % (87.5 + code / 10.0)
    return None


def decode(lines):
    pis = collections.Counter()
    pty = None
    tp = None
    ps = [None] * 8
    rt = [None] * 64
    ct = None
    ta = None
    af = []
    af_count = None
    for line in lines:
        words = line.split()
        if len(words) < 4:
            continue
        try:
            blocks = [None if w == "----" else int(w, 16) for w in words[:4]]
        except ValueError:
            continue
        a, b, c, d = blocks
        if a is not None:
            pis[a] += 1
        if b is None:
            continue
        group_type = b >> 12
        version_b = (b >> 11) & 1
        tp = (b >> 10) & 1
        pty = (b >> 5) & 0x1F
        if group_type == 0:
            ta = (b >> 4) & 1
        if group_type == 0 and not version_b and c is not None:
            first, second = c >> 8, c & 0xFF
            if 225 <= first <= 249:
                af_count = first - 224
                codes = [second]
            else:
                codes = [first, second]
            for code in codes:
                mhz = af_mhz(code)
                if mhz is not None and mhz not in af:
                    af.append(mhz)
        if group_type == 0 and d is not None:
            seg = b & 3
            ps[2 * seg] = g0(d >> 8)
            ps[2 * seg + 1] = g0(d & 0xFF)
        elif group_type == 2 and not version_b and c is not None and d is not None:
            seg = b & 0xF
            for i, ch in enumerate((c >> 8, c & 0xFF, d >> 8, d & 0xFF)):
                rt[4 * seg + i] = "\r" if ch == 0x0D else g0(ch)
        elif group_type == 4 and not version_b and c is not None and d is not None:
            mjd = ((b & 3) << 15) | (c >> 1)
            hour = ((c & 1) << 4) | (d >> 12)
            minute = (d >> 6) & 0x3F
            sign = -1 if (d >> 5) & 1 else 1
            offset = sign * (d & 0x1F)
            # MJD to civil date (the standard's annex formula)
            yp = int((mjd - 15078.2) / 365.25)
            mp = int((mjd - 14956.1 - int(yp * 365.25)) / 30.6001)
            day = mjd - 14956 - int(yp * 365.25) - int(mp * 30.6001)
            k = 1 if mp in (14, 15) else 0
            year = 1900 + yp + k
            month = mp - 1 - k * 12
            ct = "%04d-%02d-%02d %02d:%02d %+d" % (year, month, day, hour, minute, offset)
    out = []
    if pis:
        out.append("PI=%04X" % pis.most_common(1)[0][0])
    if pty is not None:
        out.append("PTY=%d" % pty)
        out.append("TP=%d" % tp)
    if ta is not None:
        out.append("TA=%d" % ta)
    if all(ch is not None for ch in ps):
        out.append("PS=" + "".join(ps))
    text = []
    for ch in rt:
        if ch is None or ch == "\r":
            break
        text.append(ch)
    if text:
        out.append("RT=" + "".join(text).rstrip(" "))
    if ct:
        out.append("CT=" + ct)
    if af:
        out.append("AF=" + " ".join(af))
    if af_count is not None:
        out.append("AFCOUNT=%d" % af_count)
    return out


def main():
    sys.stdout.reconfigure(encoding="utf-8")
    with open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin as f:
        for line in decode(f.readlines()):
            print(line)


if __name__ == "__main__":
    main()
