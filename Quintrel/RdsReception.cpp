// The interrupt thread, the block-rate thread, and the exports that reach the RDS buffers.
#include <cstdint>

#include "Halvorn/Halvorn.h"
#include "ModuleState.h"
#include "Quintrel/Quintrel.h"
#include "RdsAssembly.h"
#include "Reception.h"
#include "RegisterImages.h"
#include "TunerBus.h"

namespace quintrel {

namespace {

// Both threads start during the bring-up, before Start has set the status to 1: while the
// bring-up runs, the old -2 does not mean Stop.
bool ReceptionStopped() {
  if (BringUpRunning.load()) return false;
  return Tea5764InitStatus.load() == QUINTREL_NOT_INITIALIZED;
}

// One pass over the chip's flags, for one interrupt.
void RunInterruptPass() {
  uint8_t flags[kReadFlags] = {};
  // The flag read, the hand-over and the RDS block are decided under the hand-over lock, which
  // a tuning operation also takes to set Tea5764TuneBusy and restart the group assembly: a
  // block read before a tune began is never sequenced after that restart.
  uint32_t handOver = 0;
  uint8_t flag = 0;
  bool busy = false;
  {
    const FrrHandOver::Hold hold(Tea5764FrrHandOver);
    ReadTunerRun(kReadFlags, flags);
    handOver = Tea5764FrrHandOver.Take(flags[0]);
    flag = flags[0];
    busy = Tea5764TuneBusy.load() == 1;
    if (flag == kFlagDav && !busy) {
      uint8_t rds[kReadRdsBlock] = {};
      ReadRdsRun(kReadRdsBlock, rds);
      ProcessRdsBlock(rds);
    }
  }

  if (flag != 0) {
    if (busy) WriteTunerRun(kWriteMask, kMaskNone);  // no RDS while a tuning operation runs
    if ((flag & kFlagFrr) != 0) {
      platform::DebugPrint(u"Number %d Even = FRRFLAG\r\n", static_cast<int>(IstWakeCount.load()));
      if (handOver != 0) Tea5764FrrHandOver.Signal(handOver, flag);
    }
  }

  // DAVFLG again; a tune still waiting for its FRRFLAG keeps that armed instead, or the
  // frequency-ready interrupt would be lost.
  {
    const FrrHandOver::Hold hold(Tea5764FrrHandOver);
    WriteTunerRun(kWriteMask, Tea5764FrrHandOver.Armed() ? kMaskFrrFlag : kMaskDavFlag);
  }
  // Clears the flag byte this pass read, not one a tuning operation has read since.
  uint8_t mine = flag;
  Tea5764ReadImage[0].compare_exchange_strong(mine, 0);
  RDSIntxDone();
}

}  // namespace

uint32_t Tea5764IstThread(void*) {
  while (!ReceptionStopped()) {
    const platform::WaitResult waited =
        platform::WaitForObject(InterruptEvent.load(), platform::kInfinite);
    IstWakeCount.fetch_add(1);
    if (waited != platform::WaitResult::Signalled) {
      platform::DebugPrint(u"FAILED : Tea5764IstThread: Wait Failed!\r\n");
      IstWakeCount.store(0);
      return 0;
    }
    // A pass runs whole: ending the thread at once takes effect at its wait, never between the
    // flag read and the re-arming.
    platform::UninterruptibleSection pass;
    RunInterruptPass();
  }
  platform::DebugPrint(
      u"FAILED : Tea5764IstThread: Tea5764InitStatus == QUINTREL_NOT_INITIALIZED!\r\n");
  IstWakeCount.store(0);
  return 0;
}

void BeginTuningOperation() {
  const FrrHandOver::Hold hold(Tea5764FrrHandOver);
  Tea5764TuneBusy.store(1);
  RestartGroupAssembly();
}

uint32_t BlockRateThread(void* argument) {
  const auto generation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
  struct Finished {
    ~Finished() { BlockRateThreadsAlive.fetch_sub(1); }
  } finished;
  for (;;) {
    platform::Sleep(kBlockRatePeriodMs);
    BlockRatePeriod();
    if (ReceptionStopped() || BlockRateGeneration.load() != generation) return 0;
  }
}

}  // namespace quintrel

using namespace quintrel;

extern "C" QUINTREL_API int SetBufferSize(int groups) {
  if (groups < 1 || groups > kMaxRdsBufferSize) return -1;
  RdsBufferSize.store(groups);
  return 0;
}

extern "C" QUINTREL_API int GetRDSData(void* destination) {
  if (Tea5764InitStatus.load() == QUINTREL_NOT_INITIALIZED) return -2;
  if (destination == nullptr) return -1;
  CopyCompletedFill(destination);
  return 0;
}

extern "C" QUINTREL_API int SetRDSThreadPriority(int priority) {
  if (priority < 0 || priority > 255) return -1;
  if (platform::Handle ist = hTea5764IstThread.load()) platform::SetThreadPriority(ist, priority);
  return 0;
}
