// The search engine under SearchUp and SearchDown: chip-driven search steps and the
// verification of each candidate they stop on.
#pragma once

#include <cstdint>

namespace quintrel {

inline constexpr uint8_t kSearchUp = 0x80;
inline constexpr uint8_t kSearchDown = 0x00;

// Results of tmllpeTuner_SearchStep.
inline constexpr int TM_OK = 0;
inline constexpr int TM_ERROR = 1;        // a bus transfer failed
inline constexpr int TM_ERR_BUSY = 2;     // no FRRFLAG within 2000 ms
inline constexpr int TM_ERR_BLReach = 3;  // the chip reached the band limit

// Results of TunerSearch.
inline constexpr int TUNER_OK = 0;
inline constexpr int TUNER_LIMITS_REACHED = 1;
inline constexpr int TUNER_UNDEFINED_ERROR = 2;

// Stop level named by the host (3, 7, 10; anything else 5) to its two-bit code.
uint8_t StopLevelCode(unsigned char level);

// One chip search from about 100 kHz beyond `hz` in `direction` (kSearchUp, kSearchDown).
int tmllpeTuner_SearchStep(uint8_t direction, uint8_t code, uint32_t hz);
// Searches on from `startHz` until a candidate passes verification, a weak one is met, the band
// limit is reached, or a step or verification fails.
int TunerSearch(uint8_t direction, uint8_t code, uint32_t startHz);

// A step that stops at level 0 or 1 ends the search there, unverified.
inline constexpr int kWeakStopLevel = 1;
// Acceptance window of a candidate: the verification's level within 1 of the step's, and an IF
// counter of 49 to 62.
inline constexpr int kMaxLevelDifference = 1;
inline constexpr int kIfCountLow = 49;
inline constexpr int kIfCountHigh = 62;

}  // namespace quintrel
