// A host program of the tuner module, the smallest that does the whole job: bring the tuner up,
// tune a station, collect the RDS groups the module delivers, print them and decode them (the RDS
// decoder library). A driver engineer starts from here; it builds against an installed tree
// (find_package(FmRadio)).
//
//   fmradio_host_example [MHz] [groups]      default 106.5 MHz, at most 400 groups
//
// It stops after that many groups, or earlier once the station's PS and RadioText are whole.
// The virtual device is configured from the environment (VBOARD, VBOARD_TIME_SCALE ...).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Quintrel/Quintrel.h"
#include "platform/host_api.h"
#include "platform/platform.h"
#include "rds/decoder.h"

namespace {

constexpr int kGroupsPerFill = 4;
constexpr uint32_t kFillWaitMs = 2000;  // device time; a station sends about 11 groups a second

// One RDS group as the module stores it: blocks A, B, C (or C'), D. The module stores only
// groups whose blocks all came without errors.
struct Group {
  uint16_t blocks[4];
};

void PrintGroup(const Group& group) {
  const unsigned type = group.blocks[1] >> 12;
  const char version = (group.blocks[1] & 0x0800) != 0 ? 'B' : 'A';
  std::printf("%04X %04X %04X %04X  group %u%c\n", group.blocks[0], group.blocks[1],
              group.blocks[2], group.blocks[3], type, version);
}

}  // namespace

int main(int argc, char** argv) {
  const float megahertz = argc > 1 ? std::strtof(argv[1], nullptr) : 106.5f;
  const int wanted = argc > 2 ? std::atoi(argv[2]) : 400;

  // The event the module sets whenever a fill of groups is complete.
  void* fillDone = VDevCreateEvent();
  if (fillDone == nullptr || SetBufferSize(kGroupsPerFill) != 0 || Start(fillDone) != 1) {
    std::fprintf(stderr, "the tuner did not start\n");
    return 1;
  }
  if (SetFrequency(megahertz) != 0) {
    std::fprintf(stderr, "no frequency-ready at %.2f MHz\n", megahertz);
    Stop();
    VDevCloseHandle(fillDone);
    return 1;
  }
  float tuned = 0;
  GetFrequency(&tuned);
  std::printf("tuned %.2f MHz\n", tuned);

  // The first fill after a tune may still hold groups of the station before: drop it.
  Group fill[kGroupsPerFill];
  bool first = true;
  int received = 0;
  rds::Decoder decoder;
  const rds::StationState& station = decoder.State();
  while (received < wanted && !(station.ps.complete && station.radioText.complete)) {
    if (VDevWaitEvent(fillDone, kFillWaitMs) != VDEV_WAIT_SIGNALLED) {
      std::fprintf(stderr, "no RDS within %u ms after %d groups\n", kFillWaitMs, received);
      break;
    }
    if (GetRDSData(fill) != 0) break;
    if (first) {
      first = false;
      continue;
    }
    for (const Group& group : fill) {
      PrintGroup(group);
      ++received;
      rds::Group decoded;
      decoded.blocks = {group.blocks[0], group.blocks[1], group.blocks[2], group.blocks[3]};
      decoded.timeMs = platform::TickCount();
      decoder.Add(decoded);
    }
  }

  if (station.pi) std::printf("PI %04X\n", *station.pi);
  std::printf("PS \"%s\"\n", station.ps.complete ? station.ps.text.c_str() : "");
  std::printf("RadioText \"%s\"\n",
              station.radioText.complete ? station.radioText.text.c_str() : "");

  int16_t level = 0, groupRate = 0, ifCount = 0, goodBlocks = 0;
  if (GetRDSSignalStrength(&level, &groupRate, &ifCount, &goodBlocks) == 0) {
    std::printf("level %d, groups %d %%, IF count %d, good blocks %d %%\n", level, groupRate,
                ifCount, goodBlocks);
  }
  Stop();
  VDevCloseHandle(fillDone);
  return received >= wanted || (station.ps.complete && station.radioText.complete) ? 0 : 1;
}
