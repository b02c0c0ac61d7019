// JPEG XL sections on the lanes: the LF groups of a frame, then the groups of each pass, each
// step's sections taken by the lanes in schedule order, every lane reading its own copy of the
// memory source. Lanes left without an LF group fault in the pages of the frame's RGBA8 output.
#include "tw_protocols/jxl/jxl_lanes.h"

#include <string.h>

#include "tw_base/async.h"
#include "tw_protocols/jxl/jxl_vardct.h"

struct JxlSectionOutcome {
  u32 code;
  u32 fatal;
  i32 os_error;
};

// What lane 0 hands the group: it lives on lane 0's stack until the group meets after the work.
struct JxlLaneTask {
  JxlLaneWorkFn *work;
  void *arg;
};

b32 Jxl_LanesShared(const JxlDecoder *d) { return d && d->lane_group && LaneCount() > 1; }

void Jxl_LanesRun(const JxlDecoder *d, JxlLaneWorkFn *work, void *arg) {
  if (!Jxl_LanesShared(d)) {
    work(arg);
    return;
  }
  JxlLaneTask task = {work, arg};
  LaneBroadcastU64((u64)(uintptr_t)&task);
  work(arg);
  LaneSync();
}

// One step's sections.
struct JxlLaneJob {
  const JxlState *base;  // lane 0's reader: the template of every section reader
  JxlFrameHeader *fh;
  const JxlToc *toc;
  const i64 *pieces;     // schedule indices, ascending
  u32 count;
  u32 next;              // atomic: pieces taken
  u32 first_failed;      // atomic: the lowest piece seen failing, count while none
  JxlSectionOutcome *outcomes;
  // Taken after the sections: pieces of output memory to touch, each up to a huge page's
  // boundary.
  u8 *touch;
  u64 touch_size;
  u32 touch_pieces;
};

u32 Jxl_TouchPieceCount(const u8 *start, u64 size) {
  if (!start || size == 0) return 0;
  u64 first = (u64)(uintptr_t)start & ~(JXL_TOUCH_STEP - 1);
  u64 last = ((u64)(uintptr_t)start + size - 1) & ~(JXL_TOUCH_STEP - 1);
  return (u32)((last - first) / JXL_TOUCH_STEP + 1);
}

// A page is zeroed by the system as it is first written, under a lock of its own: when lanes
// render neighbouring groups into fresh memory, they meet on the same pages (a huge page spans
// many rows of groups) and the zeroing runs one page at a time.
void Jxl_TouchPiece(u8 *start, u64 size, u32 piece) {
  u64 first = (u64)(uintptr_t)start & ~(JXL_TOUCH_STEP - 1);
  u64 from = Max(first + (u64)piece * JXL_TOUCH_STEP, (u64)(uintptr_t)start);
  u64 to = Min(first + (u64)(piece + 1) * JXL_TOUCH_STEP, (u64)(uintptr_t)start + size);
  volatile u8 *base = start;
  for (u64 at = from; at < to; at = (at & ~(JXL_PAGE_STEP - 1)) + JXL_PAGE_STEP) {
    base[at - (u64)(uintptr_t)start] = 0;
  }
}

static b32 Lanes_Cancelled(const JxlDecoder *d) { return d->cancel && __atomic_load_n(d->cancel, __ATOMIC_ACQUIRE); }

// A piece above a failed one is skipped; a piece below is always decoded, so the lowest failing
// piece, the one reported, is the same whatever the lanes' timing.
static void LaneJob_Work(void *arg) {
  JxlLaneJob *job = (JxlLaneJob *)arg;
  JxlSource source = *job->base->source;
  for (;;) {
    u32 k = __atomic_fetch_add(&job->next, 1, __ATOMIC_RELAXED);
    if (k >= job->count + job->touch_pieces) break;
    if (k >= job->count) {
      if (!Lanes_Cancelled(job->base->decoder)) Jxl_TouchPiece(job->touch, job->touch_size, k - job->count);
      continue;
    }
    if (k > __atomic_load_n(&job->first_failed, __ATOMIC_RELAXED)) continue;
    const JxlSectionEntry *e = &job->toc->schedule[job->pieces[k]];
    JxlState lane = *job->base;
    lane.source = &source;
    JxlState *current = &lane;
    if (Lanes_Cancelled(lane.decoder)) {
      Jxl_Fail(&lane, JXL_CODE("cncl"));
    } else {
      JxlSection section;
      if (!Section_Open(&current, &section, e->offset, e->size)) {
        if (e->pass < 0) {
          LfGroup_Read(current, job->fh, e->id);
        } else {
          PassGroup_Read(current, job->fh, e->pass, e->id);
        }
        Section_Finish(&current, &section, e->offset + e->size);
      }
    }
    job->outcomes[k] = JxlSectionOutcome{lane.error_code, lane.fatal, lane.os_error};
    if (lane.error_code) {
      u32 seen = __atomic_load_n(&job->first_failed, __ATOMIC_RELAXED);
      while (k < seen && !__atomic_compare_exchange_n(&job->first_failed, &seen, k, 1, __ATOMIC_RELAXED,
                                                      __ATOMIC_RELAXED)) {
      }
    }
  }
}

