// For tests and tools that drive the windowing service: fault points, and waiting until the
// window's thread has nothing left to do.
#pragma once

#include <cstdint>

#include "faults/faults.h"

namespace ui::testing {

enum class Fault : std::uint8_t {
  kCreateWindow,  // CreateWindow answers null
  kCreateThread,  // CreateThread answers null
  kCount
};

// After `skip` calls succeed, the next `count` fail (kEveryPass: all of them); the arming rule
// every module shares (faults/faults.h). Cleared by Close.
void ArmFault(Fault fault, int skip = 0, int count = faults::kEveryPass);
void DisarmFault(Fault fault);
void ClearFaults();
// Calls that passed the point since it was armed or the faults were cleared.
int FaultPasses(Fault fault);

// Threads made by CreateThread that have not returned yet.
int RunningThreads();
// Threads made from now on wait before running their procedure until ReleaseThreads (a worker
// that is slow to get going, so a test can act while a run is in progress).
void HoldThreads();
void ReleaseThreads();

// Waits (up to `timeoutMs` real milliseconds) until the window's thread waits on a back-end
// that reports Idle. False on time-out.
bool WaitUntilIdle(int timeoutMs);
// As WaitUntilIdle, and no thread made by CreateThread is running.
bool WaitUntilSettled(int timeoutMs);

}  // namespace ui::testing
