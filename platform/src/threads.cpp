// Platform threads with "end at once", the generic wait, sleep and the device tick.
//
// An end request is carried out at the thread's next safe point (a platform wait or sleep, or
// the end of its outermost uninterruptible section) by unwinding its stack with a private
// exception that only the thread's trampoline catches. The thread is never ended while it is
// inside an uninterruptible section or holds a critical section or a named mutex.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "internal.h"
#include "platform/testing.h"
#include "vboard/board.h"

namespace platform {
namespace detail {
namespace {

struct ThreadEnd {};  // thrown from a safe point, caught only in the trampoline

struct ThreadControl final : Waitable {
  ThreadControl() : Waitable(ObjectType::Thread) {}
  std::atomic<bool> exitClaimed{false};  // the first of an end request or the return sets the code
  std::atomic<bool> endRequested{false};
  std::atomic<bool> ended{false};  // also guarded by lock for waiters
  std::atomic<uint32_t> exitCode{0};
  // Which waitable the thread is blocked on, so an end request can wake it.
  std::mutex wakeLock;
  Waitable* waitingOn = nullptr;  // guarded by wakeLock
  // Host scheduling.
  std::mutex priorityLock;
  int priority = kPriorityNormal;  // guarded by priorityLock
  pid_t tid = 0;                   // guarded by priorityLock; 0 until the thread runs
};

thread_local ThreadControl* tSelf = nullptr;
thread_local int tUninterruptibleDepth = 0;
thread_local int tLockDepth = 0;

std::atomic<int> gRunningThreads{0};

// The threads that run now, for the test hooks.
std::mutex gLiveLock;
std::set<ThreadControl*>& LiveThreads() {
  static auto* live = new std::set<ThreadControl*>;
  return *live;
}

bool MayEndHere() {
  return tSelf != nullptr && tSelf->endRequested.load() && tUninterruptibleDepth == 0 &&
         tLockDepth == 0 && std::uncaught_exceptions() == 0;
}

// Device priority -> nice value. 0..247 are the urgent (real-time) levels on the device,
// 248..255 the ordinary ones around 251.
int NiceFor(int priority) {
  if (priority <= 247) return -20 + (priority * 19) / 247;
  static constexpr int kOrdinary[] = {-3, -2, -1, 0, 5, 10, 15, 19};
  return kOrdinary[priority - 248];
}

// Best effort: the host may refuse raising urgency (no CAP_SYS_NICE); then the thread runs at
// the most urgent level it may, and the device value is still what GetThreadPriority reports.
// Real-time policies are not used: driver code yields (Sleep(0)) in polling loops, which under
// SCHED_RR would starve the ordinary threads it waits for.
void ApplyPriority(pid_t tid, int priority) {
  if (tid == 0) return;
  const int nice = NiceFor(priority);
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0 && nice < 0) {
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 0);
  }
}

void RunThread(const std::shared_ptr<ThreadControl>& self, ThreadEntry entry, void* argument) {
  tSelf = self.get();
  {
    std::lock_guard<std::mutex> guard(self->priorityLock);
    self->tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (self->priority != kPriorityNormal) ApplyPriority(self->tid, self->priority);
  }
  uint32_t code = 0;
  try {
    if (!self->endRequested.load())
      code = entry(argument);
    else
      code = self->exitCode.load();
  } catch (const ThreadEnd&) {
    code = self->exitCode.load();
  }
  {
    std::lock_guard<std::mutex> guard(self->priorityLock);
    self->tid = 0;
  }
  {
    std::lock_guard<std::mutex> guard(gLiveLock);
    LiveThreads().erase(self.get());
  }
  bool unclaimed = false;
  if (self->exitClaimed.compare_exchange_strong(unclaimed, true)) self->exitCode.store(code);
  gRunningThreads.fetch_sub(1);
  {
    std::lock_guard<std::mutex> guard(self->lock);
    self->ended.store(true);
  }
  self->changed.notify_all();
  tSelf = nullptr;
}

void Wake(ThreadControl& t) {
  std::lock_guard<std::mutex> guard(t.wakeLock);
  if (t.waitingOn != nullptr) {
    { std::lock_guard<std::mutex> inner(t.waitingOn->lock); }
    t.waitingOn->changed.notify_all();
  }
}

}  // namespace

void SafePoint() {
  if (MayEndHere()) throw ThreadEnd{};
}

void NoteLockTaken() {
  ++tLockDepth;
}
void NoteLockReleased() {
  if (tLockDepth > 0) --tLockDepth;
}

Deadline DeadlineAfterDeviceMs(uint32_t timeoutMs) {
  if (timeoutMs == kInfinite) return std::nullopt;
  double scale = vboard::Clock().Scale();
  if (!(scale > 0.0)) scale = 1.0;
  const auto realNanos = static_cast<int64_t>(static_cast<double>(timeoutMs) * 1.0e6 / scale);
  return std::chrono::steady_clock::now() + std::chrono::nanoseconds(realNanos);
}

