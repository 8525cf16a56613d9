// Shared internals of the platform services: the kernel object table, waiting, thread control,
// text conversion and the device's bookkeeping (faults, call counts, state folder).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/testing.h"

namespace vboard {
class Board;
}

namespace platform::detail {

enum class ObjectType { Event, Thread, Mutex, Stream, RegistryKey };

struct KernelObject {
  explicit KernelObject(ObjectType t) : type(t) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  const ObjectType type;
};

// Something a thread blocks on. A pending end of the blocked thread notifies `changed` so the
// wait can reach its safe point.
struct Waitable : KernelObject {
  using KernelObject::KernelObject;
  std::mutex lock;
  std::condition_variable changed;
};

struct EventObject final : Waitable {
  EventObject() : Waitable(ObjectType::Event) {}
  void Set();
  bool signalled = false;  // guarded by lock
};

// Handle table. Handles are never null or InvalidHandle() and are not reused.
Handle AddObject(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> FindObject(Handle handle);
template <class T>
std::shared_ptr<T> Find(Handle handle, ObjectType type) {
  auto object = FindObject(handle);
  if (!object || object->type != type) return nullptr;
  return std::static_pointer_cast<T>(object);
}
int ObjectCount();

// Waiting. `deadline` empty: no limit. `ready` runs under `w.lock` and consumes the state it
// waits for. A wait is a safe point: a pending end of the calling platform thread unwinds it.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
Deadline DeadlineAfterDeviceMs(uint32_t timeoutMs);
WaitResult WaitOn(Waitable& w, const Deadline& deadline, const std::function<bool()>& ready);
// Blocks the caller until `until` (real time); a safe point.
void PauseUntil(std::chrono::steady_clock::time_point until);
// Unwinds the calling platform thread when an end is pending and it may be ended here.
void SafePoint();
// Per-type waits behind WaitForObject.
WaitResult WaitOnThread(const std::shared_ptr<KernelObject>& thread, uint32_t timeoutMs);
WaitResult WaitOnMutex(const std::shared_ptr<KernelObject>& mutex, uint32_t timeoutMs);
// Lock bookkeeping: a held named mutex or critical section makes its holder uninterruptible.
void NoteLockTaken();
void NoteLockReleased();

// Device bookkeeping.
bool FaultHits(const testing::Fault& fault);  // counts the pass; true: it fails
void CountCall(std::string_view call);
std::string Hex32(uint32_t value);  // "0x0000ABCD"
vboard::Board& Board();             // the current board, with the interrupt listener installed
void ResetInterruptsAndMappings();
void ResetDebugCapture();

size_t WideLength(const WideChar* text);

}  // namespace platform::detail
