#!/usr/bin/env python3
"""The installed tree as a user gets it, in a scratch prefix with nothing of the build on its paths.

install_test.py --build DIR --source DIR --cmake CMAKE --cxx COMPILER --cc COMPILER [--toolchain FILE]
                [--flags FLAGS] [--emulator COMMAND] CASE

Every case installs the build into a staging folder and then moves it to another name, so a path
of the staging folder, the build tree or the source tree left anywhere in the tree shows.
  tree       the layout; no installed text file names the build, source or staging folder; every
             run path is relative to its file; the installed fmradio loads the installed libraries
  example    the installed copy of examples/host, copied out of the tree, configured with
             find_package(FmRadio) against the prefix alone, built and run: the home station's
             groups, decoded with the RDS decoder library: its PI, PS and RadioText
  pkgconfig  the same example compiled by hand with the flags the prefix's pkg-config files give
  headers    each installed header compiles on its own against the prefix (C++20), and each one
             meant for C hosts (extern "C" under __cplusplus) also as C
"""

import os
import re
import shlex
import shutil
import sys

import support
from support import check, fail, run

# What an installed tree holds (relative to the prefix), by what it is for.
EXPECTED = [
    "bin/fmradio", "bin/kelvane", "bin/kelvane-keys",
    "lib/libQuintrel.so", "lib/libHalvorn.so", "lib/libplatform.so", "lib/libsigengine.a",
    "lib/librds_decoder.a", "include/fmradio/rds/decoder.h", "lib/pkgconfig/rds_decoder.pc",
    "include/fmradio/Quintrel/Quintrel.h", "include/fmradio/Halvorn/Halvorn.h",
    "include/fmradio/platform/host_api.h", "include/fmradio/platform/platform.h",
    "include/fmradio/platform/testing.h", "include/fmradio/vboard/testing.h",
    "include/fmradio/sigengine/sigengine.h", "include/fmradio/faults/faults.h",
    "lib/cmake/FmRadio/FmRadioConfig.cmake", "lib/cmake/FmRadio/FmRadioConfigVersion.cmake",
    "lib/cmake/FmRadio/FmRadioTargets.cmake",
    "lib/pkgconfig/quintrel.pc", "lib/pkgconfig/halvorn.pc", "lib/pkgconfig/platform.pc",
    "lib/pkgconfig/sigengine.pc",
    "share/man/man1/fmradio.1", "share/man/man1/kelvane.1", "share/man/man1/kelvane-keys.1",
    "share/man/man5/vboard-scene.5",
    "share/bash-completion/completions/fmradio", "share/bash-completion/completions/kelvane",
    "share/bash-completion/completions/kelvane-keys",
    "share/doc/fmradio/examples/host/CMakeLists.txt", "share/doc/fmradio/examples/host/main.cpp",
    "share/doc/fmradio/examples/default.scene",
]


def install(args, work):
    stage = os.path.join(work, "stage")
    run([args.cmake, "--install", args.build, "--prefix", stage])
    prefix = os.path.join(work, "prefix")
    os.rename(stage, prefix)
    return stage, prefix


def device_env(work, **extra):
    """The virtual device in a folder of its own, at a raised time scale."""
    return support.clean_env(VBOARD="atlas", VBOARD_TIME_SCALE=os.environ.get(
        "FMRADIO_TEST_TIME_SCALE", "3"), VBOARD_STATE_DIR=os.path.join(work, "device"),
        VBOARD_DEBUG_LOG=os.path.join(work, "debug.log"), **extra)


def names_foreign(text, work, foreign):
    """The first of the `foreign` folders that `text` names, outside the scratch folder `work`
    (which itself lies in the build tree's test state folder); None when it names none."""
    text = text.replace(work, "<scratch>")
    for other in foreign:
        if other in text:
            return other
    return None


def case_tree(args, work):
    stage, prefix = install(args, work)
    missing = [p for p in EXPECTED if not os.path.isfile(os.path.join(prefix, p))]
    check(not missing, f"not installed: {missing}")

    foreign = [os.path.realpath(args.build), os.path.realpath(args.source), stage]
    for folder, _, files in os.walk(prefix):
        for name in files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, prefix)
            if support.is_elf(path):
                _, paths = support.elf_dynamic(path)
                for entry in paths:
                    check(entry.startswith("$ORIGIN"),
                          f"{relative}: run path {entry} is not relative to the file")
                continue
            if name.endswith(".a"):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            other = names_foreign(text, work, foreign)
            check(other is None, f"{relative} names {other}")

    status, out, libraries = support.loaded_libraries(
        args.emulator + [os.path.join(prefix, "bin", "fmradio"), "-q", "tune", "106.5"],
        device_env(work))
    check(status == 0, f"the installed fmradio exited {status}:\n{out}")
    support.check_loaded_from(prefix, libraries, "the installed fmradio")


