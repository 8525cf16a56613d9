#include "RdsAssembly.h"

#include <cstring>

#include "ModuleState.h"
#include "RegisterImages.h"
#include "platform/platform.h"

namespace quintrel {

namespace {

constexpr int32_t kStateNone = 0;
constexpr int32_t kStateA = 1;
constexpr int32_t kStateAB = 2;
constexpr int32_t kStateABC = 3;
// Groups in one 876 ms period at the nominal rate (1187.5 bit/s, 104 bits per group).
constexpr int64_t kNominalGroupsPerPeriod = 10;
// A copy that keeps racing swaps (a host far slower than the fills) gives up after this many
// tries and delivers its last copy.
constexpr int kCopyAttempts = 8;

AtomicWord* FillRecord(int buffer, int32_t index) {
  return &RdsGroupBuffer[buffer][index * 4];
}

}  // namespace

void ProcessRdsBlock(const uint8_t* rds) {
  if (RdsBlockLostBefore(rds)) {
    // The chip lost a block before this one: the group being assembled can no longer be
    // completed, but this block itself is whole and is sequenced as usual.
    OverflowCount.fetch_add(1);
    SyncCount.fetch_add(1);
    RdsBlockState.store(kStateNone);
  }
  TotalBlockCount.fetch_add(1);
  if (RdsBlockErrors(rds) != 0) {
    ErrorBlockCount.fetch_add(1);
    // The group being assembled lost a block: abandon it, or its remaining blocks would be
    // completed with those of the next group.
    RdsBlockState.store(kStateNone);
    return;
  }
  int id = RdsBlockId(rds);
  if (id == 4) id = 2;  // C' takes C's place
  const uint16_t word = RdsBlockWord(rds);
  const int32_t state = RdsBlockState.load();
  switch (id) {
    case 0:
      RdsGroupBlocks[0].store(word);
      RdsBlockState.store(kStateA);
      return;
    case 1:
      if (state != kStateA) break;
      RdsGroupBlocks[1].store(word);
      RdsBlockState.store(kStateAB);
      return;
    case 2:
      if (state != kStateAB) break;
      RdsGroupBlocks[2].store(word);
      RdsBlockState.store(kStateABC);
      return;
    case 3:
      if (state != kStateABC) break;
      RdsGroupBlocks[3].store(word);
      StoreRdsGroup();
      RdsBlockState.store(kStateNone);
      return;
    default:
      return;  // 5, 6, 7: not blocks of a group
  }
  FrameErrorCount.fetch_add(1);
}

void RestartGroupAssembly() {
  RdsBlockState.store(kStateNone);
  RdsWriteIndex.store(0);
}

void StoreRdsGroup() {
  const uint16_t a = RdsGroupBlocks[0].load();
  const uint16_t b = RdsGroupBlocks[1].load();
  const uint16_t c = RdsGroupBlocks[2].load();
  const uint16_t d = RdsGroupBlocks[3].load();
  GroupTypeCount[b >> 11].fetch_add(1);
  const int32_t size = RdsBufferSize.load();
  int32_t index = RdsWriteIndex.load();
  if (index >= size || index < 0) index = 0;
  TotalFrameCount.fetch_add(1);
  const uint8_t selector = RdsFillSelector.load();
  AtomicWord* record = FillRecord(selector == 1 ? 1 : 0, index);
  // Release stores: a copy that sees any of them also sees the swap count of the fill they
  // belong to (see CopyCompletedFill).
  record[0].store(a, std::memory_order_release);
  record[1].store(b, std::memory_order_release);
  record[2].store(c, std::memory_order_release);
  record[3].store(d, std::memory_order_release);
  ++index;
  if (index == size) {
    index = 0;
    RdsFillSelector.store(selector == 1 ? 0 : 1, std::memory_order_release);
    RdsSwapCount.fetch_add(1, std::memory_order_acq_rel);
    platform::Handle host = hHostRdsEvent.load();
    if (host != nullptr) platform::SetEvent(host);
  }
  RdsWriteIndex.store(index);
}

void BlockRatePeriod() {
  const int32_t frames = TotalFrameCount.load();
  const int64_t groups = static_cast<int64_t>(frames) - PrevTotalFrameCount.load();
  PrevTotalFrameCount.store(frames);
  int64_t rate = groups * 100 / kNominalGroupsPerPeriod;
  if (rate > 100) rate = 100;
  GroupRatePercent.store(static_cast<int32_t>(rate));

  const int32_t totalBlocks = TotalBlockCount.load();
  const int32_t errorBlocks = ErrorBlockCount.load();
  const int64_t blocks = static_cast<int64_t>(totalBlocks) - PrevTotalBlockCount.load();
  const int64_t errors = static_cast<int64_t>(errorBlocks) - PrevErrorBlockCount.load();
  GoodBlockPercent.store(blocks < 2 ? 0 : static_cast<int32_t>((blocks - errors) * 100 / blocks));
  PrevTotalBlockCount.store(totalBlocks);
  PrevErrorBlockCount.store(errorBlocks);
}

void CopyCompletedFill(void* destination) {
  const int32_t size = RdsBufferSize.load();
  auto* out = static_cast<unsigned char*>(destination);
  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    const uint32_t before = RdsSwapCount.load(std::memory_order_acquire);
    const int buffer = RdsFillSelector.load(std::memory_order_acquire) == 1 ? 0 : 1;
    for (int32_t i = 0; i < size; ++i) {
      const AtomicWord* record = FillRecord(buffer, i);
      const RdsGroupRecord group{
          record[0].load(std::memory_order_acquire), record[1].load(std::memory_order_acquire),
          record[2].load(std::memory_order_acquire), record[3].load(std::memory_order_acquire)};
      std::memcpy(out + 8 * static_cast<size_t>(i), &group, sizeof group);
    }
    // A record stored after a swap was loaded only if that swap is visible here.
    if (RdsSwapCount.load(std::memory_order_acquire) == before) return;
  }
}

}  // namespace quintrel
