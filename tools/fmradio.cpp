// fmradio: a stand-in for the navigation program that loads the tuner module. It loads
// libQuintrel.so by name, starts the tuner with an event of its own, tunes a station, collects
// RDS groups for a while of device time, decodes them and prints what it heard.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host_api.h"
#include "platform/platform.h"
#include "rds_decoder.h"

namespace {

// The tuner module's exports, as the host finds them by name.
struct Quintrel {
  int (*Start)(void*) = nullptr;
  int (*Stop)() = nullptr;
  int (*SetFrequency)(float) = nullptr;
  int (*GetFrequency)(float*) = nullptr;
  int (*SetBufferSize)(int) = nullptr;
  int (*GetRDSData)(void*) = nullptr;
  int (*TEA5764RegisterControl)(unsigned char*, int) = nullptr;
};

struct Options {
  float megahertz = 106.5f;  // the default scene's home station, with PS, RadioText and clock
  double seconds = 10.0;     // device time
  int groupsPerFill = 4;
  bool quiet = false;
  bool untilHeard = false;  // stop early once PS and RadioText are complete
};

void Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [-f MHz] [-d seconds] [-b groups] [-u] [-q]\n"
               "  -f MHz      station to tune (default 106.5)\n"
               "  -d seconds  how long to listen, in device time (default 10)\n"
               "  -u          stop as soon as PS and RadioText are complete (-d: the limit)\n"
               "  -b groups   RDS groups per fill, 1 to 64 (default 4)\n"
               "  -q          print only the summary\n"
               "Device settings (VBOARD, VBOARD_TIME_SCALE, VBOARD_SCENE ...) come from the\n"
               "environment; the drivers' debug output goes to VBOARD_DEBUG_LOG (default\n"
               "fmradio-debug.log in the temporary folder).\n",
               program);
}

bool ParseOptions(int argc, char** argv, Options* options) {
  int opt;
  while ((opt = getopt(argc, argv, "f:d:b:quh")) != -1) {
    char* end = nullptr;
    switch (opt) {
      case 'f':
        options->megahertz = std::strtof(optarg, &end);
        if (end == optarg || *end != '\0') return false;
        break;
      case 'd':
        options->seconds = std::strtod(optarg, &end);
        if (end == optarg || *end != '\0' || !(options->seconds > 0) || options->seconds > 86400)
          return false;
        break;
      case 'b':
        options->groupsPerFill = static_cast<int>(std::strtol(optarg, &end, 10));
        if (end == optarg || *end != '\0') return false;
        break;
      case 'q':
        options->quiet = true;
        break;
      case 'u':
        options->untilHeard = true;
        break;
      default:
        return false;
    }
  }
  return optind == argc;
}

// The module lives in the lib folder beside this program's bin folder; by name otherwise.
void* LoadQuintrel() {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/'));
    path = path.substr(0, path.rfind('/')) + "/lib/libQuintrel.so";
    if (void* module = dlopen(path.c_str(), RTLD_NOW)) return module;
  }
  return dlopen("libQuintrel.so", RTLD_NOW);
}

template <typename F>
bool Find(void* module, const char* name, F* function) {
  *function = reinterpret_cast<F>(dlsym(module, name));
  if (*function == nullptr) std::fprintf(stderr, "fmradio: libQuintrel.so lacks %s\n", name);
  return *function != nullptr;
}

