// RDS reception at 1x, 10x and 50x the nominal block rate (the device clock runs that much
// faster than real time), as a listener sees it: groups the station sent while the host listened
// (the chip's blocks delivered / 4) against groups the host received (fills fetched x groups per
// fill), per 10,000 sent. A block the chip overwrote before the driver read it costs the
// listener its whole group, and a fill the host fetched too late costs all its groups, so this
// counts both. Also reported: blocks the chip overwrote (the driver's share), and host CPU per
// block (process CPU while blocks flow, less the same stretch with the tuner on a station without
// RDS; it includes the virtual board's own work for the bus).
//
// Each window lasts for RDS_BENCH_GROUPS groups of device time (default 10,000 at 10x and 50x,
// so one lost group shows as 1 per 10,000; 1,000 at 1x, where that would take 15 minutes).
// The board comes from VBOARD (atlas by default); one board per process.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "Quintrel/Quintrel.h"
#include "platform/host_api.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "vboard/testing.h"

namespace {

namespace pt = platform::testing;
namespace vt = vboard::testing;

constexpr int kGroupsPerFill = 4;
// One group is 104 bits at 1187.5 bit/s.
constexpr double kGroupSeconds = 104.0 / 1187.5;
constexpr double kQuietSeconds = 2.0;  // real time of the window without RDS

// Groups of device time per window at this scale.
double WindowGroups(int scale) {
  if (const char* set = std::getenv("RDS_BENCH_GROUPS"); set != nullptr && *set != '\0')
    return std::strtod(set, nullptr);
  return scale == 1 ? 1000 : 10000;
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void WaitForThreadsToEnd(int count) {
  while (pt::RunningThreadCount() > count)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct Window {
  uint64_t delivered = 0;  // blocks the chip presented
  uint64_t lost = 0;       // blocks the chip overwrote before they were read
  uint64_t received = 0;   // groups the host fetched
  double cpu = 0;
  double seconds = 0;
};

// Runs the tuner on `megahertz` for `seconds` of real time and returns what the chip, the host
// and the process did.
Window Listen(float megahertz, void* host, double seconds) {
  unsigned char groups[64 * 8];
  if (SetFrequency(megahertz) != 0) return {};
  while (VDevWaitEvent(host, 0) == VDEV_WAIT_SIGNALLED) {  // a fill from before the tune
  }
  const vt::TunerStatus before = vt::Tuner();
  const double cpuBefore = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  uint64_t fills = 0;
  // The host fetches each fill as it completes, as the navigation program does.
  while (std::chrono::steady_clock::now() < end) {
    if (VDevWaitEvent(host, 50) == VDEV_WAIT_SIGNALLED && GetRDSData(groups) == 0) ++fills;
  }
  const vt::TunerStatus after = vt::Tuner();
  return {after.rdsBlocksDelivered - before.rdsBlocksDelivered,
          after.rdsBlocksLost - before.rdsBlocksLost, fills * kGroupsPerFill,
          ProcessCpuSeconds() - cpuBefore,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

void BM_RdsReception(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  const int threads = pt::RunningThreadCount();
  pt::SetSetting("VBOARD_TIME_SCALE", std::to_string(scale));
  pt::ResetDevice();
  void* host = VDevCreateEvent();
  SetBufferSize(kGroupsPerFill);
  if (Start(host) != 1) {
    state.SkipWithError("Start failed");
    return;
  }
  Window rds, quiet;
  for (auto _ : state) {
    quiet = Listen(91.8f, host, kQuietSeconds);  // no RDS on 91.8 MHz in the default scene
    rds = Listen(106.5f, host, WindowGroups(scale) * kGroupSeconds / scale);
  }
  Stop();
  VDevCloseHandle(host);
  WaitForThreadsToEnd(threads);

  const double blocks = static_cast<double>(rds.delivered);
  // Groups sent while the host listened; the window's first and last groups may be cut.
  const double sent = blocks / 4;
  const double received = static_cast<double>(rds.received);
  const double lostGroups = sent > received ? sent - received : 0;
  state.counters["device_scale"] = scale;
  state.counters["groups_sent"] = sent;
  state.counters["groups_received"] = received;
  state.counters["groups_lost_per_10k"] = sent > 0 ? lostGroups * 1e4 / sent : 0;
  state.counters["resolution_per_10k"] = sent > 0 ? 1e4 / sent : 0;
  state.counters["blocks_lost_by_driver"] = static_cast<double>(rds.lost);
  const double quietCpuRate = quiet.seconds > 0 ? quiet.cpu / quiet.seconds : 0;
  state.counters["cpu_us_per_block"] =
      blocks > 0 ? (rds.cpu - quietCpuRate * rds.seconds) * 1e6 / blocks : 0;
  state.counters["cpu_idle_ms_per_s"] = quietCpuRate * 1e3;
}

BENCHMARK(BM_RdsReception)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
