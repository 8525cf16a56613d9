// The tmc and follow commands (see traffic_commands.h).
#include "traffic_commands.h"

#include <algorithm>
#include <cmath>

#include "follow_radio.h"
#include "station_view.h"

namespace fmradio {
namespace {

constexpr uint32_t kSliceMs = 250;

std::string Mhz(uint32_t kHz) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", kHz / 1000.0);
  return text;
}

double MhzNumber(uint32_t kHz) {
  return kHz / 1000.0;
}

uint32_t KHzOf(float megahertz) {
  return static_cast<uint32_t>(std::lround(megahertz * 10.0f)) * 100u;
}

// The station's clock time, for the messages that last until midnight.
void PassClock(TunerSession& session) {
  const auto& clock = session.station().clock;
  if (clock) {
    session.tmc().SetLocalClock(clock->receivedMs, clock->local.hour * 60 + clock->local.minute);
  }
}

// One slice of a command's listening time: up to kSliceMs of what is left of `total` device ms
// since `start`, then the station's clock passed on. Done once the time is up; Cut when the listen
// was cut short (a signal).
enum class Slice { Listened, Done, Cut };

Slice NextSlice(TunerSession& session, uint32_t start, uint32_t total) {
  const uint32_t spent = DeviceMilliseconds() - start;
  if (spent >= total) return Slice::Done;
  if (!session.Listen(std::min(total - spent, kSliceMs))) return Slice::Cut;
  PassClock(session);
  return Slice::Listened;
}

void PrintJson(const TrafficOutput& o, const Json& j) {
  std::fprintf(o.out, "%s\n", j.Text().c_str());
  std::fflush(o.out);
}

// The TMC events since the last look: streamed as JSON (list changes other than refreshes, and
// service changes); counts of what was dropped.
void StreamTmc(TunerSession& session, const TrafficOutput& o, const char* command, int* dropped) {
  for (const rds::tmc::TmcEvent& e : session.tmc().TakeEvents()) {
    using Kind = rds::tmc::TmcEventKind;
    if (e.kind == Kind::Message && e.list.change == rds::tmc::ListChange::Dropped && dropped) {
      ++*dropped;
    }
    if (!o.json) continue;
    if (e.kind == Kind::Message && e.list.change != rds::tmc::ListChange::Refreshed) {
      Json j;
      j.BeginObject().Key("command").String(command).Key("event").String("tmc_message");
      j.Key("change").String(rds::tmc::ListChangeName(e.list.change));
      j.Key("device_ms").Int(e.timeMs);
      TmcMessageJson(j, e.list.message, session.tmc().GetService(), o.tables);
      PrintJson(o, j.EndObject());
    } else if (e.kind == Kind::ServiceChanged) {
      Json j;
      j.BeginObject().Key("command").String(command).Key("event").String("tmc_service");
      j.Key("device_ms").Int(e.timeMs);
      TmcServiceJson(j, session.tmc().GetService());
      PrintJson(o, j.EndObject());
    }
  }
}

void TmcListJson(Json& j, const TunerSession& session, const TmcTables& tables) {
  TmcServiceJson(j, session.tmc().GetService());
  j.Key("messages").BeginArray();
  for (const rds::tmc::Message& m : session.tmc().Messages()) {
    j.BeginObject();
    TmcMessageJson(j, m, session.tmc().GetService(), tables);
    j.EndObject();
  }
  j.EndArray();
}

}  // namespace

