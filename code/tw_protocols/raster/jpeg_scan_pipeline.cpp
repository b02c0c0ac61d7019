// Progressive scans decoded side by side on a lane group. Lane 0 first walks every scan header
// (finding each scan's end by its marker) and keeps a copy of the decoder as each scan starts:
// its tables, table choices and restart interval. The lanes then take the scans in order; a
// scan decodes a row of blocks only once the earlier scans of its components have finished that
// row, so every block sees the same coefficients, in the same order, as in the serial decode.
// Lanes without a scan left reconstruct the rows of blocks the last scan of their component has
// passed, so little but colour conversion remains once the last scan ends. Any scan that fails,
// or ends anywhere but where the walk found its end, makes the whole group give up, and the
// frame is decoded serially from the start.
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

struct JpegScanPipeline {
  JpegDecoder *frame;  // the decoder lane 0 read the headers with, which holds the final tables
  u32 count;
  JpegDecoder *decoders[JPEG_PIPELINE_MAX_SCANS];  // the decoder as each scan starts
  u64 start[JPEG_PIPELINE_MAX_SCANS];
  u64 end[JPEG_PIPELINE_MAX_SCANS];  // the byte after the marker that ends the scan
  u8 marker[JPEG_PIPELINE_MAX_SCANS];
  JpegScanGate gates[JPEG_PIPELINE_MAX_SCANS];
  std::atomic<i64> rows_done[JPEG_PIPELINE_MAX_SCANS];  // MCU rows of each scan complete
  JpegScanGate final_gates[4];  // per component: waits on the last scan naming it
  JpegRowUnit *units;
  u32 unit_count;
  std::atomic<u32> next;
  std::atomic<u32> next_unit;
  std::atomic<u32> failed;
  std::atomic<u32> sleepers;
  OS_Handle mutex;
  OS_Handle cond_var;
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
    for (i32 row = 0; row < rows; row += JPEG_PIPELINE_UNIT_ROWS) {
      p->units[p->unit_count++] = JpegRowUnit{slot, row, Min(row + JPEG_PIPELINE_UNIT_ROWS, rows)};
    }
  }
  p->mutex = OS_MutexAlloc();
  p->cond_var = OS_CondVarAlloc();
  return p;
}

static void JpegPipe_Wake(JpegScanPipeline *p) {
  if (p->sleepers.load(std::memory_order_seq_cst) == 0) return;
  OS_MutexTake(p->mutex);
  OS_CondVarBroadcast(p->cond_var);
  OS_MutexDrop(p->mutex);
}

// 1 when every earlier scan the gate's scan follows has finished the block rows of MCU row m
// (every row when m is JPEG_PIPELINE_DONE).
static b32 JpegPipe_RowReady(JpegScanPipeline *p, const JpegScanGate *gate, i64 m) {
  for (u32 k = 0; k < gate->component_count; k++) {
    if (gate->previous[k] < 0) continue;
    i64 done = p->rows_done[gate->previous[k]].load(std::memory_order_acquire);
    if (done >= JPEG_PIPELINE_DONE) continue;
    if (m >= JPEG_PIPELINE_DONE || done * gate->previous_rows[k] < (m + 1) * gate->rows_per_mcu[k]) return 0;
  }
  return 1;
}

// Waits until JpegPipe_RowReady; 0 when the group gave up.
static b32 JpegPipe_Wait(JpegScanPipeline *p, const JpegScanGate *gate, i64 m) {
  for (u32 polls = 0; polls < 2048; polls++) {
    if (p->failed.load(std::memory_order_relaxed)) return 0;
    if (JpegPipe_RowReady(p, gate, m)) return 1;
    _mm_pause();
  }
  // The sleeper count goes up before the last look, and a publisher reads it after its store:
  // one of the two sees the other, so no wake is lost.
  OS_MutexTake(p->mutex);
  p->sleepers.fetch_add(1, std::memory_order_seq_cst);
  b32 ready;
  for (;;) {
    if (p->failed.load(std::memory_order_seq_cst)) {
      ready = 0;
      break;
    }
    if (JpegPipe_RowReady(p, gate, m)) {
      ready = 1;
      break;
    }
    OS_CondVarWait(p->cond_var, p->mutex, U64Max);
  }
  p->sleepers.fetch_sub(1, std::memory_order_seq_cst);
  OS_MutexDrop(p->mutex);
  return ready;
}

