// The NXP TEA5764 FM tuner with RDS decoder, as a deterministic model driven by device time.
// Addresses: 0x10 write registers (11 bytes) / read registers (12 bytes, from the interrupt
// flags on); 0x11 RDS registers (16 bytes, read only).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "i2c_bus.h"
#include "scene.h"
#include "vboard/testing.h"

namespace vboard::detail {

class Tea5764 final : public I2cDevice {
 public:
  static constexpr uint8_t kTunerAddress = 0x10;
  static constexpr uint8_t kRdsAddress = 0x11;
  static constexpr uint64_t kDefaultSettleNs = 5'000'000;  // PLL settle after a tune
  static constexpr uint64_t kSearchStepNs = 1'000'000;     // dwell per 100 kHz search step
  static constexpr uint64_t kPowerOnResetNs = 10'000'000;  // supply on to first ACK
  // One RDS block: 26 bits at 1187.5 bit/s = 52/2375 s.
  static uint64_t BlockEndNs(uint64_t blockIndex) {
    return (blockIndex + 1) * 52'000'000'000ULL / 2375ULL;
  }

  explicit Tea5764(std::shared_ptr<const Scene> scene);

  void SetScene(std::shared_ptr<const Scene> scene, uint64_t nowNs);
  void SetSettleNs(std::optional<uint64_t> settle) { settleNs_ = settle; }
  void SetChipId(uint16_t id) { chipId_ = id; }
  // Supply off holds the chip in reset (registers cleared, no ACK).
  // `resetNs`: how long after the supply comes on the chip stays in reset.
  void SetSupply(bool on, uint64_t nowNs, uint64_t resetNs = kPowerOnResetNs);
  // The reset input held active: the chip stays in reset (registers cleared, no ACK) whatever
  // its supply; released, it leaves reset after the power-on reset time.
  void SetHeldInReset(bool held, uint64_t nowNs);

  // The tune under way (not a search) settles now, whatever the settle time.
  void SettleNow(uint64_t nowNs);
  // Runs the chip up to `nowNs`: settles, search steps, RDS blocks.
  void Advance(uint64_t nowNs);
  // Device time of the next thing the chip does by itself; nullopt: nothing pending.
  std::optional<uint64_t> NextEventNs() const;
  // HW_INTX active (pulled low). The line is one-shot: it goes active when a flag is set whose
  // bit is enabled in the mask, is released by the next read of the flag register, and cannot
  // go active again until the mask has been written after that read.
  bool InterruptActive() const;
  testing::TunerStatus Status(uint64_t nowNs) const;

  // I2cDevice
  bool Responds(uint8_t address, uint64_t nowNs) override;
  void Begin(uint8_t address, bool read, uint64_t nowNs) override;
  bool WriteByte(uint8_t address, uint8_t byte, uint64_t nowNs) override;
  uint8_t ReadByte(uint8_t address, uint64_t nowNs) override;
  void End(uint8_t address, bool clean, uint64_t nowNs) override;

  // Flag bits of read byte 0 (and of the mask in write byte 0).
  static constexpr uint8_t kDavFlag = 0x80;
  static constexpr uint8_t kFrrFlag = 0x02;
  static constexpr uint8_t kBandLimitFlag = 0x01;

