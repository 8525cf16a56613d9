// Tests of Quintrel through its exports on the virtual board (both boards).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Halvorn/Halvorn.h"
#include "Quintrel/Quintrel.h"
#include "platform/host_api.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "testsupport/located_report.h"
#include "vboard/testing.h"

namespace quintrel_test {

namespace pt = platform::testing;
namespace vt = vboard::testing;

// Polls a condition about once a real millisecond (the board's state is behind its lock, which
// the interrupt path needs too); false when it did not hold within `deviceMs` of device time.
// A loaded machine can hold a thread up for far longer than a fast device clock allows, so the
// wait also lasts at least a few real seconds before it gives up.
inline bool WaitUntil(const std::function<bool()>& condition, uint32_t deviceMs) {
  const uint32_t start = platform::TickCount();
  const auto realFloor = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  const auto pause = static_cast<uint32_t>(pt::TimeScale() > 1 ? pt::TimeScale() : 1);
  while (!condition()) {
    if (platform::TickCount() - start > deviceMs && std::chrono::steady_clock::now() > realFloor) {
      return condition();
    }
    platform::Sleep(pause);
  }
  return true;
}

inline std::u16string U16(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// Index of the first captured write equal to `text`, or -1.
inline int WriteIndex(const std::vector<std::u16string>& writes, const std::u16string& text,
                      int from = 0) {
  for (int i = from; i < static_cast<int>(writes.size()); ++i) {
    if (writes[static_cast<size_t>(i)] == text) return i;
  }
  return -1;
}
inline int WriteCount(const std::vector<std::u16string>& writes, const std::u16string& text) {
  return static_cast<int>(std::count(writes.begin(), writes.end(), text));
}
// Tuner transactions in the bus trace.
inline std::vector<vt::BusTransaction> Transactions(uint8_t address, bool read, size_t size) {
  std::vector<vt::BusTransaction> out;
  for (const auto& t : vt::BusTrace()) {
    if (t.address == address && t.read == read && t.bytes.size() == size) out.push_back(t);
  }
  return out;
}
// The transactions a running interrupt thread makes on its own: flag reads, RDS block reads and
// mask writes.
inline bool IsInterruptTransaction(const vt::BusTransaction& t) {
  return (t.address == 0x10 && t.read && t.bytes.size() == 2) ||
         (t.address == 0x11 && t.read && t.bytes.size() == 8) ||
         (t.address == 0x10 && !t.read && t.bytes.size() == 1);
}

class BoardTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Halvorn keeps the first board it detected for the life of the process, so one process
    // tests one board (CTest runs every case in a process of its own).
    static std::string processBoard;
    if (processBoard.empty()) processBoard = GetParam();
    if (processBoard != GetParam()) {
      GTEST_SKIP() << "this process already drove the " << processBoard << " board";
    }
    pt::SetSetting("VBOARD", GetParam());
    pt::SetSetting("VBOARD_TIME_SCALE", std::to_string(TimeScale()));
    pt::ResetDevice();
    if (WarmUp()) {
      // The Atlas chip support package creates the bus's named mutex on its first use and
      // keeps it for the life of the process: open it before counting handles.
      I2CInitial();
      I2CDeInitial();
      pt::ResetDevice();
    }
    vt::ClearBusTrace();
    baselineHandles_ = pt::OpenHandleCount();
    baselineThreads_ = pt::RunningThreadCount();
    pt::StartDebugCapture();
  }
  void TearDown() override {
    Stop();
    for (void* event : events_) VDevCloseHandle(event);
    events_.clear();
  }
  // Device time runs this much faster than real time: as fast as the interrupt path still
  // serves every RDS block in this build (a sanitizer slows the bit-banged Atlas bus most).
  virtual int TimeScale() const { return QUINTREL_TEST_TIME_SCALE; }
  virtual bool WarmUp() const { return true; }

  bool Atlas() const { return std::string(GetParam()) == "atlas"; }
  void* NewHostEvent() {
    void* event = VDevCreateEvent();
    EXPECT_NE(event, nullptr);
    events_.push_back(event);
    return event;
  }
  bool LoadScene(const std::string& text) {
    std::string error;
    const bool loaded = vt::LoadScene(text, &error);
    EXPECT_TRUE(loaded) << error;
    return loaded;
  }
  // Waits for the block-rate thread of a stopped run to finish (at most one 876 ms period).
  bool BackToBaseline() {
    return WaitUntil(
        [&] {
          return pt::RunningThreadCount() == baselineThreads_ &&
                 pt::OpenHandleCount() == baselineHandles_ + static_cast<int>(events_.size());
        },
        3000);
  }
  // Halvorn's releases that the teardown calls, once each per teardown on this board.
  int InterruptReleases() const {
    return Atlas() ? pt::ServiceCallCount("InterruptDisable:66")
                   : pt::ServiceCallCount("KernelIoControl:0x010100D8");
  }

  int baselineHandles_ = 0;
  int baselineThreads_ = 0;
  std::vector<void*> events_;
};

inline std::string BoardName(const ::testing::TestParamInfo<const char*>& info) {
  return info.param;
}

}  // namespace quintrel_test