bool RunTmc(TunerSession& session, double seconds, const TrafficOutput& o) {
  const uint32_t start = DeviceMilliseconds();
  const auto total = static_cast<uint32_t>(seconds * 1000.0);
  Slice slice;
  while ((slice = NextSlice(session, start, total)) == Slice::Listened) {
    session.tmc().Tick(DeviceMilliseconds());
    StreamTmc(session, o, "tmc", nullptr);
  }
  const bool whole = slice != Slice::Cut;
  const rds::tmc::Service& service = session.tmc().GetService();
  const double deviceSeconds = (DeviceMilliseconds() - start) / 1000.0;
  if (o.json) {
    Json j;
    j.BeginObject().Key("command").String("tmc");
    j.Key("device_seconds").Number(deviceSeconds, 3);
    j.Key("interrupted").Bool(!whole);
    const auto& pi = session.station().pi;
    if (pi) {
      j.Key("pi").String(Hex4(*pi));
    } else {
      j.Key("pi").Null();
    }
    TmcListJson(j, session, o.tables);
    PrintJson(o, j.EndObject());
    return whole;
  }
  std::fprintf(o.out, "TMC service   %s\n", TmcServiceText(service).c_str());
  for (const std::string& line : TmcOtherNetworkLines(service)) {
    std::fprintf(o.out, "Other network %s\n", line.c_str());
  }
  std::fprintf(o.out, "Messages      %zu%s\n", session.tmc().Messages().size(),
               whole ? "" : " (interrupted)");
  for (const rds::tmc::Message& m : session.tmc().Messages()) {
    std::fprintf(o.out, "  %s\n", TmcMessageText(m, service, o.tables).c_str());
  }
  return whole;
}

std::vector<uint32_t> AlternativesKHz(const rds::StationState& s, uint32_t tunedKHz) {
  std::vector<uint32_t> out;
  auto add = [&](const rds::Frequency& f) {
    if (!f.lfmf && f.kHz != tunedKHz && std::find(out.begin(), out.end(), f.kHz) == out.end()) {
      out.push_back(f.kHz);
    }
  };
  if (s.af.method == rds::AfMethod::B) {
    for (const rds::AfMethodBList& list : s.af.lists) {
      if (list.tuned.kHz != tunedKHz) continue;
      for (const rds::AfEntry& e : list.entries) add(e.frequency);
    }
  } else {
    for (const rds::Frequency& f : s.af.list) add(f);
  }
  return out;
}

const std::vector<uint32_t>& KnownAlternatives::Update(const rds::StationState& s,
                                                       uint32_t followedKHz) {
  if (for_ != followedKHz) {
    known_.clear();
    for_ = followedKHz;
  }
  for (uint32_t f : AlternativesKHz(s, followedKHz)) {
    if (std::find(known_.begin(), known_.end(), f) == known_.end()) known_.push_back(f);
  }
  return known_;
}

std::string FollowEventText(const FollowEvent& e) {
  char line[200];
  const std::string pi = e.pi ? "PI " + Hex4(*e.pi) : "no PI";
  const std::string gap = e.gapMs ? ", RDS gap " + std::to_string(*e.gapMs) + " ms" : "";
  switch (e.kind) {
    case FollowEvent::Weak:
      std::snprintf(line, sizeof line, "%s MHz weak: level %d", Mhz(e.fromKHz).c_str(),
                    e.fromLevel);
      break;
    case FollowEvent::Checked:
      std::snprintf(line, sizeof line, "checked %s MHz: level %d, %s%s", Mhz(e.toKHz).c_str(),
                    e.toLevel, pi.c_str(), gap.c_str());
      break;
    case FollowEvent::Rejected:
      std::snprintf(line, sizeof line, "rejected %s MHz: level %d, %s is another programme%s",
                    Mhz(e.toKHz).c_str(), e.toLevel, pi.c_str(), gap.c_str());
      break;
    case FollowEvent::Switched:
      std::snprintf(line, sizeof line, "switched %s -> %s MHz: level %d -> %d, %s%s",
                    Mhz(e.fromKHz).c_str(), Mhz(e.toKHz).c_str(), e.fromLevel, e.toLevel,
                    pi.c_str(), gap.c_str());
      break;
    case FollowEvent::Failed:
      std::snprintf(line, sizeof line, "the tune to %s MHz failed", Mhz(e.toKHz).c_str());
      break;
  }
  return line;
}

