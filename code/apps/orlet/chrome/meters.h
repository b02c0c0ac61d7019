// The frame meters: once per frame the counters of the lower layers become four meters (frame
// budget, draw load, upload ring, memory) published into the UI state for the status strip and
// the status grid.
#pragma once

#include "tw_base/base_inc.h"

// One frame's measurement, in the meter order frame budget, draw load, upload ring, memory.
struct FrameMeterSample {
  f32 fraction[4];
  f32 color_level[4];
  f32 budget_ms;
  f32 busy_ms;
  f32 ui_ms;
  u32 instance_count;
  u64 ring_high_water;
  u64 ring_slot_bytes;
  u64 working_set;
};

// The counters of the other layers the meters read, all of the last completed frame.
struct MetersCounters {
  f32 run_loop_frame_time;  // seconds, used when the caller passes none
  f32 refresh_hz;
  b32 has_ui;
  u64 ui_build_us;
  u64 ui_layout_us;
  u64 ui_draw_us;
  u64 message_wait_us;
  u64 latency_wait_us;  // no frame-latency wait on this platform: 0
  u64 slot_wait_us;
  b32 software_adapter;
  b32 gpu_up;
  u64 ring_high_water;
  u64 ring_slot_size;
  u64 working_set;
};

// Reads the live counters; tests put their own reader in.
void Meters_ReadCounters(MetersCounters *out);
extern void (*meters_read_counters)(MetersCounters *out);

// Fills the sample from the counters; frame seconds not above 0 take the run loop's frame time.
// limiter_sleep_us: what the frame cap slept after the previous frame; instance_count: the
// previous frame's draw instances.
FrameMeterSample *Meters_Compute(FrameMeterSample *out, f32 frame_seconds, u64 limiter_sleep_us, u32 instance_count);
// Publishes the sample into the thread's UI state; nothing for a null sample or without one.
void Meters_FrameStatus(const FrameMeterSample *sample);