def check_example_run(args, work, prefix, program):
    pi, ps = support.home_station(os.path.join(args.source, "vboard", "scenes", "default.scene"))
    status, out, libraries = support.loaded_libraries(args.emulator + [program, "106.5", "400"],
                                                      device_env(work))
    check(status == 0, f"the example exited {status}:\n{out}")
    check("tuned 106.50 MHz" in out, f"the example did not tune 106.5 MHz:\n{out}")
    groups = re.findall(r"^([0-9A-F]{4}) [0-9A-F]{4} [0-9A-F]{4} [0-9A-F]{4}  group", out, re.M)
    check(len(groups) >= 12, f"fewer than 12 groups:\n{out}")
    check(set(groups) == {pi}, f"groups not of the home station (PI {pi}):\n{out}")
    check(f"PI {pi}" in out and f'PS "{ps}"' in out,
          f"the example did not decode the home station's PI {pi} and PS {ps!r}:\n{out}")
    check(re.search(r'^RadioText "[^"]+"$', out, re.M), f"the example decoded no RadioText:\n{out}")
    support.check_loaded_from(prefix, libraries, "the example")


def case_example(args, work):
    stage, prefix = install(args, work)
    source = os.path.join(work, "example")
    shutil.copytree(os.path.join(prefix, "share", "doc", "fmradio", "examples", "host"), source)
    binary = os.path.join(work, "example-build")
    configure = [args.cmake, "-S", source, "-B", binary, "-G", "Ninja",
                 f"-DCMAKE_PREFIX_PATH={prefix}", f"-DCMAKE_CXX_COMPILER={args.cxx}",
                 f"-DCMAKE_CXX_FLAGS={args.flags}", f"-DCMAKE_EXE_LINKER_FLAGS={args.flags}",
                 "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF", "-DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF"]
    if args.toolchain:
        # A user's own copy of the toolchain file, as a cross build outside this tree has it:
        # the example's build names the file it was given, and that must not be the build's.
        toolchain = os.path.join(work, "toolchain.cmake")
        shutil.copyfile(args.toolchain, toolchain)
        configure.append(f"-DCMAKE_TOOLCHAIN_FILE={toolchain}")
    env = support.clean_env()
    run(configure, env=env)
    run([args.cmake, "--build", binary], env=env)

    for name in ("build.ninja", "CMakeCache.txt"):
        with open(os.path.join(binary, name), encoding="utf-8") as f:
            text = f.read()
        other = names_foreign(text, work,
                              (os.path.realpath(args.build), os.path.realpath(args.source)))
        check(other is None, f"the example's {name} names {other}")
    check("FmRadio_DIR:PATH=" + os.path.join(prefix, "lib", "cmake", "FmRadio") in
          open(os.path.join(binary, "CMakeCache.txt"), encoding="utf-8").read(),
          "find_package(FmRadio) did not find the prefix's package")
    check_example_run(args, work, prefix, os.path.join(binary, "fmradio_host_example"))


def case_pkgconfig(args, work):
    pkg_config = shutil.which("pkg-config")
    if pkg_config is None:
        support.missing_tool("pkg-config not found (Debian package pkg-config): cannot read the .pc files")
    _, prefix = install(args, work)
    env = support.clean_env(PKG_CONFIG_LIBDIR=os.path.join(prefix, "lib", "pkgconfig"))
    _, flags = run([pkg_config, "--cflags", "--libs", "quintrel", "platform", "rds_decoder"],
                   env=env)
    for flag in shlex.split(flags):
        if flag.startswith(("-I", "-L")):
            check(os.path.realpath(flag[2:]).startswith(prefix + "/"),
                  f"pkg-config gave {flag}, outside the prefix {prefix}")
    _, halvorn = run([pkg_config, "--libs", "halvorn"], env=env)
    check("-lplatform" in halvorn.split(), f"halvorn.pc does not require the platform: {halvorn}")
    program = os.path.join(work, "example-pc")
    run([args.cxx] + shlex.split(args.flags) + ["-std=c++20", "-o", program,
                                  os.path.join(prefix, "share", "doc", "fmradio", "examples",
                                               "host", "main.cpp")] +
        shlex.split(flags) + ["-Wl,-rpath," + os.path.join(prefix, "lib")],
        env=support.clean_env())
    check_example_run(args, work, prefix, program)


def case_headers(args, work):
    _, prefix = install(args, work)
    include = os.path.join(prefix, "include", "fmradio")
    headers = sorted(os.path.relpath(os.path.join(folder, name), include)
                     for folder, _, files in os.walk(include) for name in files)
    check(headers, f"no headers under {include}")
    env = support.clean_env()
    for header in headers:
        path = os.path.join(include, header)
        with open(path, encoding="utf-8") as f:
            for_c = '#ifdef __cplusplus\nextern "C" {' in f.read()
        languages = [("c++", [args.cxx, "-std=c++20"])] + ([("c", [args.cc, "-std=c99"])] if for_c else [])
        for language, compiler in languages:
            unit = os.path.join(work, "header." + ("cpp" if language == "c++" else "c"))
            with open(unit, "w", encoding="utf-8") as f:
                f.write(f'#include "{header}"\n')
            run(compiler + shlex.split(args.flags) +
                ["-fsyntax-only", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-I", include, unit],
                env=env)
        print(f"{header}: compiles on its own{' (C too)' if for_c else ''}")


def main():
    cases = {"tree": case_tree, "example": case_example, "pkgconfig": case_pkgconfig,
             "headers": case_headers}
    args = support.arguments(("--build", "--source", "--cmake", "--cxx", "--cc"),
                             ("--toolchain", "--flags"), tuple(cases))
    work = os.path.realpath(support.scratch("install-"))
    cases[args.case](args, work)
    print(f"{args.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
