// The follower's radio over the tuner session (see follow_radio.h).
#include "follow_radio.h"

#include <algorithm>

namespace fmradio {

int64_t SessionFollowRadio::NowMs() {
  return DeviceMilliseconds();
}

void SessionFollowRadio::StandingOn(uint32_t kHz) {
  kHz_ = kHz;
  level_ = session_.ReadReception().level;
  measuredMs_ = NowMs();
}

bool SessionFollowRadio::Tune(uint32_t kHz) {
  if (!session_.Tune(static_cast<float>(kHz) / 1000.0f, &error_)) return false;
  kHz_ = kHz;
  level_ = session_.ReadReception().level;
  measuredMs_ = NowMs();
  return true;
}

int SessionFollowRadio::Level() {
  const int64_t now = NowMs();
  // A clean signal keeps its RDS; only a thinning one is measured again (one short gap).
  // The rate is judged over a window that lies wholly after the last tune.
  if (now - measuredMs_ >= 2500 && session_.GroupRate() < kGroupsPerSecondFloor) Tune(kHz_);
  return level_;
}

std::optional<FollowRadio::Heard> SessionFollowRadio::ListenForPi(int64_t ms) {
  const int64_t start = NowMs();
  while (NowMs() - start < ms) {
    const auto& pi = session_.station().pi;
    if (pi && session_.FirstGroupMs()) return Heard{*pi, *session_.FirstGroupMs()};
    session_.Poll(static_cast<uint32_t>(std::max<int64_t>(1, ms - (NowMs() - start))));
  }
  const auto& pi = session_.station().pi;
  if (pi && session_.FirstGroupMs()) return Heard{*pi, *session_.FirstGroupMs()};
  return std::nullopt;
}

std::optional<int64_t> SessionFollowRadio::LastGroupMs() {
  return session_.LastGroupMs();
}

}  // namespace fmradio
