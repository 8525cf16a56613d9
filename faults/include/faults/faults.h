// Fault injection: how a test makes a service fail on purpose, the one way every module here
// does it. A module names its fault points in an enum (or, where a point carries a parameter such
// as a device name or an address, in a small typed point object), so a point that does not exist
// does not compile. A test arms a point with the same three numbers everywhere: the first `skip`
// passes succeed, then `count` passes fail (kEveryPass: every later pass, until disarmed); the
// module asks at each pass whether this one is to fail, and the test can read back how often the
// point was passed.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <type_traits>

namespace faults {

// `count` of a point that fails every pass after the skipped ones. The default everywhere.
inline constexpr int kEveryPass = -1;

// One point's arming and its passes. Not synchronised: its owner guards it.
struct Counter {
  bool armed = false;
  int skip = 0;
  int count = kEveryPass;
  int passes = 0;    // since armed, or since the owner last cleared it
  int failures = 0;  // of those, the ones that failed

  void Arm(int skipPasses, int failCount) {
    *this = Counter{true, skipPasses < 0 ? 0 : skipPasses, failCount, 0, 0};
  }
  void Disarm() { armed = false; }
  // Counts one pass; true when it is to fail.
  bool Pass() {
    ++passes;
    if (!armed || passes <= skip) return false;
    if (count >= 0 && failures >= count) return false;
    ++failures;
    return true;
  }
};

// The fault points of one module, named by an enum whose last enumerator is kCount. Safe to use
// from any thread.
template <typename Point>
requires std::is_enum_v<Point> && requires {
  Point::kCount;
}
class PointTable {
 public:
  void Arm(Point point, int skip, int count) {
    std::lock_guard<std::mutex> hold(lock_);
    At(point).Arm(skip, count);
  }
  void Disarm(Point point) {
    std::lock_guard<std::mutex> hold(lock_);
    At(point).Disarm();
  }
  // Disarms every point and forgets every pass.
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    counters_.fill(Counter{});
  }
  // The module's side: counts the pass; true when it is to fail.
  bool Hits(Point point) {
    std::lock_guard<std::mutex> hold(lock_);
    return At(point).Pass();
  }
  int Passes(Point point) {
    std::lock_guard<std::mutex> hold(lock_);
    return At(point).passes;
  }

 private:
  static constexpr std::size_t kPoints = static_cast<std::size_t>(Point::kCount);
  Counter& At(Point point) { return counters_[static_cast<std::size_t>(point)]; }

  std::mutex lock_;
  std::array<Counter, kPoints> counters_{};
};

}  // namespace faults