static void JpegPipe_Publish(JpegScanPipeline *p, const JpegScanGate *gate, i64 rows_done) {
  p->rows_done[gate->index].store(rows_done, std::memory_order_seq_cst);
  JpegPipe_Wake(p);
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

// The coefficient buffers are fresh zeroed memory whose pages fault in at their first write, and
// the first scan writes every page: the lanes fault them in together first, each a share of the
// pages, writing the zero they already hold.
static void JpegPipe_FaultInCoefficients(const JpegDecoder *d) {
  const u64 page = 4096;
  u64 pages[4] = {}, total = 0;
  for (u32 i = 0; i < d->component_count; i++) {
    const JpegComponent *c = &d->components[i];
    if (c->coefficients) pages[i] = ((u64)c->blocks_per_row * (u64)c->block_rows * 64 * sizeof(i32) + page - 1) / page;
    total += pages[i];
  }
  Rng1U64 share = LaneRange(total);
  u64 first = 0;
  for (u32 i = 0; i < d->component_count; i++) {
    u64 lo = Max(share.min, first), hi = Min(share.max, first + pages[i]);
    volatile u8 *base = (volatile u8 *)d->components[i].coefficients;
    for (u64 k = lo; k < hi; k++) base[(k - first) * page] = 0;
    first += pages[i];
  }
  LaneSync();
}

b32 JpegDecodeScanPipeline(JpegScanPipeline *pipeline) {
  JpegScanPipeline *p = pipeline;
  JpegPipe_FaultInCoefficients(p->decoders[0]);
  for (;;) {
    u32 i = p->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= p->count) break;
    b32 done = 0;
    if (!p->failed.load(std::memory_order_relaxed)) {
      JpegDecoder *d = p->decoders[i];
      u64 end = 0;
      u8 marker = 0;
      b32 ok = JPEG_DecodeScan(d, &d->scan, p->start[i], &end, &marker, 0, 0, 0);
      if (!ok || end != p->end[i] || marker != p->marker[i]) p->failed.store(1, std::memory_order_seq_cst);
      // Done only once the scans before it are: they may cover rows this scan's grid leaves out.
      done = ok && JpegPipe_Wait(p, &p->gates[i], JPEG_PIPELINE_DONE);
    }
    // A scan that failed or gave up is never reported done: the scans before it may still be
    // finishing a row, and the lanes waiting on it leave on the failure flag instead.
    if (done) {
      JpegPipe_Publish(p, &p->gates[i], JPEG_PIPELINE_DONE);
    } else {
      JpegPipe_Wake(p);
    }
  }
  // A lane without a scan left reconstructs the rows of blocks the last scans have passed.
  for (;;) {
    u32 u = p->next_unit.fetch_add(1, std::memory_order_relaxed);
    if (u >= p->unit_count) break;
    const JpegRowUnit *unit = &p->units[u];
    if (!JpegPipe_Wait(p, &p->final_gates[unit->component], unit->end_row - 1)) break;
    JpegComponent *c = &p->frame->components[unit->component];
    if (!JpegReconstructBlockRows(p->frame, c, unit->first_row, unit->end_row)) {
      // A failed block fails the shared reconstruction too: the serial decode gives the outcome.
      p->failed.store(1, std::memory_order_seq_cst);
      JpegPipe_Wake(p);
      break;
    }
  }
  LaneSync();
  b32 ok = !p->failed.load(std::memory_order_relaxed);
  if (ok && LaneIdx() == 0) p->frame->blocks_reconstructed = 1;
  LaneSync();
  if (LaneIdx() == 0) {
    OS_CondVarRelease(p->cond_var);
    OS_MutexRelease(p->mutex);
  }
  return ok;
}
