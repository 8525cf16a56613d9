// Groups decoded per second: one decoder fed a station's stream of groups as it comes off the
// air (0A with a method-A AF list, 2A RadioText, 1A, 4A, 3A registrations, 8A and RadioText+
// 11A, 14A other networks), counted as items. The same stream with one block in ten lost shows
// the cost of the error paths. The air carries 11.4 groups a second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "rds/decoder.h"

namespace {

uint16_t B(int type, bool versionB, int rest) {
  return static_cast<uint16_t>(type << 12 | (versionB ? 1 : 0) << 11 | 1 << 10 | 10 << 5 |
                               (rest & 0x1F));
}
uint16_t Chars(const std::string& s, size_t at) {
  auto ch = [&](size_t i) { return i < s.size() ? static_cast<uint8_t>(s[i]) : uint8_t{' '}; };
  return static_cast<uint16_t>(ch(at) << 8 | ch(at + 1));
}

std::vector<rds::Group> StationStream(bool lossy) {
  constexpr uint16_t pi = 0xD318;
  const std::string ps = "RADIO 1 ";
  const std::string rt = "Now playing: Queen - Bohemian Rhapsody, and the news at six\r";
  const uint16_t af[] = {0xE51C, 0x2A3C, 0x5060, 0x7080, 0x90A0};
  std::vector<rds::Group> out;
  int64_t t = 0;
  auto add = [&](uint16_t b, uint16_t c, uint16_t d) {
    rds::Group g{{pi, b, c, d}, {}, t};
    if (lossy && out.size() % 10 == 3) g.status[out.size() % 4] = rds::BlockStatus::Uncorrectable;
    out.push_back(g);
    t += 88;
  };
  for (int cycle = 0; cycle < 64; ++cycle) {
    for (int s = 0; s < 4; ++s)
      add(B(0, false, 0x08 | s), af[(cycle * 4 + s) % 5], Chars(ps, 2 * s));
    const int seg = cycle % 15;
    add(B(2, false, seg), Chars(rt, 4 * seg), Chars(rt, 4 * seg + 2));
    add(B(8, false, 0x08), 0x1234, static_cast<uint16_t>(cycle));
    add(B(14, false, cycle % 4), Chars("OTHER FM", 2 * (cycle % 4)), 0xD392);
    if (cycle % 8 == 0) add(B(3, false, 0x10), 0x0064, 0xCD46);
    if (cycle % 8 == 4) add(B(3, false, 0x16), 0x0000, 0x4BD7);
    if (cycle % 8 == 2) add(B(1, false, 0), 0x00E0, 0xA9C0);
    if (cycle % 8 == 6) add(B(11, false, 0x08), 0x8288, 0x0B50);
    if (cycle % 32 == 0) add(B(4, false, 0), 0xC92C, 0x7A42);
  }
  return out;
}

struct Sink : rds::OdaHandler {
  uint64_t groups = 0;
  void OnRegistration(const rds::OdaRegistration&) override {}
  void OnGroup(const rds::Group&) override { ++groups; }
};

void DecodeStream(benchmark::State& state, bool lossy) {
  const std::vector<rds::Group> stream = StationStream(lossy);
  rds::Decoder decoder;
  Sink tmc;
  decoder.AttachOda(0xCD46, &tmc);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decoder.Add(stream[i]).size());
    if (++i == stream.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["air_rate_multiple"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 11.4, benchmark::Counter::kIsRate);
}

void BM_DecodeGroups(benchmark::State& state) {
  DecodeStream(state, false);
}
void BM_DecodeGroupsOneBlockInTenLost(benchmark::State& state) {
  DecodeStream(state, true);
}

}  // namespace

BENCHMARK(BM_DecodeGroups);
BENCHMARK(BM_DecodeGroupsOneBlockInTenLost);
BENCHMARK_MAIN();
