#!/usr/bin/env bash
# Installs the Debian packages CI stages need that a fresh Debian 12 machine lacks:
#   - the README's two commands (its install line): compiler, CMake and Ninja, GoogleTest and
#     Google Benchmark, OpenSSL, python3 with cryptography, the window layer's libraries and
#     fmradio's ncurses;
#   - the armhf cross build: cross compiler, qemu-user (with binfmt registration, so programs the
#     tests start run under the emulator too) and the armhf GoogleTest, GoogleMock, OpenSSL and
#     the window layer's FreeType, fontconfig, libpng and Xlib, and fmradio's ncurses;
#   - the X11 window tests: a virtual X server and xdotool; the raster tests: the DejaVu fonts
#     (in CI a test that cannot run fails, see testsupport/missing_tool.h);
#   - the fuzz targets: clang 14 with its libFuzzer runtime;
#   - the formatting check (.ci/format-check): clang-format 14, the version .clang-format is kept
#     with.
# Runs as root; safe to run again (nothing is installed twice, the package lists are read only when
# something is missing).
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  echo "setup.sh: must run as root (it installs Debian packages with apt-get); try: sudo $0" >&2
  exit 1
fi
if ! command -v apt-get >/dev/null || ! command -v dpkg >/dev/null; then
  echo "setup.sh: needs a Debian system (apt-get and dpkg not found)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive

# The armhf libraries come from Debian's multiarch archive; armhf packages must carry exactly the
# host's versions of the packages they share files with (libc6, libssl3, libstdc++6, ...), so apt
# upgrades the host's copies where they are older than the archive's.
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  echo "setup.sh: adding the armhf architecture"
  dpkg --add-architecture armhf
fi

packages=(
  # The README's install line.
  cmake
  ninja-build
  g++
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libssl-dev
  openssl
  python3
  python3-cryptography
  libfreetype-dev
  libfontconfig-dev
  fonts-dejavu-core
  libpng-dev
  libx11-dev
  libncurses-dev
  xvfb
  xdotool
  groff-base
  # The Debian package's Depends (dpkg-shlibdeps).
  dpkg-dev
  # The armhf cross build.
  g++-arm-linux-gnueabihf
  qemu-user
  qemu-user-binfmt
  binfmt-support
  libstdc++6:armhf
  libgtest-dev:armhf
  libgmock-dev:armhf
  libssl-dev:armhf
  libfreetype-dev:armhf
  libfontconfig-dev:armhf
  libpng-dev:armhf
  libx11-dev:armhf
  libncurses-dev:armhf
  # The formatting check and the fuzz targets.
  clang-format-14
  clang-14
  libclang-rt-14-dev
)

# A name without an architecture means the machine's own (or an architecture-independent package):
# with the armhf twin installed, dpkg-query lists both.
native=$(dpkg --print-architecture)
installed() {
  local name=${1%%:*} arch=${1#*:}
  [[ $1 == *:* ]] || arch=$native
  dpkg-query -W -f='${Architecture} ${db:Status-Status}\n' "$name" 2>/dev/null |
    grep -qE "^($arch|all) installed$"
}
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup.sh: installing ${missing[*]}"
  apt-get -o DPkg::Lock::Timeout=600 update -q
  apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
else
  echo "setup.sh: all packages present"
fi

# Register the qemu interpreters with the kernel when the machine has binfmt_misc but nothing
# registered them yet (containers without systemd never run binfmt-support's service).
if [[ -d /proc/sys/fs/binfmt_misc ]]; then
  if [[ ! -e /proc/sys/fs/binfmt_misc/register ]]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || true
  fi
  if [[ -e /proc/sys/fs/binfmt_misc/register && ! -e /proc/sys/fs/binfmt_misc/qemu-arm ]]; then
    update-binfmts --enable qemu-arm 2>/dev/null || update-binfmts --import qemu-arm 2>/dev/null || true
  fi
fi
if [[ -e /proc/sys/fs/binfmt_misc/qemu-arm ]]; then
  echo "setup.sh: qemu-arm registered with binfmt_misc"
else
  echo "setup.sh: WARNING: qemu-arm is not registered with binfmt_misc (is /proc/sys/fs/binfmt_misc" \
    "mounted and writable?); armhf tests that start other programs (the key tools, second" \
    "processes) will fail" >&2
fi
