// Test main: gives the process a private device state folder (registry file, shared pages), so
// test processes running side by side never see each other's device, and has the virtual board
// keep its bus trace for the tests that read it (VBOARD_KEEP_TRACE).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string stateDir;
  if (getenv("VBOARD_STATE_DIR") == nullptr) {
    std::string pattern = std::string(TEST_STATE_ROOT) + "/run-XXXXXX";
    std::filesystem::create_directories(TEST_STATE_ROOT);
    if (mkdtemp(pattern.data()) != nullptr) {
      stateDir = pattern;
      setenv("VBOARD_STATE_DIR", stateDir.c_str(), 1);
    }
  }
  setenv("VBOARD_KEEP_TRACE", "1", 0);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (!stateDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(stateDir, ignored);
  }
  return result;
}
