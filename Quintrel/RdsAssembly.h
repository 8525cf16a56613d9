// RDS group assembly, the double buffer and the block-rate percentages: the parts of reception
// that work on module state alone (the threads around them are in RdsReception.cpp).
#pragma once

#include <cstdint>

namespace quintrel {

// Counts, checks and sequences one block from the first 4 bytes of an 8-byte RDS register run
// (identifier and error bits, status, data word); stores the group when D completes it.
void ProcessRdsBlock(const uint8_t* rds);
// Forgets the group being assembled and the groups of the fill in progress (the fill starts
// again at record 0; the completed fill stays for the host). A tune, search or step begins with
// it, so no group and no fill mixes blocks of two stations.
void RestartGroupAssembly();
// Stores the assembled group in the buffer being filled; a completed fill swaps the buffers and
// sets the host's event.
void StoreRdsGroup();
// One period of the block-rate thread: the two percentages and the period's end values.
void BlockRatePeriod();
// Copies `RdsBufferSize` records of the completed fill to `destination` (8 bytes each, any
// alignment). A copy that raced a swap is taken again, so it never mixes two fills.
void CopyCompletedFill(void* destination);

}  // namespace quintrel
