// The frame meters: the counters of the lower layers gathered into one sample per frame and
// published as labels, values, fills and colour levels in the UI state.
#include "apps/orlet/chrome/meters.h"

#include "tw_base/run_loop.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_process.h"
#include "tw_os/os_window.h"
#include "tw_ui/ui_draw.h"
#include "tw_ui/ui_frame.h"
#include "tw_ui/widgets/ui_widgets.h"

// Turns counters from the run loop, the window system, the UI and the GPU into one sample, then
// into bar values and text. Meters_Compute pulls the counters through the meters_read_counters
// pointer, takes idle waiting out of the frame time and scales the results to 0..1.
// Meters_FrameStatus formats that sample, copies it into the thread's UI state and extends the
// frame-time history kept there. The two meet only in the sample, so it has to be computed before
// it is published.
#define METERS_EM_DASH "\xE2\x80\x94"
// The draw-load bar is full at this many instances; the memory bar at 2 GiB.
#define METERS_FULL_INSTANCES 6000.0f

void Meters_ReadCounters(MetersCounters *out) {
  MetersCounters c = {};
  c.run_loop_frame_time = FrameTime_Published();
  c.refresh_hz = OS_RefreshRate();
  c.has_ui = UI_StateGet() != 0;
  c.ui_build_us = UI_BuildMicroseconds;
  c.ui_layout_us = UI_LayoutMicroseconds;
  c.ui_draw_us = UI_DrawMicroseconds;
  c.message_wait_us = OS_PreviousWaitMicroseconds();
  // No frame-latency waitable swap chain here: nothing waits on one, so that wait stays 0.
  c.latency_wait_us = 0;
  c.slot_wait_us = gpu_frame_stats.prev_fence_wait_us;
  c.software_adapter = gpu_adapter_is_software;
  c.gpu_up = GPU_IsUp();
  GPU_UploadRingStats ring = GPU_UploadRingStatsGet();
  c.ring_high_water = ring.high_water;
  c.ring_slot_size = ring.slot_size;
  c.working_set = OS_ProcessWorkingSetBytes();
  *out = c;
}

// Meters_Compute calls through this pointer with a zeroed struct, so fields a replacement reader
// leaves alone count as 0.
void (*meters_read_counters)(MetersCounters *out) = Meters_ReadCounters;

