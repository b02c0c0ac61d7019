// Chart data: Chart_ComputeData on a 12 MP RGBA picture (4000 x 3000, the reference script's
// formula picture), on a fingerprint miss (a new image serial each call: a full sampled count)
// and on a hit (the same picture again). The numpy reference script's time for the same arrays
// on this machine is reported beside them (goals: under 5 ms for the miss, under 1 us for the
// hit).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "apps/orlet/app_state.h"
#include "apps/orlet/workspace/widgets/chart_data.h"

namespace {

// The picture of tests/fixtures/charts/make_chart_reference.py: one channel high, one low, one
// free, in tiles that change which is which.
std::vector<u8> &Picture(void) {
  static std::vector<u8> pixels = [] {
    static const u32 order[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    u32 w = 4000, h = 3000;
    std::vector<u8> p((size_t)w * h * 4);
    for (u32 y = 0; y < h; y += 1) {
      for (u32 x = 0; x < w; x += 1) {
        u8 *q = &p[((size_t)y * w + x) * 4];
        const u32 *o = order[(x / 37 + y / 23) % 6];
        q[o[0]] = (u8)(160 + (x * 7 + y * 2) % 96);
        q[o[1]] = (u8)((x * 3 + y * 5) % 96);
        q[o[2]] = (u8)((x * 11 + y * 13) % 256);
        q[3] = 255;
      }
    }
    return p;
  }();
  return pixels;
}

// The numpy script's median time in milliseconds for the same picture, or -1 when it cannot run.
f64 NumpyMilliseconds(void) {
  static f64 ms = [] {
    FILE *pipe = popen("/usr/bin/python3 " ORLET_FIXTURES_DIR "/charts/make_chart_reference.py --time", "r");
    if (!pipe) return -1.0;
    char line[64] = {};
    f64 value = -1;
    if (fgets(line, sizeof(line), pipe)) value = atof(line);
    return pclose(pipe) == 0 ? value : -1.0;
  }();
  return ms;
}

void ShowPicture(AppState *record) {
  std::vector<u8> &pixels = Picture();
  record->has_image = 1;
  record->displayed_pixels = pixels.data();
  record->displayed_size[0] = 4000;
  record->displayed_size[1] = 3000;
  record->image_generation = 1;
  app_state = record;
}

void BM_ChartComputeDataMiss(benchmark::State &state) {
  static AppState record;
  ShowPicture(&record);
  for (auto _ : state) {
    record.image_generation += 1;
    Chart_ComputeData();
    benchmark::DoNotOptimize(chart_data.stamp);
  }
  u64 samples = 0;
  for (u32 i = 0; i < CHART_LEVEL_BINS; i += 1) samples += chart_data.red[i];
  state.counters["samples"] = (f64)samples;
  state.counters["numpy_ms"] = NumpyMilliseconds();
  app_state = 0;
}
BENCHMARK(BM_ChartComputeDataMiss)->Unit(benchmark::kMillisecond);

void BM_ChartComputeDataHit(benchmark::State &state) {
  static AppState record;
  ShowPicture(&record);
  Chart_ComputeData();
  for (auto _ : state) {
    Chart_ComputeData();
    benchmark::DoNotOptimize(chart_data.stamp);
  }
  app_state = 0;
}
BENCHMARK(BM_ChartComputeDataHit)->Unit(benchmark::kNanosecond);

}  // namespace
