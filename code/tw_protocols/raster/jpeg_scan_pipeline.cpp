// Progressive scans decoded side by side on a lane group. Lane 0 first walks every scan header
// (finding each scan's end by its marker) and keeps a copy of the decoder as each scan starts:
// its tables, table choices and restart interval. The lanes then take the scans in order; a
// scan decodes a row of blocks only once the earlier scans of its components have finished that
// row, so every block sees the same coefficients, in the same order, as in the serial decode.
// Lanes without a scan left reconstruct the rows of blocks the last scan of their component has
// passed, and convert each band of output rows once the rows it reads are reconstructed, so
// little remains once the last scan ends. Any scan that fails, or ends anywhere but where the
// walk found its end, makes the whole group give up, and the frame is decoded serially from the
// start.
#include "tw_protocols/raster/jpeg_decoder.h"

#include <stddef.h>

#include <atomic>
#include <immintrin.h>

#include "tw_base/async.h"
#include "tw_os/os_thread.h"

// More scans than encoders write; beyond it a frame decodes serially (each scan keeps a copy of
// the decoder).
#define JPEG_PIPELINE_MAX_SCANS 32
#define JPEG_PIPELINE_DONE ((i64)1 << 40)
#define JPEG_PIPELINE_SLACK_ROWS 6
#define JPEG_PIPELINE_REPORT_ROWS 3
#define JPEG_PIPELINE_BAND_MCU_ROWS 2

struct JpegScanGate {
  JpegScanPipeline *pipeline;
  u32 index;
  u32 component_count;
  i32 previous[4];        // per scan component: the last earlier scan naming it, -1 for none
  i32 rows_per_mcu[4];    // block rows of each scan component in one MCU row of this scan
  i32 previous_rows[4];   // the same in one MCU row of that earlier scan
  i64 published;          // the rows last reported done (written only by the lane decoding the scan)
};

// Rows of blocks of one component to reconstruct once the last scan naming it has passed them.
struct JpegRowUnit {
  u32 component;
  i32 first_row;
  i32 end_row;
};
#define JPEG_PIPELINE_UNIT_ROWS 4

// Output rows to convert once the units holding their source rows are reconstructed: of each
// component the first `units` of its units (those of its rows from the top).
struct JpegConvertBand {
  i32 first_row;
  i32 end_row;
  u32 units[4];
};

// The work after the scans, in the order the lanes take it: the units, each band of output rows
// right after the last unit it needs.
struct JpegPipeTask {
  u32 is_band;
  u32 index;  // into units or bands
};

// The progress of one scan and the word its waiters sleep on. A waiter asks for a row count
// (`wanted` keeps the smallest asked for) and the scan's lane wakes the sleepers only once it
// has reached it, so a report wakes no lane that still has to wait, and no lane waiting on
// another scan.
struct alignas(64) JpegScanProgress {
  std::atomic<i64> rows_done;  // MCU rows of the scan complete
  std::atomic<i64> wanted;
  u32 wake_count;  // raised before each wake
};

struct JpegScanPipeline {
  JpegDecoder *frame;  // the decoder lane 0 read the headers with, which holds the final tables
  u32 count;
  JpegDecoder *decoders[JPEG_PIPELINE_MAX_SCANS];  // the decoder as each scan starts
  u64 start[JPEG_PIPELINE_MAX_SCANS];
  u64 end[JPEG_PIPELINE_MAX_SCANS];  // the byte after the marker that ends the scan
  u8 marker[JPEG_PIPELINE_MAX_SCANS];
  JpegScanGate gates[JPEG_PIPELINE_MAX_SCANS];
  JpegScanProgress progress[JPEG_PIPELINE_MAX_SCANS];
  JpegScanGate final_gates[4];  // per component: waits on the last scan naming it
  JpegRowUnit *units;
  u32 unit_count;
  u32 component_first_unit[4];
  JpegConvertBand *bands;
  u32 band_count;
  JpegPipeTask *tasks;
  u32 task_count;
  std::atomic<u32> *unit_done;
  std::atomic<u32> next;
  std::atomic<u32> next_task;
  std::atomic<u32> failed;
  // Lanes waiting on units, and the word they sleep on, raised at each unit done while any waits.
  alignas(64) std::atomic<u32> unit_sleepers;
  u32 unit_wakes;
};

