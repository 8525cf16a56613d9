// The device side of the services: kernel requests, stream drivers, interrupts and register
// windows forwarded to the board, plus fault points, call counts and the device's settings.
// Platform locks are never held while the board is called: the board calls back into the
// interrupt listener from its own threads.
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <shared_mutex>

#include "internal.h"
#include "platform/testing.h"
#include "utf/utf.h"
#include "vboard/board.h"

namespace platform {
namespace detail {
namespace {

// ---------------------------------------------------------------------------------------------
// Fault points and call counts
struct Bookkeeping {
  std::mutex lock;
  std::map<testing::Fault, faults::Counter> faults;
  std::map<std::string, int, std::less<>> calls;
};
Bookkeeping& Books() {
  static Bookkeeping* books = new Bookkeeping;
  return *books;
}

}  // namespace

bool FaultHits(const testing::Fault& fault) {
  Bookkeeping& b = Books();
  std::lock_guard<std::mutex> guard(b.lock);
  return b.faults[fault].Pass();
}

void CountCall(std::string_view call) {
  Bookkeeping& b = Books();
  std::lock_guard<std::mutex> guard(b.lock);
  auto it = b.calls.find(call);
  if (it == b.calls.end())
    b.calls.emplace(std::string(call), 1);
  else
    ++it->second;
}

namespace {
// A mapping fails when any armed MapRegisters point's address lies in [address, address + size).
bool MapFaultHits(uint32_t address, uint32_t size) {
  Bookkeeping& b = Books();
  std::lock_guard<std::mutex> guard(b.lock);
  bool hits = false;
  for (auto& [fault, counter] : b.faults) {
    if (!counter.armed || fault.point() != testing::FaultPoint::kMapRegisters) continue;
    const uint32_t point = fault.value();
    if (point >= address && point - address < size && counter.Pass()) hits = true;
  }
  return hits;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Interrupt bindings
namespace {

struct Binding {
  std::shared_ptr<EventObject> event;
  bool masked = false;
};

struct Interrupts {
  std::mutex lock;
  std::map<uint32_t, Binding> bindings;
  std::atomic<bool> listenerInstalled{false};
  std::mutex installLock;  // never taken by the listener
};
Interrupts& Irq() {
  static Interrupts* irq = new Interrupts;
  return *irq;
}

// Sets the bound event once and masks the interrupt until InterruptDone.
void Fire(uint32_t systemInterrupt) {
  std::shared_ptr<EventObject> event;
  {
    Interrupts& i = Irq();
    std::lock_guard<std::mutex> guard(i.lock);
    auto it = i.bindings.find(systemInterrupt);
    if (it == i.bindings.end() || it->second.masked) return;
    it->second.masked = true;
    event = it->second.event;
  }
  event->Set();
}

// ---------------------------------------------------------------------------------------------
// Register windows: address space reserved without access (so a stray dereference faults),
// translated back to device addresses by the accessors.
struct Window {
  uintptr_t reservation = 0;  // start of the reserved pages
  size_t reservedBytes = 0;
  uintptr_t start = 0;  // the pointer handed out
  uint32_t deviceAddress = 0;
};

struct Windows {
  std::shared_mutex lock;
  std::map<uintptr_t, Window> byReservation;
};
Windows& TheWindows() {
  static Windows* windows = new Windows;
  return *windows;
}

constexpr uintptr_t kPage = 4096;

// Device address of `p` when it lies in a mapped window.
std::optional<uint32_t> Translate(const volatile void* p) {
  const auto address = reinterpret_cast<uintptr_t>(p);
  Windows& w = TheWindows();
  std::shared_lock<std::shared_mutex> guard(w.lock);
  auto it = w.byReservation.upper_bound(address);
  if (it == w.byReservation.begin()) return std::nullopt;
  --it;
  const Window& win = it->second;
  if (address >= win.reservation + win.reservedBytes) return std::nullopt;
  const auto delta = static_cast<int64_t>(address) - static_cast<int64_t>(win.start);
  return static_cast<uint32_t>(static_cast<int64_t>(win.deviceAddress) + delta);
}

}  // namespace

vboard::Board& Board() {
  Interrupts& i = Irq();
  if (!i.listenerInstalled.load()) {
    std::lock_guard<std::mutex> guard(i.installLock);
    if (!i.listenerInstalled.load()) {
      vboard::CurrentBoard().SetInterruptListener(
          [](uint32_t systemInterrupt) { Fire(systemInterrupt); });
      i.listenerInstalled.store(true);
    }
  }
  return vboard::CurrentBoard();
}

void ResetInterruptsAndMappings() {
  {
    Interrupts& i = Irq();
    std::lock_guard<std::mutex> guard(i.lock);
    i.bindings.clear();
  }
  Windows& w = TheWindows();
  std::unique_lock<std::shared_mutex> guard(w.lock);
  for (auto& [base, win] : w.byReservation)
    munmap(reinterpret_cast<void*>(base), win.reservedBytes);
  w.byReservation.clear();
}

}  // namespace detail

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Kernel requests and stream drivers

namespace {
struct StreamObject final : KernelObject {
  explicit StreamObject(std::unique_ptr<vboard::StreamDriver> d)
      : KernelObject(ObjectType::Stream), driver(std::move(d)) {}
  std::unique_ptr<vboard::StreamDriver> driver;
};
}  // namespace

bool KernelIoControl(uint32_t code, const void* input, uint32_t inputSize, void* output,
                     uint32_t outputSize, uint32_t* bytesReturned) {
  const std::string hex = Hex32(code);
  CountCall("KernelIoControl:" + hex);
  if (bytesReturned != nullptr) *bytesReturned = 0;
  if (FaultHits(testing::Fault::KernelIoctl(code))) return false;
  return Board().KernelIoControl(code, input, inputSize, output, outputSize, bytesReturned);
}

Handle OpenStreamDevice(const WideChar* name) {
  if (name == nullptr) return InvalidHandle();
  const std::u16string wide(name, WideLength(name));
  const std::string utf8 = utf::Utf16ToUtf8Lossy(wide);
  CountCall("OpenStreamDevice:" + utf8);
  if (FaultHits(testing::Fault::StreamOpen(utf8))) return InvalidHandle();
  auto driver = Board().OpenStream(wide);
  if (!driver) return InvalidHandle();
  return AddObject(std::make_shared<StreamObject>(std::move(driver)));
}

bool DeviceIoControl(Handle device, uint32_t code, const void* input, uint32_t inputSize,
                     void* output, uint32_t outputSize, uint32_t* bytesReturned) {
  const std::string hex = Hex32(code);
  CountCall("DeviceIoControl:" + hex);
  if (bytesReturned != nullptr) *bytesReturned = 0;
  auto stream = Find<StreamObject>(device, ObjectType::Stream);
  if (!stream) return false;
  if (FaultHits(testing::Fault::StreamIoctl(code))) return false;
  const bool done =
      stream->driver->IoControl(code, input, inputSize, output, outputSize, bytesReturned);
  // A driver whose answer contradicts what it did and recorded (e.g. in a status word).
  if (FaultHits(testing::Fault::StreamIoctlResult(code))) return !done;
  return done;
}

// ---------------------------------------------------------------------------------------------
// Interrupts

bool InterruptInitialize(uint32_t systemInterrupt, Handle event, const void*, uint32_t) {
  CountCall("InterruptInitialize:" + std::to_string(systemInterrupt));
  if (FaultHits(testing::Fault::InterruptInitialize())) return false;
  auto e = Find<EventObject>(event, ObjectType::Event);
  if (!e) return false;
  vboard::Board& board = Board();
  if (!board.SystemInterruptExists(systemInterrupt)) return false;
  {
    Interrupts& i = Irq();
    std::lock_guard<std::mutex> guard(i.lock);
    if (i.bindings.count(systemInterrupt) != 0) return false;  // bound already
    i.bindings[systemInterrupt] = Binding{std::move(e), false};
  }
  board.InterruptEnable(systemInterrupt, true);
  if (board.InterruptPending(systemInterrupt)) Fire(systemInterrupt);
  return true;
}

void InterruptDone(uint32_t systemInterrupt) {
  CountCall("InterruptDone:" + std::to_string(systemInterrupt));
  {
    Interrupts& i = Irq();
    std::lock_guard<std::mutex> guard(i.lock);
    auto it = i.bindings.find(systemInterrupt);
    if (it != i.bindings.end()) it->second.masked = false;
  }
  vboard::Board& board = Board();
  if (!board.SystemInterruptExists(systemInterrupt)) return;
  board.InterruptDone(systemInterrupt);
  if (board.InterruptPending(systemInterrupt)) Fire(systemInterrupt);
}

void InterruptDisable(uint32_t systemInterrupt) {
  CountCall("InterruptDisable:" + std::to_string(systemInterrupt));
  {
    Interrupts& i = Irq();
    std::lock_guard<std::mutex> guard(i.lock);
    i.bindings.erase(systemInterrupt);
  }
  vboard::Board& board = Board();
  if (board.SystemInterruptExists(systemInterrupt)) board.InterruptEnable(systemInterrupt, false);
}

// ---------------------------------------------------------------------------------------------
// Register windows

volatile uint32_t* MapRegisters(uint32_t physicalAddress, uint32_t size) {
  CountCall("MapRegisters:" + Hex32(physicalAddress));
  if (size == 0 || static_cast<uint64_t>(physicalAddress) + size > (1ULL << 32)) return nullptr;
  if (MapFaultHits(physicalAddress, size)) return nullptr;
  if (!Board().CanMap(physicalAddress, size)) return nullptr;
  const uintptr_t offset = physicalAddress & (kPage - 1);
  const size_t bytes = (offset + size + kPage - 1) & ~(kPage - 1);
  void* reservation =
      mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reservation == MAP_FAILED) return nullptr;
  Window win;
  win.reservation = reinterpret_cast<uintptr_t>(reservation);
  win.reservedBytes = bytes;
  win.start = win.reservation + offset;
  win.deviceAddress = physicalAddress;
  {
    Windows& w = TheWindows();
    std::unique_lock<std::shared_mutex> guard(w.lock);
    w.byReservation[win.reservation] = win;
  }
  return reinterpret_cast<volatile uint32_t*>(win.start);
}

void UnmapRegisters(volatile uint32_t* window, uint32_t) {
  const auto start = reinterpret_cast<uintptr_t>(window);
  Windows& w = TheWindows();
  std::unique_lock<std::shared_mutex> guard(w.lock);
  for (auto it = w.byReservation.begin(); it != w.byReservation.end(); ++it) {
    if (it->second.start == start) {
      munmap(reinterpret_cast<void*>(it->second.reservation), it->second.reservedBytes);
      w.byReservation.erase(it);
      return;
    }
  }
}

uint32_t ReadRegister32(const volatile uint32_t* reg) {
  if (auto address = Translate(reg)) return Board().Read32(*address);
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(reg)).load();
}

void WriteRegister32(volatile uint32_t* reg, uint32_t value) {
  if (auto address = Translate(reg)) {
    Board().Write32(*address, value);
    return;
  }
  std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(reg)).store(value);
}

