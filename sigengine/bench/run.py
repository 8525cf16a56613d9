#!/usr/bin/env python3
"""Engine next to OpenSSL for the same work: one key, both sides interleaved on one core.

Usage: sigengine/bench/run.py [--build BUILD_DIR] [--seconds S] [--rounds N] [--core C]

Makes one `openssl genrsa 1024` key (as PEM for OpenSSL and as a 706-byte record for the engine)
and runs sigengine_bench pinned to one core (taskset) with N repetitions of every benchmark in
random interleaved order, so the engine's and OpenSSL's runs of MD5 over 8 KB buffers, 1024-bit
signing of a DigestInfo (type 1 block and the private-key operation) and verifying (the public
operation and the unwrap) alternate on the same core under the same load. Prints the medians and
the ratio of the medians. Build the benchmark first:

    cmake --build build/default --target sigengine_bench
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

MD5_AIM = 0.85  # engine throughput / OpenSSL throughput, at least
SIGN_AIM = 12.0  # engine time / OpenSSL time, at most
VERIFY_AIM = 10.0

PAIRS = (  # (label, engine benchmark, OpenSSL benchmark, rate field)
    ("md5", "BM_Md5_8K", "BM_OpenSsl_Md5_8K", "bytes_per_second"),
    ("sign", "BM_Rsa1024_Sign", "BM_OpenSsl_Rsa1024_Sign", "items_per_second"),
    ("verify", "BM_Rsa1024_Verify", "BM_OpenSsl_Rsa1024_Verify", "items_per_second"),
)


def run(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True, **kwargs).stdout


def rates(binary, pem, key, seconds, rounds, core):
    env = dict(os.environ, SIGENGINE_BENCH_KEY=key, SIGENGINE_BENCH_PEM=pem)
    out = run(["taskset", "-c", str(core), binary, "--benchmark_format=json",
               f"--benchmark_min_time={seconds}", f"--benchmark_repetitions={rounds}",
               "--benchmark_enable_random_interleaving=true",
               "--benchmark_report_aggregates_only=false"], env=env)
    samples = {}
    for b in json.loads(out)["benchmarks"]:
        if "error_message" in b:
            raise SystemExit(f"{b['name']}: {b['error_message']}")
        if b.get("run_type") != "iteration":
            continue
        samples.setdefault(b["run_name"], []).append(b)
    return samples


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build", "default"))
    parser.add_argument("--seconds", type=float, default=0.5, help="minimum time of one run")
    parser.add_argument("--rounds", type=int, default=5, help="runs of each side")
    parser.add_argument("--core", type=int, default=max(os.sched_getaffinity(0)),
                        help="the core both sides run on")
    args = parser.parse_args()

    binary = os.path.join(args.build, "bin", "sigengine_bench")
    if not os.path.exists(binary):
        raise SystemExit(f"{binary} not found: build the sigengine_bench target first")

    with tempfile.TemporaryDirectory() as work:
        pem = os.path.join(work, "key.pem")
        key = os.path.join(work, "key.record")
        run(["openssl", "genrsa", "-out", pem, "1024"], stderr=subprocess.DEVNULL)
        run([sys.executable, os.path.join(REPO, "sigengine", "tests", "keytool.py"), "record", pem,
             key])
        samples = rates(binary, pem, key, args.seconds, args.rounds, args.core)

    median = {}
    for label, engine, openssl, field in PAIRS:
        median[label] = tuple(statistics.median(b[field] for b in samples[name])
                              for name in (engine, openssl))
    md5_ratio = median["md5"][0] / median["md5"][1]
    sign_ratio = median["sign"][1] / median["sign"][0]
    verify_ratio = median["verify"][1] / median["verify"][0]
    print(f"one key, {args.rounds} interleaved runs of each side on core {args.core}, medians")
    print(f"{'':24}{'engine':>16}{'openssl':>16}   ratio")
    engine, openssl = median["md5"]
    print(f"{'MD5, 8 KB buffers':24}{engine / 1e6:>11.1f} MB/s{openssl / 1e6:>11.1f} MB/s"
          f"   {md5_ratio:.2f} of OpenSSL's throughput (aim >= {MD5_AIM})")
    for name, label, ratio, aim in (("sign", "RSA-1024 sign", sign_ratio, SIGN_AIM),
                                    ("verify", "RSA-1024 verify", verify_ratio, VERIFY_AIM)):
        engine, openssl = median[name]
        print(f"{label:24}{1e6 / engine:>13.1f} us{1e6 / openssl:>13.1f} us"
              f"   {ratio:.1f} x OpenSSL's time (aim <= {aim:.0f})")
    met = md5_ratio >= MD5_AIM and sign_ratio <= SIGN_AIM and verify_ratio <= VERIFY_AIM
    print("aims met" if met else "aims NOT met")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
