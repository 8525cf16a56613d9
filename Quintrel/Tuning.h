// What tuning, stepping and searching share: waiting for the frequency-ready of a tune or a
// chip search that was armed through the FRRFLAG hand-over.
#pragma once

#include <cstdint>

#include "TunerBus.h"
#include "platform/platform.h"

namespace quintrel {

struct FrequencyReady {
  platform::WaitResult waited = platform::WaitResult::TimedOut;
  // The flag byte that carried this operation's FRRFLAG (band-limit bit included); 0 when none.
  uint8_t flags = 0;
  // The 10-byte register read made after the wait, and Halvorn's result for it.
  uint8_t read[kReadTuning] = {};
  int readResult = 0;
};

// Waits, at most 2000 device milliseconds in all, for the FRRFLAG of the armed operation, then
// reads the 10 registers. A signal that the chip's state belies (PLL not yet locked, no FRRFLAG
// in the read: a flag of an earlier tune that came up just before this one was written) is
// not taken: the mask is armed again and the wait goes on. A failed wait counts as success.
FrequencyReady WaitForFrequencyReady();

// Disarms the hand-over after an arming write that failed.
void DisarmFrequencyReady();

}  // namespace quintrel
