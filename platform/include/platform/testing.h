// Configuration, fault injection and observation of the virtual device's services, for tests,
// tools and benchmarks. Drivers never include this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "faults/faults.h"
#include "platform/platform.h"

namespace platform::testing {

// ---------------------------------------------------------------------------------------------
// Device settings. Each one is read from the environment variable of the same name
// (VBOARD, VBOARD_SCENE, VBOARD_TIME_SCALE, VBOARD_STATE_DIR, VBOARD_REGISTRY, VBOARD_DEBUG_LOG,
// VBOARD_TRACE, VBOARD_PROJECT, ...) unless a test set it here first. Set before the device's
// first use, or call ResetDevice() afterwards.
PLATFORM_API void SetSetting(std::string_view name, std::string_view value);
PLATFORM_API std::optional<std::string> GetSetting(std::string_view name);

// Tears the virtual device down (ends board activity, forgets mappings, bindings, faults and
// captures) and builds it again from the current settings. Only while no driver is running.
PLATFORM_API void ResetDevice();

// ---------------------------------------------------------------------------------------------
// Fault injection (faults/faults.h: the arming rule every module shares). A fault point is a
// service, and for some services the device name, control code or address it applies to; each
// is made by its own function below, so a point that does not exist does not compile.
enum class FaultPoint : uint8_t {
  kRegistryCreateKey,    // RegistryCreateKey
  kRegistrySetValue,     // RegistrySetString
  kEventCreate,          // CreateAutoResetEvent
  kThreadStart,          // StartThread
  kMutexCreate,          // CreateNamedMutex
  kInterruptInitialize,  // InterruptInitialize
  kStreamOpen,           // OpenStreamDevice of one device name
  kStreamIoctl,          // DeviceIoControl of one control code
  kStreamIoctlResult,    // DeviceIoControl of one code reaches the driver, then answers wrong
  kKernelIoctl,          // KernelIoControl of one control code
  kMapRegisters,         // MapRegisters of a range holding one address
};

class Fault {
 public:
  static Fault RegistryCreateKey() { return Fault(FaultPoint::kRegistryCreateKey); }
  static Fault RegistrySetValue() { return Fault(FaultPoint::kRegistrySetValue); }
  static Fault EventCreate() { return Fault(FaultPoint::kEventCreate); }
  static Fault ThreadStart() { return Fault(FaultPoint::kThreadStart); }
  static Fault MutexCreate() { return Fault(FaultPoint::kMutexCreate); }
  static Fault InterruptInitialize() { return Fault(FaultPoint::kInterruptInitialize); }
  // The device name as the driver opens it, e.g. "I2C1:".
  static Fault StreamOpen(std::string_view deviceName) {
    return Fault(FaultPoint::kStreamOpen, 0, deviceName);
  }
  static Fault StreamIoctl(uint32_t code) { return Fault(FaultPoint::kStreamIoctl, code); }
  // The driver runs; the call then answers the opposite of the driver's result (what the driver
  // did and wrote into its records, such as a status word, stays).
  static Fault StreamIoctlResult(uint32_t code) {
    return Fault(FaultPoint::kStreamIoctlResult, code);
  }
  static Fault KernelIoctl(uint32_t code) { return Fault(FaultPoint::kKernelIoctl, code); }
  // Every mapping whose range holds `address` fails.
  static Fault MapRegisters(uint32_t address) { return Fault(FaultPoint::kMapRegisters, address); }

  FaultPoint point() const { return point_; }
  uint32_t value() const { return value_; }              // control code or address
  const std::string& device() const { return device_; }  // device name
  auto operator<=>(const Fault&) const = default;

 private:
  explicit Fault(FaultPoint point, uint32_t value = 0, std::string_view device = {})
      : point_(point), value_(value), device_(device) {}

  FaultPoint point_;
  uint32_t value_;
  std::string device_;
};

// The first `skip` passes of the point succeed, then `count` passes fail (kEveryPass: every
// later pass, until disarmed or the device resets).
PLATFORM_API void ArmFault(const Fault& fault, int skip = 0, int count = faults::kEveryPass);
PLATFORM_API void DisarmFault(const Fault& fault);
PLATFORM_API void ClearFaults();
// How many times the point was passed (failed or not) since it was armed or the device reset.
PLATFORM_API int FaultPasses(const Fault& fault);

// ---------------------------------------------------------------------------------------------
// Debug output capture: each DebugPrint call is one write.
PLATFORM_API void StartDebugCapture();
PLATFORM_API void StopDebugCapture();
PLATFORM_API std::vector<std::u16string> CapturedDebugWrites();
// The same writes, each with the host thread id of the thread that made it: lines of one thread
// keep their order, while another thread's lines may fall between them.
struct CapturedWrite {
  std::u16string text;
  uint64_t thread = 0;
};
PLATFORM_API std::vector<CapturedWrite> CapturedDebugRecords();
PLATFORM_API void ClearDebugCapture();
// UTF-8 rendering of all captured writes, concatenated (for readable assertions).
PLATFORM_API std::string CapturedDebugText();

// ---------------------------------------------------------------------------------------------
// Registry read-back (from the store on disk, as a tool would read it).
PLATFORM_API std::optional<std::u16string> RegistryReadString(std::u16string_view subKey,
                                                              std::u16string_view valueName);
PLATFORM_API std::string RegistryFilePath();

// ---------------------------------------------------------------------------------------------
// Observation of kernel objects and services.
PLATFORM_API int OpenHandleCount();     // events, threads, mutexes, stream handles still open
PLATFORM_API int RunningThreadCount();  // platform threads that have not ended
// The device priorities of the platform threads that run now, in ascending order.
PLATFORM_API std::vector<int> RunningThreadPriorities();
// Whether an end at once of the thread was asked for (it may still be running).
PLATFORM_API bool ThreadEndRequested(Handle thread);
// Calls made to a service since the device reset, e.g. "InterruptDone:66",
// "InterruptDisable:66", "KernelIoControl:0x01012010", "OpenStreamDevice:I2C1:",
// "DeviceIoControl:0x002A2EF8", "MapRegisters:0xAB090000", "Sleep:876" (device milliseconds;
// not Sleep(0)).
PLATFORM_API int ServiceCallCount(std::string_view call);
PLATFORM_API void ClearServiceCalls();

// Device time scale in use (real milliseconds = device milliseconds / scale).
PLATFORM_API double TimeScale();

}  // namespace platform::testing
