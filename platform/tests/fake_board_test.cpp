// Interrupt bindings and register windows against a scriptable board.
#include <gtest/gtest.h>

#include "fake_board.h"
#include "platform/platform.h"
#include "platform/testing.h"

namespace {

using platform::WaitResult;

class WithFakeBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::ResetDevice();
    event_ = platform::CreateAutoResetEvent();
  }
  void TearDown() override { platform::CloseHandle(event_); }
  bool Signalled() { return platform::WaitForObject(event_, 0) == WaitResult::Signalled; }
  platform::Handle event_ = nullptr;
};

using Interrupts = WithFakeBoard;

TEST_F(Interrupts, BoundInterruptSetsTheEventOnceUntilDone) {
  fake::FakeBoard& board = fake::Board();
  ASSERT_TRUE(platform::InterruptInitialize(66, event_, nullptr, 0));
  EXPECT_TRUE(board.Enabled(66));
  EXPECT_FALSE(Signalled());
  board.Raise(66);
  EXPECT_TRUE(Signalled());
  board.Raise(66);  // masked until done
  EXPECT_FALSE(Signalled());
  board.Lower(66);
  platform::InterruptDone(66);
  EXPECT_EQ(board.DoneCalls(66), 1);
  EXPECT_FALSE(Signalled());  // the edge was served; nothing new
  board.Raise(66);
  EXPECT_TRUE(Signalled());
  platform::InterruptDone(66);
  EXPECT_EQ(platform::testing::ServiceCallCount("InterruptInitialize:66"), 1);
  EXPECT_EQ(platform::testing::ServiceCallCount("InterruptDone:66"), 2);
}

TEST_F(Interrupts, StillAssertedAfterDoneFiresAgain) {
  fake::FakeBoard& board = fake::Board();
  ASSERT_TRUE(platform::InterruptInitialize(66, event_, nullptr, 0));
  board.Raise(66, /*level=*/true);
  EXPECT_TRUE(Signalled());
  platform::InterruptDone(66);
  EXPECT_TRUE(Signalled());
  board.Lower(66);
  platform::InterruptDone(66);
  EXPECT_FALSE(Signalled());
}

TEST_F(Interrupts, PendingAtBindingFiresAtOnce) {
  fake::FakeBoard& board = fake::Board();
  board.InterruptEnable(66, true);
  board.Raise(66);  // nobody bound yet: the listener drops it, the latch stays
  board.InterruptEnable(66, false);
  ASSERT_TRUE(platform::InterruptInitialize(66, event_, nullptr, 0));
  EXPECT_TRUE(Signalled());
}

TEST_F(Interrupts, DisableUnbinds) {
  fake::FakeBoard& board = fake::Board();
  ASSERT_TRUE(platform::InterruptInitialize(66, event_, nullptr, 0));
  EXPECT_FALSE(platform::InterruptInitialize(66, event_, nullptr, 0));  // bound already
  platform::InterruptDisable(66);
  EXPECT_FALSE(board.Enabled(66));
  board.Raise(66);
  EXPECT_FALSE(Signalled());
  EXPECT_EQ(platform::testing::ServiceCallCount("InterruptDisable:66"), 1);
  ASSERT_TRUE(platform::InterruptInitialize(66, event_, nullptr, 0));  // can bind again
}

TEST_F(Interrupts, RefusedBindings) {
  EXPECT_FALSE(platform::InterruptInitialize(67, event_, nullptr, 0));  // no such interrupt
  EXPECT_FALSE(platform::InterruptInitialize(66, platform::InvalidHandle(), nullptr, 0));
  platform::testing::ArmFault(platform::testing::Fault::InterruptInitialize());
  EXPECT_FALSE(platform::InterruptInitialize(66, event_, nullptr, 0));
  EXPECT_FALSE(fake::Board().Enabled(66));
  platform::testing::ResetDevice();  // forgets the fault and the bindings
  ASSERT_TRUE(platform::InterruptInitialize(66, event_, nullptr, 0));
  fake::Board().Raise(66);
  EXPECT_TRUE(Signalled());
}

TEST_F(Interrupts, BindingSurvivesClosingTheHandle) {
  // The binding keeps the event object alive; the handle is the caller's business.
  platform::Handle other = platform::CreateAutoResetEvent();
  ASSERT_TRUE(platform::InterruptInitialize(66, other, nullptr, 0));
  platform::CloseHandle(other);
  fake::Board().Raise(66);  // sets an event nobody can reach; must not crash
  platform::InterruptDisable(66);
}

using RegisterWindows = WithFakeBoard;

TEST_F(RegisterWindows, AccessorsReachTheBoard) {
  fake::FakeBoard& board = fake::Board();
  volatile uint32_t* gpio = platform::MapRegisters(0x53FCC004, 4);
  ASSERT_NE(gpio, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(gpio) & 0xFFF, 0x004u);
  platform::WriteRegister32(gpio, 0xA5);
  EXPECT_EQ(board.Register(0x53FCC004), 0xA5u);
  EXPECT_EQ(platform::ReadRegister32(gpio), 0xA5u);
  EXPECT_EQ(platform::CompareExchange32(gpio, 0xB6, 0xA5), 0xA5u);
  EXPECT_EQ(platform::CompareExchange32(gpio, 0xC7, 0xA5), 0xB6u);
  EXPECT_EQ(board.Register(0x53FCC004), 0xB6u);

  volatile uint32_t* block = platform::MapRegisters(0x53FCC000, 0x1C);
  ASSERT_NE(block, nullptr);
  platform::WriteRegister32(block + 3, 0x0C);  // byte offset 0x0C
  EXPECT_EQ(board.Register(0x53FCC00C), 0x0Cu);
  const std::vector<std::string> expected = {"W 0x53FCC004 0x000000A5", "R 0x53FCC004 0x000000A5",
                                             "X 0x53FCC004 0x000000B6", "X 0x53FCC004 0x000000C7",
                                             "W 0x53FCC00C 0x0000000C"};
  EXPECT_EQ(board.Accesses(), expected);
  EXPECT_EQ(platform::testing::ServiceCallCount("MapRegisters:0x53FCC000"), 1);
  platform::UnmapRegisters(gpio, 4);
  platform::UnmapRegisters(block, 0x1C);
}

TEST_F(RegisterWindows, UnmappableOrFaultedRangesGiveNull) {
  EXPECT_EQ(platform::MapRegisters(0x43F80004, 4), nullptr);  // the board refuses
  platform::testing::ArmFault(platform::testing::Fault::MapRegisters(0x53FD0018));
  EXPECT_EQ(platform::MapRegisters(0x53FD0000, 0x1C), nullptr);
  volatile uint32_t* below = platform::MapRegisters(0x53FD0000, 0x18);  // ends before it
  EXPECT_NE(below, nullptr);
  EXPECT_EQ(platform::testing::FaultPasses(platform::testing::Fault::MapRegisters(0x53FD0018)), 1);
  platform::UnmapRegisters(below, 0x18);
}

TEST(RegisterWindowsDeathTest, PlainDereferenceFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  volatile uint32_t* window = platform::MapRegisters(0x53FCC000, 4);
  ASSERT_NE(window, nullptr);
  EXPECT_DEATH((void)*window, "");
}

}  // namespace
