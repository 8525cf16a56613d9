// Device services for the drivers: the roles the device's kernel plays for Halvorn and Quintrel.
// Everything here runs on the virtual device; a port to the real device reimplements this header.
#pragma once

#include <cstdint>

#if defined(PLATFORM_BUILDING)
#define PLATFORM_API __attribute__((visibility("default")))
#else
#define PLATFORM_API
#endif

namespace platform {

// Wide text is UTF-16, as on the device.
using WideChar = char16_t;

// Kernel objects (events, threads, mutexes, open stream drivers) are reached through handles.
using Handle = void*;
// What a failed stream open yields (besides null).
inline Handle InvalidHandle() {
  return reinterpret_cast<Handle>(static_cast<intptr_t>(-1));
}

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------------------------
// Debug output
// Writes one formatted wide write to the debug sink (standard error, the debug log file, or a
// test's capture), with the conversions of the device's wide printf:
//   %s a wide string, %S (or %hs) a narrow UTF-8 one, %ls wide again; %c a wide character, %C
//   (or %hc) a narrow one; %d %i %u %x %X %o; %p (upper-case hex, zero-padded to the pointer's
//   width); %% a percent sign.
// Flags '-', '0', '+', ' ', '#' (0x/0X before non-zero hex); width and precision as numbers or
// '*' (%2d, %5d, %08X, %.*s ...); length modifiers hh, h, l, ll, I64, z, j, t. A conversion it
// does not know is written as it stands; a null string argument as "(null)".
PLATFORM_API void DebugPrint(const WideChar* format, ...);

// ---------------------------------------------------------------------------------------------
// Registry (local-machine root only). Results: 0 success, otherwise an error code.
using RegistryKey = void*;
inline constexpr int32_t kRegistryOk = 0;
inline constexpr int32_t kRegistryError = 1;
// Creates or opens `subKey` (backslash separated) under the local-machine root.
PLATFORM_API int32_t RegistryCreateKey(const WideChar* subKey, RegistryKey* key);
// Sets a string value; `byteCount` counts UTF-16 bytes including the terminating NUL.
PLATFORM_API int32_t RegistrySetString(RegistryKey key, const WideChar* valueName,
                                       const WideChar* data, uint32_t byteCount);
PLATFORM_API int32_t RegistryCloseKey(RegistryKey key);

// ---------------------------------------------------------------------------------------------
// Events and waiting
enum class WaitResult : uint32_t { Signalled = 0, TimedOut = 0x102, Failed = 0xFFFFFFFF };

// Unnamed auto-reset event, starts unsignalled. Null on failure.
PLATFORM_API Handle CreateAutoResetEvent();
// Sets the event: releases exactly one waiter, or stays set until one comes.
PLATFORM_API bool SetEvent(Handle event);
// Waits on an event or a mutex for at most `timeoutMs` device milliseconds (kInfinite: no limit).
// A wait is a safe point for ending the calling thread at once.
PLATFORM_API WaitResult WaitForObject(Handle object, uint32_t timeoutMs);
// Closes any handle. False for a handle that is not open.
PLATFORM_API bool CloseHandle(Handle handle);

// ---------------------------------------------------------------------------------------------
// Threads
using ThreadEntry = uint32_t (*)(void* argument);
inline constexpr int kPriorityNormal = 251;        // 0 is most urgent, 255 least
inline constexpr int kPriorityError = 0x7FFFFFFF;  // GetThreadPriority of a bad handle

// Starts a thread with the default stack. Null on failure.
PLATFORM_API Handle StartThread(ThreadEntry entry, void* argument);
// Priority on the device's 0..255 scale, mapped onto the host's scheduling as far as it allows.
PLATFORM_API bool SetThreadPriority(Handle thread, int priority);
PLATFORM_API int GetThreadPriority(Handle thread);
// Ends the thread at its next safe point (a platform wait or sleep, or the end of an
// uninterruptible section), never inside one. Returns once the thread has ended.
PLATFORM_API bool EndThreadAtOnce(Handle thread, uint32_t exitCode);
// True while the thread runs.
PLATFORM_API bool ThreadIsRunning(Handle thread);

// Marks a stretch the calling thread must not be ended in (a bus transfer, a held lock).
// Sections nest; a pending end takes effect when the outermost one ends (the end unwinds the
// thread from there, hence the throwing destructor; nothing else ever throws).
PLATFORM_API void BeginUninterruptible();
PLATFORM_API void EndUninterruptible();
class UninterruptibleSection {
 public:
  UninterruptibleSection() { BeginUninterruptible(); }
  ~UninterruptibleSection() noexcept(false) { EndUninterruptible(); }
  UninterruptibleSection(const UninterruptibleSection&) = delete;
  UninterruptibleSection& operator=(const UninterruptibleSection&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Device clock: device milliseconds, running at real time times the device's time scale.
PLATFORM_API void Sleep(uint32_t milliseconds);  // Sleep(0) yields; a safe point
PLATFORM_API uint32_t TickCount();               // device milliseconds since the device started

// ---------------------------------------------------------------------------------------------
// Atomic 32-bit compare-and-exchange: stores `exchange` if `*target == comparand`; returns the
// previous value. Works on ordinary memory and on mapped registers.
PLATFORM_API uint32_t CompareExchange32(volatile uint32_t* target, uint32_t exchange,
                                        uint32_t comparand);

// ---------------------------------------------------------------------------------------------
// Locks
// Named mutex shared by every process on the device; created not owned or opened if it exists.
PLATFORM_API Handle CreateNamedMutex(const WideChar* name);
PLATFORM_API bool ReleaseMutex(Handle mutex);  // wait with WaitForObject; holding it is a lock

// In-process critical section; while held, the holder is not ended at once.
struct CriticalSection {
  void* impl = nullptr;
};
PLATFORM_API void InitializeCriticalSection(CriticalSection* section);
PLATFORM_API void EnterCriticalSection(CriticalSection* section);
PLATFORM_API void LeaveCriticalSection(CriticalSection* section);
PLATFORM_API void DeleteCriticalSection(CriticalSection* section);
// Holds an initialised critical section for its scope: the one way code here takes one.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& section) : section_(&section) {
    EnterCriticalSection(section_);
  }
  ~CriticalSectionLock() { LeaveCriticalSection(section_); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection* section_;
};

// ---------------------------------------------------------------------------------------------
// Kernel requests (the board's processor information, pins, system interrupts).
// True on success; `bytesReturned` may be null.
PLATFORM_API bool KernelIoControl(uint32_t code, const void* input, uint32_t inputSize,
                                  void* output, uint32_t outputSize, uint32_t* bytesReturned);

// Stream drivers: open by name ("I2C1:", "CLK1:"), existing devices only. Null or
// InvalidHandle() on failure.
PLATFORM_API Handle OpenStreamDevice(const WideChar* name);
PLATFORM_API bool DeviceIoControl(Handle device, uint32_t code, const void* input,
                                  uint32_t inputSize, void* output, uint32_t outputSize,
                                  uint32_t* bytesReturned);

// ---------------------------------------------------------------------------------------------
// Interrupts: a system interrupt bound to an event sets it once, then stays masked until done.
PLATFORM_API bool InterruptInitialize(uint32_t systemInterrupt, Handle event, const void* data,
                                      uint32_t dataSize);
PLATFORM_API void InterruptDone(uint32_t systemInterrupt);
PLATFORM_API void InterruptDisable(uint32_t systemInterrupt);

// ---------------------------------------------------------------------------------------------
// Register windows. A mapped window is reached only through the accessors below (a plain load
// or store through it faults). Null when the address range cannot be mapped.
PLATFORM_API volatile uint32_t* MapRegisters(uint32_t physicalAddress, uint32_t size);
PLATFORM_API void UnmapRegisters(volatile uint32_t* window, uint32_t size);
PLATFORM_API uint32_t ReadRegister32(const volatile uint32_t* reg);
PLATFORM_API void WriteRegister32(volatile uint32_t* reg, uint32_t value);

}  // namespace platform