// The code byte of the first marker at or after pos other than a restart marker, or size.
static u64 JpegPipe_ScanEndMarker(const u8 *data, u64 size, u64 pos) {
  u64 q = JpegFindMarker(data, size, pos);
  while (q < size && data[q] >= JpegMarker_RST0 && data[q] <= JpegMarker_RST7) q = JpegFindMarker(data, size, q + 1);
  return q;
}

JpegScanPipeline *JpegPrepareScanPipeline(JpegDecoder *decoder) {
  JpegDecoder *d = decoder;
  if (!d->progressive || d->arithmetic || d->lossless || d->hierarchical) return 0;
  JpegScanPipeline *p = PushStruct(d->arena, JpegScanPipeline);
  i32 last_scan[4] = {-1, -1, -1, -1};
  u64 pos = d->scan_data_pos;
  for (;;) {
    if (p->count == JPEG_PIPELINE_MAX_SCANS) return 0;
    u32 i = p->count++;
    // The copy takes only the Huffman tables its scan names (a DC scan reads only DC tables, an
    // AC scan only AC tables); the pages of the others stay untouched.
    JpegDecoder *copy = PushArrayNoZero(d->arena, JpegDecoder, 1);
    u64 tables_at = offsetof(JpegDecoder, dc_tables);
    u64 tables_end = offsetof(JpegDecoder, ac_tables) + sizeof(d->ac_tables);
    MemoryCopy(copy, d, tables_at);
    MemoryCopy((u8 *)copy + tables_end, (const u8 *)d + tables_end, sizeof(JpegDecoder) - tables_end);
    for (u32 k = 0; k < d->scan.component_count; k++) {
      const JpegComponent *c = &d->components[d->scan.component_index[k] & 3];
      if (d->scan.ss == 0 && c->td < 4) copy->dc_tables[c->td] = d->dc_tables[c->td];
      if (d->scan.ss > 0 && c->ta < 4) copy->ac_tables[c->ta] = d->ac_tables[c->ta];
    }

    JpegScanGate *gate = &p->gates[i];
    copy->scan_gate = gate;
    gate->pipeline = p;
    gate->index = i;
    gate->component_count = d->scan.component_count;
    for (u32 k = 0; k < d->scan.component_count; k++) {
      u32 slot = d->scan.component_index[k];
      if (slot >= 4) return 0;
      gate->previous[k] = last_scan[slot];
      gate->rows_per_mcu[k] = d->scan.component_count == 1 ? 1 : d->components[slot].v;
      gate->previous_rows[k] = 0;
      if (last_scan[slot] >= 0) {
        const JpegScanHeader *before = &p->decoders[last_scan[slot]]->scan;
        gate->previous_rows[k] = before->component_count == 1 ? 1 : d->components[slot].v;
      }
      last_scan[slot] = (i32)i;
    }
    p->decoders[i] = copy;
    p->start[i] = pos;
    // A scan without a marker after it ends by the serial rules for cut files.
    u64 m = JpegPipe_ScanEndMarker(d->data, d->size, pos);
    if (m >= d->size) return 0;
    p->marker[i] = d->data[m];
    p->end[i] = m + 1;
    u64 next;
    i32 found = JPEG_NextScanHeader(d, p->marker[i], p->end[i], &next);
    if (found == 0) break;
    // A damaged header after a scan ends a progressive frame there; a refused scan fails it.
    if (found < 0) {
      if (d->scans_refused) return 0;
      break;
    }
    pos = next;
  }
  // The reconstruction: the components in the order their last scans come, each in bands of a
  // few block rows.
  p->frame = d;
  u32 order[4], n = 0;
  for (u32 slot = 0; slot < d->component_count; slot++) order[n++] = slot;
  for (u32 a = 1; a < n; a++) {
    for (u32 b = a; b > 0 && last_scan[order[b]] < last_scan[order[b - 1]]; b--) {
      u32 t = order[b];
      order[b] = order[b - 1];
      order[b - 1] = t;
    }
  }
  u64 unit_total = 0;
  for (u32 slot = 0; slot < n; slot++) {
    u64 rows = (u64)Max(JpegReconstructRowCount(d, &d->components[slot]), 0);
    unit_total += (rows + JPEG_PIPELINE_UNIT_ROWS - 1) / JPEG_PIPELINE_UNIT_ROWS;
  }
  p->units = PushArray(d->arena, JpegRowUnit, unit_total);
  for (u32 k = 0; k < n; k++) {
    u32 slot = order[k];
    JpegScanGate *gate = &p->final_gates[slot];
    gate->pipeline = p;
    gate->component_count = 1;
    gate->previous[0] = last_scan[slot];
    gate->rows_per_mcu[0] = 1;
    if (last_scan[slot] >= 0) {
      const JpegScanHeader *last = &p->decoders[last_scan[slot]]->scan;
      gate->previous_rows[0] = last->component_count == 1 ? 1 : d->components[slot].v;
    }
    i32 rows = JpegReconstructRowCount(d, &d->components[slot]);
    p->component_first_unit[slot] = p->unit_count;
    for (i32 row = 0; row < rows; row += JPEG_PIPELINE_UNIT_ROWS) {
      p->units[p->unit_count++] = JpegRowUnit{slot, row, Min(row + JPEG_PIPELINE_UNIT_ROWS, rows)};
    }
  }
  p->unit_done = PushArray(d->arena, std::atomic<u32>, Max(p->unit_count, 1u));
  for (u32 i = 0; i < p->count; i++) p->progress[i].wanted.store(I64Max, std::memory_order_relaxed);

  // The output buffer now, so the lanes convert the rows of bands whose units are done while
  // the last scans still run (the buffer JPEG_DecodeImage would allocate, uncleared as there).
  if (!d->rgba && Raster_DimensionsOk((u64)d->width, (u64)d->height, 4)) {
    Arena *out = d->output_arena ? d->output_arena : d->arena;
    d->rgba = (u8 *)ArenaPush(out, (u64)d->width * (u64)d->height * 4, 64, 0);
    d->rgba_rows = d->rgba ? d->height : 0;
  }
  u64 band_rows = (u64)JPEG_PIPELINE_BAND_MCU_ROWS * 8 * Max((u32)d->vmax, 1u);
  if (JpegPrepareRowConversion(d)) {
    p->bands = PushArray(d->arena, JpegConvertBand, ((u64)d->height + band_rows - 1) / band_rows);
  }
  p->tasks = PushArray(d->arena, JpegPipeTask, (u64)p->unit_count + (p->bands ? ((u64)d->height + band_rows - 1) / band_rows : 0));
  // A band follows the last unit it needs (-1: none); the bands' positions rise with their rows,
  // and once the last unit is placed every band is.
  i64 next_band_row = p->bands ? 0 : d->height;
  i64 position = -1;
  for (;;) {
    while (next_band_row < d->height) {
      JpegConvertBand band = {};
      band.first_row = (i32)next_band_row;
      band.end_row = (i32)Min((u64)d->height, (u64)next_band_row + band_rows);
      i64 last_unit = -1;
      for (u32 slot = 0; slot < d->component_count; slot++) {
        i32 rows = JpegReconstructRowCount(d, &d->components[slot]);
        if (rows <= 0) continue;
        i32 block_row = Min(JpegConvertSourceRow(d, slot, band.end_row - 1) / 8, rows - 1);
        band.units[slot] = (u32)(block_row / JPEG_PIPELINE_UNIT_ROWS) + 1;
        last_unit = Max(last_unit, (i64)(p->component_first_unit[slot] + band.units[slot]) - 1);
      }
      if (last_unit > position) break;
      p->tasks[p->task_count++] = JpegPipeTask{1, p->band_count};
      p->bands[p->band_count++] = band;
      next_band_row = band.end_row;
    }
    if (++position >= (i64)p->unit_count) break;
    p->tasks[p->task_count++] = JpegPipeTask{0, (u32)position};
  }
  return p;
}

