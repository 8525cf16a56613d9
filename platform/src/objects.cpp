// Kernel object table, auto-reset events and the generic wait.
#include <unordered_map>

#include "internal.h"

namespace platform {
namespace detail {
namespace {

struct ObjectTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = 0x1000;
};

// Never destroyed: detached platform threads may still close handles while the process exits.
ObjectTable& Table() {
  static ObjectTable* table = new ObjectTable;
  return *table;
}

}  // namespace

Handle AddObject(std::shared_ptr<KernelObject> object) {
  ObjectTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  const uintptr_t id = t.next;
  t.next += 4;
  t.objects.emplace(id, std::move(object));
  return reinterpret_cast<Handle>(id);
}

std::shared_ptr<KernelObject> FindObject(Handle handle) {
  ObjectTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return nullptr;
  return it->second;
}

int ObjectCount() {
  ObjectTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return static_cast<int>(t.objects.size());
}

void EventObject::Set() {
  {
    std::lock_guard<std::mutex> guard(lock);
    signalled = true;
  }
  // All waiters wake: one consumes the signal, and a waiter that is being ended must not
  // swallow the only notification.
  changed.notify_all();
}

}  // namespace detail

using namespace detail;

Handle CreateAutoResetEvent() {
  if (FaultHits(testing::Fault::EventCreate())) return nullptr;
  return AddObject(std::make_shared<EventObject>());
}

bool SetEvent(Handle event) {
  auto e = Find<EventObject>(event, ObjectType::Event);
  if (!e) return false;
  e->Set();
  return true;
}

WaitResult WaitForObject(Handle object, uint32_t timeoutMs) {
  auto found = FindObject(object);
  if (!found) {
    SafePoint();
    return WaitResult::Failed;
  }
  switch (found->type) {
    case ObjectType::Event: {
      auto* e = static_cast<EventObject*>(found.get());
      return WaitOn(*e, DeadlineAfterDeviceMs(timeoutMs), [e] {
        if (!e->signalled) return false;
        e->signalled = false;
        return true;
      });
    }
    case ObjectType::Thread:
      return WaitOnThread(found, timeoutMs);
    case ObjectType::Mutex:
      return WaitOnMutex(found, timeoutMs);
    default:
      SafePoint();
      return WaitResult::Failed;
  }
}

bool CloseHandle(Handle handle) {
  std::shared_ptr<KernelObject> closed;
  {
    ObjectTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) return false;
    closed = std::move(it->second);
    t.objects.erase(it);
  }
  // The object itself goes when its last user (a waiter, a running thread) lets go, outside
  // the table lock.
  closed.reset();
  return true;
}

}  // namespace platform
