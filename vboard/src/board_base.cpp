// Common board hardware: the hardware thread, interrupt sources, processor information.
#include "board_base.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "clock_internal.h"

namespace vboard::detail {
namespace {

constexpr uint32_t kProcessorInfoSize = 576;

void PutWide(uint8_t* out, size_t offset, size_t units, std::u16string_view text) {
  for (size_t i = 0; i + 1 < units && i < text.size(); ++i) {
    out[offset + 2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    out[offset + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
}

void Put16(uint8_t* out, size_t offset, uint16_t v) {
  out[offset] = static_cast<uint8_t>(v & 0xFF);
  out[offset + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

std::shared_ptr<const Scene> InitialScene(std::string* error) {
  auto path = Setting("VBOARD_SCENE");
  if (!path || path->empty()) {
    return std::make_shared<const Scene>(*ParseScene(DefaultSceneText(), {}, nullptr));
  }
  std::string why;
  if (auto scene = ReadSceneFile(*path, &why)) {
    return std::make_shared<const Scene>(std::move(*scene));
  }
  // A scene that cannot be had leaves the antenna silent, so the mistake shows.
  *error = "scene " + *path + ": " + why;
  std::fprintf(stderr, "vboard: %s; no stations on the air\n", error->c_str());
  return std::make_shared<const Scene>();
}

std::optional<uint64_t> SettleFromSettings() {
  auto text = Setting("VBOARD_SETTLE_US");
  if (!text || text->empty()) return Tea5764::kDefaultSettleNs;
  if (*text == "never") return std::nullopt;
  char* end = nullptr;
  unsigned long long micros = std::strtoull(text->c_str(), &end, 10);
  if (*end != '\0') return Tea5764::kDefaultSettleNs;
  return static_cast<uint64_t>(micros) * 1000;
}

}  // namespace vboard::detail

namespace vboard::detail {

BoardBase::BoardBase(std::u16string processorName, std::u16string core, std::u16string vendor)
    : chip_(nullptr),
      name_(std::move(processorName)),
      core_(std::move(core)),
      vendor_(std::move(vendor)) {
  scene_ = InitialScene(&sceneError_);
  chip_.SetScene(scene_, 0);
  chip_.SetSettleNs(SettleFromSettings());
  bus_.Attach(Tea5764::kTunerAddress, &chip_);
  bus_.Attach(Tea5764::kRdsAddress, &chip_);
  if (auto trace = Setting("VBOARD_TRACE"); trace && !trace->empty()) bus_.SetTraceFile(*trace);
  bus_.KeepTrace(Setting("VBOARD_KEEP_TRACE") == "1");
}

BoardBase::~BoardBase() {
  StopHardware();
}

void BoardBase::StartHardware() {
  thread_ = std::thread([this] { Run(); });
}

void BoardBase::StopHardware() {
  {
    std::lock_guard<std::mutex> lock(hw_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

uint64_t BoardBase::NowLocked() {
  uint64_t now = ClockNowNanos();
  if (now < lastNowNs_) now = lastNowNs_;
  lastNowNs_ = now;
  return now;
}

void BoardBase::AfterLocked(uint64_t nowNs, std::vector<uint32_t>& fire) {
  UpdateSourcesLocked(nowNs);
  for (auto& [number, source] : sources_) {
    if (source.enabled && !source.masked && source.asserted) {
      source.masked = true;
      fire.push_back(number);
    }
  }
  UpdateSourcesLocked(nowNs);
  auto next = chip_.NextEventNs();
  if (next && *next < threadDeadlineNs_) wake_.notify_one();
}

void BoardBase::Notify(const std::vector<uint32_t>& fire) {
  if (fire.empty()) return;
  std::function<void(uint32_t)> listener;
  {
    std::lock_guard<std::mutex> lock(listenerLock_);
    listener = listener_;
  }
  if (!listener) return;
  for (uint32_t number : fire) listener(number);
}

void BoardBase::Run() {
  // The hardware does not wait for a processor: its thread runs ahead of every driver thread
  // (the most urgent nice value the host allows), or a busy machine would hold the chip's
  // settle, search steps and RDS blocks up in device time.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -20);
  std::unique_lock<std::mutex> lock(hw_);
  while (!stopping_) {
    uint64_t now = NowLocked();
    chip_.Advance(now);
    std::vector<uint32_t> fire;
    threadDeadlineNs_ = 0;  // awake: nobody needs to wake us
    AfterLocked(now, fire);
    if (!fire.empty()) {
      lock.unlock();
      Notify(fire);
      lock.lock();
      continue;
    }
    auto next = chip_.NextEventNs();
    if (next) {
      threadDeadlineNs_ = *next;
      // A microsecond late rather than early, so the event is due when we look.
      wake_.wait_until(lock, RealTimeOfDeviceNanos(*next) + std::chrono::microseconds(1));
    } else {
      threadDeadlineNs_ = std::numeric_limits<uint64_t>::max();
      wake_.wait(lock);
    }
  }
}

bool BoardBase::KernelIoControl(uint32_t code, const void*, uint32_t, void* output,
                                uint32_t outputSize, uint32_t* bytesReturned) {
  if (code != kIoctlProcessorInfo || output == nullptr || outputSize < kProcessorInfoSize) {
    return false;
  }
  // The processor-information record: version, core, core revision, name (byte 84, 40
  // units), revision, catalogue number, vendor, instruction set, clock speed.
  auto* out = static_cast<uint8_t*>(output);
  std::memset(out, 0, kProcessorInfoSize);
  Put16(out, 0, 1);
  PutWide(out, 2, 40, core_);
  PutWide(out, 84, 40, name_);
  Put16(out, 164, 1);
  PutWide(out, 366, 100, vendor_);
  if (bytesReturned) *bytesReturned = kProcessorInfoSize;
  return true;
}

void BoardBase::SetInterruptListener(std::function<void(uint32_t)> listener) {
  std::lock_guard<std::mutex> lock(listenerLock_);
  listener_ = std::move(listener);
}

bool BoardBase::SystemInterruptExists(uint32_t n) {
  std::lock_guard<std::mutex> lock(hw_);
  return sources_.count(n) != 0;
}

bool BoardBase::InterruptPending(uint32_t n) {
  return WithHardware([&](uint64_t) {
    auto it = sources_.find(n);
    return it != sources_.end() && it->second.enabled && it->second.asserted;
  });
}

void BoardBase::InterruptDone(uint32_t n) {
  WithHardware([&](uint64_t) {
    auto it = sources_.find(n);
    if (it == sources_.end()) return;
    OnDoneLocked(n);
    it->second.masked = false;
  });
}

void BoardBase::InterruptEnable(uint32_t n, bool enabled) {
  WithHardware([&](uint64_t) {
    auto it = sources_.find(n);
    if (it == sources_.end()) return;
    it->second.enabled = enabled;
    if (enabled) it->second.masked = false;
  });
}

void BoardBase::AddSourceLocked(uint32_t n) {
  sources_.emplace(n, Source{});
}
void BoardBase::RemoveSourceLocked(uint32_t n) {
  sources_.erase(n);
}
bool BoardBase::SourceExistsLocked(uint32_t n) const {
  return sources_.count(n) != 0;
}
void BoardBase::SetSourceLocked(uint32_t n, bool asserted) {
  auto it = sources_.find(n);
  if (it != sources_.end()) it->second.asserted = asserted;
}

bool BoardBase::LoadScene(std::string_view text, std::string* error) {
  std::string why;
  auto scene = ParseScene(text, {}, &why);
  if (!scene) {
    if (error) *error = why;
    return false;
  }
  auto shared = std::make_shared<const Scene>(std::move(*scene));
  WithHardware([&](uint64_t now) {
    scene_ = shared;
    sceneError_.clear();
    chip_.SetScene(shared, now);
  });
  return true;
}

std::string BoardBase::SceneError() {
  std::lock_guard<std::mutex> lock(hw_);
  return sceneError_;
}

void BoardBase::InjectBusFault(uint8_t address, testing::BusFault fault, int byteIndex, int spare,
                               int count) {
  WithHardware([&](uint64_t) { bus_.InjectFault(address, fault, byteIndex, spare, count); });
}
void BoardBase::ClearBusFaults() {
  WithHardware([&](uint64_t) { bus_.ClearFaults(); });
}
std::vector<testing::BusTransaction> BoardBase::BusTrace() {
  std::lock_guard<std::mutex> lock(hw_);
  return bus_.Trace();
}
void BoardBase::ClearBusTrace() {
  std::lock_guard<std::mutex> lock(hw_);
  bus_.ClearTrace();
}
testing::BusTiming BoardBase::LineTiming() {
  std::lock_guard<std::mutex> lock(hw_);
  return line_.Timing();
}
void BoardBase::ClearLineTiming() {
  std::lock_guard<std::mutex> lock(hw_);
  line_.ClearTiming();
}
void BoardBase::SettleTunerAfter(std::function<bool(const testing::BusTransaction&)> cue) {
  WithHardware([&](uint64_t) {
    settleCue_ = std::move(cue);
    // The bus records a transaction for the cue only while one is set.
    if (!settleCue_) {
      bus_.OnTransactionEnd(nullptr);
      return;
    }
    bus_.OnTransactionEnd([this](const testing::BusTransaction& transaction, uint64_t nowNs) {
      if (settleCue_(transaction)) chip_.SettleNow(nowNs);
    });
  });
}
void BoardBase::SetTunerSettle(std::optional<uint64_t> settleNs) {
  WithHardware([&](uint64_t) { chip_.SetSettleNs(settleNs); });
}
void BoardBase::SetTunerHeldInReset(bool held) {
  WithHardware([&](uint64_t now) { chip_.SetHeldInReset(held, now); });
}
void BoardBase::SetTunerChipId(uint16_t id) {
  WithHardware([&](uint64_t) { chip_.SetChipId(id); });
}
testing::TunerStatus BoardBase::Tuner() {
  return WithHardware([&](uint64_t now) { return chip_.Status(now); });
}

}  // namespace vboard::detail
