// The module's process-wide state. Everything has a fixed value at load (constant
// initialisation, no constructors run); the interrupt thread, the block-rate thread and the
// host's threads share it, so every item is atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace quintrel {

inline constexpr int32_t QUINTREL_ALREADY_INITIALIZED = 1;
inline constexpr int32_t QUINTREL_NOT_INITIALIZED = -2;

inline constexpr uint8_t kTunerAddress = 0x10;
inline constexpr uint8_t kRdsAddress = 0x11;
inline constexpr size_t kWriteImageSize = 11;
inline constexpr size_t kReadImageSize = 12;
inline constexpr size_t kRdsImageSize = 16;

inline constexpr int32_t kMaxRdsBufferSize = 64;
inline constexpr size_t kGroupTypes = 32;

// One RDS group as the host receives it: blocks A, B, C (or C'), D in the device's byte order.
struct RdsGroupRecord {
  uint16_t blockA;
  uint16_t blockB;
  uint16_t blockC;
  uint16_t blockD;
};
static_assert(sizeof(RdsGroupRecord) == 8, "RdsGroupRecord is 8 bytes on every build");

static_assert(std::atomic<uint8_t>::is_always_lock_free);
static_assert(std::atomic<uint16_t>::is_always_lock_free);
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

using AtomicByte = std::atomic<uint8_t>;
using AtomicWord = std::atomic<uint16_t>;
using AtomicInt = std::atomic<int32_t>;
using AtomicHandle = std::atomic<platform::Handle>;

// Lifecycle
extern AtomicInt Tea5764InitStatus;
extern AtomicHandle hHostRdsEvent;
extern AtomicHandle InterruptEvent;
extern AtomicHandle hTea5764IstThread;
extern AtomicHandle hBlockRateThread;
// True from the start of a bring-up until Start has settled the status, so that the interrupt
// thread, started before the status becomes 1, does not take the old -2 for a Stop.
extern std::atomic<bool> BringUpRunning;
// Block-rate threads that have not finished yet, and the run they belong to: a Start waits for
// the count to reach zero, so no two block-rate threads ever run side by side.
extern std::atomic<int32_t> BlockRateThreadsAlive;
extern std::atomic<uint32_t> BlockRateGeneration;

// Register images
extern AtomicByte Tea5764WriteImage[kWriteImageSize];
extern AtomicByte Tea5764ReadImage[kReadImageSize];
extern AtomicByte Tea5764RdsImage[kRdsImageSize];
extern AtomicByte Tea5764TuneBusy;
// Writes that reached write byte 4 (so the chip retuned) and succeeded, since load.
extern std::atomic<uint32_t> TuningWritesSent;

// RDS reception
extern AtomicInt RdsBufferSize;
extern AtomicByte RdsFillSelector;
extern AtomicWord RdsGroupBuffer[2][kMaxRdsBufferSize * 4];
// Completed fills since load; a copy that saw it change has raced a swap and is taken again.
extern std::atomic<uint32_t> RdsSwapCount;
extern AtomicWord GroupTypeCount[kGroupTypes];
extern AtomicInt TotalFrameCount;
extern AtomicInt OverflowCount;
extern AtomicInt SyncCount;
extern AtomicInt FrameErrorCount;
extern AtomicInt GroupRatePercent;
extern AtomicInt PrevTotalFrameCount;
extern AtomicInt RdsWriteIndex;
extern AtomicInt GoodBlockPercent;
extern AtomicInt TotalBlockCount;
extern AtomicInt ErrorBlockCount;
extern AtomicInt PrevTotalBlockCount;
extern AtomicInt PrevErrorBlockCount;
extern AtomicInt RdsBlockState;
extern AtomicInt IstWakeCount;
extern AtomicWord RdsGroupBlocks[4];

// Zeroes what a Stop and a fresh Start clear; keeps the buffer size, the write image, the
// group being assembled and the previous period's block counters.
void ResetReceptionState();

}  // namespace quintrel
