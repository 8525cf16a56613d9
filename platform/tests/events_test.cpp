// Auto-reset events, waits and their time-outs on the device clock, handles and the C API.
#include <chrono>
#include <thread>
#include <vector>

#include "platform/host_api.h"
#include "test_util.h"

namespace {

using platform::WaitResult;
using platform_test::DeviceTest;

using Events = DeviceTest;

uint32_t CountingWaiter(void* argument) {
  auto* shared = static_cast<std::pair<platform::Handle, std::atomic<int>*>*>(argument);
  if (platform::WaitForObject(shared->first, platform::kInfinite) == WaitResult::Signalled)
    shared->second->fetch_add(1);
  return 0;
}

TEST_F(Events, EachSetReleasesExactlyOneWaiter) {
  constexpr int kWaiters = 4;
  platform::Handle event = platform::CreateAutoResetEvent();
  ASSERT_NE(event, nullptr);
  std::atomic<int> released{0};
  std::pair<platform::Handle, std::atomic<int>*> shared{event, &released};
  std::vector<platform::Handle> threads;
  for (int i = 0; i < kWaiters; ++i)
    threads.push_back(platform::StartThread(CountingWaiter, &shared));
  for (int set = 1; set <= kWaiters; ++set) {
    ASSERT_TRUE(platform::SetEvent(event));
    // Exactly one more waiter gets through: wait for it, then see that no second one follows
    // before the next set (the event is consumed, so a waiter that came late stays blocked).
    platform_test::WaitUntil([&] { return released.load() >= set; });
    EXPECT_EQ(released.load(), set);
    EXPECT_EQ(platform::WaitForObject(event, 0), WaitResult::TimedOut);
  }
  for (auto t : threads) {
    EXPECT_EQ(platform::WaitForObject(t, platform::kInfinite), WaitResult::Signalled);
    EXPECT_TRUE(platform::CloseHandle(t));
  }
  EXPECT_EQ(released.load(), kWaiters);
  EXPECT_TRUE(platform::CloseHandle(event));
}

TEST_F(Events, SetWithoutWaiterStaysSetForOneWait) {
  platform::Handle event = platform::CreateAutoResetEvent();
  EXPECT_EQ(platform::WaitForObject(event, 0), WaitResult::TimedOut);  // starts unsignalled
  platform::SetEvent(event);
  platform::SetEvent(event);  // sets do not count up
  EXPECT_EQ(platform::WaitForObject(event, 0), WaitResult::Signalled);
  EXPECT_EQ(platform::WaitForObject(event, 0), WaitResult::TimedOut);
  platform::CloseHandle(event);
}

TEST_F(Events, TimeOutIsReportedAsTimeOut) {
  platform::Handle event = platform::CreateAutoResetEvent();
  EXPECT_EQ(platform::WaitForObject(event, 50), WaitResult::TimedOut);
  platform::CloseHandle(event);
}

TEST(EventClock, ScaledWaitEndsBeforeTheUnscaledDeadline) {
  // 2000 device ms at scale 100 is 20 real ms; the helper sets the event after 2 real seconds,
  // which an unscaled wait would see first.
  platform::testing::SetSetting("VBOARD_TIME_SCALE", "100");
  platform::testing::ResetDevice();
  ASSERT_EQ(platform::testing::TimeScale(), 100.0);
  platform::Handle event = platform::CreateAutoResetEvent();
  std::atomic<bool> timedOutFirst{false};
  std::thread setter([&] {
    const auto realDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Waits until the main thread's wait ended or the unscaled 2 s passed.
    while (std::chrono::steady_clock::now() < realDeadline && !timedOutFirst.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    platform::SetEvent(event);
  });
  const WaitResult result = platform::WaitForObject(event, 2000);
  timedOutFirst.store(result == WaitResult::TimedOut);
  setter.join();
  EXPECT_EQ(result, WaitResult::TimedOut);
  platform::CloseHandle(event);
}

TEST_F(Events, TickAndSleepRunOnTheDeviceClock) {
  const uint32_t before = platform::TickCount();
  platform::Sleep(1000);  // 10 real ms at scale 100
  const uint32_t after = platform::TickCount();
  EXPECT_GE(after - before, 1000u);
  platform::Sleep(0);  // yields only
}

TEST_F(Events, BadHandlesFail) {
  EXPECT_EQ(platform::WaitForObject(nullptr, 0), WaitResult::Failed);
  EXPECT_EQ(platform::WaitForObject(platform::InvalidHandle(), platform::kInfinite),
            WaitResult::Failed);
  EXPECT_FALSE(platform::SetEvent(nullptr));
  platform::Handle event = platform::CreateAutoResetEvent();
  EXPECT_TRUE(platform::CloseHandle(event));
  EXPECT_FALSE(platform::CloseHandle(event));
  EXPECT_FALSE(platform::SetEvent(event));
  EXPECT_EQ(platform::WaitForObject(event, 0), WaitResult::Failed);
  EXPECT_EQ(platform::testing::OpenHandleCount(), handlesAtStart_);
}

TEST_F(Events, CreateFaultGivesNull) {
  platform::testing::ArmFault(platform::testing::Fault::EventCreate(), 1, 1);
  platform::Handle first = platform::CreateAutoResetEvent();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(platform::CreateAutoResetEvent(), nullptr);
  platform::Handle third = platform::CreateAutoResetEvent();
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(platform::testing::FaultPasses(platform::testing::Fault::EventCreate()), 3);
  platform::CloseHandle(first);
  platform::CloseHandle(third);
  EXPECT_EQ(platform::testing::OpenHandleCount(), handlesAtStart_);
}

TEST_F(Events, HostApiDrivesTheSameEvents) {
  void* event = VDevCreateEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(VDevWaitEvent(event, 10), VDEV_WAIT_TIMEOUT);
  EXPECT_EQ(VDevSetEvent(event), 1);
  EXPECT_EQ(platform::WaitForObject(event, 0), WaitResult::Signalled);
  platform::SetEvent(event);
  EXPECT_EQ(VDevWaitEvent(event, VDEV_INFINITE), VDEV_WAIT_SIGNALLED);
  EXPECT_EQ(VDevCloseHandle(event), 1);
  EXPECT_EQ(VDevCloseHandle(event), 0);
  EXPECT_EQ(VDevSetEvent(event), 0);
  EXPECT_EQ(VDevWaitEvent(event, 0), VDEV_WAIT_FAILED);
}

}  // namespace