// Whether every section of the frame can be read without parsing more of the container (which
// would move the shared map under the lanes) and lies inside the source.
static b32 Lanes_FrameMapped(JxlState *s, i64 frame_end) {
  if (frame_end < 1) return 0;
  for (i32 attempt = 0; attempt < 2; attempt += 1) {
    JxlState probe = *s;
    i64 file = 0;
    if (!Codestream_FileOffset(&probe, frame_end - 1, &file)) return file < s->source->size;
    if (probe.fatal || attempt > 0) return 0;
    probe.error_code = 0;
    if (Container_ParseBoxes(&probe, frame_end - 1)) return 0;
  }
  return 0;
}

b32 Jxl_DecodeSectionsOnLanes(JxlState *s, JxlStages *st) {
  JxlDecoder *d = s->decoder;
  JxlToc *toc = &st->toc;
  JxlFrameHeader *fh = &st->frame;
  if (!Jxl_LanesShared(d) || s->error_code) return 0;
  // The lanes read side by side: only the memory source has no position of its own to share.
  if (toc->next != 0 || toc->count < 2 || s->source != &d->source || s->source->read != MemorySource_Read) return 0;
  if (!Lanes_FrameMapped(s, toc->frame_end)) return 0;
  i64 *pieces = (i64 *)Jxl_Alloc(s, (u64)toc->count * sizeof(i64));
  JxlSectionOutcome *outcomes = (JxlSectionOutcome *)Jxl_Alloc(s, (u64)toc->count * sizeof(JxlSectionOutcome));
  // Steps: the LF groups (pass -1), then the groups of each pass in turn. Groups of one step
  // touch disjoint parts of the frame; a pass group needs its LF group, and the HF coefficients
  // of a later pass add to the earlier pass's.
  for (i32 pass = -1; pass < fh->num_passes && !s->error_code; pass += 1) {
    u32 count = 0;
    for (i64 i = 0; i < toc->count; i += 1) {
      if (toc->schedule[i].pass == pass) pieces[count++] = i;
    }
    if (count == 0) continue;
    if (pass == 0 && fh->encoding == 0 && fh->vardct && fh->vardct->hf_global_read) {
      // Computed once here: a pass group computes the orders the LF groups asked for when it
      // first needs them, which lanes must not do at the same time.
      if (CoeffOrder_ComputeUsed(s, fh)) break;
    }
    if (pass == fh->num_passes - 1) VarDct_BeginRender(s, fh);
    memset(outcomes, 0, (u64)count * sizeof(JxlSectionOutcome));
    JxlLaneJob job = {s, fh, toc, pieces, count, 0, count, outcomes, 0, 0, 0};
    // The LF step leaves lanes idle when the frame has fewer LF groups than lanes: they fault in
    // the output the pass groups render into, which a fresh arena has not yet backed.
    JxlPlane *rgba = fh->encoding == 0 && fh->vardct ? fh->vardct->rgba : 0;
    if (pass == -1 && rgba && rgba->pixels && rgba->height > 0) {
      job.touch = rgba->pixels;
      job.touch_size = (u64)rgba->stride * (u64)(rgba->height - 1) + (u64)rgba->width;
      job.touch_pieces = Jxl_TouchPieceCount(job.touch, job.touch_size);
    }
    Jxl_LanesRun(d, LaneJob_Work, &job);
    for (u32 k = 0; k < count; k += 1) {
      const JxlSectionEntry *e = &toc->schedule[pieces[k]];
      if (outcomes[k].code) {
        s->error_code = outcomes[k].code;
        s->os_error = outcomes[k].os_error;
        s->fatal = outcomes[k].fatal;
        break;
      }
      st->sections_decoded += 1;
      if (e->pass < 0 && e->id < st->lf.count) st->lf.groups[e->id].decoded = 1;
    }
  }
  Jxl_Free(pieces);
  Jxl_Free(outcomes);
  if (s->error_code) {
    // Some sections of the frame were taken: it cannot be resumed from its first section.
    s->fatal = 1;
    return 1;
  }
  toc->next = toc->count;
  return 1;
}

void Jxl_LanesFollow(void) {
  for (;;) {
    JxlLaneTask *task = (JxlLaneTask *)(uintptr_t)LaneBroadcastU64(0);
    if (!task) return;
    task->work(task->arg);
    LaneSync();
  }
}

void Jxl_LanesRelease(void) { LaneBroadcastU64(0); }
