// fmradio's commands of the road: `tmc` (the traffic service and its messages) and `follow`
// (keep the programme while its transmitter fades, through the station follower).
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "station_follower.h"
#include "tmc_view.h"
#include "tuner_session.h"

namespace fmradio {

struct TrafficOutput {
  std::FILE* out = stdout;
  bool json = false;
  bool quiet = false;
  TmcTables tables;
};

// Listens `seconds` of device time for traffic messages; with JSON one object per message as it
// completes, is replaced, cancelled, expires or is dropped, then the service and the list. False
// only when the stop check ended it early (the list is reported all the same).
bool RunTmc(TunerSession& session, double seconds, const TrafficOutput& o);

// Follows the station the tuner stands on for `seconds`: false with `error` set when there is no
// programme to follow (no PI heard) or a tune failed.
bool RunFollow(TunerSession& session, double seconds, const TrafficOutput& o, std::string* error);

// The AF list the follower checks: method A's list, or method B's list of the tuned frequency.
std::vector<uint32_t> AlternativesKHz(const rds::StationState& s, uint32_t tunedKHz);
// The alternatives of the station followed as far as received: kept across the tunes that
// measure its level (each one starts its RDS afresh), forgotten when the station followed changes.
class KnownAlternatives {
 public:
  const std::vector<uint32_t>& Update(const rds::StationState& s, uint32_t followedKHz);

 private:
  std::vector<uint32_t> known_;
  uint32_t for_ = 0;
};
// One follower event as a line for people.
std::string FollowEventText(const FollowEvent& e);
void FollowEventJson(Json& j, const FollowEvent& e);

}  // namespace fmradio