void FollowEventJson(Json& j, const FollowEvent& e) {
  j.Key("event").String(FollowEventName(e.kind));
  j.Key("device_ms").Int(e.atMs);
  j.Key("from_mhz").Number(MhzNumber(e.fromKHz), 2);
  j.Key("to_mhz").Number(MhzNumber(e.toKHz), 2);
  j.Key("from_level").Int(e.fromLevel);
  j.Key("to_level").Int(e.toLevel);
  if (e.pi) {
    j.Key("pi").String(Hex4(*e.pi));
  } else {
    j.Key("pi").Null();
  }
  if (e.gapMs) {
    j.Key("gap_ms").Int(*e.gapMs);
  } else {
    j.Key("gap_ms").Null();
  }
}

bool RunFollow(TunerSession& session, double seconds, const TrafficOutput& o, std::string* error) {
  const uint32_t start = DeviceMilliseconds();
  const uint32_t kHz = KHzOf(session.ReadReception().megahertz);
  // The programme: the PI of the station tuned before (listened for up to two seconds).
  session.Listen(2000, [&] { return session.station().pi.has_value(); });
  if (!session.station().pi) {
    *error = "no programme to follow on " + Mhz(kHz) + " MHz (no PI heard)";
    return false;
  }
  const uint16_t pi = *session.station().pi;
  SessionFollowRadio radio(session);
  radio.StandingOn(kHz);
  StationFollower follower(radio, FollowOptions{});
  follower.Follow(kHz, pi);
  KnownAlternatives known;
  int switches = 0, dropped = 0;
  std::optional<int64_t> longestGap;
  const auto total = static_cast<uint32_t>(seconds * 1000.0);
  Slice slice;
  while ((slice = NextSlice(session, start, total)) == Slice::Listened) {
    StreamTmc(session, o, "follow", &dropped);
    for (const FollowEvent& e :
         follower.Step(known.Update(session.station(), follower.FrequencyKHz()))) {
      if (e.kind == FollowEvent::Failed) {
        *error = "the tune to " + Mhz(e.toKHz) + " MHz failed: " + radio.LastError();
        return false;
      }
      if (e.kind == FollowEvent::Switched) {
        ++switches;
        if (e.gapMs && (!longestGap || *e.gapMs > *longestGap)) longestGap = e.gapMs;
      }
      if (o.json) {
        Json j;
        j.BeginObject().Key("command").String("follow");
        FollowEventJson(j, e);
        PrintJson(o, j.EndObject());
      } else if (!o.quiet) {
        std::fprintf(o.out, "%8.1f s  %s\n", static_cast<double>(e.atMs) / 1000.0,
                     FollowEventText(e).c_str());
        std::fflush(o.out);
      }
    }
    StreamTmc(session, o, "follow", &dropped);
  }
  const bool whole = slice != Slice::Cut;
  const size_t messages = session.tmc().Messages().size();
  if (o.json) {
    Json j;
    j.BeginObject().Key("command").String("follow");
    j.Key("device_seconds").Number((DeviceMilliseconds() - start) / 1000.0, 3);
    j.Key("interrupted").Bool(!whole);
    j.Key("mhz").Number(MhzNumber(follower.FrequencyKHz()), 2);
    j.Key("pi").String(Hex4(pi));
    j.Key("switches").Int(switches);
    if (longestGap) {
      j.Key("longest_gap_ms").Int(*longestGap);
    } else {
      j.Key("longest_gap_ms").Null();
    }
    j.Key("tmc_messages").Int(static_cast<int64_t>(messages));
    j.Key("tmc_dropped").Int(dropped);
    PrintJson(o, j.EndObject());
    return true;
  }
  std::fprintf(o.out, "Followed PI %s for %.1f s%s: %d switch%s, on %s MHz", Hex4(pi).c_str(),
               (DeviceMilliseconds() - start) / 1000.0, whole ? "" : " (interrupted)", switches,
               switches == 1 ? "" : "es", Mhz(follower.FrequencyKHz()).c_str());
  if (longestGap)
    std::fprintf(o.out, ", longest RDS gap %lld ms", static_cast<long long>(*longestGap));
  std::fprintf(o.out, "; TMC messages %zu, %d dropped\n", messages, dropped);
  return true;
}

}  // namespace fmradio
