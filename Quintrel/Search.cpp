// Search and step: SearchUp, SearchDown, StepUp, StepDown, and the search engine under them.
#include "Search.h"

#include <cstdint>

#include "Diagnostics.h"
#include "ModuleState.h"
#include "Quintrel/Quintrel.h"
#include "Reception.h"
#include "RegisterImages.h"
#include "TunerBus.h"
#include "Tuning.h"

namespace quintrel {

namespace {

void SetStopLevelCode(uint8_t code) {
  const uint8_t byte4 = WriteByte(4);
  Tea5764WriteImage[4].store(
      static_cast<uint8_t>((byte4 & ~kStopLevelBits) | (code << kStopLevelShift)));
}

// Tunes the band edge in the search direction.
void TuneBandEdge(uint8_t direction) {
  const BandMhz band = CurrentBandMhz();
  SetFrequency(direction == kSearchUp ? band.high : band.low);
}

// Leaves the search: byte 3 bit 2 clear and only DAVFLG armed (bytes 0 to 3, no retune).
void EndSearch() {
  ClearWriteBits(3, kChipSearchBit);
  WriteTunerRun(kWriteNoRetune, kMaskDavFlag);
}

// The tuning bytes of the write image (PLL word with the search bits, injection side and stop
// level) as they were when a search began.
struct TuningBytes {
  uint8_t byte1;
  uint8_t byte2;
  uint8_t byte4;
};
TuningBytes SaveTuning() {
  return {WriteByte(1), WriteByte(2), WriteByte(4)};
}
void RestoreTuning(const TuningBytes& saved) {
  Tea5764WriteImage[1].store(static_cast<uint8_t>(saved.byte1 & ~kSearchModeBit));
  Tea5764WriteImage[2].store(saved.byte2);
  Tea5764WriteImage[4].store(saved.byte4);
}

// A failed search leaves the images as the chip stands. The step sets its injection side before
// its first transfer; when no tuning write of the search reached the chip, the chip still stands
// where the last tune put it, with that tune's side, so the saved bytes go back. Then the
// registers are read again; when that read fails too, the read image still holds the last
// frequency read, and the saved side is the one it was read with.
void LeaveFailedSearch(const TuningBytes& saved, uint32_t tuningWritesBefore) {
  const bool chipMoved = TuningWritesSent.load() != tuningWritesBefore;
  if (!chipMoved) RestoreTuning(saved);
  // The chip stays where it stopped, but DAVFLG is armed again: left at FRRFLAG only, the
  // mask would keep RDS reception off until the next tune.
  EndSearch();
  if (ReadTunerRun(kReadTuning) != 1 && chipMoved) RestoreTuning(saved);
}

int Search(uint8_t direction, unsigned char level, const char16_t* failedMessage) {
  if (Tea5764InitStatus.load() == QUINTREL_NOT_INITIALIZED) return -2;
  BeginTuningOperation();
  const TuningBytes saved = SaveTuning();
  const uint32_t tuningWritesBefore = TuningWritesSent.load();
  const uint32_t start = PllWordToFrequency(CheckWord());
  const int result = TunerSearch(direction, StopLevelCode(level), start);
  // A read that fails after the search is a failure too: the band fix below would work on the
  // registers of an earlier read.
  if ((result != TUNER_OK && result != TUNER_LIMITS_REACHED) || ReadTunerRun(kReadTuning) != 1) {
    PrintLocated(failedMessage);
    LeaveFailedSearch(saved, tuningWritesBefore);
    Tea5764TuneBusy.store(0);
    return -1;
  }
  // A search that ran past a band edge ends on it.
  const float f = HertzToMegahertz(PllWordToFrequency(CheckWord()));
  const BandMhz band = CurrentBandMhz();
  if (f < band.low) SetFrequency(band.low);
  if (f > band.high) SetFrequency(band.high);
  EndSearch();
  Tea5764TuneBusy.store(0);
  return 0;
}

// The frequency the chip stands on, converted with the injection side it was tuned with.
uint32_t CurrentFrequency() {
  return PllWordToFrequency(CheckWord());
}

}  // namespace

uint8_t StopLevelCode(unsigned char level) {
  switch (level) {
    case 3:
      return 0;  // ADC3
    case 7:
      return 2;  // ADC7
    case 10:
      return 3;  // ADC10
    default:
      return 1;  // ADC5
  }
}

int tmllpeTuner_SearchStep(uint8_t direction, uint8_t code, uint32_t hz) {
  SetStopLevelCode(code);
  // The chip searches on from one channel beyond hz: upwards low side, downwards high side.
  if (direction == kSearchUp) {
    SetInjectionSide(kLowSide);
    SetPllWord(LowSidePllWord(hz + kChannelStepHz));
    SetWriteBits(1, kSearchUpBit);
  } else {
    SetInjectionSide(kHighSide);
    SetPllWord(HighSidePllWord(hz - kChannelStepHz));
    ClearWriteBits(1, kSearchUpBit);
  }
  SetWriteBits(3, kChipSearchBit);
  SetWriteBits(1, kSearchModeBit);

  // The flag read clears what the chip still reports (a verification tune's FRRFLAG); it and
  // the write that starts the search run under the hand-over's lock.
  bool readFailed = false;
  const int written = Tea5764FrrHandOver.Arm([&readFailed] {
    if (ReadTunerRun(kReadFlags) != 1) {
      readFailed = true;
      return 0;
    }
    return WriteTunerRun(kWriteTune, kMaskFrrFlag);
  });
  if (readFailed || written != 1) {
    DisarmFrequencyReady();
    return TM_ERROR;
  }
  const FrequencyReady ready = WaitForFrequencyReady();
  if (ready.waited == platform::WaitResult::TimedOut) return TM_ERR_BUSY;
  if ((ready.flags & kFlagBandLimit) != 0) return TM_ERR_BLReach;
  // The registers of the stop: a read that failed leaves those of an earlier read in the image,
  // which must not pass for the candidate (a weak stop, somewhere else).
  if (ready.readResult != 1) return TM_ERROR;
  ClearSearchMode();
  return TM_OK;
}

int TunerSearch(uint8_t direction, uint8_t code, uint32_t startHz) {
  uint32_t cur = ClampToBand(startHz);
  for (;;) {
    const int step = tmllpeTuner_SearchStep(direction, code, cur);
    if (step != TM_OK) {
      int result = TUNER_UNDEFINED_ERROR;
      if (step == TM_ERROR) {
        platform::DebugPrint(u"tmllpeTuner_SearchStep error = 0x%x ( TM_ERROR )\r\n", step);
      } else if (step == TM_ERR_BUSY) {
        platform::DebugPrint(u"tmllpeTuner_SearchStep error = 0x%x ( TM_ERR_BUSY )\r\n", step);
      } else if (step == TM_ERR_BLReach) {
        platform::DebugPrint(u"tmllpeTuner_SearchStep error = 0x%x ( TM_ERR_BLReach )\r\n", step);
        TuneBandEdge(direction);
        result = TUNER_LIMITS_REACHED;
      }
      ClearSearchMode();
      return result;
    }

    const int levelStep = LastLevelCount();
    cur = CurrentFrequency();
    platform::DebugPrint(u" frequency = %d , ADCLev = %d\r\n", static_cast<int>(cur), levelStep);
    if (levelStep <= kWeakStopLevel) {
      ClearSearchMode();  // a weak stop ends the search where the chip stopped
      return TUNER_OK;
    }

    // Verification: tune the candidate on the step's injection side (search mode is clear, so
    // the chip tunes) and compare level and IF counter.
    if (direction == kSearchUp) {
      SetInjectionSide(kLowSide);
      SetPllWord(LowSidePllWord(cur));
    } else {
      SetInjectionSide(kHighSide);
      SetPllWord(HighSidePllWord(cur));
    }
    // Its FRRFLAG is waited for here, so it never lingers to meet the next step.
    if (Tea5764FrrHandOver.Arm([] { return WriteTunerRun(kWriteTune, kMaskFrrFlag); }) != 1) {
      DisarmFrequencyReady();
      platform::DebugPrint(u"returnvalue = TUNER_UNDEFINED_ERROR\r\n");
      ClearSearchMode();
      return TUNER_UNDEFINED_ERROR;
    }
    const FrequencyReady ready = WaitForFrequencyReady();
    if (ready.readResult != 1) {
      ClearSearchMode();
      return TUNER_UNDEFINED_ERROR;
    }
    if (((ready.read[0] | ready.flags) & kFlagBandLimit) != 0) {
      platform::DebugPrint(u"returnvalue = TUNER_LIMITS_REACHED\r\n");
      ClearSearchMode();
      return TUNER_LIMITS_REACHED;
    }
    // Accepted with the verification's level within 1 of the step's and an IF counter of
    // 49 to 62; otherwise the search goes on from the candidate.
    const int levelCheck = LevelCount(ready.read);
    const int difference = levelStep - levelCheck;
    if (difference > kMaxLevelDifference || difference < -kMaxLevelDifference) continue;
    const int ifCount = IfCount(ready.read);
    if (ifCount < kIfCountLow || ifCount > kIfCountHigh) continue;
    ClearSearchMode();
    return TUNER_OK;
  }
}

}  // namespace quintrel

