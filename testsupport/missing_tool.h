// Tests that cannot run on this machine: a tool or data file the test needs is not there (Xvfb,
// xdotool, a font, a terminfo entry), or the machine cannot do what the test checks (an emulator's
// missing system call). One rule for all of them:
//
// - MissingTool: in CI (the CI environment variable set, as CI services and .ci/run set it) the
//   test fails with the reason; elsewhere it is skipped with the reason.
// - SkipTest: skipped with the reason everywhere, for what no install step can mend.
//
// Both record the reason for the closing list that ctest prints after the run (CTestCustom.cmake
// in the build folder), so a skip is seen in the workflow's output, not only under ctest -V.
// Like GTEST_SKIP and GTEST_FAIL they return from the calling function only: a helper that calls
// them must tell its caller to stop (SetUp stops the test by itself), as in
//     if (!xvfb_.Start(480, 272, why)) return testsupport::MissingTool("no X display: " + why);
#pragma once

#include <string>

namespace testsupport {

// True when the CI environment variable is set to anything but "", "0" or "false".
bool InCi();

// Fails the running test in CI, skips it elsewhere; `reason` names what is missing and how to get
// it.
void MissingTool(const std::string& reason);

// Skips the running test with `reason`, in CI too.
void SkipTest(const std::string& reason);

}  // namespace testsupport
