// The frame meters as every frame runs them: the counters read (the working set from
// /proc/self/statm among them), the sample computed and published with its four value texts
// into the UI state (goal: under 20 us per frame).
#include <benchmark/benchmark.h>

#include "apps/orlet/chrome/meters.h"
#include "tw_base/thread_ctx.h"
#include "tw_os/os_memory.h"
#include "tw_ui/ui_inc.h"

namespace {

void BM_MetersComputeAndPublish(benchmark::State &state) {
  static b32 ready = [] {
    OS_SystemFactsGet();
    if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
    return 1;
  }();
  (void)ready;
  UI_State *ui = UI_StateAlloc();
  UI_StateSelect(ui);
  u32 instances = 0;
  for (auto _ : state) {
    FrameMeterSample sample = {};
    Meters_FrameStatus(Meters_Compute(&sample, 0.0171f, 1200, instances));
    instances = (instances + 37) % 9000;
    benchmark::DoNotOptimize(ui->frame_meters.value_length[0]);
  }
  UI_StateSelect(0);
}
BENCHMARK(BM_MetersComputeAndPublish)->Unit(benchmark::kMicrosecond);

}  // namespace
