// Compiled, never run, by the faults.PointNames tests: the points that exist compile, a misspelt
// point or a point given as text does not.
#include "device/Faults.h"
#include "platform/testing.h"

void ArmSome() {
  namespace pt = platform::testing;
#if defined(ARM_MISSPELT_PLATFORM_POINT)
  pt::ArmFault(pt::Fault::RegistrySetValu());
#elif defined(ARM_PLATFORM_POINT_AS_TEXT)
  pt::ArmFault("registry.set_value");
#elif defined(ARM_MISSPELT_KELVANE_POINT)
  kelvane::ArmFault(kelvane::FaultPoint::kOpenReed);
#else
  pt::ArmFault(pt::Fault::RegistrySetValue());
  pt::ArmFault(pt::Fault::MapRegisters(0x53FCC008), 1, 1);
  (void)pt::FaultPasses(pt::Fault::StreamOpen("I2C1:"));
  kelvane::ArmFault(kelvane::FaultPoint::kOpenRead, 0, 1);
#endif
}