// The rows of scan `previous` that MCU row m of the gate's scan needs done (every row when m is
// JPEG_PIPELINE_DONE).
static i64 JpegPipe_RowsNeeded(const JpegScanGate *gate, u32 k, i64 m) {
  if (m >= JPEG_PIPELINE_DONE) return JPEG_PIPELINE_DONE;
  i64 rows = (m + 1) * gate->rows_per_mcu[k];
  return (rows + gate->previous_rows[k] - 1) / gate->previous_rows[k];
}

// The index into gate->previous of the first earlier scan that has not finished the rows MCU row
// m needs, or -1 when all have.
static i32 JpegPipe_Blocking(JpegScanPipeline *p, const JpegScanGate *gate, i64 m) {
  for (u32 k = 0; k < gate->component_count; k++) {
    if (gate->previous[k] < 0) continue;
    i64 done = p->progress[gate->previous[k]].rows_done.load(std::memory_order_acquire);
    if (done >= JPEG_PIPELINE_DONE) continue;
    if (done < JpegPipe_RowsNeeded(gate, k, m)) return (i32)k;
  }
  return -1;
}

static b32 JpegPipe_RowReady(JpegScanPipeline *p, const JpegScanGate *gate, i64 m) {
  return JpegPipe_Blocking(p, gate, m) < 0;
}