uint32_t CompareExchange32(volatile uint32_t* target, uint32_t exchange, uint32_t comparand) {
  if (auto address = Translate(target))
    return Board().CompareExchange32(*address, exchange, comparand);
  std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(target))
      .compare_exchange_strong(comparand, exchange);
  return comparand;  // holds the previous value either way
}

// ---------------------------------------------------------------------------------------------
// Test access

namespace testing {

void SetSetting(std::string_view name, std::string_view value) {
  vboard::SetSetting(name, value);
}

std::optional<std::string> GetSetting(std::string_view name) {
  return vboard::Setting(name);
}

void ResetDevice() {
  ResetInterruptsAndMappings();
  ClearFaults();
  ClearServiceCalls();
  ResetDebugCapture();
  {
    Interrupts& i = Irq();
    std::lock_guard<std::mutex> guard(i.installLock);
    i.listenerInstalled.store(false);
    vboard::ResetBoard();
  }
  (void)Board();
}

void ArmFault(const Fault& fault, int skip, int count) {
  Bookkeeping& b = Books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.faults[fault].Arm(skip, count);
}

void DisarmFault(const Fault& fault) {
  Bookkeeping& b = Books();
  std::lock_guard<std::mutex> guard(b.lock);
  auto it = b.faults.find(fault);
  if (it != b.faults.end()) it->second.Disarm();
}

void ClearFaults() {
  Bookkeeping& b = Books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.faults.clear();
}

int FaultPasses(const Fault& fault) {
  Bookkeeping& b = Books();
  std::lock_guard<std::mutex> guard(b.lock);
  auto it = b.faults.find(fault);
  return it == b.faults.end() ? 0 : it->second.passes;
}

int OpenHandleCount() {
  return ObjectCount();
}

int ServiceCallCount(std::string_view call) {
  Bookkeeping& b = Books();
  std::lock_guard<std::mutex> guard(b.lock);
  auto it = b.calls.find(call);
  return it == b.calls.end() ? 0 : it->second;
}

void ClearServiceCalls() {
  Bookkeeping& b = Books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.calls.clear();
}

double TimeScale() {
  return vboard::Clock().Scale();
}

}  // namespace testing
}  // namespace platform