WaitResult WaitOn(Waitable& w, const Deadline& deadline, const std::function<bool()>& ready) {
  SafePoint();
  ThreadControl* self = tSelf;
  if (self != nullptr) {
    std::lock_guard<std::mutex> guard(self->wakeLock);
    self->waitingOn = &w;
  }
  WaitResult result = WaitResult::TimedOut;
  bool endNow = false;
  {
    std::unique_lock<std::mutex> lk(w.lock);
    for (;;) {
      if (MayEndHere()) {
        endNow = true;
        break;
      }
      if (ready()) {
        result = WaitResult::Signalled;
        break;
      }
      if (!deadline) {
        w.changed.wait(lk);
      } else if (w.changed.wait_until(lk, *deadline) == std::cv_status::timeout) {
        if (MayEndHere())
          endNow = true;
        else
          result = ready() ? WaitResult::Signalled : WaitResult::TimedOut;
        break;
      }
    }
  }
  if (self != nullptr) {
    std::lock_guard<std::mutex> guard(self->wakeLock);
    self->waitingOn = nullptr;
  }
  if (endNow) throw ThreadEnd{};
  return result;
}

void PauseUntil(std::chrono::steady_clock::time_point until) {
  if (tSelf == nullptr) {
    std::this_thread::sleep_until(until);
    return;
  }
  (void)WaitOn(*tSelf, until, [] { return false; });
}

WaitResult WaitOnThread(const std::shared_ptr<KernelObject>& thread, uint32_t timeoutMs) {
  auto* t = static_cast<ThreadControl*>(thread.get());
  return WaitOn(*t, DeadlineAfterDeviceMs(timeoutMs), [t] { return t->ended.load(); });
}

}  // namespace detail

using namespace detail;

Handle StartThread(ThreadEntry entry, void* argument) {
  if (entry == nullptr || FaultHits(testing::Fault::ThreadStart())) return nullptr;
  auto control = std::make_shared<ThreadControl>();
  gRunningThreads.fetch_add(1);
  {
    std::lock_guard<std::mutex> guard(gLiveLock);
    LiveThreads().insert(control.get());
  }
  try {
    std::thread([control, entry, argument] { RunThread(control, entry, argument); }).detach();
  } catch (const std::system_error&) {
    gRunningThreads.fetch_sub(1);
    std::lock_guard<std::mutex> guard(gLiveLock);
    LiveThreads().erase(control.get());
    return nullptr;
  }
  return AddObject(control);
}

bool SetThreadPriority(Handle thread, int priority) {
  if (priority < 0 || priority > 255) return false;
  auto t = Find<ThreadControl>(thread, ObjectType::Thread);
  if (!t) return false;
  std::lock_guard<std::mutex> guard(t->priorityLock);
  t->priority = priority;
  ApplyPriority(t->tid, priority);
  return true;
}

int GetThreadPriority(Handle thread) {
  auto t = Find<ThreadControl>(thread, ObjectType::Thread);
  if (!t) return kPriorityError;
  std::lock_guard<std::mutex> guard(t->priorityLock);
  return t->priority;
}

bool EndThreadAtOnce(Handle thread, uint32_t exitCode) {
  auto t = Find<ThreadControl>(thread, ObjectType::Thread);
  if (!t) return false;
  bool unclaimed = false;
  if (t->exitClaimed.compare_exchange_strong(unclaimed, true)) t->exitCode.store(exitCode);
  t->endRequested.store(true);
  if (t.get() == tSelf) {
    // Ending oneself: at once when allowed here, otherwise at the next safe point.
    SafePoint();
    return true;
  }
  Wake(*t);
  std::unique_lock<std::mutex> lk(t->lock);
  t->changed.wait(lk, [&] { return t->ended.load(); });
  return true;
}

bool ThreadIsRunning(Handle thread) {
  auto t = Find<ThreadControl>(thread, ObjectType::Thread);
  return t && !t->ended.load();
}

void BeginUninterruptible() {
  ++tUninterruptibleDepth;
}

void EndUninterruptible() {
  if (tUninterruptibleDepth > 0) --tUninterruptibleDepth;
  if (tUninterruptibleDepth == 0) SafePoint();
}

void Sleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    SafePoint();
    std::this_thread::yield();
    return;
  }
  if (milliseconds == kInfinite) {
    if (tSelf != nullptr) {
      (void)WaitOn(*tSelf, std::nullopt, [] { return false; });
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  CountCall("Sleep:" + std::to_string(milliseconds));
  PauseUntil(*DeadlineAfterDeviceMs(milliseconds));
}

uint32_t TickCount() {
  return static_cast<uint32_t>(vboard::Clock().NowMicros() / 1000);
}

namespace testing {
int RunningThreadCount() {
  return gRunningThreads.load();
}
std::vector<int> RunningThreadPriorities() {
  std::vector<int> priorities;
  {
    std::lock_guard<std::mutex> guard(gLiveLock);
    for (ThreadControl* t : LiveThreads()) {
      std::lock_guard<std::mutex> inner(t->priorityLock);
      priorities.push_back(t->priority);
    }
  }
  std::sort(priorities.begin(), priorities.end());
  return priorities;
}
bool ThreadEndRequested(Handle thread) {
  auto t = Find<ThreadControl>(thread, ObjectType::Thread);
  return t && t->endRequested.load();
}
}  // namespace testing

}  // namespace platform
