// Platform threads: end at once at safe points only, priorities, counts, compare-exchange.
#include <thread>

#include "test_util.h"

namespace {

using platform::WaitResult;
using platform_test::DeviceTest;
using platform_test::WaitUntil;

using Threads = DeviceTest;

// What a worker saw, shared with the test.
struct Worker {
  platform::Handle entered = platform::CreateAutoResetEvent();
  platform::Handle proceed = platform::CreateAutoResetEvent();
  std::atomic<bool> finishedSection{false};
  std::atomic<bool> ranPastSection{false};
  std::atomic<bool> unwound{false};
  ~Worker() {
    platform::CloseHandle(entered);
    platform::CloseHandle(proceed);
  }
};

struct SetsOnUnwind {
  std::atomic<bool>& flag;
  ~SetsOnUnwind() { flag.store(true); }
};

// Ends `thread` from a helper and checks that the call returned only after the thread ended.
void EndFromHelper(platform::Handle thread, Worker* w) {
  std::atomic<bool> runningWhenReturned{true};
  std::thread ender([&] {
    EXPECT_TRUE(platform::EndThreadAtOnce(thread, 7));
    runningWhenReturned.store(platform::ThreadIsRunning(thread));
  });
  WaitUntil([&] { return platform::testing::ThreadEndRequested(thread); });
  if (w != nullptr) platform::SetEvent(w->proceed);
  ender.join();
  EXPECT_FALSE(runningWhenReturned.load());
}

uint32_t BlocksForever(void* argument) {
  auto* w = static_cast<Worker*>(argument);
  SetsOnUnwind guard{w->unwound};
  platform::SetEvent(w->entered);
  platform::WaitForObject(w->proceed, platform::kInfinite);  // never set
  w->ranPastSection.store(true);
  return 0;
}

TEST_F(Threads, EndAtOnceEndsAnInfiniteWaitAndReturnsAfterTheEnd) {
  Worker w;
  platform::Handle t = platform::StartThread(BlocksForever, &w);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(platform::WaitForObject(w.entered, platform::kInfinite), WaitResult::Signalled);
  EXPECT_TRUE(platform::ThreadIsRunning(t));
  EXPECT_EQ(platform::WaitForObject(t, 10), WaitResult::TimedOut);  // a thread is waitable
  EXPECT_EQ(platform::testing::RunningThreadCount(), 1);
  EXPECT_TRUE(platform::EndThreadAtOnce(t, 3));
  EXPECT_FALSE(platform::ThreadIsRunning(t));
  EXPECT_EQ(platform::testing::RunningThreadCount(), 0);
  EXPECT_TRUE(w.unwound.load());  // its stack was unwound, destructors ran
  EXPECT_FALSE(w.ranPastSection.load());
  EXPECT_EQ(platform::WaitForObject(t, 0), WaitResult::Signalled);
  EXPECT_TRUE(platform::EndThreadAtOnce(t, 3));  // already ended: nothing to do
  EXPECT_TRUE(platform::CloseHandle(t));
  EXPECT_EQ(platform::testing::OpenHandleCount(), handlesAtStart_ + 2);  // the worker's events
}

uint32_t InsideSection(void* argument) {
  auto* w = static_cast<Worker*>(argument);
  {
    platform::UninterruptibleSection transfer;
    {
      platform::UninterruptibleSection nested;
      platform::SetEvent(w->entered);
      // Waits and sleeps inside a section are no place to end the thread.
      platform::WaitForObject(w->proceed, platform::kInfinite);
    }
    platform::Sleep(10);
    platform::Sleep(0);
    w->finishedSection.store(true);
  }
  w->ranPastSection.store(true);
  return 0;
}

TEST_F(Threads, EndAtOnceNeverInterruptsAnUninterruptibleSection) {
  Worker w;
  platform::Handle t = platform::StartThread(InsideSection, &w);
  ASSERT_EQ(platform::WaitForObject(w.entered, platform::kInfinite), WaitResult::Signalled);
  EndFromHelper(t, &w);
  EXPECT_TRUE(w.finishedSection.load());  // the section ran to its end
  EXPECT_FALSE(w.ranPastSection.load());  // and the thread ended right there
  platform::CloseHandle(t);
}

// A held critical section or named mutex defers the end to the first safe point after it.
enum class Hold { CriticalSection, NamedMutex };
struct LockWorker : Worker {
  Hold hold = Hold::CriticalSection;
  platform::CriticalSection section;
  platform::Handle mutex = nullptr;
};

uint32_t HoldsLock(void* argument) {
  auto* w = static_cast<LockWorker*>(argument);
  if (w->hold == Hold::CriticalSection)
    platform::EnterCriticalSection(&w->section);
  else
    platform::WaitForObject(w->mutex, platform::kInfinite);
  platform::SetEvent(w->entered);
  platform::WaitForObject(w->proceed, platform::kInfinite);
  platform::Sleep(5);
  w->finishedSection.store(true);
  if (w->hold == Hold::CriticalSection)
    platform::LeaveCriticalSection(&w->section);
  else
    platform::ReleaseMutex(w->mutex);
  platform::Sleep(platform::kInfinite);  // first safe point with nothing held
  w->ranPastSection.store(true);
  return 0;
}

class HeldLock : public DeviceTest, public ::testing::WithParamInterface<Hold> {};

TEST_P(HeldLock, DefersTheEndUntilReleased) {
  LockWorker w;
  w.hold = GetParam();
  platform::InitializeCriticalSection(&w.section);
  w.mutex = platform::CreateNamedMutex(u"PlatformTestHeldLock");
  platform::Handle t = platform::StartThread(HoldsLock, &w);
  ASSERT_EQ(platform::WaitForObject(w.entered, platform::kInfinite), WaitResult::Signalled);
  EndFromHelper(t, &w);
  EXPECT_TRUE(w.finishedSection.load());
  EXPECT_FALSE(w.ranPastSection.load());
  // The lock was given back before the end.
  EXPECT_EQ(platform::WaitForObject(w.mutex, 0), WaitResult::Signalled);
  EXPECT_TRUE(platform::ReleaseMutex(w.mutex));
  platform::CloseHandle(t);
  platform::CloseHandle(w.mutex);
  platform::DeleteCriticalSection(&w.section);
}

INSTANTIATE_TEST_SUITE_P(Locks, HeldLock,
                         ::testing::Values(Hold::CriticalSection, Hold::NamedMutex),
                         [](const auto& p) {
                           return std::string(p.param == Hold::CriticalSection ? "CriticalSection"
                                                                               : "NamedMutex");
                         });

uint32_t SleepsForever(void*) {
  platform::Sleep(platform::kInfinite);
  return 0;
}

TEST_F(Threads, EndAtOnceEndsASleep) {
  platform::Handle t = platform::StartThread(SleepsForever, nullptr);
  WaitUntil([&] { return platform::testing::RunningThreadCount() == 1; });
  EXPECT_TRUE(platform::EndThreadAtOnce(t, 0));
  EXPECT_EQ(platform::testing::RunningThreadCount(), 0);
  platform::CloseHandle(t);
}

uint32_t EndsItself(void* argument) {
  auto* w = static_cast<Worker*>(argument);
  platform::WaitForObject(w->proceed, platform::kInfinite);
  return 5;
}

TEST_F(Threads, ClosedHandleLeavesTheThreadRunningUntilItEnds) {
  Worker w;
  platform::Handle t = platform::StartThread(EndsItself, &w);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(platform::CloseHandle(t));
  EXPECT_EQ(platform::testing::RunningThreadCount(), 1);
  EXPECT_FALSE(platform::ThreadIsRunning(t));  // a closed handle says nothing
  platform::SetEvent(w.proceed);
  WaitUntil([] { return platform::testing::RunningThreadCount() == 0; });
}

TEST_F(Threads, PriorityIsKeptOnTheDeviceScale) {
  Worker w;
  platform::Handle t = platform::StartThread(EndsItself, &w);
  EXPECT_EQ(platform::GetThreadPriority(t), platform::kPriorityNormal);
  for (int priority : {50, 0, 255, 248, 251}) {
    EXPECT_TRUE(platform::SetThreadPriority(t, priority));  // whatever the host allows
    EXPECT_EQ(platform::GetThreadPriority(t), priority);
  }
  EXPECT_FALSE(platform::SetThreadPriority(t, 256));
  EXPECT_FALSE(platform::SetThreadPriority(t, -1));
  EXPECT_EQ(platform::GetThreadPriority(t), 251);
  EXPECT_FALSE(platform::SetThreadPriority(nullptr, 50));
  EXPECT_EQ(platform::GetThreadPriority(nullptr), platform::kPriorityError);
  platform::SetEvent(w.proceed);
  platform::WaitForObject(t, platform::kInfinite);
  platform::CloseHandle(t);
}

TEST_F(Threads, StartFaultGivesNull) {
  platform::testing::ArmFault(platform::testing::Fault::ThreadStart());
  EXPECT_EQ(platform::StartThread(SleepsForever, nullptr), nullptr);
  EXPECT_EQ(platform::testing::RunningThreadCount(), 0);
  EXPECT_EQ(platform::testing::OpenHandleCount(), handlesAtStart_);
}

TEST_F(Threads, CompareExchangeOnPlainMemory) {
  volatile uint32_t word = 5;
  EXPECT_EQ(platform::CompareExchange32(&word, 9, 4), 5u);  // no match: unchanged
  EXPECT_EQ(word, 5u);
  EXPECT_EQ(platform::CompareExchange32(&word, 9, 5), 5u);
  EXPECT_EQ(word, 9u);
  EXPECT_EQ(platform::ReadRegister32(&word), 9u);
  platform::WriteRegister32(&word, 0x1234);
  EXPECT_EQ(word, 0x1234u);
}

uint32_t CountsUp(void* argument) {
  auto* word = static_cast<volatile uint32_t*>(argument);
  for (int i = 0; i < 10000; ++i) {
    uint32_t seen = platform::ReadRegister32(word);
    while (platform::CompareExchange32(word, seen + 1, seen) != seen)
      seen = platform::ReadRegister32(word);
  }
  return 0;
}

TEST_F(Threads, CompareExchangeLosesNoUpdate) {
  volatile uint32_t word = 0;
  platform::Handle a = platform::StartThread(CountsUp, const_cast<uint32_t*>(&word));
  platform::Handle b = platform::StartThread(CountsUp, const_cast<uint32_t*>(&word));
  platform::WaitForObject(a, platform::kInfinite);
  platform::WaitForObject(b, platform::kInfinite);
  EXPECT_EQ(platform::ReadRegister32(&word), 20000u);
  platform::CloseHandle(a);
  platform::CloseHandle(b);
}

}  // namespace
