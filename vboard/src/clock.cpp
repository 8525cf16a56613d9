// The device clock: real (steady) time multiplied by VBOARD_TIME_SCALE.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "clock_internal.h"
#include "setting_values.h"
#include "vboard/board.h"

namespace vboard {

namespace detail {

std::optional<double> TimeScaleOf(std::string_view text) {
  const std::string s(text);
  char* end = nullptr;
  const double scale = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || !std::isfinite(scale) || scale <= 0.0) return std::nullopt;
  return scale;
}

}  // namespace detail

namespace {

double ScaleFromSettings() {
  auto text = Setting("VBOARD_TIME_SCALE");
  if (!text) return 1.0;
  return detail::TimeScaleOf(*text).value_or(1.0);
}

int64_t RealNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One clock object for the life of the process (callers keep references to it); a reset only
// restarts it with the current settings.
class RealClock final : public DeviceClock {
 public:
  RealClock() { Restart(); }

  void Restart() {
    const double scale = ScaleFromSettings();
    scale_.store(scale);
    // A whole scale (the usual 1, 10, 20, 50) multiplies in integers: the same result as the
    // long double product, without the x87 arithmetic on every register access.
    wholeScale_.store(scale == std::floor(scale) && scale <= 1e6 ? static_cast<uint64_t>(scale)
                                                                 : 0);
    startNanos_.store(RealNanos());
  }

  uint64_t NowMicros() override { return NowNanos() / 1000; }
  uint64_t NowNanos() {
    int64_t real = RealNanos() - startNanos_.load();
    if (real < 0) real = 0;
    if (const uint64_t whole = wholeScale_.load(); whole != 0) {
      return static_cast<uint64_t>(real) * whole;
    }
    return static_cast<uint64_t>(static_cast<long double>(real) * scale_.load());
  }
  double Scale() override { return scale_.load(); }
  void SleepMicros(uint64_t deviceMicros) override {
    if (deviceMicros == 0) return;
    auto realNanos =
        static_cast<int64_t>(static_cast<double>(deviceMicros) * 1000.0 / scale_.load());
    std::this_thread::sleep_for(std::chrono::nanoseconds(realNanos));
  }
  std::chrono::steady_clock::time_point RealDeadline(uint64_t deviceNanos) {
    auto realNanos = static_cast<int64_t>(static_cast<long double>(deviceNanos) / scale_.load()) +
                     startNanos_.load();
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(realNanos));
  }

 private:
  std::atomic<double> scale_{1.0};
  std::atomic<uint64_t> wholeScale_{1};  // the scale when it is a whole number, else 0
  std::atomic<int64_t> startNanos_{0};
};

// Never destroyed: threads may still read the clock while the process exits.
RealClock& TheClock() {
  static RealClock* clock = new RealClock;
  return *clock;
}

}  // namespace

DeviceClock& Clock() {
  return TheClock();
}

namespace detail {
void RestartClock() {
  TheClock().Restart();
}
uint64_t ClockNowNanos() {
  return TheClock().NowNanos();
}
std::chrono::steady_clock::time_point RealTimeOfDeviceNanos(uint64_t deviceNanos) {
  return TheClock().RealDeadline(deviceNanos);
}
}  // namespace detail

}  // namespace vboard