 private:
  enum class Tuning { Idle, Settling, Searching, Done };
  bool PoweredUp(uint64_t nowNs) const {
    return supply_ && !heldInReset_ && nowNs >= resetUntilNs_;
  }
  void PowerOnReset();
  // Power mode, write byte 3 bits 7..6: 00 FM and RDS off, 01 FM on, 11 FM and RDS on; 10 is
  // not a mode of the chip and leaves it as off.
  uint8_t PowerMode() const { return static_cast<uint8_t>(w_[3] >> 6); }
  bool FmOn() const { return PowerMode() == 1 || PowerMode() == 3; }
  bool RdsPowered() const { return PowerMode() == 3; }
  // RDS control, write byte 7 bit 7: the decoder delivers blocks only while it is set.
  bool RdsOn() const { return RdsPowered() && (w_[7] & 0x80) != 0; }
  void UpdateInterrupt();
  void ClearRdsBlocks();
  bool HighSide() const { return (w_[4] & 0x10) != 0; }
  bool JapanBand() const { return (w_[3] & 0x20) != 0; }
  // Write byte 3 bit 2, the search bit: the chip runs a search (byte 1 bit 6) only while it is
  // set, and while it is set a tune that lands on the band limit in the search direction
  // (byte 1 bit 7) raises the band-limit flag, as a search that reaches it does.
  bool SearchBit() const { return (w_[3] & 0x04) != 0; }
  bool SearchUpBit() const { return (w_[1] & 0x80) != 0; }
  // Whether the frequency the chip stands on is the band's edge channel in the search
  // direction, or lies beyond it.
  bool AtBandLimit() const;
  uint16_t ProgrammedWord() const { return static_cast<uint16_t>((w_[1] & 0x3F) << 8 | w_[2]); }
  static int64_t ReceiveHz(uint16_t word, bool highSide);
  static uint16_t WordFor(int64_t receiveHz, bool highSide);
  int StopLevel() const;
  Reception Here() const;
  // Whether the scene lets a tune settle, and a search end, with FRRFLAG.
  bool TunesSettle() const;
  bool SearchesEnd() const;
  void StartTuning(uint64_t nowNs);
  void Complete(uint64_t nowNs, bool bandLimit);
  void StartRds(uint64_t fromNs);
  void DeliverBlock(uint64_t blockIndex);
  uint8_t ReadRegister(int index) const;
  uint8_t RdsRegister(int index) const;
  void Latch(uint8_t address);

  std::shared_ptr<const Scene> scene_;
  std::optional<uint64_t> settleNs_ = kDefaultSettleNs;
  uint16_t chipId_ = 0x5764;

  bool supply_ = false;
  bool heldInReset_ = false;
  uint64_t resetUntilNs_ = 0;
  // HW_INTX: fired (and not re-armed), and still active (flag register not read since).
  bool intxFired_ = false;
  bool intxActive_ = false;
  std::array<uint8_t, 11> w_{};
  uint8_t flags_ = 0;

  // Where the chip stands.
  Tuning tuning_ = Tuning::Idle;
  uint16_t word_ = 0;
  bool highSide_ = false;
  uint64_t tuneStartNs_ = 0;
  // Device time the chip last saw (a bus transaction's start, an advance): stations that fade
  // are heard at their level of that moment.
  uint64_t nowNs_ = 0;
  // A tune written with the search bit: it raises the band-limit flag when it lands on the
  // limit in its direction (fixed when the tune starts).
  bool tuneWatchesLimit_ = false;
  bool tuneUp_ = true;
  // Search plan, fixed when the search starts.
  int searchSteps_ = 0;
  bool searchHitsLimit_ = false;
  bool searchUp_ = true;
  int64_t searchStartHz_ = 0;
  // The chip stands where a search stopped on a station (not at the band limit).
  bool atSearchStop_ = false;

  // RDS decoder.
  bool rdsRunning_ = false;
  int rdsStation_ = -1;
  double rdsLevel_ = 0;
  uint64_t nextBlock_ = 0;
  std::array<uint8_t, 4> block_{};      // id/error, status, data high, data low
  std::array<uint8_t, 4> prevBlock_{};  // the block before, as registers 4..7
  bool blockUnread_ = false;
  bool lostFlag_ = false;
  uint64_t delivered_ = 0;
  uint64_t lost_ = 0;

  // The transaction in progress.
  uint8_t address_ = 0;
  bool reading_ = false;
  // A read returns the registers as they stood when it began (one block whole), so a block
  // arriving mid-read cannot tear it. Reading clears only what the reader was shown.
  std::array<uint8_t, 16> latched_{};
  uint64_t latchedBlock_ = 0;
  int index_ = 0;
  bool tuningWritten_ = false;
  uint64_t writes_ = 0;
};

}  // namespace vboard::detail
