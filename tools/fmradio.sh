#!/usr/bin/env bash
# Main job: builds what fmradio needs (default preset, quietly) and runs it on the default
# virtual board. Without arguments it scans the band and then listens to the home station,
# 106.5 MHz, long enough for its PS and RadioText; arguments go to fmradio instead (--help).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

log="$(mktemp)"
build() {
  if [[ ! -f build/default/CMakeCache.txt ]]; then
    cmake --preset default || return 1
  fi
  cmake --build --preset default --target fmradio
}
if ! build >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "fmradio.sh: the build failed" >&2
  exit 1
fi
rm -f "$log"
if [[ $# -eq 0 ]]; then
  set -- scan listen 106.5 --seconds 30 --complete
fi
exec build/default/bin/fmradio "$@"
