#!/usr/bin/env python3
"""The Debian package and the tarball that CPack makes, unpacked into scratch roots and run there.

package_test.py --build DIR --cpack CPACK --arch ARCH --multiarch TRIPLET [--sanitizer NAME]
                [--emulator COMMAND]

- The package's fields (name, version, architecture) and its Depends: every library that a
  program or library of the package needs is in the package or in a package it depends on
  (found with dpkg -S; not for sanitizer builds, whose runtimes no package names).
- Unpacked with dpkg-deb -x into a scratch root (nothing installed on the machine), the programs
  run from there: --version gives the package's version, and fmradio tunes the home station on
  the libraries of that root.
- The tarball holds the same files under one folder and runs the same way.
"""

import glob
import os
import re
import shutil
import sys
import tarfile

import support
from support import check, fail, run

PROGRAMS = ("fmradio", "kelvane", "kelvane-keys")


def files_under(root):
    found = set()
    for folder, _, files in os.walk(root):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def check_programs_run(args, work, prefix, what, version):
    """--version of each program (the package's version), then a tune on the root's libraries."""
    env = support.clean_env(VBOARD_STATE_DIR=os.path.join(work, "device"),
                            VBOARD_DEBUG_LOG=os.path.join(work, "debug.log"))
    for program in PROGRAMS:
        path = os.path.join(prefix, "bin", program)
        status, out = run(args.emulator + [path, "--version"], env=env, check_status=False)
        check(status == 0, f"{what}: {program} --version exited {status}:\n{out}")
        check(re.search(rf"(?<![\d.]){re.escape(version)}(?![\d.])", out),
              f"{what}: {program} --version does not name the package's version {version}:\n{out}")
        print(f"{what}: {program} --version: {out.splitlines()[0]}")
    status, out, libraries = support.loaded_libraries(
        args.emulator + [os.path.join(prefix, "bin", "fmradio"), "-q", "tune", "106.5"], env)
    check(status == 0, f"{what}: fmradio tune exited {status}:\n{out}")
    support.check_loaded_from(prefix, libraries, f"{what}: fmradio")


def owning_package(path):
    """The Debian package that installed `path` (either spelling of a merged /usr), or None."""
    candidates = [path]
    if path.startswith("/usr/"):
        candidates.append(path[len("/usr"):])
    else:
        candidates.append("/usr" + path)
    for candidate in candidates:
        status, out = run(["dpkg", "-S", candidate], check_status=False)
        if status == 0:
            return out.split(":")[0].strip()
    return None


def check_depends(args, root, depends):
    listed = {d.split()[0].split(":")[0] for d in depends.split(",") if d.strip()}
    inside = {os.path.basename(p) for p in files_under(root)}
    folders = [f"/lib/{args.multiarch}", f"/usr/lib/{args.multiarch}", "/lib", "/usr/lib"]
    for relative in sorted(files_under(root)):
        path = os.path.join(root, relative)
        if not support.is_elf(path):
            continue
        needed, _ = support.elf_dynamic(path)
        for name in needed:
            if name in inside:
                continue
            found = [os.path.join(f, name) for f in folders if os.path.exists(os.path.join(f, name))]
            check(found, f"{relative} needs {name}, found neither in the package nor in {folders}")
            package = owning_package(found[0])
            check(package is not None, f"no package owns {found[0]} ({relative} needs it)")
            check(package in listed,
                  f"{relative} needs {name} of package {package}, not in Depends: {depends}")


def main():
    args = support.arguments(("--build", "--cpack", "--arch", "--multiarch"), ("--sanitizer",))
    if shutil.which("dpkg-deb") is None:
        support.missing_tool("dpkg-deb not found (Debian package dpkg): cannot unpack the Debian package")
    work = os.path.realpath(support.scratch("package-"))

    out = os.path.join(work, "out")
    run([args.cpack, "--config", os.path.join(args.build, "CPackConfig.cmake"), "-G", "DEB;TGZ",
         "-B", out], cwd=args.build, timeout=600)
    debs = glob.glob(os.path.join(out, "*.deb"))
    tarballs = glob.glob(os.path.join(out, "*.tar.gz"))
    check(len(debs) == 1 and len(tarballs) == 1, f"expected one .deb and one .tar.gz in {os.listdir(out)}")

    fields = {}
    for field in ("Package", "Version", "Architecture", "Depends"):
        _, value = run(["dpkg-deb", "-f", debs[0], field])
        fields[field] = value.strip()
    check(fields["Package"] == "fmradio", f"package name {fields['Package']}")
    check(re.fullmatch(r"\d+\.\d+\.\d+", fields["Version"]), f"version {fields['Version']}")
    check(fields["Architecture"] == args.arch,
          f"architecture {fields['Architecture']}, built for {args.arch}")

    root = os.path.join(work, "root")
    run(["dpkg-deb", "-x", debs[0], root])
    check_programs_run(args, work, os.path.join(root, "usr"), "Debian package", fields["Version"])
    if args.sanitizer:
        print(f"Depends not checked: a {args.sanitizer} sanitizer build needs its runtime")
    else:
        check_depends(args, root, fields["Depends"])

    unpacked = os.path.join(work, "tarball")
    with tarfile.open(tarballs[0]) as t:
        t.extractall(unpacked)
    tops = os.listdir(unpacked)
    check(len(tops) == 1, f"the tarball holds {tops}, not one folder")
    prefix = os.path.join(unpacked, tops[0])
    check(files_under(prefix) == files_under(os.path.join(root, "usr")),
          f"the tarball and the package differ: "
          f"{sorted(files_under(prefix) ^ files_under(os.path.join(root, 'usr')))}")
    check_programs_run(args, work, prefix, "tarball", fields["Version"])
    print("packages: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