// A NaN fails the first comparison and comes out as 0, like a negative value.
static f32 Meters_Clamp01(f32 v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

FrameMeterSample *Meters_Compute(FrameMeterSample *out, f32 frame_seconds, u64 limiter_sleep_us, u32 instance_count) {
  MetersCounters c = {};
  meters_read_counters(&c);
  FrameMeterSample s = {};
  f32 t = frame_seconds > 0 ? frame_seconds : c.run_loop_frame_time;
  f32 budget = 0.016666668f;
  // A refresh rate outside 30 to 240 Hz, such as 0, leaves the 60 Hz budget of 16.67 ms; 144 Hz
  // gives 6.94 ms.
  if (c.refresh_hz >= 30 && c.refresh_hz <= 240) budget = 1.0f / c.refresh_hz;
  u64 ui_us = c.ui_build_us + c.ui_layout_us + c.ui_draw_us;
  f32 ui_time = (c.has_ui && ui_us != 0) ? (f32)ui_us / 1000000.0f : 0;

  // Sleeping and waiting are not work, so each is taken off in turn, stopping at 0: a 16.7 ms
  // frame with 4 ms of limiter sleep and 9 ms of message wait leaves 3.7 ms.
  f32 work = t;
  if (limiter_sleep_us) work = Max(0.f, work - (f32)limiter_sleep_us / 1000000.0f);
  if (c.message_wait_us) work = Max(0.f, work - (f32)c.message_wait_us / 1000000.0f);
  if (!c.software_adapter && c.latency_wait_us) work = Max(0.f, work - (f32)c.latency_wait_us / 1000000.0f);
  // The UI time stands for the frame's cost while the frame keeps within 115 % of its budget;
  // beyond that, or on a software adapter, the measured work counts.
  f32 busy = ((budget > 0 && work > 1.15f * budget) || c.software_adapter) ? Max(ui_time, work) : ui_time;
  if (c.slot_wait_us) busy = Max(busy, (f32)c.slot_wait_us / 1000000.0f);

  f32 ratio = budget > 0 ? busy / budget : 0;
  s.fraction[0] = Meters_Clamp01(ratio);
  // The level is taken from the unclamped ratio, as the fraction reads 1 both at the budget and at
  // twice the budget.
  s.color_level[0] = UI_FrameBudgetLevel(ratio);
  s.instance_count = instance_count;
  s.fraction[1] = Meters_Clamp01((f32)instance_count / METERS_FULL_INSTANCES);
  if (c.gpu_up) {
    s.ring_high_water = c.ring_high_water;
    s.ring_slot_bytes = c.ring_slot_size;
    if (c.ring_slot_size) s.fraction[2] = Meters_Clamp01((f32)c.ring_high_water / (f32)c.ring_slot_size);
  }
  s.working_set = c.working_set;
  s.fraction[3] = Meters_Clamp01((f32)c.working_set * (1.0f / 2147483648.0f));
  for (u32 i = 1; i < 4; i += 1) s.color_level[i] = s.fraction[i];
  s.budget_ms = 1000 * budget;
  s.busy_ms = 1000 * busy;
  s.ui_ms = 1000 * ui_time;
  *out = s;
  return out;
}

// Copies text into a fixed slot, cut to 47 bytes.
static u64 Meters_CopySlot(char *slot, Str8 text) {
  // The cut goes by bytes and no terminator is written; the slot's last byte is 0 because the
  // caller zeroes the slot first.
  u64 size = Min(text.size, (u64)UI_FRAME_METER_TEXT_CAP - 1);
  MemoryCopy(slot, text.str, size);
  return size;
}

void Meters_FrameStatus(const FrameMeterSample *sample) {
  if (!sample) return;
  f32 frame_value = sample->busy_ms > 0 ? sample->busy_ms : sample->ui_ms;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 values[4];
  // The longer form appears only when busy time exceeds UI time by more than 0.5 ms: 3.0 and 3.4
  // ms read "3.0 / 16.7 ms", 3.0 and 8.0 ms read "3.0 cpu · 8.0 / 16.7 ms".
  if (sample->busy_ms > sample->ui_ms + 0.5f) {
    values[0] = PushStr8F(scratch.arena, "%.1f cpu \xC2\xB7 %.1f / %.1f ms", (f64)sample->ui_ms, (f64)sample->busy_ms,
                          (f64)sample->budget_ms);
  } else {
    values[0] = PushStr8F(scratch.arena, "%.1f / %.1f ms", (f64)sample->ui_ms, (f64)sample->budget_ms);
  }
  values[1] = PushStr8F(scratch.arena, "%u rects", sample->instance_count);
  values[2] = sample->ring_slot_bytes
                  ? PushStr8F(scratch.arena, "%S / %S", StringFromMemorySize(scratch.arena, sample->ring_high_water),
                              StringFromMemorySize(scratch.arena, sample->ring_slot_bytes))
                  : Str8Lit(METERS_EM_DASH);
  values[3] = sample->working_set ? StringFromMemorySize(scratch.arena, sample->working_set) : Str8Lit(METERS_EM_DASH);

  UI_State *ui = UI_StateGet();
  if (ui) {
    static const Str8 labels[4] = {Str8Lit("Frame budget"), Str8Lit("Draw load"), Str8Lit("Upload ring"),
                                   Str8Lit("Memory")};
    UI_FrameMeters *m = &ui->frame_meters;
    m->meter_count = 4;
    // Slots past the fourth are emptied as well. The texts are copied because the formatted values
    // lie in the scratch arena, which ends with this function.
    for (u32 i = 0; i < UI_FRAME_METER_CAP; i += 1) {
      m->fraction[i] = i < 4 ? Meters_Clamp01(sample->fraction[i]) : 0;
      m->color_level[i] = i < 4 ? Meters_Clamp01(sample->color_level[i]) : 0;
      MemoryZero(m->label[i], sizeof(m->label[i]));
      MemoryZero(m->value[i], sizeof(m->value[i]));
      m->label_length[i] = i < 4 ? Meters_CopySlot(m->label[i], labels[i]) : 0;
      m->value_length[i] = i < 4 ? Meters_CopySlot(m->value[i], values[i]) : 0;
    }
    m->graph_budget_ms = sample->budget_ms;
    m->last_frame_ms = frame_value;
    m->budget_ms = sample->budget_ms;
    // The value is stored before the head moves on, so the head names the oldest entry once the
    // ring is full; the count stops at the ring's size.
    m->frame_time_ring[m->ring_head % UI_FRAME_METER_RING] = frame_value;
    m->ring_head = (m->ring_head + 1) % UI_FRAME_METER_RING;
    m->ring_count = Min(m->ring_count + 1, (u32)UI_FRAME_METER_RING);
    if (sample->budget_ms > 0 && frame_value > sample->budget_ms) m->over_budget_frames += 1;
  }
  ScratchEnd(scratch);
}
