// Small helpers shared by the platform tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <thread>

#include "platform/platform.h"
#include "platform/testing.h"

namespace platform_test {

// A fresh device with a fast clock, so device time-outs of seconds take milliseconds.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::SetSetting("VBOARD_TIME_SCALE", "100");
    platform::testing::ResetDevice();
    handlesAtStart_ = platform::testing::OpenHandleCount();
  }
  int handlesAtStart_ = 0;
};

// Spins (yielding) until `done` holds; for states no event reports.
template <class Predicate>
void WaitUntil(Predicate done) {
  while (!done()) std::this_thread::yield();
}

// The emulator's name when this test program runs under one (the armhf build's tests under
// qemu-arm: its emulator command sets TEST_EMULATOR, and the programs a test starts inherit it),
// else nullptr. Only for skipping, with the reason, what the emulator cannot do.
inline const char* Emulator() {
  const char* name = std::getenv("TEST_EMULATOR");
  return name != nullptr && *name != 0 ? name : nullptr;
}

// Whether the kernel (or the emulator standing for it) keeps robust futex lists, which let a
// process-shared robust mutex report its owner's death. qemu-user 7.2 answers ENOSYS.
inline bool RobustFutexListsWork() {
  void* head = nullptr;
  std::size_t length = 0;
  return syscall(SYS_get_robust_list, 0, &head, &length) == 0 || errno != ENOSYS;
}

}  // namespace platform_test
