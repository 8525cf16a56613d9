// The arming rule every module's fault points share.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "faults/faults.h"

namespace faults_test {
namespace {

enum class Point { kFirst, kSecond, kCount };

struct Arming {
  const char* name;
  int skip;
  int count;
  std::string expected;  // one letter per pass: F fails, o succeeds
};

class ArmingTest : public ::testing::TestWithParam<Arming> {};

TEST_P(ArmingTest, PassesFailAsArmed) {
  faults::PointTable<Point> table;
  table.Arm(Point::kFirst, GetParam().skip, GetParam().count);
  std::string seen;
  for (size_t i = 0; i < GetParam().expected.size(); ++i) {
    seen += table.Hits(Point::kFirst) ? 'F' : 'o';
  }
  EXPECT_EQ(seen, GetParam().expected);
  EXPECT_EQ(table.Passes(Point::kFirst), static_cast<int>(GetParam().expected.size()));
  // The other point is untouched.
  EXPECT_FALSE(table.Hits(Point::kSecond));
}

INSTANTIATE_TEST_SUITE_P(Arming, ArmingTest,
                         ::testing::Values(Arming{"EveryPass", 0, faults::kEveryPass, "FFFFF"},
                                           Arming{"Once", 0, 1, "Foooo"},
                                           Arming{"SkipThenTwo", 2, 2, "ooFFo"},
                                           Arming{"SkipThenEvery", 3, faults::kEveryPass, "oooFF"},
                                           Arming{"NegativeSkipIsNone", -4, 1, "Foo"},
                                           Arming{"CountZeroNeverFails", 0, 0, "ooo"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PointTable, UnarmedPointsPassAndCountTheirPasses) {
  faults::PointTable<Point> table;
  EXPECT_FALSE(table.Hits(Point::kFirst));
  EXPECT_FALSE(table.Hits(Point::kFirst));
  EXPECT_EQ(table.Passes(Point::kFirst), 2);
  EXPECT_EQ(table.Passes(Point::kSecond), 0);
}

TEST(PointTable, ArmingAgainRestartsTheCountAndDisarmOrClearEndsIt) {
  faults::PointTable<Point> table;
  table.Arm(Point::kFirst, 0, 1);
  EXPECT_TRUE(table.Hits(Point::kFirst));
  EXPECT_FALSE(table.Hits(Point::kFirst));
  table.Arm(Point::kFirst, 0, 1);
  EXPECT_EQ(table.Passes(Point::kFirst), 0);
  EXPECT_TRUE(table.Hits(Point::kFirst));

  table.Arm(Point::kFirst, 0, faults::kEveryPass);
  table.Disarm(Point::kFirst);
  EXPECT_FALSE(table.Hits(Point::kFirst));
  EXPECT_EQ(table.Passes(Point::kFirst), 1);  // disarming keeps the count

  table.Arm(Point::kSecond, 0, faults::kEveryPass);
  table.Clear();
  EXPECT_FALSE(table.Hits(Point::kSecond));
  EXPECT_EQ(table.Passes(Point::kFirst), 0);
}

// Threads passing one point together: exactly `count` of the passes fail.
TEST(PointTable, ConcurrentPassesFailExactlyCountTimes) {
  faults::PointTable<Point> table;
  table.Arm(Point::kFirst, 100, 250);
  std::vector<std::thread> threads;
  std::vector<int> failed(4, 0);
  for (int& f : failed) {
    threads.emplace_back([&table, &f] {
      for (int i = 0; i < 1000; ++i) f += table.Hits(Point::kFirst) ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed[0] + failed[1] + failed[2] + failed[3], 250);
  EXPECT_EQ(table.Passes(Point::kFirst), 4000);
}

}  // namespace
}  // namespace faults_test
