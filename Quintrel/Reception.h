// The two reception threads and the FRRFLAG hand-over they share with the tuning operations.
#pragma once

#include <cstdint>

#include "FrrHandOver.h"

namespace quintrel {

inline constexpr int kIstPriority = 50;
inline constexpr int kBlockRatePriority = 251;
inline constexpr uint32_t kBlockRatePeriodMs = 876;
inline constexpr uint32_t kFrrWaitMs = 2000;

// Owns hTea5764_FRRFLAG_Event.
extern FrrHandOver Tea5764FrrHandOver;

uint32_t Tea5764IstThread(void* argument);
// How every tuning operation (tune, search, step) begins: sets Tea5764TuneBusy and restarts the
// group assembly and the fill in progress, under the hand-over lock the interrupt thread holds
// while it serves a block.
void BeginTuningOperation();
// `argument` carries the block-rate generation the thread belongs to.
uint32_t BlockRateThread(void* argument);

}  // namespace quintrel