std::string ClockText(const fmradio::RdsClockTime& t) {
  char text[64];
  const int offset = t.offsetHalfHours;
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d UTC, local offset %c%d:%02d", t.year,
                t.month, t.day, t.hour, t.minute, offset < 0 ? '-' : '+', std::abs(offset) / 2,
                std::abs(offset) % 2 * 30);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    Usage(argv[0]);
    return 2;
  }
  if (getenv("VBOARD_DEBUG_LOG") == nullptr) {
    const char* tmp = getenv("TMPDIR");
    const std::string log = std::string(tmp != nullptr ? tmp : "/tmp") + "/fmradio-debug.log";
    setenv("VBOARD_DEBUG_LOG", log.c_str(), 1);
  }

  void* module = LoadQuintrel();
  if (module == nullptr) {
    std::fprintf(stderr, "fmradio: cannot load libQuintrel.so: %s\n", dlerror());
    return 1;
  }
  Quintrel q;
  if (!Find(module, "Start", &q.Start) || !Find(module, "Stop", &q.Stop) ||
      !Find(module, "SetFrequency", &q.SetFrequency) ||
      !Find(module, "GetFrequency", &q.GetFrequency) ||
      !Find(module, "SetBufferSize", &q.SetBufferSize) ||
      !Find(module, "GetRDSData", &q.GetRDSData) ||
      !Find(module, "TEA5764RegisterControl", &q.TEA5764RegisterControl)) {
    return 1;
  }

  void* event = VDevCreateEvent();
  if (event == nullptr) {
    std::fprintf(stderr, "fmradio: cannot create the host event\n");
    return 1;
  }
  if (q.SetBufferSize(options.groupsPerFill) != 0) {
    std::fprintf(stderr, "fmradio: %d groups per fill is outside 1 to 64\n", options.groupsPerFill);
    return 2;
  }
  if (q.Start(event) != 1) {
    std::fprintf(stderr, "fmradio: the tuner did not start (see %s)\n", getenv("VBOARD_DEBUG_LOG"));
    VDevCloseHandle(event);
    return 1;
  }

  const int tuned = q.SetFrequency(options.megahertz);
  float mhz = 0;
  const int band = q.GetFrequency(&mhz);
  std::printf("Tuned %.2f MHz%s%s\n", static_cast<double>(mhz),
              band == 0 ? "" : " (outside the band)",
              tuned == 2 ? ", no frequency-ready from the tuner" : "");
  std::fflush(stdout);

  fmradio::RdsDecoder rds;
  std::vector<unsigned char> fill(64 * 8);
  const uint32_t listenMs = static_cast<uint32_t>(options.seconds * 1000.0);
  const uint32_t start = platform::TickCount();
  uint32_t fills = 0;
  std::string lastPs, lastRt;
  for (;;) {
    const uint32_t elapsed = platform::TickCount() - start;
    if (elapsed >= listenMs) break;
    if (VDevWaitEvent(event, listenMs - elapsed) != VDEV_WAIT_SIGNALLED) continue;
    if (q.GetRDSData(fill.data()) != 0) break;
    ++fills;
    for (int i = 0; i < options.groupsPerFill; ++i) {
      uint16_t blocks[4];
      std::memcpy(blocks, fill.data() + 8 * i, sizeof blocks);
      rds.Add(blocks[0], blocks[1], blocks[2], blocks[3]);
    }
    const bool heard = rds.ProgrammeServiceComplete() && rds.RadioTextComplete();
    if (options.quiet) {
      if (options.untilHeard && heard) break;
      continue;
    }
    if (rds.ProgrammeServiceComplete() && rds.ProgrammeService() != lastPs) {
      lastPs = rds.ProgrammeService();
      std::printf("  PS    \"%s\"\n", lastPs.c_str());
    }
    if (rds.RadioTextComplete() && rds.RadioText() != lastRt) {
      lastRt = rds.RadioText();
      std::printf("  Text  \"%s\"\n", lastRt.c_str());
    }
    std::fflush(stdout);
    if (options.untilHeard && heard) break;
  }

  unsigned char registers[12] = {};
  q.TEA5764RegisterControl(registers, 16);
  const uint32_t listened = platform::TickCount() - start;
  std::printf("\nStation %.2f MHz, %.1f s of device time\n", static_cast<double>(mhz),
              listened / 1000.0);
  if (rds.Pi()) {
    std::printf("  PI          %04X\n", *rds.Pi());
    std::printf("  PS          \"%s\"%s\n", rds.ProgrammeService().c_str(),
                rds.ProgrammeServiceComplete() ? "" : " (incomplete)");
    std::printf("  RadioText   \"%s\"%s\n", rds.RadioText().c_str(),
                rds.RadioTextComplete() ? "" : " (incomplete)");
    std::printf("  PTY %d%s\n", rds.ProgrammeType(), rds.TrafficProgramme() ? ", TP" : "");
    if (auto clock = rds.ClockTime()) std::printf("  Clock       %s\n", ClockText(*clock).c_str());
  } else {
    std::printf("  no RDS received\n");
  }
  std::printf("Reception: level %d of 15, IF counter %d, PLL %s\n", registers[9] >> 4,
              registers[8] >> 1, (registers[9] & 0x08) != 0 ? "locked" : "not locked");
  std::printf("  %u groups in %u fills:", rds.Groups(), fills);
  for (int type = 0; type < 16; ++type) {
    for (int version = 0; version < 2; ++version) {
      if (uint32_t n = rds.GroupsOfType(type, version == 1)) {
        std::printf(" %d%c %u", type, version ? 'B' : 'A', n);
      }
    }
  }
  std::printf("\n");

  q.Stop();
  VDevCloseHandle(event);
  // The module stays loaded until the process ends: its block-rate thread ends by itself only
  // within one 876 ms period after Stop, and the modules below keep process-wide objects.
  return 0;
}