using namespace quintrel;

extern "C" QUINTREL_API int SearchUp(unsigned char level) {
  return Search(kSearchUp, level, u"FAILED : SearchUp() failed !\r\n");
}

extern "C" QUINTREL_API int SearchDown(unsigned char level) {
  return Search(kSearchDown, level, u"FAILED : SearchDown() failed !\r\n");
}

// A step converts the check word with the injection side of the tune that put the chip there,
// so it moves 100 kHz from the frequency actually tuned.
extern "C" QUINTREL_API int StepUp(void) {
  if (Tea5764InitStatus.load() == QUINTREL_NOT_INITIALIZED) return -2;
  BeginTuningOperation();
  const uint32_t from = CurrentFrequency();
  const int result = SetFrequency(HertzToMegahertz(from + kChannelStepHz));
  platform::DebugPrint(u"StepUp Mode = %d \r\n", static_cast<int>(CurrentFrequency()));
  Tea5764TuneBusy.store(0);
  return result;
}

extern "C" QUINTREL_API int StepDown(void) {
  if (Tea5764InitStatus.load() == QUINTREL_NOT_INITIALIZED) return -2;
  BeginTuningOperation();
  platform::DebugPrint(u"StepDown Mode\r\n");
  const uint32_t from = CurrentFrequency();
  const int result = SetFrequency(HertzToMegahertz(from - kChannelStepHz));
  Tea5764TuneBusy.store(0);
  return result;
}
