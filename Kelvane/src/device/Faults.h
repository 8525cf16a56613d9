// Fault points of the device file operations, so that every failure the signing run handles can
// be provoked on purpose (faults/faults.h: the arming rule every module shares).
#pragma once

#include <cstdint>

#include "faults/faults.h"

namespace kelvane {

enum class FaultPoint : std::uint8_t {
  kDelete,     // delete a file
  kCreate,     // open for writing (create or truncate)
  kWrite,      // write bytes
  kCopy,       // copy a file over another
  kSize,       // a file's size
  kOpenRead,   // open for reading
  kSeek,       // set the read position
  kRead,       // read bytes (reported as a read error)
  kEnumerate,  // open a folder enumeration (reported as a folder that cannot be read)
  kList,       // read the next folder entry (reported as a failed read, as readdir with errno set)
  kCount
};

// After `skip` passes through the point succeed, the next `count` fail (kEveryPass: all of them).
void ArmFault(FaultPoint point, int skip = 0, int count = faults::kEveryPass);
void DisarmFault(FaultPoint point);
void ClearFaults();
// Passes through the point since it was armed or the faults were cleared.
int FaultPasses(FaultPoint point);

// True when this pass through the point is to fail.
bool FaultHits(FaultPoint point);

}  // namespace kelvane