static void JpegPipe_WakeScan(JpegScanProgress *progress) {
  __atomic_fetch_add(&progress->wake_count, 1, __ATOMIC_SEQ_CST);
  OS_AddressWakeAll(&progress->wake_count);
}

// Waits until JpegPipe_RowReady; 0 when the group gave up.
static b32 JpegPipe_Wait(JpegScanPipeline *p, const JpegScanGate *gate, i64 m) {
  // Short: lanes spinning long take the processor from the scans on a loaded machine.
  for (u32 polls = 0; polls < 512; polls++) {
    if (p->failed.load(std::memory_order_relaxed)) return 0;
    if (JpegPipe_RowReady(p, gate, m)) return 1;
    _mm_pause();
  }
  for (;;) {
    i32 k = JpegPipe_Blocking(p, gate, m);
    if (k < 0) return 1;
    JpegScanProgress *progress = &p->progress[gate->previous[k]];
    i64 needed = JpegPipe_RowsNeeded(gate, (u32)k, m);
    // The wake count is read before asking and the rows after: a report or failure in between
    // either is seen here or raises the count, and the kernel compares the count before sleeping.
    u32 wakes = __atomic_load_n(&progress->wake_count, __ATOMIC_SEQ_CST);
    i64 wanted = progress->wanted.load(std::memory_order_seq_cst);
    while (needed < wanted && !progress->wanted.compare_exchange_weak(wanted, needed, std::memory_order_seq_cst)) {
    }
    if (p->failed.load(std::memory_order_seq_cst)) return 0;
    if (progress->rows_done.load(std::memory_order_seq_cst) >= needed) continue;
    OS_AddressWait(&progress->wake_count, wakes);
  }
}

static void JpegPipe_Publish(JpegScanPipeline *p, const JpegScanGate *gate, i64 rows_done) {
  JpegScanProgress *progress = &p->progress[gate->index];
  progress->rows_done.store(rows_done, std::memory_order_seq_cst);
  // Every waiter is woken once the smallest ask is met; those still short ask again. The ask is
  // cleared before the count rises, so an ask made meanwhile is either kept or sees the new count.
  if (rows_done >= progress->wanted.load(std::memory_order_seq_cst)) {
    progress->wanted.store(I64Max, std::memory_order_seq_cst);
    JpegPipe_WakeScan(progress);
  }
}

