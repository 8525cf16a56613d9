#!/usr/bin/env bash
# Installs the Debian packages CI stages need that a fresh Debian 12 machine lacks:
#   - the armhf cross build: cross compiler, qemu-user (with binfmt registration, so programs the
#     tests start run under the emulator too) and the armhf GoogleTest, GoogleMock and OpenSSL;
#   - the X11 window tests: a virtual X server and xdotool.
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
  g++-arm-linux-gnueabihf
  qemu-user
  qemu-user-binfmt
  binfmt-support
  libstdc++6:armhf
  libgtest-dev:armhf
  libgmock-dev:armhf
  libssl-dev:armhf
  xvfb
  xdotool
)

missing=()
for p in "${packages[@]}"; do
  if [[ $(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null) != installed ]]; then
    missing+=("$p")
  fi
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
