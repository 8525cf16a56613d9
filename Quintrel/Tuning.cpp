// The exports that work on the register images directly: band, register copy, tune, frequency.
#include <cstdint>
#include <cstring>

#include "ModuleState.h"
#include "Quintrel/Quintrel.h"
#include "Reception.h"
#include "RegisterImages.h"
#include "TunerBus.h"

using namespace quintrel;

extern "C" QUINTREL_API int BandSwitch(unsigned char band) {
  if (band == 0) {
    ClearWriteBits(3, kJapanBandBit);
  } else if (band == 1) {
    SetWriteBits(3, kJapanBandBit);
  } else {
    return -1;
  }
  WriteTunerRun(4, kMaskDavFlag);
  return 0;
}

extern "C" QUINTREL_API int TEA5764RegisterControl(unsigned char* buffer, int selector) {
  if (buffer == nullptr) return 0;
  if (selector == 16) {
    for (size_t i = 0; i < kReadImageSize; ++i) buffer[i] = Tea5764ReadImage[i].load();
  } else if (selector == 17) {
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
  uint8_t read[10] = {};

  // hz + 450 kHz: where the image of a high-side tune to hz lies.
  SetPllWord(static_cast<uint16_t>((hz + 675000u) >> 13));
  WriteTunerRun(5, kMaskNone);
  ReadTunerRun(10, read);
  const int levelAbove = LevelCount(read);

  // hz - 450 kHz: where the image of a low-side tune lies.
  SetPllWord(static_cast<uint16_t>((hz - 225000u) >> 13));
  WriteTunerRun(5, kMaskNone);
  ReadTunerRun(10, read);
  const int levelBelow = LevelCount(read);

  uint16_t word;
  if (levelAbove < levelBelow) {
    SetInjectionSide(kHighSide);
    word = static_cast<uint16_t>((hz + kIntermediateHz) >> 13);
  } else {
    SetInjectionSide(0);
    word = static_cast<uint16_t>((hz - kIntermediateHz) >> 13);
  }
  SetPllWord(word);

  // Only FRRFLAG armed for the final tune. An FRRFLAG that a trial tune left, in the chip's
  // flag register or on the event, is discarded first (the search step reads the flags before
  // its tune the same way).
  Tea5764FrrHandOver.Arm([] {
    DiscardTunerFlags();
    return WriteTunerRun(5, kMaskFrrFlag);
  });
  const uint32_t start = platform::TickCount();
  platform::WaitResult waited = platform::WaitResult::TimedOut;
  for (;;) {
    const uint32_t elapsed = platform::TickCount() - start;
    uint8_t flags = 0;
    waited = Tea5764FrrHandOver.Wait(elapsed < kFrrWaitMs ? kFrrWaitMs - elapsed : 0, &flags);
    ReadTunerRun(10, read);
    if (waited != platform::WaitResult::Signalled) break;
    // The trial tune's FRRFLAG may still have come up between the discarding read and the
    // final write; the chip then reports its PLL not locked yet. Wait on for this tune's own
    // (which the read just made may also have caught).
    if ((read[9] & kPllLockedBit) != 0 || (read[0] & kFlagFrr) != 0) break;
    if (platform::TickCount() - start >= kFrrWaitMs) {
      waited = platform::WaitResult::TimedOut;
      break;
    }
    Tea5764FrrHandOver.Arm([] { return WriteTunerRun(1, kMaskFrrFlag); });
  }
  WriteTunerRun(1, kMaskDavFlag);
  Tea5764TuneBusy.store(0);
  return waited == platform::WaitResult::TimedOut ? 2 : 0;  // a failed wait counts as success
}

extern "C" QUINTREL_API int GetFrequency(float* megahertz) {
  if (Tea5764InitStatus.load() == QUINTREL_NOT_INITIALIZED) return -2;
  if (megahertz == nullptr) return -1;
  const float f = static_cast<float>(PllWordToFrequency(CheckWord())) * 0.000001f;
  *megahertz = f;
  const bool inside = JapanBand() ? (f >= 76.0f && f <= 90.0f) : (f >= 87.5f && f <= 108.0f);
  return inside ? 0 : -1;
}