static void JpegPipe_WakeUnitWaiters(JpegScanPipeline *p) {
  if (p->unit_sleepers.load(std::memory_order_seq_cst) == 0) return;
  __atomic_fetch_add(&p->unit_wakes, 1, __ATOMIC_SEQ_CST);
  OS_AddressWakeAll(&p->unit_wakes);
}

// The group gives up: every waiter leaves.
static void JpegPipe_Fail(JpegScanPipeline *p) {
  p->failed.store(1, std::memory_order_seq_cst);
  for (u32 i = 0; i < p->count; i++) JpegPipe_WakeScan(&p->progress[i]);
  JpegPipe_WakeUnitWaiters(p);
}

static void JpegPipe_UnitDone(JpegScanPipeline *p, u32 u) {
  p->unit_done[u].store(1, std::memory_order_seq_cst);
  JpegPipe_WakeUnitWaiters(p);
}

// Waits until unit u is reconstructed; 0 when the group gave up. The sleeper count rises before
// the last look and a unit's lane reads it after its store: one of the two sees the other.
static b32 JpegPipe_WaitUnit(JpegScanPipeline *p, u32 u) {
  for (u32 polls = 0; polls < 512; polls++) {
    if (p->unit_done[u].load(std::memory_order_acquire)) return 1;
    if (p->failed.load(std::memory_order_relaxed)) return 0;
    _mm_pause();
  }
  for (;;) {
    u32 wakes = __atomic_load_n(&p->unit_wakes, __ATOMIC_SEQ_CST);
    p->unit_sleepers.fetch_add(1, std::memory_order_seq_cst);
    b32 done = p->unit_done[u].load(std::memory_order_seq_cst) != 0;
    b32 failed = p->failed.load(std::memory_order_seq_cst) != 0;
    if (!done && !failed) OS_AddressWait(&p->unit_wakes, wakes);
    p->unit_sleepers.fetch_sub(1, std::memory_order_seq_cst);
    if (done) return 1;
    if (failed) return 0;
  }
}

b32 JpegScanGatePass(JpegScanGate *gate, i64 mcu_row) {
  JpegScanPipeline *p = gate->pipeline;
  // The rows before m count as done only once the earlier scans have finished them too: a scan
  // that skips a run of untouched blocks may have passed rows the scans before it have not.
  // A scan that caught up waits until the earlier ones are a few rows ahead, so it sleeps and
  // wakes once per few rows rather than once per row.
  if (!JpegPipe_RowReady(p, gate, mcu_row) && !JpegPipe_Wait(p, gate, mcu_row + JPEG_PIPELINE_SLACK_ROWS)) return 0;
  // Progress goes out every few rows: each report may wake every sleeping lane.
  if (mcu_row >= gate->published + JPEG_PIPELINE_REPORT_ROWS) {
    gate->published = mcu_row;
    JpegPipe_Publish(p, gate, mcu_row);
  }
  return 1;
}

