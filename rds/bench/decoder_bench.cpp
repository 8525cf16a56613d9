#include <benchmark/benchmark.h>

#include "rds/decoder.h"

static void BM_Placeholder(benchmark::State& state) {
  rds::Decoder d;
  for (auto _ : state)
    benchmark::DoNotOptimize(d.Add(rds::Group{{0xD318, 0x0408, 0xE0CD, 0x4142}, {}, 0}));
}
BENCHMARK(BM_Placeholder);
BENCHMARK_MAIN();
