#include "device/Faults.h"

namespace kelvane {

namespace {

faults::PointTable<FaultPoint>& Points() {
  static auto* points = new faults::PointTable<FaultPoint>;  // outlives every thread
  return *points;
}

}  // namespace

void ArmFault(FaultPoint point, int skip, int count) {
  Points().Arm(point, skip, count);
}

void DisarmFault(FaultPoint point) {
  Points().Disarm(point);
}

void ClearFaults() {
  Points().Clear();
}

int FaultPasses(FaultPoint point) {
  return Points().Passes(point);
}

bool FaultHits(FaultPoint point) {
  return Points().Hits(point);
}

}  // namespace kelvane
