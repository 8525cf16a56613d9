#include "tuner_session.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/host_api.h"
#include "platform/platform.h"
#include "station_view.h"

namespace fmradio {

namespace {

// Naming a station in a scan: a station that sends RDS delivers its first group within a few
// blocks of the tune; one that delivered neither a group nor a block by then is taken to have
// no RDS. A station whose
// name does not complete in the longer limit keeps what arrived.
constexpr uint32_t kNoRdsMs = 400;
// ... and at least this much real time, so that the module's interrupt thread has run: with the
// device clock far faster than real time, 400 device ms pass before it reads a single block.
constexpr std::chrono::milliseconds kNoRdsRealTime{50};
constexpr uint32_t kNameLimitMs = 5000;
constexpr uint32_t kPollSliceMs = 50;

// The result of a tuning export (SetFrequency, StepUp, StepDown): 0 done, 2 no frequency-ready.
bool TuningDone(int result, const char* exportName, std::string* error) {
  if (result == 2) {
    *error = "no frequency-ready from the tuner";
    return false;
  }
  if (result != 0) {
    *error = std::string(exportName) + " failed (" + std::to_string(result) + ")";
    return false;
  }
  return true;
}

}  // namespace

uint32_t DeviceMilliseconds() {
  return platform::TickCount();
}

TunerSession::~TunerSession() {
  if (started_) api_.Stop();
  if (event_ != nullptr) VDevCloseHandle(event_);
}

bool TunerSession::Start(int groupsPerFill, Band band, std::string* error) {
  event_ = VDevCreateEvent();
  if (event_ == nullptr) {
    *error = "cannot create the host event";
    return false;
  }
  groupsPerFill_ = groupsPerFill;
  if (api_.SetBufferSize(groupsPerFill) != 0) {
    *error = "the tuner refused " + std::to_string(groupsPerFill) + " groups per fill";
    return false;
  }
  if (api_.Start(event_) != 1) {
    const char* log = std::getenv("VBOARD_DEBUG_LOG");
    *error = std::string("the tuner did not start (see ") +
             (log != nullptr ? log : "the debug output") + ")";
    return false;
  }
  started_ = true;
  band_ = band;
  if (band == Band::Japan) {
    if (api_.BandSwitch(1) != 0) {
      *error = "the tuner refused the Japan band";
      return false;
    }
    // The bring-up stands on 106.5 MHz, outside this band: start on its lower edge.
    if (!Tune(BandBottom(), error)) return false;
  }
  NewStation();
  return true;
}

std::array<unsigned char, 16> TunerSession::RdsImage() const {
  std::array<unsigned char, 16> image{};
  api_.TEA5764RegisterControl(image.data(), 17);
  return image;
}

void TunerSession::AttachTmc() {
  rds_.AttachOda(rds::tmc::kAlertCAid, &tmc_, rds::GroupType{8, false});
  rds_.AttachOda(rds::tmc::kAlertCAidOld, &tmc_, rds::GroupType{8, false});
}

void TunerSession::SetTmcListening(bool on) {
  rds_.DetachOda(rds::tmc::kAlertCAid);
  rds_.DetachOda(rds::tmc::kAlertCAidOld);
  if (!on) return;
  tmc_.OnReset();
  AttachTmc();
}

void TunerSession::NewStation() {
  firstGroupMs_.reset();
  rdsImageAtTune_ = RdsImage();
  rds_.Reset();
  spyRows_.Clear();
  unconfirmed_.reset();
  confirmed_ = false;
  groupsSeen_ = 0;
  skipFill_ = groupsPerFill_ > 1;
  groupTimes_.clear();
  // A fill completed before the tune must not be taken for this station's.
  (void)VDevWaitEvent(event_, 0);
  if (spy_ != nullptr) {
    std::fprintf(spy_, "; %.2f MHz\n", static_cast<double>(ReadReception().megahertz));
    std::fflush(spy_);
  }
}

bool TunerSession::Tune(float megahertz, std::string* error) {
  const int r = api_.SetFrequency(megahertz);
  asked_ = megahertz;
  NewStation();
  return TuningDone(r, "SetFrequency", error);
}

bool TunerSession::Seek(bool up, int level, std::string* error) {
  int (*search)(unsigned char) = up ? api_.SearchUp : api_.SearchDown;
  if (search == nullptr) {
    *error = std::string("libQuintrel.so lacks ") + (up ? "SearchUp" : "SearchDown");
    return false;
  }
  const int r = search(static_cast<unsigned char>(level));
  asked_.reset();
  NewStation();
  if (r != 0) {
    *error = std::string("the search ") + (up ? "up" : "down") + " failed (" + std::to_string(r) +
             "; see the debug output)";
    return false;
  }
  return true;
}

bool TunerSession::Step(bool up, std::string* error) {
  int (*step)() = up ? api_.StepUp : api_.StepDown;
  if (step == nullptr) {
    *error = std::string("libQuintrel.so lacks ") + (up ? "StepUp" : "StepDown");
    return false;
  }
  const int r = step();
  asked_.reset();
  NewStation();
  return TuningDone(r, up ? "StepUp" : "StepDown", error);
}

Reception TunerSession::ReadReception() const {
  Reception r;
  unsigned char registers[12] = {};
  api_.TEA5764RegisterControl(registers, 16);
  float mhz = 0;
  r.inBand = api_.GetFrequency(&mhz) == 0;
  r.megahertz = mhz;
  r.level = registers[9] >> 4;
  r.ifCount = registers[8] >> 1;
  r.pllLocked = (registers[9] & 0x08) != 0;
  return r;
}

bool TunerSession::SignalStrengthOf(SignalStrength* s, std::string* error) const {
  if (api_.GetRDSSignalStrength == nullptr) {
    *error = "libQuintrel.so lacks GetRDSSignalStrength";
    return false;
  }
  int16_t level = 0, rate = 0, ifCount = 0, good = 0;
  const int r = api_.GetRDSSignalStrength(&level, &rate, &ifCount, &good);
  if (r != 0) {
    *error = "GetRDSSignalStrength failed (" + std::to_string(r) + ")";
    return false;
  }
  *s = SignalStrength{level, rate, ifCount, good};
  return true;
}

bool TunerSession::TmcStatusDump(TmcStatus* status, std::string* error) const {
  if (api_.GetTMCStatus == nullptr) {
    *error = "libQuintrel.so lacks GetTMCStatus";
    return false;
  }
  const char* log = std::getenv("VBOARD_DEBUG_LOG");
  if (log == nullptr || *log == '\0') {
    *error = "the debug output goes to no file (VBOARD_DEBUG_LOG)";
    return false;
  }
  struct stat before {};
  const off_t from = stat(log, &before) == 0 ? before.st_size : 0;
  const int r = api_.GetTMCStatus();
  if (r != 0) {
    *error = "GetTMCStatus failed (" + std::to_string(r) + ")";
    return false;
  }
  std::ifstream file(log, std::ios::binary);
  if (file) file.seekg(from);
  std::stringstream text;
  if (file) text << file.rdbuf();
  auto parsed = ParseTmcStatus(text.str());
  if (!parsed) {
    *error = std::string("the status dump did not appear in ") + log;
    return false;
  }
  *status = *parsed;
  return true;
}

std::optional<RdsLoss> TunerSession::LossCounts() const {
  TmcStatus status;
  std::string error;
  if (!TmcStatusDump(&status, &error)) return std::nullopt;
  return RdsLoss{status.overflow, status.frameErrors};
}

RdsLoss LossBetween(const std::optional<RdsLoss>& before, const std::optional<RdsLoss>& after) {
  if (!before || !after) return RdsLoss{};
  return RdsLoss{after->late - before->late, after->outOfSequence - before->outOfSequence};
}

void TunerSession::Accept(const std::array<uint16_t, 4>& group) {
  ++groupsSeen_;
  lastGroupMs_ = DeviceMilliseconds();
  if (!firstGroupMs_) firstGroupMs_ = lastGroupMs_;
  std::vector<std::array<uint16_t, 4>> take;
  if (!confirmed_) {
    if (!unconfirmed_) {
      unconfirmed_ = group;
      return;
    }
    // Two groups in a row with the same PI: both are this station's. Otherwise the first one
    // was joined from blocks of the station before and is dropped.
    if ((*unconfirmed_)[0] == group[0]) take.push_back(*unconfirmed_);
    unconfirmed_.reset();
    confirmed_ = true;
  }
  take.push_back(group);
  const uint32_t now = DeviceMilliseconds();
  for (const auto& g : take) {
    // The module stores only groups whose four blocks came without error, in sequence.
    const std::span<const rds::Event> events = rds_.Add(rds::Group{g, {}, now});
    groupTimes_.push_back(now);
    if (spy_ != nullptr) {
      std::fprintf(spy_, "%s %s %s %s\n", Hex4(g[0]).c_str(), Hex4(g[1]).c_str(),
                   Hex4(g[2]).c_str(), Hex4(g[3]).c_str());
    }
    if (sink_) {
      for (const rds::Event& e : events) sink_(e);
    }
  }
  if (spy_ != nullptr && !take.empty()) {  // what the log's groups decoded to, as comments
    for (const StationRow& row : spyRows_.Changed(StationRows(rds_.State(), Rbds()))) {
      std::fprintf(spy_, "; %s %s\n", row.label.c_str(), row.value.c_str());
    }
  }
  if (spy_ != nullptr) std::fflush(spy_);
  while (!groupTimes_.empty() && now - groupTimes_.front() > 2000) groupTimes_.pop_front();
}

int TunerSession::Poll(uint32_t ms) {
  if (VDevWaitEvent(event_, ms) != VDEV_WAIT_SIGNALLED) return 0;
  unsigned char fill[64 * 8];
  if (api_.GetRDSData(fill) != 0) return 0;
  if (skipFill_) {  // may still hold groups from before the tune
    skipFill_ = false;
    return 0;
  }
  for (int i = 0; i < groupsPerFill_; ++i) {
    std::array<uint16_t, 4> group;
    std::memcpy(group.data(), fill + 8 * i, sizeof group);
    Accept(group);
  }
  return groupsPerFill_;
}

bool TunerSession::Listen(uint32_t ms, const std::function<bool()>& done) {
  const uint32_t start = DeviceMilliseconds();
  for (;;) {
    if (StopRequested()) return false;
    const uint32_t elapsed = DeviceMilliseconds() - start;
    if (elapsed >= ms) return true;
    Poll(std::min(ms - elapsed, kPollSliceMs));
    if (done && done()) return true;
  }
}

double TunerSession::GroupRate() const {
  const uint32_t now = DeviceMilliseconds();
  int n = 0;
  for (uint32_t t : groupTimes_) {
    if (now - t <= 2000) ++n;
  }
  return n / 2.0;
}

void TunerSession::Name() {
  const uint32_t start = DeviceMilliseconds();
  const auto realStart = std::chrono::steady_clock::now();
  Listen(kNameLimitMs, [&] {
    if (rds_.State().ps.complete) return true;
    // No group yet: blocks that the module read since the tune (its RDS image changed) still
    // say that the station sends RDS, only that no whole group has come through yet.
    return groupsSeen_ == 0 && DeviceMilliseconds() - start >= kNoRdsMs &&
           std::chrono::steady_clock::now() - realStart >= kNoRdsRealTime &&
           RdsImage() == rdsImageAtTune_;
  });
}

bool TunerSession::Scan(int level, ScanResult* result, std::string* error,
                        const std::function<void(const ScanStation&)>& found) {
  if (api_.SearchUp == nullptr) {
    *error = "libQuintrel.so lacks SearchUp";
    return false;
  }
  *result = ScanResult();
  result->band = band_;
  result->level = level;
  const uint32_t start = DeviceMilliseconds();
  const float tolerance = 0.05f;
  const float home = asked_.value_or(ReadReception().megahertz);

  // A stop: tuned again with the module's own choice of injection side, which a station heard
  // only through the search's side does not survive.
  auto consider = [&](float mhz, int searchLevel) {
    if (!Tune(mhz, error)) return false;
    const Reception tuned = ReadReception();
    if (tuned.level < level) {
      result->images.push_back(ImageStop{mhz, searchLevel, tuned.level});
      return true;
    }
    const std::optional<RdsLoss> before = LossCounts();
    Name();
    if (StopRequested()) {  // a station not yet named is not listed
      result->interrupted = true;
      return true;
    }
    ScanStation s;
    s.loss = LossBetween(before, LossCounts());
    const Reception now = ReadReception();
    s.megahertz = now.megahertz;
    s.level = now.level;
    s.ifCount = now.ifCount;
    s.pi = rds_.State().pi;
    if (s.pi) s.ps = PsText(rds_.State());
    s.psComplete = rds_.State().ps.complete;
    result->stations.push_back(s);
    if (found) found(s);
    return true;
  };

  if (!Tune(BandBottom(), error)) return false;
  // The search starts 100 kHz above where it stands, so the lower edge itself is looked at here.
  const Reception edge = ReadReception();
  if (edge.level >= level && !consider(BandBottom(), edge.level)) return false;
  float last = BandBottom();
  for (;;) {
    if (StopRequested()) {
      result->interrupted = true;
      break;
    }
    const int r = api_.SearchUp(static_cast<unsigned char>(level));
    NewStation();  // the groups of the station before are not this stop's
    if (r != 0) {
      char from[32];
      std::snprintf(from, sizeof from, "%.2f", static_cast<double>(last));
      *error = std::string("the search up from ") + from + " MHz failed (" + std::to_string(r) +
               "; see the debug output)";
      return false;
    }
    const Reception stop = ReadReception();
    if (stop.megahertz <= last + tolerance) break;  // no way further up
    last = stop.megahertz;
    // A stop below the stop level is the band edge or a weak stop, not a station.
    if (stop.level >= level && !consider(stop.megahertz, stop.level)) return false;
    if (stop.megahertz >= BandTop() - tolerance) break;
  }
  std::sort(result->stations.begin(), result->stations.end(),
            [](const ScanStation& a, const ScanStation& b) { return a.megahertz < b.megahertz; });
  result->deviceSeconds = (DeviceMilliseconds() - start) / 1000.0;
  if (!Tune(home, error)) return false;
  result->back = ReadReception();
  return true;
}

bool TunerSession::Sweep(SweepResult* result, std::string* error) {
  *result = SweepResult();
  result->band = band_;
  const uint32_t start = DeviceMilliseconds();
  const float home = asked_.value_or(ReadReception().megahertz);
  // Whole tenths of MHz, so that no step drifts off the grid.
  const int bottom = static_cast<int>(std::lround(BandBottom() * 10.0f));
  const int top = static_cast<int>(std::lround(BandTop() * 10.0f));
  for (int tenth = bottom; tenth <= top; ++tenth) {
    if (StopRequested()) {
      result->interrupted = true;
      break;
    }
    const float mhz = static_cast<float>(tenth) / 10.0f;
    if (!Tune(mhz, error)) return false;
    const Reception r = ReadReception();
    result->points.push_back(SweepPoint{mhz, r.level, r.ifCount});
  }
  result->deviceSeconds = (DeviceMilliseconds() - start) / 1000.0;
  if (!Tune(home, error)) return false;
  result->back = ReadReception();
  return true;
}

}  // namespace fmradio
