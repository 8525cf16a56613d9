// The station follower against a scripted radio: stations with a PI and a level over time, tunes
// and listening that take device time, RDS groups every 87.6 ms on a station heard well enough.
#include "station_follower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>

namespace fmradio {
namespace {

constexpr double kGroupMs = 87.6;  // 104 bits at 1187.5 bit/s

struct ScriptedStation {
  uint16_t pi = 0;
  std::function<double(int64_t)> level;
};

class ScriptedRadio : public FollowRadio {
 public:
  std::map<uint32_t, ScriptedStation> stations;
  int64_t now = 0;
  uint32_t tuned = 0;
  int64_t tunedAt = 0;
  int64_t tuneMs = 30;
  std::vector<uint32_t> tunes;
  bool away = false;
  std::vector<std::string> log;  // tunes and the away marks, in order

  int64_t NowMs() override { return now; }
  bool Tune(uint32_t kHz) override {
    now += tuneMs;
    tuned = kHz;
    tunedAt = now;
    tunes.push_back(kHz);
    log.push_back(std::to_string(kHz));
    return true;
  }
  int Level() override {
    auto it = stations.find(tuned);
    return it == stations.end() ? 0 : static_cast<int>(std::floor(it->second.level(now)));
  }
  // Groups come while the station is heard at level 2 or more, from the first whole group after
  // the tune on.
  bool Receiving() { return stations.count(tuned) && Level() >= 2; }
  std::optional<FollowRadio::Heard> ListenForPi(int64_t ms) override {
    if (!Receiving()) {
      now += ms;
      return std::nullopt;
    }
    int64_t first = NextGroupAfter(now);
    // The PI counts once the next group confirms it.
    now = static_cast<int64_t>(static_cast<double>(first) + kGroupMs);
    return FollowRadio::Heard{stations[tuned].pi, first};
  }
  void Away(bool a) override {
    away = a;
    log.push_back(a ? "away" : "back");
  }
  std::optional<int64_t> LastGroupMs() override {
    if (!Receiving()) return std::nullopt;
    auto n = static_cast<int64_t>(std::floor(static_cast<double>(now) / kGroupMs));
    auto last = static_cast<int64_t>(static_cast<double>(n) * kGroupMs);
    return last > tunedAt ? std::optional<int64_t>(last) : std::nullopt;
  }
  static int64_t NextGroupAfter(int64_t t) {
    auto n = static_cast<int64_t>(std::ceil(static_cast<double>(t) / kGroupMs));
    return static_cast<int64_t>(static_cast<double>(n) * kGroupMs);
  }
};

std::function<double(int64_t)> Steady(double level) {
  return [level](int64_t) { return level; };
}

std::string Show(const std::vector<FollowEvent>& events) {
  std::ostringstream s;
  for (const FollowEvent& e : events) {
    s << FollowEventName(e.kind) << " " << e.toKHz << ":" << e.toLevel;
    if (e.pi) s << ":" << std::hex << *e.pi << std::dec;
    s << ";";
  }
  return s.str();
}

struct Case {
  const char* name;
  std::map<uint32_t, ScriptedStation> stations;  // 98500 is the station followed
  std::vector<uint32_t> alternatives;
  std::string events;  // of the step after the station has been weak long enough
  uint32_t endsOn;
};

const Case kCases[] = {
    {"StrongStationStays",
     {{98500, {0xD301, Steady(12)}}, {99100, {0xD301, Steady(15)}}},
     {99100},
     "",
     98500},
    {"SwitchesToTheSamePi",
     {{98500, {0xD301, Steady(4)}}, {99100, {0xD301, Steady(12)}}},
     {99100},
     "checked 99100:12:d301;switched 99100:12:d301;",
     99100},
    {"NeverToAnotherProgramme",
     {{98500, {0xD301, Steady(4)}}, {99100, {0xD777, Steady(15)}}},
     {99100},
     "rejected 99100:15:d777;",
     98500},
    {"RegionalVariantIsAnotherProgramme",
     {{98500, {0xD301, Steady(4)}}, {99100, {0xD401, Steady(15)}}},
     {99100},
     "rejected 99100:15:d401;",
     98500},
    {"TheStrongestOfTheSamePi",
     {{98500, {0xD301, Steady(3)}},
      {99100, {0xD301, Steady(9)}},
      {99700, {0xD301, Steady(13)}},
      {100300, {0xD777, Steady(15)}}},
     {99100, 99700, 100300},
     "checked 99100:9:d301;checked 99700:13:d301;rejected 100300:15:d777;"
     "switched 99700:13:d301;",
     99700},
    {"NotStrongerByTheMargin",
     {{98500, {0xD301, Steady(5)}}, {99100, {0xD301, Steady(6)}}},
     {99100},
     "checked 99100:6;",
     98500},
    {"SilentAlternative", {{98500, {0xD301, Steady(5)}}}, {99100}, "checked 99100:0;", 98500},
    {"NoAlternatives", {{98500, {0xD301, Steady(3)}}}, {}, "", 98500},
};
class Follower : public ::testing::TestWithParam<Case> {};

TEST_P(Follower, Round) {
  ScriptedRadio radio;
  radio.stations = GetParam().stations;
  radio.Tune(98500);
  radio.now = 5000;
  StationFollower f(radio, FollowOptions{});
  f.Follow(98500, 0xD301);
  auto first = f.Step(GetParam().alternatives);  // the station turns weak (or stays strong)
  radio.now += 1500;
  EXPECT_EQ(Show(f.Step(GetParam().alternatives)), GetParam().events);
  EXPECT_EQ(radio.tuned, GetParam().endsOn);
  EXPECT_EQ(f.FrequencyKHz(), GetParam().endsOn);
}
INSTANTIATE_TEST_SUITE_P(Cases, Follower, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(FollowerTiming, WaitsUntilWeakLongEnoughAndBetweenRounds) {
  ScriptedRadio radio;
  radio.stations = {{98500, {0xD301, Steady(4)}}, {99100, {0xD301, Steady(5)}}};
  radio.Tune(98500);
  radio.now = 1000;
  StationFollower f(radio, FollowOptions{});
  f.Follow(98500, 0xD301);
  EXPECT_EQ(Show(f.Step({99100})), "weak 98500:4;");
  radio.now += 500;
  EXPECT_EQ(Show(f.Step({99100})), "");  // not weak for a second yet
  radio.now += 600;
  EXPECT_EQ(Show(f.Step({99100})), "checked 99100:5;");
  radio.now += 1000;
  EXPECT_EQ(Show(f.Step({99100})), "");  // the next round after four seconds
  radio.now += 3100;
  EXPECT_EQ(Show(f.Step({99100})), "checked 99100:5;");
}

TEST(FollowerGap, FromTheLastGroupBeforeToTheFirstGroupAfter) {
  ScriptedRadio radio;
  radio.stations = {{98500, {0xD301, Steady(4)}}, {99100, {0xD301, Steady(12)}}};
  radio.Tune(98500);
  radio.now = 10000;
  StationFollower f(radio, FollowOptions{});
  f.Follow(98500, 0xD301);
  f.Step({99100});
  radio.now = 11100;
  auto events = f.Step({99100});
  ASSERT_EQ(events.back().kind, FollowEvent::Switched);
  // Last group on 98.5 before 11100 ms: group 126 at 11037.6 ms; the tune ends at 11130 ms and
  // the first group there is group 128 at 11212.8 ms.
  ASSERT_TRUE(events.back().gapMs);
  EXPECT_EQ(*events.back().gapMs, 11212 - 11037);
}

TEST(FollowerGap, ARoundThatGoesBackReportsItsGap) {
  ScriptedRadio radio;
  radio.stations = {{98500, {0xD301, Steady(4)}}, {99100, {0xD777, Steady(12)}}};
  radio.Tune(98500);
  radio.now = 10000;
  StationFollower f(radio, FollowOptions{});
  f.Follow(98500, 0xD301);
  f.Step({99100});
  radio.now = 11100;
  auto events = f.Step({99100});
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].gapMs);
  EXPECT_GT(*events[0].gapMs, 0);
  EXPECT_EQ(radio.tuned, 98500u);
}

// The radio is away from the programme exactly while it checks: from before the first check's
// tune to after the tune that brings it back (or to the alternative it stays on).
TEST(FollowerAway, MarksTheRound) {
  ScriptedRadio radio;
  radio.stations = {
      {98500, {0xD301, Steady(4)}}, {99100, {0xD301, Steady(12)}}, {99700, {0xD777, Steady(15)}}};
  radio.Tune(98500);
  radio.now = 10000;
  StationFollower f(radio, FollowOptions{});
  f.Follow(98500, 0xD301);
  f.Step({99100, 99700});
  radio.now = 11100;
  radio.log.clear();
  f.Step({99100, 99700});
  EXPECT_EQ(radio.log, (std::vector<std::string>{"away", "99100", "99700", "99100", "back"}));
  radio.stations[99100].level = Steady(3);
  radio.now = 20000;
  radio.log.clear();
  f.Step({98500, 99700});
  radio.now = 21100;
  f.Step({98500, 99700});
  EXPECT_EQ(radio.log, (std::vector<std::string>{"away", "98500", "99700", "99100", "back"}));
}

// A drive: three transmitters of one programme fading in turn, and a stronger station of another
// programme all the way. The follower moves along the three and never to the other.
TEST(FollowerDrive, AlongThreeTransmittersNeverToTheOther) {
  auto ramp = [](double t0, double l0, double t1, double l1) {
    return [=](int64_t ms) {
      double t = static_cast<double>(ms) / 1000.0;
      if (t <= t0) return l0;
      if (t >= t1) return l1;
      return l0 + (l1 - l0) * (t - t0) / (t1 - t0);
    };
  };
  ScriptedRadio radio;
  radio.stations = {
      {98500, {0xD301, ramp(10, 13, 30, 1)}},
      {99100,
       {0xD301,
        [=](int64_t ms) {
          return ms < 30000 ? ramp(10, 1, 25, 13)(ms) : ramp(45, 13, 65, 1)(ms);
        }}},
      {99700, {0xD301, ramp(45, 1, 60, 13)}},
      {101000, {0xD777, Steady(15)}},
  };
  radio.Tune(98500);
  StationFollower f(radio, FollowOptions{});
  f.Follow(98500, 0xD301);
  std::vector<uint32_t> visited{98500};
  const std::vector<uint32_t> alternatives{98500, 99100, 99700, 101000};
  while (radio.now < 90000) {
    for (const FollowEvent& e : f.Step(alternatives)) {
      if (e.kind == FollowEvent::Switched) {
        EXPECT_EQ(e.pi, 0xD301);
        visited.push_back(e.toKHz);
      }
    }
    radio.now += 200;
  }
  EXPECT_EQ(visited, (std::vector<uint32_t>{98500, 99100, 99700}));
}

}  // namespace
}  // namespace fmradio
