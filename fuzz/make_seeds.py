#!/usr/bin/env python3
"""Writes the hand-made seeds of every fuzz target (corpus/<target>/<name>); inputs merged from
long runs (named by their SHA-1) are left as they are.

Signatures are made here with Python's `cryptography` from data/fuzz-signing.key, and the
signature files are encoded by this script's own codec, so the seeds do not come from the code
they exercise.  Run from anywhere:  fuzz/make_seeds.py
"""

import base64
import hashlib
import math
import os
import random
import struct

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def fuzz_key():
    with open(os.path.join(HERE, "data", "fuzz-signing.key"), "rb") as f:
        rec = f.read()
    assert len(rec) == 706
    num = lambda off, size: int.from_bytes(rec[off:off + size], "big")
    n, e, d = num(2, 128), num(130, 128), num(258, 128)
    p, q = num(386, 64), num(450, 64)
    dp, dq, qinv = num(514, 64), num(578, 64), num(642, 64)
    key = rsa.RSAPrivateNumbers(p, q, d, dp, dq, qinv, rsa.RSAPublicNumbers(e, n)).private_key()
    return rec, key, n, e


def small_key():
    """A 512-bit key from primes found here with a fixed random source: the same bytes each run."""
    rng = random.Random(512)

    def is_prime(c):
        if c % 2 == 0:
            return False
        d, s = c - 1, 0
        while d % 2 == 0:
            d, s = d // 2, s + 1
        for _ in range(40):
            x = pow(rng.randrange(2, c - 2), d, c)
            if x in (1, c - 1):
                continue
            for _ in range(s - 1):
                x = pow(x, 2, c)
                if x == c - 1:
                    break
            else:
                return False
        return True

    def prime():
        while True:
            c = rng.getrandbits(256) | (3 << 254) | 1
            if is_prime(c) and (c - 1) % 65537 != 0:
                return c

    p, q = prime(), prime()
    e, n = 65537, p * q
    d = pow(e, -1, (p - 1) * (q - 1))
    return rsa.RSAPrivateNumbers(p, q, d, d % (p - 1), d % (q - 1), pow(q, -1, p),
                                 rsa.RSAPublicNumbers(e, n)).private_key()


def weak_exponent(key):
    """1 + lambda(n): x^e = x (mod n) for every x."""
    numbers = key.private_numbers()
    p, q = numbers.p, numbers.q
    return 1 + (p - 1) * (q - 1) // math.gcd(p - 1, q - 1)


