// Configuration, fault injection and observation of the virtual device's services, for tests,
// tools and benchmarks. Drivers never include this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// Fault injection. A fault point is a name; the first `skip` passes succeed, then `count`
// passes fail (-1: every later pass).
//   "registry.create_key"        RegistryCreateKey
//   "registry.set_value"         RegistrySetString
//   "event.create"               CreateAutoResetEvent
//   "thread.start"               StartThread
//   "mutex.create"               CreateNamedMutex
//   "stream.open:<NAME>"         OpenStreamDevice, e.g. "stream.open:I2C1:"
//   "stream.ioctl:<code hex>"    DeviceIoControl, e.g. "stream.ioctl:0x002A2F04"
//   "stream.ioctl.result:<code hex>"  DeviceIoControl reaches the driver, then answers the
//                                opposite of the driver's result (what the driver did and wrote
//                                into its records, such as a status word, stays)
//   "kernel.ioctl:<code hex>"    KernelIoControl, e.g. "kernel.ioctl:0x01010064"
//   "map:<address hex>"          MapRegisters of a range holding that address,
//                                e.g. "map:0x53FCC004"
//   "interrupt.initialize"       InterruptInitialize
// Hex codes are written as 0x followed by 8 upper-case digits.
PLATFORM_API void ArmFault(std::string_view point, int skip = 0, int count = -1);
PLATFORM_API void DisarmFault(std::string_view point);
PLATFORM_API void ClearFaults();
// How many times the point was passed (failed or not) since it was armed or the device reset.
PLATFORM_API int FaultPointPasses(std::string_view point);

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
