// The station follower's radio (FollowRadio) over a tuner session: tunes through the module,
// reads the level the module read at the tune, listens for the PI through the session's
// decoder.
//
// The module reads the chip's level only when it tunes (GetRDSSignalStrength and the register
// images give the last read), so the level of the station the radio stands on is measured by
// tuning it again: only when its RDS has thinned out (fewer than `kGroupsPerSecondFloor` groups
// per second of the 11.4 of a clean signal; at level 7 about 10.5 come, at 6 about 9.3, counted
// over the two seconds of a window that lies wholly after the last tune), each one a short RDS
// gap.
#pragma once

#include <optional>

#include "station_follower.h"
#include "tuner_session.h"

namespace fmradio {

class SessionFollowRadio : public FollowRadio {
 public:
  static constexpr double kGroupsPerSecondFloor = 10.0;

  explicit SessionFollowRadio(TunerSession& session) : session_(session) {}

  int64_t NowMs() override;
  bool Tune(uint32_t kHz) override;
  int Level() override;
  std::optional<Heard> ListenForPi(int64_t ms) override;
  // The last group of any tune: a weak station that gave none since the tune that measured it
  // has been silent since its group before.
  std::optional<int64_t> LastGroupMs() override;
  // Away from the programme the traffic decoder hears nothing (another station's service must
  // not replace the programme's list); back, it starts afresh on what comes.
  void Away(bool away) override { session_.SetTmcListening(!away); }

  const std::string& LastError() const { return error_; }
  uint32_t TunedKHz() const { return kHz_; }
  // The radio stands on `kHz` (tuned before the follower took over).
  void StandingOn(uint32_t kHz);

 private:
  TunerSession& session_;
  uint32_t kHz_ = 0;
  int level_ = 0;
  int64_t measuredMs_ = 0;
  std::string error_;
};

}  // namespace fmradio
