// TEA5764 model: register file, PLL and search, level/IF measurement, RDS block clock.
#include "tea5764.h"

#include <algorithm>
#include <cmath>

#include "rds_groups.h"

namespace vboard::detail {
namespace {

constexpr int64_t kIntermediateHz = 225000;
constexpr int64_t kStepHz = 8192;
constexpr int64_t kSearchStepHz = 100000;
// A search position this far beyond the band edge ends the search at the limit.
constexpr int64_t kBandEdgeToleranceHz = 40000;

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

double Uniform(uint64_t seed) {
  return static_cast<double>(Mix(seed) >> 11) / 9007199254740992.0;
}

// Chance that a block is hit by errors at a given level (steps 0..15).
double LevelErrorRate(double level) {
  static constexpr double kRate[8] = {1.0, 0.8, 0.55, 0.35, 0.2, 0.1, 0.05, 0.02};
  int l = static_cast<int>(std::floor(level));
  return l < 0 ? 1.0 : l >= 8 ? 0.0 : kRate[l];
}

}  // namespace

Tea5764::Tea5764(std::shared_ptr<const Scene> scene) : scene_(std::move(scene)) {}

int64_t Tea5764::ReceiveHz(uint16_t word, bool highSide) {
  int64_t lo = static_cast<int64_t>(word) * kStepHz;
  return highSide ? lo - kIntermediateHz : lo + kIntermediateHz;
}

uint16_t Tea5764::WordFor(int64_t receiveHz, bool highSide) {
  int64_t lo = highSide ? receiveHz + kIntermediateHz : receiveHz - kIntermediateHz;
  int64_t word = (lo + kStepHz / 2) / kStepHz;
  return static_cast<uint16_t>(std::clamp<int64_t>(word, 0, 0x3FFF));
}

int Tea5764::StopLevel() const {
  // ADC3, ADC5, ADC7, ADC10: the level the search must reach.
  static constexpr int kLevels[4] = {3, 5, 7, 10};
  return kLevels[(w_[4] >> 5) & 3];
}

Reception Tea5764::Here() const {
  if (!scene_) return {};
  return Receive(*scene_, ReceiveHz(word_, highSide_), highSide_, nowNs_);
}

bool Tea5764::TunesSettle() const {
  return settleNs_.has_value() && (!scene_ || scene_->frrFlag != FrrFlagMode::Never);
}

bool Tea5764::SearchesEnd() const {
  return settleNs_.has_value() && (!scene_ || scene_->frrFlag == FrrFlagMode::Always);
}

void Tea5764::SetScene(std::shared_ptr<const Scene> scene, uint64_t nowNs) {
  scene_ = std::move(scene);
  nowNs_ = std::max(nowNs_, nowNs);
  if (tuning_ == Tuning::Done) StartRds(nowNs);
}

void Tea5764::PowerOnReset() {
  w_.fill(0);
  flags_ = 0;
  intxFired_ = false;
  intxActive_ = false;
  tuning_ = Tuning::Idle;
  word_ = 0;
  highSide_ = false;
  atSearchStop_ = false;
  tuneWatchesLimit_ = false;
  rdsRunning_ = false;
  block_.fill(0);
  prevBlock_.fill(0);
  blockUnread_ = false;
  lostFlag_ = false;
}

void Tea5764::SetSupply(bool on, uint64_t nowNs, uint64_t resetNs) {
  if (on == supply_) return;
  supply_ = on;
  PowerOnReset();
  if (on) resetUntilNs_ = nowNs + resetNs;
}

void Tea5764::SetHeldInReset(bool held, uint64_t nowNs) {
  if (held == heldInReset_) return;
  heldInReset_ = held;
  PowerOnReset();
  if (!held) resetUntilNs_ = nowNs + kPowerOnResetNs;
}

void Tea5764::UpdateInterrupt() {
  if (!supply_ || heldInReset_) {
    intxFired_ = false;
    intxActive_ = false;
    return;
  }
  if (!intxFired_ && (flags_ & w_[0] & 0x83) != 0) {
    intxFired_ = true;
    intxActive_ = true;
  }
}

void Tea5764::ClearRdsBlocks() {
  block_.fill(0);
  prevBlock_.fill(0);
  blockUnread_ = false;
  lostFlag_ = false;
  flags_ = static_cast<uint8_t>(flags_ & ~kDavFlag);
}

void Tea5764::StartTuning(uint64_t nowNs) {
  word_ = ProgrammedWord();
  highSide_ = HighSide();
  tuneStartNs_ = nowNs;
  // The decoder starts afresh: the old station's blocks are gone.
  rdsRunning_ = false;
  atSearchStop_ = false;
  ClearRdsBlocks();
  // Search mode (byte 1 bit 6) searches only with the search bit; without it the word is tuned.
  if ((w_[1] & 0x40) == 0 || !SearchBit()) {
    tuning_ = Tuning::Settling;
    tuneWatchesLimit_ = SearchBit();
    tuneUp_ = SearchUpBit();
    return;
  }
  // Search: plan the steps now (the scene does not move while the chip sweeps). The direction
  // is byte 1 bit 7's, whatever the injection side.
  searchUp_ = SearchUpBit();
  searchStartHz_ = ReceiveHz(word_, highSide_);
  int64_t top = JapanBand() ? 90000000 : 108000000;
  int64_t bottom = JapanBand() ? 76000000 : 87500000;
  int stop = StopLevel();
  searchSteps_ = 0;
  searchHitsLimit_ = false;
  for (int k = 0;; ++k) {
    int64_t rx = searchStartHz_ + (searchUp_ ? k : -k) * kSearchStepHz;
    int64_t reached = ReceiveHz(WordFor(rx, highSide_), highSide_);
    if (searchUp_ ? reached > top + kBandEdgeToleranceHz
                  : reached < bottom - kBandEdgeToleranceHz) {
      searchSteps_ = k > 0 ? k - 1 : 0;
      searchHitsLimit_ = true;
      break;
    }
    if (scene_ && Receive(*scene_, reached, highSide_, nowNs).level >= stop) {
      searchSteps_ = k;
      break;
    }
  }
  tuning_ = Tuning::Searching;
}

bool Tea5764::AtBandLimit() const {
  const int64_t top = JapanBand() ? 90000000 : 108000000;
  const int64_t bottom = JapanBand() ? 76000000 : 87500000;
  const int64_t rx = ReceiveHz(word_, highSide_);
  // The nearest 100 kHz channel is the edge or beyond it.
  return tuneUp_ ? rx > top - kSearchStepHz / 2 : rx < bottom + kSearchStepHz / 2;
}

void Tea5764::Complete(uint64_t atNs, bool bandLimit) {
  tuning_ = Tuning::Done;
  flags_ = static_cast<uint8_t>(flags_ | kFrrFlag | (bandLimit ? kBandLimitFlag : 0));
  StartRds(atNs);
}

void Tea5764::StartRds(uint64_t fromNs) {
  rdsRunning_ = false;
  if (!RdsOn() || tuning_ != Tuning::Done) return;
  Reception r = Here();
  if (!r.station || !r.station->hasRds || r.stationLevel < 1.0) return;
  rdsRunning_ = true;
  rdsStation_ = r.stationIndex;
  rdsLevel_ = r.stationLevel;
  // The decoder synchronises on the first whole block after the PLL settled and delivers
  // from the one after it.
  uint64_t firstWhole = (fromNs * 2375ULL + 52'000'000'000ULL - 1) / 52'000'000'000ULL;
  nextBlock_ = firstWhole + 1;
}

void Tea5764::DeliverBlock(uint64_t b) {
  const Station& s = scene_->stations[static_cast<size_t>(rdsStation_)];
  RecordedGroup g = StationGroup(s, b / 4);
  int pos = static_cast<int>(b % 4);
  bool versionB = (g.present & 2) && (g.blocks[1] & 0x0800);
  int id = pos == 2 && versionB ? 4 : pos;
  uint16_t data = g.blocks[static_cast<size_t>(pos)];
  int error = 0;
  uint64_t seed = b * 131 + static_cast<uint64_t>(s.hz);
  if ((g.present & (1 << pos)) == 0) {
    error = 3;
    data = static_cast<uint16_t>(Mix(seed));
  } else {
    // A station that fades has the error rate of its level when the block comes.
    double level = rdsLevel_;
    if (!s.fade.empty()) {
      Reception r = Receive(*scene_, ReceiveHz(word_, highSide_), highSide_, BlockEndNs(b));
      level = r.stationIndex == rdsStation_ ? r.stationLevel : 0.0;
    }
    double p = 1.0 - (1.0 - LevelErrorRate(level)) * (1.0 - s.errorRate);
    if (Uniform(seed) < p) {
      // Mostly uncorrectable; some corrected (data intact, still flagged).
      error = Uniform(seed ^ 0x55AA) < 0.3 ? 1 : 3;
      if (error == 3) data = static_cast<uint16_t>(data ^ (Mix(seed ^ 1) | 1));
    }
  }
  if (blockUnread_) {
    ++lost_;
    lostFlag_ = true;
  }
  prevBlock_ = block_;
  block_ = {static_cast<uint8_t>(id << 4 | error), 0, static_cast<uint8_t>(data >> 8),
            static_cast<uint8_t>(data & 0xFF)};
  blockUnread_ = true;
  flags_ |= kDavFlag;
  ++delivered_;
}

void Tea5764::SettleNow(uint64_t nowNs) {
  if (!supply_ || tuning_ != Tuning::Settling) return;
  Complete(nowNs, tuneWatchesLimit_ && AtBandLimit());
  UpdateInterrupt();
}

void Tea5764::Advance(uint64_t nowNs) {
  nowNs_ = std::max(nowNs_, nowNs);
  if (!supply_) return;
  if (tuning_ == Tuning::Settling && TunesSettle() && nowNs >= tuneStartNs_ + *settleNs_) {
    Complete(tuneStartNs_ + *settleNs_, tuneWatchesLimit_ && AtBandLimit());
  }
  if (tuning_ == Tuning::Searching && TunesSettle()) {
    uint64_t sweepStart = tuneStartNs_ + *settleNs_;
    if (nowNs >= sweepStart) {
      int64_t step = std::min<int64_t>(searchSteps_,
                                       static_cast<int64_t>((nowNs - sweepStart) / kSearchStepNs));
      word_ = WordFor(searchStartHz_ + (searchUp_ ? step : -step) * kSearchStepHz, highSide_);
      uint64_t doneAt = sweepStart + static_cast<uint64_t>(searchSteps_) * kSearchStepNs;
      if (nowNs >= doneAt && SearchesEnd()) {
        atSearchStop_ = !searchHitsLimit_;
        Complete(doneAt, searchHitsLimit_);
      }
    }
  }
  if (tuning_ == Tuning::Done && rdsRunning_) {
    while (BlockEndNs(nextBlock_) <= nowNs) DeliverBlock(nextBlock_++);
  }
  UpdateInterrupt();
}

std::optional<uint64_t> Tea5764::NextEventNs() const {
  if (!supply_) return std::nullopt;
  switch (tuning_) {
    case Tuning::Settling:
      if (TunesSettle()) return tuneStartNs_ + *settleNs_;
      return std::nullopt;
    case Tuning::Searching:
      if (SearchesEnd())
        return tuneStartNs_ + *settleNs_ + static_cast<uint64_t>(searchSteps_) * kSearchStepNs;
      return std::nullopt;
    case Tuning::Done:
      if (rdsRunning_) return BlockEndNs(nextBlock_);
      return std::nullopt;
    case Tuning::Idle:
      break;
  }
  return std::nullopt;
}

bool Tea5764::InterruptActive() const {
  return supply_ && intxActive_;
}

testing::TunerStatus Tea5764::Status(uint64_t nowNs) const {
  testing::TunerStatus s;
  s.powered = PoweredUp(nowNs);
  s.pllWord = word_;
  s.highSideInjection = tuning_ == Tuning::Idle ? HighSide() : highSide_;
  int64_t rx = ReceiveHz(word_, highSide_);
  s.receiveHz = rx > 0 ? static_cast<uint32_t>(rx) : 0;
  s.powerMode = PowerMode();
  s.hwIntxActive = InterruptActive();
  s.rdsBlocksDelivered = delivered_;
  s.rdsBlocksLost = lost_;
  s.writes = writes_;
  return s;
}

bool Tea5764::Responds(uint8_t address, uint64_t nowNs) {
  return PoweredUp(nowNs) && (address == kTunerAddress || address == kRdsAddress);
}

void Tea5764::Begin(uint8_t address, bool read, uint64_t nowNs) {
  nowNs_ = std::max(nowNs_, nowNs);
  address_ = address;
  reading_ = read;
  index_ = 0;
  tuningWritten_ = false;
  if (read) Latch(address);
}

bool Tea5764::WriteByte(uint8_t address, uint8_t byte, uint64_t) {
  // The RDS registers are read only; the write registers end after 11 bytes.
  if (address != kTunerAddress || index_ >= static_cast<int>(w_.size())) return false;
  w_[static_cast<size_t>(index_)] = byte;
  if (index_ == 4) tuningWritten_ = true;
  // The mask written after the flag register was read re-arms HW_INTX.
  if (index_ == 0 && intxFired_ && !intxActive_) intxFired_ = false;
  ++index_;
  UpdateInterrupt();
  return true;
}

uint8_t Tea5764::ReadRegister(int i) const {
  bool fm = FmOn() && tuning_ != Tuning::Idle;
  Reception r = fm ? Here() : Reception{};
  switch (i) {
    case 0:
      return flags_;
    case 1:
      return w_[0];
    case 2:
      return w_[1];
    case 3:
      return w_[2];
    case 4:
      return w_[3];
    case 5:
      return w_[4];
    case 6:
      return static_cast<uint8_t>(word_ >> 8);
    case 7:
      return static_cast<uint8_t>(word_ & 0xFF);
    case 8:
      return static_cast<uint8_t>(r.ifCount << 1);
    case 9: {
      int level = r.level;
      if (atSearchStop_ && r.dominantIndex >= 0) {
        const auto& stop = scene_->stations[static_cast<size_t>(r.dominantIndex)].searchStopLevel;
        if (stop) level = *stop;
      }
      return static_cast<uint8_t>(level << 4 | (fm && tuning_ == Tuning::Done ? 0x08 : 0));
    }
    case 10:
      return w_[5];
    default:
      return w_[6];
  }
}

uint8_t Tea5764::RdsRegister(int i) const {
  switch (i) {
    case 0:
      return block_[0];
    case 1:
      return static_cast<uint8_t>((lostFlag_ ? 0x01 : 0) | (rdsRunning_ ? 0x02 : 0));
    case 2:
      return block_[2];
    case 3:
      return block_[3];
    case 4:
      return prevBlock_[2];
    case 5:
      return prevBlock_[3];
    case 6:
      return prevBlock_[0];
    case 14:
      return static_cast<uint8_t>(chipId_ >> 8);
    case 15:
      return static_cast<uint8_t>(chipId_ & 0xFF);
    default:
      return 0;
  }
}

void Tea5764::Latch(uint8_t address) {
  latched_.fill(0);
  int size = address == kTunerAddress ? 12 : 16;
  for (int i = 0; i < size; ++i) {
    latched_[static_cast<size_t>(i)] = address == kTunerAddress ? ReadRegister(i) : RdsRegister(i);
  }
  latchedBlock_ = delivered_;
}

uint8_t Tea5764::ReadByte(uint8_t address, uint64_t) {
  // A read past the end wraps to the first register of the address (latched afresh).
  int size = address == kTunerAddress ? 12 : 16;
  int i = index_++ % size;
  if (i == 0 && index_ > 1) Latch(address);
  uint8_t value = latched_[static_cast<size_t>(i)];
  bool sameBlock = latchedBlock_ == delivered_;
  if (address == kTunerAddress && i == 0) {
    // Reading the flag register clears the flags it showed (DAVFLG among them) and releases
    // HW_INTX.
    flags_ = static_cast<uint8_t>(flags_ & ~value);
    intxActive_ = false;
  } else if (address == kRdsAddress && i == 1 && (value & 0x01) && sameBlock) {
    lostFlag_ = false;
  } else if (address == kRdsAddress && i == 3 && sameBlock) {
    // The block's data word has been read: the block is not lost when the next one comes.
    // DAVFLG stays until the flag register is read.
    blockUnread_ = false;
  }
  return value;
}

void Tea5764::End(uint8_t address, bool clean, uint64_t nowNs) {
  if (address != kTunerAddress || reading_ || !clean || index_ == 0) return;
  ++writes_;
  bool wrote = tuningWritten_;
  tuningWritten_ = false;
  if (!FmOn()) {
    tuning_ = Tuning::Idle;
    rdsRunning_ = false;
    ClearRdsBlocks();
    return;
  }
  if (wrote) {
    StartTuning(nowNs);
  } else if (!RdsOn()) {
    rdsRunning_ = false;
  } else if (tuning_ == Tuning::Done && !rdsRunning_) {
    StartRds(nowNs);
  }
}

}  // namespace vboard::detail
