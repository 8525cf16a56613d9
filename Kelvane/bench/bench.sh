#!/usr/bin/env bash
# Signing and verifying runs of the headless kelvane against md5sum over the files the run chose.
#   Kelvane/bench/bench.sh [BUILD_DIR] [TOTAL_MB] [FILES] [ROUNDS]
# BUILD_DIR defaults to build/default; the tree (TOTAL_MB, default 128, over FILES files, default
# 300) is generated in a temporary folder and removed afterwards. The files md5sum reads are the
# ones the signing run reported (its progress lines), so both sides do the same work. Each of
# ROUNDS rounds (default 3) runs, one after the other on the same warm page cache: a signing run
# over the tree with every signature file removed, a verifying run over the signed tree, and
# md5sum; the best time of each and the peak memory of both runs are reported.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${1:-$repo/build/default}
total_mb=${2:-128}
files=${3:-300}
rounds=${4:-3}
kelvane=$build/bin/kelvane
keys=$build/bin/kelvane-keys
for tool in "$kelvane" "$keys"; do
  [[ -x $tool ]] || { echo "bench: $tool not built" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "bench: /usr/bin/time is needed for peak memory" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
apps="$root/SD Memory/GPS Update Files/{5E2C7A41-93D8-4F0B-A6E2-1C47B9D03F88}/Applications"
mkdir -p "$apps" "$root/VORTAN"
"$keys" generate --private "$work/signing.key" --key-file "$root/VORTAN/pkeys2.e" >/dev/null

# Sizes spread from a few KB to a few MB, scaled to the total; the chosen kinds (executables,
# libraries, boot images) with some files beside them that are passed over.
python3 - "$apps" "$total_mb" "$files" <<'PY'
import os, random, sys
apps, total_mb, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(1)
weights = [rng.lognormvariate(0, 1.2) for _ in range(count)]
scale = total_mb * 1024 * 1024 / sum(weights)
kinds = [".exe", ".dll", ".DLL", ".EXE", "_nk.nb0"]
block = os.urandom(1 << 20)
for i, w in enumerate(weights):
    folder = os.path.join(apps, f"Pack{i % 7}", f"Sub{i % 3}")
    os.makedirs(folder, exist_ok=True)
    kind = kinds[i % len(kinds)]
    name = f"Boot{i}{kind}" if kind.endswith(".nb0") else f"File{i}{kind}"
    size = max(1, int(w * scale))
    with open(os.path.join(folder, name), "wb") as f:
        left = size
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
    if i % 10 == 0:  # passed over: no chosen suffix, and a boot image extension without "nk"
        for other in (f"notes{i}.txt", f"data{i}.nb0"):
            with open(os.path.join(folder, other), "wb") as f:
                f.write(block[:4096])
PY

# seconds and peak KB of one command, from /usr/bin/time; its output goes to $work/out.txt
measure() {
  local out=$work/time.txt
  /usr/bin/time -f "%e %M" -o "$out" "$@" >"$work/out.txt"
  cat "$out"
}
# the better (shorter) of two "seconds peak-KB" lines
better() {
  if [[ -z $1 ]] || awk -v a="${2%% *}" -v b="${1%% *}" 'BEGIN{exit !(a<b)}'; then
    echo "$2"
  else
    echo "$1"
  fi
}

run=("$kelvane" --headless --root "$root" --key "$work/signing.key")
find "$root" -type f -exec cat {} + >/dev/null  # warm the page cache

# The files the run chose: its progress lines are their device paths (boot images in lower case).
"${run[@]}" >"$work/progress.txt"
grep -qx "Complete Signature!" "$work/progress.txt" || { echo "bench: the signing run failed" >&2; exit 1; }
mapfile -d '' chosen < <(python3 - "$root" "$work/progress.txt" <<'PY'
import os, sys
root, progress = sys.argv[1], sys.argv[2]
host = {}
for folder, _, names in os.walk(root):
    for name in names:
        path = os.path.join(folder, name)
        host[os.path.relpath(path, root).replace("/", "\\").lower()] = path
with open(progress, encoding="utf-8") as f:
    lines = [line.rstrip("\n") for line in f if line.startswith("\\")]
for line in lines:
    sys.stdout.write(host[line[1:].lower()] + "\0")
PY
)
bytes=$(du -cb "${chosen[@]}" | tail -1 | cut -f1)
cat "${chosen[@]}" >/dev/null

sign="" verify="" md5=""
for _ in $(seq "$rounds"); do
  find "$root" -name '*.sig' -delete
  sign=$(better "$sign" "$(measure "${run[@]}")")
  verify=$(better "$verify" "$(measure "${run[@]}")")
  md5=$(better "$md5" "$(measure md5sum "${chosen[@]}")")
done

# Peak memory with one large file: it must not grow with file size.
big=$work/big
bigapps="$big/SD Memory/GPS Update Files/{5E2C7A41-93D8-4F0B-A6E2-1C47B9D03F88}/Applications"
mkdir -p "$bigapps" "$big/VORTAN"
cp "$root/VORTAN/pkeys2.e" "$big/VORTAN/"
head -c $((256 * 1024 * 1024)) /dev/zero >"$bigapps/Big.exe"
bigrun=("$kelvane" --headless --root "$big" --key "$work/signing.key")
measure "${bigrun[@]}" >/dev/null
bigverify=$(measure "${bigrun[@]}")

python3 - "$bytes" "${#chosen[@]}" "$sign" "$verify" "$md5" "$bigverify" "$rounds" <<'PY'
import sys
size, count, rounds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[7])
(st, sm), (vt, vm), (mt, mm), (bt, bm) = [tuple(map(float, a.split())) for a in sys.argv[3:7]]
mb = size / 1e6
print(f"tree: {count} files chosen by the run, {mb:.1f} MB (page cache warm); "
      f"best of {rounds} interleaved rounds")
print(f"{'':28}{'seconds':>9}{'MB/s':>9}{'x md5sum':>10}{'peak RSS':>11}")
for name, t, m in (("signing run", st, sm), ("verifying run", vt, vm), ("md5sum", mt, mm)):
    print(f"{name:28}{t:9.2f}{mb / t if t else 0:9.0f}{t / mt if mt else 0:10.2f}{m / 1024:9.1f} MB")
print(f"{'verifying, one 256 MB file':28}{bt:9.2f}{268.4 / bt if bt else 0:9.0f}{'':10}{bm / 1024:9.1f} MB")
print(f"aim: signing run within 3 x md5sum: {'met' if st <= 3 * mt else 'NOT met'} ({st / mt:.2f})")
print(f"aim: verifying run within 1.1 x md5sum: {'met' if vt <= 1.1 * mt else 'NOT met'} ({vt / mt:.2f})")
PY
