#include "missing_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace testsupport {

namespace {

// One file per skipped test in TEST_SKIP_DIR, named after the test, holding the reason.
void RecordSkip(const std::string& reason) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return;
  std::error_code ignored;
  std::filesystem::create_directories(TEST_SKIP_DIR, ignored);
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  std::ofstream(std::filesystem::path(TEST_SKIP_DIR) / name) << reason << "\n";
}

}  // namespace

bool InCi() {
  const char* value = std::getenv("CI");
  if (value == nullptr) return false;
  const std::string_view v = value;
  return !v.empty() && v != "0" && v != "false";
}

void MissingTool(const std::string& reason) {
  if (InCi()) {
    GTEST_FAIL() << reason
                 << " (CI is set: a test that cannot run fails; .ci/setup.sh installs "
                    "what the tests need)";
  }
  RecordSkip(reason);
  GTEST_SKIP() << reason;
}

void SkipTest(const std::string& reason) {
  RecordSkip(reason);
  GTEST_SKIP() << reason;
}

}  // namespace testsupport
