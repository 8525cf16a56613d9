// Station following: while the tuned station's level stays low, check its alternative
// frequencies as a car radio does (tune, read level and PI, tune back or stay) and move to the
// strongest one that carries the same programme (the same PI), never to another programme.
// The logic only; the radio it drives is an interface, so it runs against the tuner module in
// fmradio and against a scripted radio in the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fmradio {

// What the follower needs of a radio. Times are device milliseconds.
class FollowRadio {
 public:
  virtual ~FollowRadio() = default;
  virtual int64_t NowMs() = 0;
  // Tunes to the frequency; false when the tuner failed.
  virtual bool Tune(uint32_t kHz) = 0;
  // The level of the frequency tuned, read from the chip now (0..15).
  virtual int Level() = 0;
  // Listens at most `ms` for the station's PI (a group whose PI the next group confirms); the PI
  // and the device time of the first group that carried it, or nullopt.
  struct Heard {
    uint16_t pi = 0;
    int64_t firstGroupMs = 0;
  };
  virtual std::optional<Heard> ListenForPi(int64_t ms) = 0;
  // Device time of the last RDS group received, on this tune or one before (nullopt: none).
  virtual std::optional<int64_t> LastGroupMs() = 0;
  // The radio leaves the station for a round of checks (true) and is back on the programme, on
  // the station or an alternative (false): what it hears in between is not the programme's.
  virtual void Away(bool away) { (void)away; }
};

struct FollowOptions {
  int threshold = 7;         // the station is weak while its level is below this
  int64_t weakForMs = 1000;  // ... and it must stay weak this long before the first check
  int64_t recheckMs = 4000;  // between two rounds of checks while it stays weak
  int margin = 2;            // an alternative must be this many levels stronger than the station
  int64_t piWaitMs = 400;    // listening for the PI on an alternative
};

struct FollowEvent {
  enum Kind {
    Weak,      // the station fell below the threshold (level)
    Checked,   // an alternative was checked (frequency, level, PI heard) and the radio went back
    Switched,  // the radio moved to an alternative with the same PI
    Rejected,  // an alternative carried another programme (PI) and was not taken
    Failed,    // a tune failed
  } kind = Weak;
  int64_t atMs = 0;
  uint32_t fromKHz = 0, toKHz = 0;
  int fromLevel = 0, toLevel = 0;
  std::optional<uint16_t> pi;  // heard on `toKHz`
  // RDS gap: from the last group before the radio left the station to the first group after it
  // came back (Checked) or on the new frequency (Switched); nullopt when no group came since.
  std::optional<int64_t> gapMs;
};
const char* FollowEventName(FollowEvent::Kind kind);

class StationFollower {
 public:
  StationFollower(FollowRadio& radio, FollowOptions options) : radio_(radio), options_(options) {}

  // The station to follow: where the radio stands and the programme's PI.
  void Follow(uint32_t kHz, uint16_t pi);
  uint32_t FrequencyKHz() const { return kHz_; }
  uint16_t Pi() const { return pi_; }

  // One look at the station, with its alternative frequencies as the decoder has them now.
  std::vector<FollowEvent> Step(const std::vector<uint32_t>& alternativesKHz);

 private:
  FollowRadio& radio_;
  FollowOptions options_;
  uint32_t kHz_ = 0;
  uint16_t pi_ = 0;
  std::optional<int64_t> weakSince_;
  std::optional<int64_t> lastRound_;
};

}  // namespace fmradio