// The coefficient buffers and planes come uncleared (clear_on_lanes): kept pages hold the last
// decode's bytes and fresh ones fault in at their first write. The lanes clear them together,
// each a share of the pages, instead of lane 0 alone before the scans.
static void JpegPipe_ClearBuffers(const JpegDecoder *d) {
  const u64 page = 4096;
  struct Buffer {
    u8 *base;
    u64 size;
  } buffers[8];
  u32 count = 0;
  for (u32 i = 0; i < d->component_count; i++) {
    const JpegComponent *c = &d->components[i];
    u64 blocks = (u64)c->blocks_per_row * (u64)c->block_rows;
    if (c->coefficients) buffers[count++] = {(u8 *)c->coefficients, blocks * 64 * sizeof(i32)};
    if (c->narrow_coefficients) buffers[count++] = {(u8 *)c->narrow_coefficients, blocks * 64 * sizeof(i16)};
    u64 rows = c->plane_ring_rows ? (u64)c->plane_ring_rows : (u64)c->plane_height;
    if (c->plane) buffers[count++] = {c->plane, (u64)c->plane_width * rows};
  }
  u64 pages[8] = {}, total = 0;
  for (u32 i = 0; i < count; i++) {
    pages[i] = (buffers[i].size + page - 1) / page;
    total += pages[i];
  }
  Rng1U64 share = LaneRange(total);
  u64 first = 0;
  for (u32 i = 0; i < count; i++) {
    u64 lo = Max(share.min, first), hi = Min(share.max, first + pages[i]);
    if (lo < hi) {
      u64 from = (lo - first) * page, to = Min((hi - first) * page, buffers[i].size);
      MemoryZero(buffers[i].base + from, to - from);
    }
    first += pages[i];
  }
  LaneSync();
}

b32 JpegDecodeScanPipeline(JpegScanPipeline *pipeline) {
  JpegScanPipeline *p = pipeline;
  JpegPipe_ClearBuffers(p->frame);
  for (;;) {
    u32 i = p->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= p->count) break;
    b32 done = 0;
    if (!p->failed.load(std::memory_order_relaxed)) {
      JpegDecoder *d = p->decoders[i];
      u64 end = 0;
      u8 marker = 0;
      b32 ok = JPEG_DecodeScan(d, &d->scan, p->start[i], &end, &marker, 0, 0, 0);
      if (!ok || end != p->end[i] || marker != p->marker[i]) JpegPipe_Fail(p);
      // Done only once the scans before it are: they may cover rows this scan's grid leaves out.
      done = ok && JpegPipe_Wait(p, &p->gates[i], JPEG_PIPELINE_DONE);
    }
    // A scan that failed or gave up is never reported done: the scans before it may still be
    // finishing a row, and the lanes waiting on it leave on the failure flag instead.
    if (done) {
      JpegPipe_Publish(p, &p->gates[i], JPEG_PIPELINE_DONE);
    } else {
      JpegPipe_Fail(p);
    }
  }
  // A lane without a scan left reconstructs the rows of blocks the last scans have passed, and
  // converts the bands of output rows whose source rows are reconstructed.
  for (;;) {
    u32 t = p->next_task.fetch_add(1, std::memory_order_relaxed);
    if (t >= p->task_count || p->failed.load(std::memory_order_relaxed)) break;
    const JpegPipeTask *task = &p->tasks[t];
    if (task->is_band) {
      const JpegConvertBand *band = &p->bands[task->index];
      b32 ready = 1;
      for (u32 slot = 0; slot < p->frame->component_count && ready; slot++) {
        u32 first = p->component_first_unit[slot];
        for (u32 u = first; u < first + band->units[slot] && ready; u++) ready = JpegPipe_WaitUnit(p, u);
      }
      if (!ready) break;
      JpegConvertRows(p->frame, band->first_row, band->end_row);
      continue;
    }
    const JpegRowUnit *unit = &p->units[task->index];
    if (!JpegPipe_Wait(p, &p->final_gates[unit->component], unit->end_row - 1)) break;
    JpegComponent *c = &p->frame->components[unit->component];
    if (!JpegReconstructBlockRows(p->frame, c, unit->first_row, unit->end_row)) {
      // A failed block fails the shared reconstruction too: the serial decode gives the outcome.
      JpegPipe_Fail(p);
      break;
    }
    JpegPipe_UnitDone(p, task->index);
  }
  LaneSync();
  b32 ok = !p->failed.load(std::memory_order_relaxed);
  if (ok && LaneIdx() == 0) {
    p->frame->blocks_reconstructed = 1;
    // Every row is converted: JPEG_DecodeImage only fills the image around the buffer.
    if (p->band_count) p->frame->rgba_complete = 1;
  }
  LaneSync();
  return ok;
}
