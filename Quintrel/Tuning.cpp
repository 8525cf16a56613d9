// The exports that work on the register images directly: band, register copy, tune, frequency.
#include <cstdint>
#include <cstring>

#include "ModuleState.h"
#include "Quintrel/Quintrel.h"
#include "Reception.h"
#include "RegisterImages.h"
#include "TunerBus.h"
#include "Tuning.h"

namespace quintrel {
namespace {

// TEA5764RegisterControl's selectors.
constexpr int kSelectReadImage = 16;
constexpr int kSelectRdsImage = 17;

}  // namespace

FrequencyReady WaitForFrequencyReady() {
  FrequencyReady ready;
  const uint32_t start = platform::TickCount();
  for (;;) {
    const uint32_t elapsed = platform::TickCount() - start;
    uint8_t handed = 0;
    ready.waited =
        Tea5764FrrHandOver.Wait(elapsed < kFrrWaitMs ? kFrrWaitMs - elapsed : 0, &handed);
    if (ready.waited != platform::WaitResult::Signalled) {
      ready.readResult = ReadTunerRun(kReadTuning, ready.read);
      // The read itself may have caught the FRRFLAG (and cleared it in the chip).
      ready.flags = (ready.read[0] & kFlagFrr) != 0 ? ready.read[0] : 0;
      return ready;
    }
    // An FRRFLAG that an earlier tune raised between the discarding flag read and this
    // operation's write: the chip then reports its PLL not locked yet, and the wait goes on for
    // our own. The read and the re-arming are one step for the interrupt thread (see
    // FrrHandOver::RecheckArmed), so our FRRFLAG cannot slip in between and be lost.
    bool outOfTime = false;
    const bool waitOn = Tea5764FrrHandOver.RecheckArmed([&] {
      ready.readResult = ReadTunerRun(kReadTuning, ready.read);
      ready.flags = (ready.read[0] & kFlagFrr) != 0 ? ready.read[0] : handed;
      if (ready.readResult != 1) return false;
      if ((ready.read[kLevelByte] & kPllLockedBit) != 0 || (ready.read[0] & kFlagFrr) != 0)
        return false;
      if (platform::TickCount() - start >= kFrrWaitMs) {
        outOfTime = true;
        return false;
      }
      WriteTunerRun(kWriteMask, kMaskFrrFlag);
      return true;
    });
    if (outOfTime) {
      ready.waited = platform::WaitResult::TimedOut;
      ready.flags = 0;
    }
    if (!waitOn) return ready;
  }
}

void DisarmFrequencyReady() {
  Tea5764FrrHandOver.Disarm();
}

}  // namespace quintrel

using namespace quintrel;

extern "C" QUINTREL_API int BandSwitch(unsigned char band) {
  if (band == 0) {
    ClearWriteBits(3, kJapanBandBit);
  } else if (band == 1) {
    SetWriteBits(3, kJapanBandBit);
  } else {
    return -1;
  }
  WriteTunerRun(kWriteNoRetune, kMaskDavFlag);
  return 0;
}

extern "C" QUINTREL_API int TEA5764RegisterControl(unsigned char* buffer, int selector) {
  if (buffer == nullptr) return 0;
  if (selector == kSelectReadImage) {
    for (size_t i = 0; i < kReadImageSize; ++i) buffer[i] = Tea5764ReadImage[i].load();
  } else if (selector == kSelectRdsImage) {
    for (size_t i = 0; i < kRdsImageSize; ++i) buffer[i] = Tea5764RdsImage[i].load();
  }
  return 0;
}

extern "C" QUINTREL_API int SetFrequency(float megahertz) {
  if (Tea5764InitStatus.load() == QUINTREL_NOT_INITIALIZED) return -2;
  BeginTuningOperation();
  const uint32_t hz = ClampToBand(MegahertzToHertz(megahertz));

  // Tune, not search; measure with all interrupts masked and high-side injection.
  ClearSearchMode();
  ClearWriteBits(3, kChipSearchBit);
  SetInjectionSide(kHighSide);
  uint8_t read[kReadTuning] = {};

  // hz + 450 kHz: where the image of a high-side tune to hz lies.
  SetPllWord(HighSidePllWord(hz + kImageOffsetHz));
  WriteTunerRun(kWriteTune, kMaskNone);
  ReadTunerRun(kReadTuning, read);
  const int levelAbove = LevelCount(read);

  // hz - 450 kHz: where the image of a low-side tune lies (still measured high side).
  SetPllWord(HighSidePllWord(hz - kImageOffsetHz));
  WriteTunerRun(kWriteTune, kMaskNone);
  ReadTunerRun(kReadTuning, read);
  const int levelBelow = LevelCount(read);

  // The side whose image is the quieter.
  if (levelAbove < levelBelow) {
    SetInjectionSide(kHighSide);
    SetPllWord(HighSidePllWord(hz));
  } else {
    SetInjectionSide(kLowSide);
    SetPllWord(LowSidePllWord(hz));
  }

  // Only FRRFLAG armed for the final tune. An FRRFLAG that a trial tune left, in the chip's
  // flag register or on the event, is discarded first (the search step reads the flags before
  // its tune the same way).
  Tea5764FrrHandOver.Arm([] {
    DiscardTunerFlags();
    return WriteTunerRun(kWriteTune, kMaskFrrFlag);
  });
  const FrequencyReady ready = WaitForFrequencyReady();
  WriteTunerRun(kWriteMask, kMaskDavFlag);
  Tea5764TuneBusy.store(0);
  return ready.waited == platform::WaitResult::TimedOut ? 2 : 0;
}

extern "C" QUINTREL_API int GetFrequency(float* megahertz) {
  if (Tea5764InitStatus.load() == QUINTREL_NOT_INITIALIZED) return -2;
  if (megahertz == nullptr) return -1;
  const float f = HertzToMegahertz(PllWordToFrequency(CheckWord()));
  *megahertz = f;
  const BandMhz band = CurrentBandMhz();
  return f >= band.low && f <= band.high ? 0 : -1;
}
