#include "ModuleState.h"

#include "Reception.h"

namespace quintrel {

constinit AtomicInt Tea5764InitStatus{QUINTREL_NOT_INITIALIZED};
constinit AtomicHandle hHostRdsEvent{nullptr};
constinit AtomicHandle InterruptEvent{nullptr};
constinit AtomicHandle hTea5764IstThread{nullptr};
constinit AtomicHandle hBlockRateThread{nullptr};
constinit std::atomic<bool> BringUpRunning{false};
constinit std::atomic<int32_t> BlockRateThreadsAlive{0};
constinit std::atomic<uint32_t> BlockRateGeneration{0};

constinit AtomicByte Tea5764WriteImage[kWriteImageSize]{};
constinit AtomicByte Tea5764ReadImage[kReadImageSize]{};
constinit AtomicByte Tea5764RdsImage[kRdsImageSize]{};
constinit AtomicByte Tea5764TuneBusy{0};
constinit std::atomic<uint32_t> TuningWritesSent{0};
constinit FrrHandOver Tea5764FrrHandOver;

constinit AtomicInt RdsBufferSize{1};
constinit AtomicByte RdsFillSelector{1};
constinit AtomicWord RdsGroupBuffer[2][kMaxRdsBufferSize * 4]{};
constinit std::atomic<uint32_t> RdsSwapCount{0};
constinit AtomicWord GroupTypeCount[kGroupTypes]{};
constinit AtomicInt TotalFrameCount{0};
constinit AtomicInt OverflowCount{0};
constinit AtomicInt SyncCount{0};
constinit AtomicInt FrameErrorCount{0};
constinit AtomicInt GroupRatePercent{0};
constinit AtomicInt PrevTotalFrameCount{0};
constinit AtomicInt RdsWriteIndex{0};
constinit AtomicInt GoodBlockPercent{0};
constinit AtomicInt TotalBlockCount{0};
constinit AtomicInt ErrorBlockCount{0};
constinit AtomicInt PrevTotalBlockCount{0};
constinit AtomicInt PrevErrorBlockCount{0};
constinit AtomicInt RdsBlockState{0};
constinit AtomicInt IstWakeCount{0};
constinit AtomicWord RdsGroupBlocks[4]{};

void ResetReceptionState() {
  for (auto& byte : Tea5764ReadImage) byte.store(0, std::memory_order_relaxed);
  for (auto& byte : Tea5764RdsImage) byte.store(0, std::memory_order_relaxed);
  for (auto& counter : GroupTypeCount) counter.store(0, std::memory_order_relaxed);
  for (auto& buffer : RdsGroupBuffer) {
    for (auto& word : buffer) word.store(0, std::memory_order_relaxed);
  }
  TotalFrameCount.store(0);
  RdsFillSelector.store(1);
  OverflowCount.store(0);
  SyncCount.store(0);
  FrameErrorCount.store(0);
  GroupRatePercent.store(0);
  PrevTotalFrameCount.store(0);
  RdsWriteIndex.store(0);
  GoodBlockPercent.store(0);
  TotalBlockCount.store(0);
  ErrorBlockCount.store(0);
}

}  // namespace quintrel
