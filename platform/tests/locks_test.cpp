// Named mutexes across processes, critical sections.
#include <unistd.h>

#include "child_process.h"
#include "test_util.h"
#include "testsupport/missing_tool.h"

namespace {

using platform::WaitResult;
using platform_test::DeviceTest;

using Locks = DeviceTest;

void Put(int fd, char c) {
  EXPECT_EQ(write(fd, &c, 1), 1);
}
char Get(int fd) {
  char c = 0;
  return read(fd, &c, 1) == 1 ? c : '?';
}

// The other process: opens the name on its own and reports each result as one letter.
// fds: 0 reads from the test, 1 writes to it.
int MutexPeer(const std::vector<int>& fds) {
  if (fds.size() != 2) return 2;
  platform::Handle theirs = platform::CreateNamedMutex(u"MUTEX_I2CShareLock");
  Put(fds[1], platform::WaitForObject(theirs, 20) == WaitResult::TimedOut ? 'T' : 'x');
  Get(fds[0]);  // the test released it
  Put(fds[1], platform::WaitForObject(theirs, 100000) == WaitResult::Signalled ? 'S' : 'x');
  Get(fds[0]);
  return 0;  // ends holding it: the mutex is abandoned
}
const bool kPeerRole = platform_test::RegisterChildRole("mutex-peer", MutexPeer);

TEST_F(Locks, NamedMutexExcludesAcrossProcesses) {
  platform::Handle mine = platform::CreateNamedMutex(u"MUTEX_I2CShareLock");
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(platform::WaitForObject(mine, 0), WaitResult::Signalled);
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const int child = platform_test::SpawnChild("mutex-peer", {toChild[0], toParent[1]});
  ASSERT_GT(child, 0);
  EXPECT_EQ(Get(toParent[0]), 'T');
  EXPECT_TRUE(platform::ReleaseMutex(mine));
  Put(toChild[1], 'r');
  EXPECT_EQ(Get(toParent[0]), 'S');
  EXPECT_EQ(platform::WaitForObject(mine, 20), WaitResult::TimedOut);  // the peer holds it
  Put(toChild[1], 'e');
  EXPECT_EQ(platform_test::WaitChild(child), 0);
  for (int fd : {toChild[1], toParent[0]}) close(fd);
  if (const char* emulator = platform_test::Emulator();
      emulator != nullptr && !platform_test::RobustFutexListsWork()) {
    platform::CloseHandle(mine);
    return testsupport::SkipTest(std::string("owner death of a robust mutex not checked: ") +
                                 emulator + " does not implement set_robust_list");
  }
  // A holder that died hands the mutex on.
  EXPECT_EQ(platform::WaitForObject(mine, 100000), WaitResult::Signalled);
  EXPECT_TRUE(platform::ReleaseMutex(mine));
  EXPECT_TRUE(platform::CloseHandle(mine));
}

TEST_F(Locks, NamedMutexIsRecursiveAndOwned) {
  platform::Handle a = platform::CreateNamedMutex(u"Recursive");
  platform::Handle b = platform::CreateNamedMutex(u"Recursive");  // same mutex, second handle
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(platform::WaitForObject(a, 0), WaitResult::Signalled);
  EXPECT_EQ(platform::WaitForObject(b, 0), WaitResult::Signalled);
  std::atomic<int> other{-1};
  std::thread([&] { other = static_cast<int>(platform::WaitForObject(a, 10)); }).join();
  EXPECT_EQ(other.load(), static_cast<int>(WaitResult::TimedOut));
  std::thread([&] { other = platform::ReleaseMutex(a) ? 1 : 0; }).join();
  EXPECT_EQ(other.load(), 0);  // only the holder releases
  EXPECT_TRUE(platform::ReleaseMutex(a));
  EXPECT_TRUE(platform::ReleaseMutex(b));
  EXPECT_FALSE(platform::ReleaseMutex(a));  // not held any more
  std::thread([&] {
    other = static_cast<int>(platform::WaitForObject(a, 0));
    platform::ReleaseMutex(a);
  }).join();
  EXPECT_EQ(other.load(), static_cast<int>(WaitResult::Signalled));
  platform::CloseHandle(a);
  platform::CloseHandle(b);
  EXPECT_EQ(platform::testing::OpenHandleCount(), handlesAtStart_);
}

TEST_F(Locks, NamedMutexCreateFault) {
  platform::testing::ArmFault(platform::testing::Fault::MutexCreate());
  EXPECT_EQ(platform::CreateNamedMutex(u"MUTEX_I2CShareLock"), nullptr);
  EXPECT_EQ(platform::testing::FaultPasses(platform::testing::Fault::MutexCreate()), 1);
  platform::testing::ClearFaults();
  platform::Handle m = platform::CreateNamedMutex(u"MUTEX_I2CShareLock");
  EXPECT_NE(m, nullptr);
  platform::CloseHandle(m);
}

TEST_F(Locks, NamedMutexFailsWithoutAStateFolder) {
  platform::testing::SetSetting("VBOARD_STATE_DIR", "/proc/no-such-folder");
  EXPECT_EQ(platform::CreateNamedMutex(u"Nowhere"), nullptr);
}

TEST_F(Locks, CriticalSectionExcludesAndNests) {
  platform::CriticalSection section;
  platform::InitializeCriticalSection(&section);
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      platform::EnterCriticalSection(&section);
      platform::EnterCriticalSection(&section);
      ++counter;
      platform::LeaveCriticalSection(&section);
      platform::LeaveCriticalSection(&section);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 20000);
  platform::DeleteCriticalSection(&section);
  EXPECT_EQ(section.impl, nullptr);
}

// The scoped lock leaves the section on every way out of its scope, an exception included: a
// section left held would stall the other thread for good.
TEST_F(Locks, CriticalSectionLockLeavesOnEveryExit) {
  platform::CriticalSection section;
  platform::InitializeCriticalSection(&section);
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      try {
        const platform::CriticalSectionLock outer(section);
        const platform::CriticalSectionLock nested(section);
        ++counter;
        if (i % 2 == 0) throw i;
      } catch (int) {
      }
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 20000);
  platform::DeleteCriticalSection(&section);
}

}  // namespace
