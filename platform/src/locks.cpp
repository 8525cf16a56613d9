// Named mutexes shared by every process of the device, and in-process critical sections.
//
// A named mutex is a robust, process-shared, recursive pthread mutex in a small file in the
// device's state folder, mapped by every process that opens the name. Robust: when a holder
// dies, the next waiter gets the mutex (as an abandoned mutex is handed on by the device).
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "internal.h"
#include "utf/utf.h"
#include "vboard/board.h"

namespace platform {
namespace detail {
namespace {

constexpr uint32_t kMutexMagic = 0x4D555458;  // "MUTX"

struct SharedMutexPage {
  uint32_t magic;
  uint32_t reserved;
  pthread_mutex_t mutex;
};

// One mapping per name and process; every handle of that name shares it.
struct MutexMapping {
  ~MutexMapping() {
    if (page != nullptr) munmap(page, sizeof(SharedMutexPage));
    if (ownsPrivate) pthread_mutex_destroy(&privatePage.mutex);
  }
  SharedMutexPage* page = nullptr;
  SharedMutexPage privatePage{};  // unnamed mutexes live here
  bool ownsPrivate = false;
  pthread_mutex_t* Mutex() { return page != nullptr ? &page->mutex : &privatePage.mutex; }
};

struct MutexObject final : KernelObject {
  explicit MutexObject(std::shared_ptr<MutexMapping> m)
      : KernelObject(ObjectType::Mutex), mapping(std::move(m)) {}
  std::shared_ptr<MutexMapping> mapping;
};

struct MutexRegistry {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<MutexMapping>> byName;
};
MutexRegistry& Mutexes() {
  static MutexRegistry* registry = new MutexRegistry;
  return *registry;
}

bool InitRecursiveMutex(pthread_mutex_t* m, bool shared) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0;
  if (ok && shared) ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0;
  if (ok) ok = pthread_mutex_init(m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

// File name for a mutex name: letters, digits, '_', '-' and '.' kept, the rest as %XX.
std::string FileNameFor(const std::string& utf8) {
  std::string out = "mutex-";
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::shared_ptr<MutexMapping> MapShared(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::shared_ptr<MutexMapping> result;
  // The file lock makes the first opener's initialisation whole before anyone else maps it.
  if (flock(fd, LOCK_EX) == 0) {
    struct stat st {};
    bool sized = fstat(fd, &st) == 0;
    if (sized && st.st_size < static_cast<off_t>(sizeof(SharedMutexPage)))
      sized = ftruncate(fd, sizeof(SharedMutexPage)) == 0;
    void* address =
        sized ? mmap(nullptr, sizeof(SharedMutexPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
              : MAP_FAILED;
    if (address != MAP_FAILED) {
      auto* page = static_cast<SharedMutexPage*>(address);
      bool ready = page->magic == kMutexMagic;
      if (!ready && InitRecursiveMutex(&page->mutex, true)) {
        page->magic = kMutexMagic;
        ready = true;
      }
      if (ready) {
        result = std::make_shared<MutexMapping>();
        result->page = page;
      } else {
        munmap(address, sizeof(SharedMutexPage));
      }
    }
    flock(fd, LOCK_UN);
  }
  close(fd);
  return result;
}

constexpr size_t kMaxNameLength = 260;

// How often the calling thread holds each named mutex, so only a holder releases (the mutex
// would refuse anyone else too, but such an unlock must not even be tried).
thread_local std::map<pthread_mutex_t*, int> tHeld;

}  // namespace

WaitResult WaitOnMutex(const std::shared_ptr<KernelObject>& object, uint32_t timeoutMs) {
  auto* m = static_cast<MutexObject*>(object.get());
  pthread_mutex_t* mutex = m->mapping->Mutex();
  SafePoint();
  const Deadline deadline = DeadlineAfterDeviceMs(timeoutMs);
  // Polling keeps the wait a safe point and on the device clock; holders keep the mutex for
  // short stretches (a bus transfer), so a millisecond of real time per try is plenty.
  constexpr auto kSlice = std::chrono::milliseconds(1);
  for (;;) {
    int rc = pthread_mutex_trylock(mutex);
    if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(mutex);
    if (rc == 0) {
      ++tHeld[mutex];
      NoteLockTaken();
      return WaitResult::Signalled;
    }
    if (rc != EBUSY) return WaitResult::Failed;
    const auto now = std::chrono::steady_clock::now();
    if (deadline && now >= *deadline) return WaitResult::TimedOut;
    auto until = now + kSlice;
    if (deadline && *deadline < until) until = *deadline;
    PauseUntil(until);
  }
}

}  // namespace detail

using namespace detail;

Handle CreateNamedMutex(const WideChar* name) {
  if (FaultHits(testing::Fault::MutexCreate())) return nullptr;
  if (name == nullptr || name[0] == 0) {
    auto mapping = std::make_shared<MutexMapping>();
    if (!InitRecursiveMutex(&mapping->privatePage.mutex, false)) return nullptr;
    mapping->ownsPrivate = true;
    return AddObject(std::make_shared<MutexObject>(std::move(mapping)));
  }
  const size_t length = WideLength(name);
  if (length > kMaxNameLength) return nullptr;
  const std::string path =
      vboard::StateDirectory() + "/" + FileNameFor(utf::Utf16ToUtf8Lossy({name, length}));
  MutexRegistry& r = Mutexes();
  std::shared_ptr<MutexMapping> mapping;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    mapping = r.byName[path].lock();
    if (!mapping) {
      mapping = MapShared(path);
      if (!mapping) return nullptr;
      r.byName[path] = mapping;
    }
  }
  return AddObject(std::make_shared<MutexObject>(std::move(mapping)));
}

bool ReleaseMutex(Handle mutex) {
  auto m = Find<MutexObject>(mutex, ObjectType::Mutex);
  if (!m) return false;
  pthread_mutex_t* native = m->mapping->Mutex();
  auto held = tHeld.find(native);
  if (held == tHeld.end()) return false;  // not the holder
  if (pthread_mutex_unlock(native) != 0) return false;
  if (--held->second == 0) tHeld.erase(held);
  NoteLockReleased();
  return true;
}

namespace {
std::recursive_mutex* SectionLock(CriticalSection* section) {
  std::atomic_ref<void*> impl(section->impl);
  void* current = impl.load();
  if (current != nullptr) return static_cast<std::recursive_mutex*>(current);
  // Entered without InitializeCriticalSection: set it up once, whoever comes first.
  auto* fresh = new std::recursive_mutex;
  if (impl.compare_exchange_strong(current, fresh)) return fresh;
  delete fresh;
  return static_cast<std::recursive_mutex*>(current);
}
}  // namespace

void InitializeCriticalSection(CriticalSection* section) {
  if (section == nullptr) return;
  section->impl = new std::recursive_mutex;
}

void EnterCriticalSection(CriticalSection* section) {
  if (section == nullptr) return;
  SectionLock(section)->lock();
  NoteLockTaken();
}

void LeaveCriticalSection(CriticalSection* section) {
  if (section == nullptr || section->impl == nullptr) return;
  NoteLockReleased();
  static_cast<std::recursive_mutex*>(section->impl)->unlock();
}

void DeleteCriticalSection(CriticalSection* section) {
  if (section == nullptr) return;
  delete static_cast<std::recursive_mutex*>(section->impl);
  section->impl = nullptr;
}

}  // namespace platform
