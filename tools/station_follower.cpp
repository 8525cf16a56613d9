// Station following (see station_follower.h).
#include "station_follower.h"

#include <algorithm>

namespace fmradio {

const char* FollowEventName(FollowEvent::Kind kind) {
  switch (kind) {
    case FollowEvent::Weak:
      return "weak";
    case FollowEvent::Checked:
      return "checked";
    case FollowEvent::Switched:
      return "switched";
    case FollowEvent::Rejected:
      return "rejected";
    case FollowEvent::Failed:
      return "failed";
  }
  return "";
}

void StationFollower::Follow(uint32_t kHz, uint16_t pi) {
  kHz_ = kHz;
  pi_ = pi;
  weakSince_.reset();
  lastRound_.reset();
}

std::vector<FollowEvent> StationFollower::Step(const std::vector<uint32_t>& alternatives) {
  std::vector<FollowEvent> events;
  int64_t now = radio_.NowMs();
  int level = radio_.Level();
  if (level >= options_.threshold) {
    weakSince_.reset();
    lastRound_.reset();
    return events;
  }
  if (!weakSince_) {
    weakSince_ = now;
    FollowEvent e;
    e.kind = FollowEvent::Weak;
    e.atMs = now;
    e.fromKHz = e.toKHz = kHz_;
    e.fromLevel = e.toLevel = level;
    events.push_back(e);
  }
  if (now - *weakSince_ < options_.weakForMs) return events;
  if (lastRound_ && now - *lastRound_ < options_.recheckMs) return events;

  // One round: every alternative once, in the order the station lists them. Without any (the
  // list not received yet) the next look tries again.
  std::vector<uint32_t> round;
  for (uint32_t f : alternatives) {
    if (f != kHz_ && std::find(round.begin(), round.end(), f) == round.end()) round.push_back(f);
  }
  if (round.empty()) return events;
  lastRound_ = now;
  std::optional<int64_t> lastGroup = radio_.LastGroupMs();
  struct Best {
    uint32_t kHz;
    int level;
    int64_t firstGroupMs;
  };
  std::optional<Best> best;
  uint32_t standing = kHz_;  // where the radio stands now
  radio_.Away(true);
  for (uint32_t f : round) {
    FollowEvent e;
    e.fromKHz = kHz_;
    e.fromLevel = level;
    e.toKHz = f;
    if (!radio_.Tune(f)) {
      e.kind = FollowEvent::Failed;
      e.atMs = radio_.NowMs();
      events.push_back(e);
      standing = 0;
      continue;
    }
    standing = f;
    e.toLevel = radio_.Level();
    std::optional<FollowRadio::Heard> heard;
    // A frequency weaker than the station is no candidate: no time spent listening there.
    if (e.toLevel >= level + options_.margin) heard = radio_.ListenForPi(options_.piWaitMs);
    if (heard) e.pi = heard->pi;
    e.atMs = radio_.NowMs();
    if (heard && heard->pi != pi_) {
      e.kind = FollowEvent::Rejected;
      events.push_back(e);
      continue;
    }
    if (heard && (!best || e.toLevel > best->level)) best = Best{f, e.toLevel, heard->firstGroupMs};
    e.kind = FollowEvent::Checked;
    events.push_back(e);
  }
  auto gapTo = [&](int64_t firstMs) -> std::optional<int64_t> {
    if (!lastGroup) return std::nullopt;
    return firstMs - *lastGroup;
  };
  FollowEvent done;
  done.fromKHz = kHz_;
  done.fromLevel = level;
  if (best) {
    // Stay on the best alternative; tune there again when another was checked after it.
    int64_t first = best->firstGroupMs;
    if (standing != best->kHz) {
      if (!radio_.Tune(best->kHz)) {
        done.kind = FollowEvent::Failed;
        done.toKHz = best->kHz;
        done.atMs = radio_.NowMs();
        events.push_back(done);
        best.reset();
      } else {
        auto heard = radio_.ListenForPi(options_.piWaitMs);
        first = heard ? heard->firstGroupMs : radio_.NowMs();
      }
    }
    if (best) {
      radio_.Away(false);
      done.kind = FollowEvent::Switched;
      done.toKHz = best->kHz;
      done.toLevel = best->level;
      done.pi = pi_;
      done.atMs = radio_.NowMs();
      done.gapMs = gapTo(first);
      events.push_back(done);
      kHz_ = best->kHz;
      weakSince_.reset();
      lastRound_.reset();
      return events;
    }
  }
  // Back to the station: the gap the round caused ends with its first group again.
  bool back = radio_.Tune(kHz_);
  radio_.Away(false);
  if (back) {
    auto heard = radio_.ListenForPi(options_.piWaitMs);
    if (!events.empty() && heard) events.back().gapMs = gapTo(heard->firstGroupMs);
  }
  return events;
}

}  // namespace fmradio