def public_pem(n, e):
    """A SubjectPublicKeyInfo PEM of (n, e), DER written here (cryptography refuses such keys)."""
    def der(tag, body):
        size = len(body)
        head = bytes([size]) if size < 0x80 else bytes([0x80 | ((size.bit_length() + 7) // 8)]) + \
            size.to_bytes((size.bit_length() + 7) // 8, "big")
        return bytes([tag]) + head + body

    def integer(v):
        raw = v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big")
        return der(0x02, raw)

    rsa_oid = der(0x30, bytes.fromhex("06092a864886f70d010101") + bytes.fromhex("0500"))
    key = der(0x30, integer(n) + integer(e))
    spki = der(0x30, rsa_oid + der(0x03, b"\0" + key))
    b64 = base64.b64encode(spki).decode()
    lines = [b64[i:i + 64] for i in range(0, len(b64), 64)]
    return ("-----BEGIN PUBLIC KEY-----\n" + "\n".join(lines) + "\n-----END PUBLIC KEY-----\n").encode()


def signed_file_content():
    return bytes((i * 131 + 7) & 0xFF for i in range(3000))


def encode(data):
    """The signature files' codec: 2-bit symbols, four to a byte, least significant first."""
    symbols = []
    zeros = 0

    def run():
        nonlocal zeros
        if zeros:
            n = zeros.bit_length() - (1 if zeros % 2 == 0 else 0)
            symbols.extend(2 if (zeros >> j) & 1 else 3 for j in range(n))
            zeros = 0

    for b in data:
        if b == 0:
            zeros += 1
            continue
        run()
        v = b + 1
        n = v.bit_length()
        symbols.extend((v >> j) & 1 for j in range(n - 1))
        symbols.append(2)
    run()
    out = bytearray((len(symbols) + 3) // 4)
    for k, s in enumerate(symbols):
        out[k // 4] |= s << (2 * (k % 4))
    return 2 * len(symbols), bytes(out)


def record(key_set, id1, id2, kind, offset, length, signature):
    sig = signature.ljust(128, b"\0")
    return struct.pack("<6i", key_set, id1, id2, kind, offset, length) + sig + struct.pack(
        "<i", len(signature))


def sig_file(rec):
    bits, stream = encode(rec)
    return struct.pack("<I", bits) + stream


def key_file_record(id1, id2, n, e, bits=1024):
    return struct.pack("<iiH", id1, id2, bits) + n.to_bytes(128, "big") + e.to_bytes(128, "big")


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def main():
    rng = random.Random(13)
    rec_bytes, key, n, e = fuzz_key()
    content = signed_file_content()
    sign = lambda data: key.sign(data, padding.PKCS1v15(), hashes.MD5())
    good = sign(content)

    # Codec: mode byte 0 = decode (bit count in two bytes, stream), 1 = encode the bytes.
    for name, bits, stream in [("abc", 42, "046401094102"), ("run", 10, "7802"),
                               ("high", 20, "01800a")]:
        write("sig_codec_decode", "decode-" + name, b"\0" + struct.pack("<H", bits) +
              bytes.fromhex(stream))
    whole = record(1, 2, 2, 5, 0, len(content), good)
    bits, stream = encode(whole)
    write("sig_codec_decode", "decode-record", b"\0" + struct.pack("<H", bits) + stream)
    write("sig_codec_decode", "encode-abc", b"\1abc")
    write("sig_codec_decode", "encode-record", b"\1" + whole)
    write("sig_codec_decode", "encode-zeros", b"\1" + bytes(700) + b"\xff" * 3)

    # Signature files of \Apps\App.exe.
    write("sig_file_verify", "valid", sig_file(whole))
    write("sig_file_verify", "short-signature",
          sig_file(record(1, 2, 2, 5, 0, len(content), good.lstrip(b"\0")[:127])))
    write("sig_file_verify", "part-range", sig_file(record(1, 2, 2, 5, 0, 1000, sign(content[:1000]))))
    write("sig_file_verify", "md2-kind", sig_file(record(1, 2, 2, 2, 0, len(content), good)))
    write("sig_file_verify", "key-set-0", sig_file(record(0, 2, 2, 5, 0, len(content), good)))
    write("sig_file_verify", "other-ids", sig_file(record(1, 3, 4, 5, 0, len(content), good)))
    write("sig_file_verify", "empty", b"")
    write("sig_file_verify", "count-only", struct.pack("<I", 42))

    # VerifyingFinish: record, then the data.
    message = b"fuzz message"
    sig = sign(message)
    write("verifying_finish", "md5-valid", record(1, 0, 0, 5, 0, 0, sig) + message)
    write("verifying_finish", "md5-wrong-data", record(1, 0, 0, 5, 0, 0, sig) + b"other")
    write("verifying_finish", "md4-kind", record(1, 0, 0, 4, 0, 0, sig) + message)
    write("verifying_finish", "bits-1023", record(1, 1, 1023, 5, 0, 0, sig) + message)
    write("verifying_finish", "exponent-3", record(1, 2, 3, 5, 0, 0, sig) + message)
    write("verifying_finish", "exponent-1", record(1, 2, 1, 5, 0, 0, b"\0\1" + b"\xff" * 91 +
                                                   b"\0" + bytes(34)) + message)
    write("verifying_finish", "too-long", record(1, 0, 0, 5, 0, 0, sig)[:152] +
          struct.pack("<i", 129) + message)

    # Key files.
    write("key_file_search", "one", key_file_record(2, 2, n, e))
    write("key_file_search", "two", key_file_record(3, 4, n, e) + key_file_record(2, 2, n, e))
    write("key_file_search", "cut", key_file_record(2, 2, n, e) + key_file_record(3, 4, n, e)[:134])
    write("key_file_search", "exponent-1", key_file_record(2, 2, n, 1))
    write("key_file_search", "even-exponent", key_file_record(2, 2, n, 65536))
    write("key_file_search", "even-modulus", key_file_record(2, 2, n - 1, e))
    write("key_file_search", "duplicate", key_file_record(2, 2, n, 2) + key_file_record(2, 2, n, e))

    # Signing key records.
    write("signing_key_load", "valid", rec_bytes)
    write("signing_key_load", "bits-2048", b"\0\x08" + rec_bytes[2:])
    broken = bytearray(rec_bytes)
    broken[600] ^= 1
    write("signing_key_load", "broken-exponent2", bytes(broken))
    write("signing_key_load", "short", rec_bytes[:705])

    # PEM texts.
    pkcs1 = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                              serialization.NoEncryption())
    pkcs8 = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                              serialization.NoEncryption())
    public = key.public_key().public_bytes(serialization.Encoding.PEM,
                                           serialization.PublicFormat.SubjectPublicKeyInfo)
    write("pem_import", "pkcs1", pkcs1)
    write("pem_import", "pkcs8", pkcs8)
    write("pem_import", "public", public)
    # A key of another size is refused; a small one (made here from fixed primes, not generated
    # per run) keeps each pass short.
    write("pem_import", "512-bits", small_key().private_bytes(serialization.Encoding.PEM,
                                                              serialization.PrivateFormat.PKCS8,
                                                              serialization.NoEncryption()))
    write("pem_import", "trailing-text", pkcs1 + b"note\n")
    write("pem_import", "second-key", pkcs1 + pkcs8)
    write("pem_import", "public-e-1", public_pem(n, 1))
    write("pem_import", "public-e-lambda", public_pem(n, weak_exponent(key)))

    # Key records with exponents for which x^e = x (mod n).
    write("key_file_search", "exponent-1-plus-lambda", key_file_record(2, 2, n, weak_exponent(key)))
    weak = bytearray(rec_bytes)
    weak[130:258] = weak_exponent(key).to_bytes(128, "big")
    weak[258:386] = (1).to_bytes(128, "big")
    weak[514:578] = (1).to_bytes(64, "big")
    weak[578:642] = (1).to_bytes(64, "big")
    write("signing_key_load", "exponent-1-plus-lambda", bytes(weak))

    # Device paths: a flag byte (1: resolve again with the folder open for a walk), UTF-16LE.
    for name, flag, path in [
            ("exact", 0, "\\SD Memory\\Update\\App.exe"),
            ("caseBlind", 1, "\\sd memory\\update\\app.sig"),
            ("latin1", 1, "\\CAF\u00c9\\\u00e4RGER\\nk.nb0"),
            ("newFile", 1, "\\SD MEMORY\\UPDATE\\New.sig"),
            ("belowMissing", 0, "\\Missing\\Deeper\\x.exe"),
            ("throughLink", 0, "\\link\\Update\\App.exe"),
            ("linkLast", 1, "\\SD Memory\\Update\\Alias.exe"),
            ("dotdot", 0, "\\SD Memory\\..\\plain.txt"),
            ("replacement", 1, "\\SD Memory\\Update\\\ufffd.exe"),
            ("trailing", 1, "\\SD Memory\\Update\\"),
            ("root", 0, "\\"),
            ("keyFile", 1, "\\vortan\\PKEYS2.E")]:
        write("device_paths", name, bytes([flag]) + path.encode("utf-16-le"))

    # Signing runs: trees as records (see signing_run.cpp).
    def file(name, size, seed=1):
        raw = name if isinstance(name, bytes) else name.encode()
        return bytes([0, len(raw)]) + raw + bytes([size & 0xFF, size >> 8, seed])

    def folder(name):
        return bytes([1, len(name)]) + name.encode()

    def link(name):
        return bytes([3, len(name)]) + name.encode()

    up = bytes([2])
    for name, tree in [
            ("oneApp", file("App.exe", 300)),
            ("binFolder", folder("Bin") + file("Player.exe", 500) + file("Lib.dll", 200, 2) + up +
             file("nk.nb0", 100, 3)),
            ("sharedSig", file("App.exe", 100) + file("App.dll", 120, 2)),
            ("caseBlindSig", file("APP.SIG", 10) + file("App.exe", 100, 4)),
            ("unspellable", file(b"app\xff.exe", 100) + file("app\ufffd.exe", 100, 2)),
            ("backslash", file(b"a\\b.exe", 100) + file("a\ufffdb.exe", 100, 2)),
            ("link", file("App.exe", 100) + link("leak.exe")),
            ("folderLink", folder("sub") + file("x.exe", 50) + up + link("up")),
            ("bootFolder", folder("eboot.nb0") + file("App", 60) + up),
            ("emptyAndSig", file("Empty.exe", 0) + file("Old.sig", 30))]:
        write("signing_run", name, tree)

    # Arithmetic: digit count, shift, operands.
    for i, digits in enumerate([1, 2, 16, 17, 32, 33]):
        data = bytes([digits - 1, rng.randrange(32)]) + rng.randbytes(4 * digits * 3 + 4)
        write("mp_arith", "random-%d" % i, data)
    write("mp_arith", "all-ones-divisor", bytes([3, 5]) + b"\x12" * 16 + b"\xff" * 16 +
          b"\xff\xff\xff\xff" + bytes(12) + b"\0\0\0\x11")

    # Scenes: the default one without its comments, and small ones.
    with open(os.path.join(ROOT, "vboard", "scenes", "default.scene")) as f:
        default = "".join(line for line in f if "/" not in line)
    write("scene_parse", "default", default)
    write("scene_parse", "replay", "station 98.5\n  level 12\n  replay log.txt\n  errors 0.1\n")
    write("scene_parse", "groups", 'station 106.5\n level 15\n pi D3C2\n ps "NEWS"\n'
          ' group D3C2 0408 E0CD 4E45\n group D3C2 ---- ---- 5753\n ct 2026-01-02 03:04 +1:30\n')
    write("scene_parse", "bad", "level 3\n")
    write("scene_parse", "tmc", 'station 88.6\n level 13\n fade 8:13 20:2\n pi D301\n'
          ' tmc ltn 1 sid 40 scope NR afi gap 1 provider "ROADINFO"\n'
          ' tmc-message 101 12345 extent 2 duration 3\n'
          ' tmc-message 401 8000 negative extent 1 ci 2 0:4 2:5 3:12 14:0 9:402\n')

    # TMC steps: kind, B (low bits), C, D, time step. 3A variant 0 and 1, a single group twice,
    # a multi-group message of three groups, a new station, a tick a day later.
    def step(kind, b, c, d, dt=1):
        return bytes([kind, b >> 8, b & 0xFF, c >> 8, c & 0xFF, d >> 8, d & 0xFF, dt])
    write("tmc_decode", "messages",
          step(0, 0, 0x0066, 0) + step(0, 0, 0x5A00, 0) + step(1, 0x0009, 0x1065, 0x3039) +
          step(1, 0x0009, 0x1065, 0x3039) + step(1, 0x0002, 0xC991, 0x1F40) +
          step(1, 0x0002, 0x6064, 0x5000) + step(1, 0x0002, 0x1123, 0x4567) +
          step(1, 0x0002, 0x0089, 0xABCD) + step(2, 0, 0, 0) + step(1, 0x0009, 0x1065, 0x3039) +
          step(3, 0, 0, 0, 255) + step(3, 0, 0, 0, 255))
    write("tmc_decode", "tuning",
          step(0, 0, 0x0066, 0) + step(1, 0x0014, 0x5452, 0x4146) + step(1, 0x0015, 0x4649, 0x4320) +
          step(1, 0x0016, 0x0A14, 0xD302) + step(1, 0x0017, 0x0A1E, 0xD302) +
          step(1, 0x0018, 0xD303, 0xD304) + step(1, 0x0019, 0x05A8, 0xD303))
    write("tmc_decode", "encrypted", step(0, 0, 0x0026, 0) + step(1, 0x0009, 0x1065, 0x3039))

    write("rds_spy_log", "log", "D3C2 0408 E0CD 4E45 12:00:01.00\nD3C2 0409 ---- 5753\n"
          "<header line>\n\nd3c2 2400 4E65 7773 @2026\n")
    write("rds_spy_log", "odd", "0x12 ---- ---- ----\n12345 0000 0000 0000\n---- ---- ---- ----")


if __name__ == "__main__":
    main()
