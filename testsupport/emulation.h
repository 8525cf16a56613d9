// Test programs running under a user-mode emulator (the armhf build's tests under qemu-arm): the
// build's emulator command sets TEST_EMULATOR, and programs a test starts inherit it. Tests use
// this only to skip, with the reason, what the emulator cannot do; never to loosen a check.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace testsupport {

// The emulator's name when this process runs under one, else nullptr.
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

}  // namespace testsupport
