// Message management: replacement, cancellation and expiry by duration in device time.
#include "rds/tmc/message.h"

#include <gtest/gtest.h>

namespace rds::tmc {
namespace {

constexpr int64_t kMinute = 60000;

Message At(uint16_t event, uint16_t location, uint8_t duration, int64_t ms, bool negative = false) {
  Message m;
  m.event = event;
  m.location = location;
  m.duration = duration;
  m.negative = negative;
  m.updatedMs = ms;
  return m;
}

// A list written here: two events of update class 1 (one of them a cancellation), one longer
// lasting event of class 5.
constexpr const char* kEvents =
    "# code;text;type;class;flags\n"
    "101;stationary traffic;D;1\n"
    "102;queuing traffic;D;1\n"
    "401;closed;L;5\n"
    "625;traffic back to normal;D;1;C\n";

struct ExpiryCase {
  const char* name;
  uint16_t event;
  uint8_t duration;
  int64_t keptUntilMs;  // still listed at this time, gone 1 ms later
};
// Persistence of the duration codes (dynamic: 15 min, 15 min, 30 min, 1 h, 2 h, 3 h, 4 h;
// longer lasting: 1 h, 2 h), from the receipt at device time 0.
const ExpiryCase kExpiry[] = {
    {"Dynamic0", 101, 0, 15 * kMinute - 1},  {"Dynamic1", 101, 1, 15 * kMinute - 1},
    {"Dynamic2", 101, 2, 30 * kMinute - 1},  {"Dynamic3", 101, 3, 60 * kMinute - 1},
    {"Dynamic4", 101, 4, 120 * kMinute - 1}, {"Dynamic5", 101, 5, 180 * kMinute - 1},
    {"Dynamic6", 101, 6, 240 * kMinute - 1}, {"Longer0", 401, 0, 60 * kMinute - 1},
    {"Longer1", 401, 1, 120 * kMinute - 1},
};
class Expiry : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(Expiry, ByDurationInDeviceTime) {
  auto events = EventList::Parse(kEvents, nullptr);
  ASSERT_TRUE(events);
  MessageList list;
  list.SetEventList(&*events);
  list.Take(At(GetParam().event, 7, GetParam().duration, 0));
  EXPECT_TRUE(list.Expire(GetParam().keptUntilMs).empty());
  auto gone = list.Expire(GetParam().keptUntilMs + 1);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].change, ListChange::Expired);
  EXPECT_TRUE(list.Messages().empty());
}
INSTANTIATE_TEST_SUITE_P(Codes, Expiry, ::testing::ValuesIn(kExpiry),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ExpiryMidnight, RestOfTheDayEndsAtLocalMidnight) {
  MessageList list;
  // Device time 0 is 22:30 local.
  list.SetLocalClock(0, 22 * 60 + 30);
  list.Take(At(101, 7, 7, 10 * kMinute));  // received 22:40, "rest of the day"
  EXPECT_TRUE(list.Expire(90 * kMinute - 1).empty());
  EXPECT_EQ(list.Expire(90 * kMinute).size(), 1u);
}

TEST(ExpiryMidnight, LongerLastingThreeToSevenEndAtMidnightOfTheNextDay) {
  auto events = EventList::Parse(kEvents, nullptr);
  MessageList list;
  list.SetEventList(&*events);
  list.SetLocalClock(0, 12 * 60);  // noon
  list.Take(At(401, 7, 4, 0));
  EXPECT_TRUE(list.Expire((12 + 24) * 60 * kMinute - 1).empty());
  EXPECT_EQ(list.Expire((12 + 24) * 60 * kMinute).size(), 1u);
}

TEST(ExpiryMidnight, WithoutClockADayAfterReceipt) {
  MessageList list;
  list.Take(At(101, 7, 7, 5));
  EXPECT_TRUE(list.Expire(5 + 24 * 60 * kMinute - 1).empty());
  EXPECT_EQ(list.Expire(5 + 24 * 60 * kMinute).size(), 1u);
}

TEST(Repetition, RefreshMovesTheExpiry) {
  MessageList list;
  list.Take(At(101, 7, 1, 0));
  auto r = list.Take(At(101, 7, 1, 10 * kMinute));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].change, ListChange::Refreshed);
  EXPECT_TRUE(list.Expire(25 * kMinute - 1).empty());
  EXPECT_EQ(list.Messages()[0].firstMs, 0);
}

TEST(Replacement, SameUpdateClassAtTheLocationReplaces) {
  auto events = EventList::Parse(kEvents, nullptr);
  MessageList list;
  list.SetEventList(&*events);
  list.Take(At(101, 7, 1, 0));
  auto r = list.Take(At(102, 7, 1, 1));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].change, ListChange::Replaced);
  ASSERT_EQ(list.Messages().size(), 1u);
  EXPECT_EQ(list.Messages()[0].event, 102);
  // The other direction is another message.
  EXPECT_EQ(list.Take(At(101, 7, 1, 2, true))[0].change, ListChange::Added);
}

TEST(Replacement, WithoutEventListOnlyTheSameEventReplaces) {
  MessageList list;
  list.Take(At(101, 7, 1, 0));
  EXPECT_EQ(list.Take(At(102, 7, 1, 1))[0].change, ListChange::Added);
  EXPECT_EQ(list.Messages().size(), 2u);
}

TEST(Cancellation, RemovesItsClassAtItsLocationAndDirection) {
  auto events = EventList::Parse(kEvents, nullptr);
  MessageList list;
  list.SetEventList(&*events);
  list.Take(At(101, 7, 1, 0));
  list.Take(At(401, 7, 1, 0));        // other class: stays
  list.Take(At(101, 7, 1, 0, true));  // other direction: stays
  list.Take(At(101, 8, 1, 0));        // other location: stays
  auto r = list.Take(At(625, 7, 0, 5));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].change, ListChange::Cancelled);
  EXPECT_EQ(r[0].message.event, 101);
  EXPECT_EQ(list.Messages().size(), 3u);
  for (const Message& m : list.Messages()) EXPECT_NE(m.event, 625);
}

}  // namespace
}  // namespace rds::tmc
