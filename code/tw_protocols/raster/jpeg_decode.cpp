// The JPEG decoding front: the registry's decoder, the decode shared by a lane group, and the
// incremental step of the artifact wrapper that shows a progressive JPEG scan by scan and a
// sequential one band by band.
#include "tw_protocols/raster/jpeg_decoder.h"

#include "tw_base/async.h"
#include "tw_os/os_memory.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_protocols/raster/raster_view.h"

// After the headers: the default-table flag and, for Huffman frames, the tables of Annex K in
// the slots the file left empty.
static void JpegFront_AfterHeaders(JpegDecoder *d) {
  d->uses_default_huffman = !d->huffman_tables_seen;
  if (!d->arithmetic) JPEG_InstallDefaultHuffman(d);
}

// Huffman DCT frames, the ones the lanes can share; arithmetic-coded and lossless frames decode
// on one lane, hierarchical ones not at all.
static b32 JpegFront_IsHuffmanDct(const JpegDecoder *d) { return !d->arithmetic && !d->lossless && !d->hierarchical; }

// The whole decode on the calling thread alone, without the sniffer's gate. Scratch memory holds
// the decoder and its planes; the pixels go on `arena`, or into `target` (width x height x 4
// bytes) when given.
// One decode attempt on a fresh decoder; ring: the planes may be rings of a few MCU rows. Sets
// *out_redo when such a decode ended without converting every row during its first scan (a
// damaged or cut scan, or later scans), which only whole planes reproduce.
static b32 JpegFront_DecodeOnce(RasterImage *out, Arena *scratch, Arena *arena, Str8 bytes, u8 *target,
                                u64 target_size, b32 ring, b32 *out_redo) {
  *out_redo = 0;
  JpegDecoder *d = PushStruct(scratch, JpegDecoder);
  d->arena = scratch;
  d->output_arena = arena;
  d->data = bytes.str;
  d->size = bytes.size;
  if (!JPEG_ReadHeaders(d)) return 0;
  JpegFront_AfterHeaders(d);
  if (target && (u64)d->width * (u64)d->height * 4 <= target_size) {
    d->rgba = target;
    d->rgba_rows = d->height;
  } else if (!d->arithmetic && !d->lossless && !d->hierarchical && !d->progressive &&
             Raster_DimensionsOk((u64)d->width, (u64)d->height, 4)) {
    // The output buffer before the scans: a sequential scan then converts each MCU row while
    // its plane rows are still in cache, instead of reading every plane back at the end.
    d->rgba = (u8 *)ArenaPush(arena, (u64)d->width * (u64)d->height * 4, 64, 0);
    d->rgba_rows = d->rgba ? d->height : 0;
    d->rgba_early = d->rgba != 0;
  }
  if (d->arithmetic) return JPEG_DecodeArithmetic(d, out);
  if (d->hierarchical) return 0;
  if (d->lossless) return JPEG_DecodeLossless(d, out);
  d->plane_ring_allowed = ring;
  d->narrow_coefficients = 1;
  // A file without Huffman tables whose scans fail is a failed decode, not a black image.
  b32 scanned = JPEG_AllocComponentPlanes(d) && JPEG_DecodeScans(d);
  if (d->plane_ring_used && !d->rgba_complete) {
    *out_redo = 1;
    return 0;
  }
  return scanned && JPEG_DecodeImage(d, out);
}

// The whole decode on the calling thread alone, without the sniffer's gate. Scratch memory holds
// the decoder and its planes; the pixels go on `arena`, or into `target` (width x height x 4
// bytes) when given.
static void JpegFront_DecodeBody(RasterImage *out, Arena *arena, Str8 bytes, u8 *target, u64 target_size) {
  MemoryZeroStruct(out);
  u64 private_slot = 0;
  LaneCtx saved = LaneCtxBeginSingle(&private_slot);
  TempArena scratch = ScratchBegin(&arena, 1);
  u64 scratch_start = ArenaPos(scratch.arena);
  u64 output_start = ArenaPos(arena);
  b32 redo = 0;
  b32 decoded = JpegFront_DecodeOnce(out, scratch.arena, arena, bytes, target, target_size, 1, &redo);
  if (redo) {
    MemoryZeroStruct(out);
    ArenaPopTo(scratch.arena, scratch_start);
    ArenaPopTo(arena, output_start);
    decoded = JpegFront_DecodeOnce(out, scratch.arena, arena, bytes, target, target_size, 0, &redo);
  }
  if (!decoded) {
    MemoryZeroStruct(out);
    // A failed decode leaves nothing on the caller's arena.
    ArenaPopTo(arena, output_start);
  }
  ScratchEnd(scratch);
  LaneCtxRestore(saved);
  if (decoded) JPEG_AttachExif(arena, out, bytes);
}

void JPEG_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (Raster_SniffFormat(bytes) != RasterFormat_Jpeg) return;
  JpegFront_DecodeBody(out, arena, bytes, 0, 0);
}

enum JpegParallelMode : u64 {
  JpegParallel_Shared = 1,    // lane 0 decoded the scans; the lanes share the reconstruction
  JpegParallel_Banded = 2,    // lane 0 decodes bands; the other lanes reconstruct and convert them
  JpegParallel_Fallback = 3,  // lane 0 decodes alone
  JpegParallel_Pipelined = 4,  // the lanes decode progressive scans side by side, then share as Shared
};

// What lane 0 hands the group after reading the headers.
struct alignas(8) JpegParallelJob {
  JpegDecoder *decoder;
  u64 mode;
  JpegBandPipeline *pipeline;
  JpegScanPipeline *scans;
};

void JPEG_DecodeParallel(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  b32 lane0 = LaneIdx() == 0;
  JpegParallelJob *job = 0;
  TempArena scratch = {};
  u64 output_start = lane0 ? ArenaPos(arena) : 0;
  if (lane0) {
    scratch = ScratchBegin(&arena, 1);
    JpegDecoder *d = PushStruct(scratch.arena, JpegDecoder);
    d->arena = scratch.arena;
    d->output_arena = arena;
    d->data = bytes.str;
    d->size = bytes.size;
    if (JPEG_ReadHeaders(d)) {
      JpegFront_AfterHeaders(d);
      job = PushStruct(scratch.arena, JpegParallelJob);
      job->decoder = d;
      job->mode = JpegParallel_Fallback;
      if (JpegFront_IsHuffmanDct(d)) {
        if (LaneCount() > 1 && JpegCanDecodeBanded(d)) {
          // The pipeline allocates its own ring planes.
          job->pipeline = JpegPrepareBanded(d);
          if (job->pipeline) job->mode = JpegParallel_Banded;
        } else if (LaneCount() > 1 && d->progressive) {
          // Without a pipeline the walk has moved the header state on: the fallback decodes afresh
          // (and the buffers left uncleared are never read).
          d->clear_on_lanes = 1;
          d->narrow_coefficients = 1;
          if (JPEG_AllocComponentPlanes(d)) job->scans = JpegPrepareScanPipeline(d);
          if (job->scans) job->mode = JpegParallel_Pipelined;
        } else if (JPEG_AllocComponentPlanes(d) && JPEG_DecodeScans(d)) {
          job->mode = JpegParallel_Shared;
        }
      }
    }
  }
  // One hand-over: the job's address with the mode in its low bits, so a lane that does not
  // share the work never reads the job, which lane 0 may already be reusing for the fallback.
  u64 word = job ? (u64)(uintptr_t)job | job->mode : 0;
  word = LaneBroadcastU64(word);
  job = (JpegParallelJob *)(uintptr_t)(word & ~(u64)7);
  u64 mode = word & 7;
  if (mode == JpegParallel_Pipelined) {
    mode = JpegDecodeScanPipeline(job->scans) ? JpegParallel_Shared : JpegParallel_Fallback;
  }
  if (mode == JpegParallel_Shared || mode == JpegParallel_Banded) {
    RasterImage image = {};
    // Both return the same outcome on every lane.
    i32 ok = mode == JpegParallel_Banded ? JpegDecodeBanded(job->decoder, job->pipeline, &image)
                                         : JPEG_DecodeImage(job->decoder, &image);
    if (ok && lane0) *out = image;
    // A damaged file gets the single-lane decode's outcome. The lanes read the shared decoder
    // and band state up to their return; the barrier keeps lane 0 from reusing that memory for
    // the fallback before every lane is done with it.
    if (!ok) {
      LaneSync();
      mode = JpegParallel_Fallback;
    }
  }
  if (mode == JpegParallel_Fallback && lane0) {
    // Without the sniffer's gate: bytes that sniff as Ultra HDR, MPO or JPS are this decoder's
    // callers' own.
    ArenaPopTo(scratch.arena, scratch.pos);
    ArenaPopTo(arena, output_start);  // the shared attempt's buffer
    JpegFront_DecodeBody(out, arena, bytes, 0, 0);
  }
  LaneSync();
  if (lane0) {
    if (mode == JpegParallel_Shared || mode == JpegParallel_Banded) JPEG_AttachExif(arena, out, bytes);
    ScratchEnd(scratch);
  }
}

i32 JPEG_CanDecodeInBands(const JpegDecoder *decoder) {
  const JpegDecoder *d = decoder;
  if (!d || d->progressive || d->lossless || d->arithmetic || d->hierarchical || d->component_count != 3) return 0;
  // Bands follow the first scan, so it has to carry every component.
  if (d->scan.component_count != 3) return 0;
  const JpegComponent *c = d->components;
  if (c[0].id == 'R' && c[1].id == 'G' && c[2].id == 'B') return 1;
  if (c[0].h == d->hmax && c[0].v == d->vmax && 2 * c[1].h == c[0].h && 2 * c[1].v == c[0].v &&
      2 * c[2].h == c[0].h && 2 * c[2].v == c[0].v) {
    return 1;
  }
  for (u32 i = 0; i < 3; i++) {
    if (c[i].h != d->hmax || c[i].v != d->vmax) return 0;
  }
  return 1;
}

void JPEG_StoreRowsReady(void *context, u8 *, u32, u32, i32, i32 rows_ready) {
  u32 **slot = (u32 **)context;
  if (slot && *slot) {
    __atomic_store_n(*slot, (u32)rows_ready, __ATOMIC_RELEASE);
    Async_ReportProgress();
  }
}

////////////////////////////////
// Incremental step

struct JpegProgressiveState {
  JpegDecoder decoder;  // its resume record continues a banded scan
  // The decoder's working memory (planes, coefficients, the band pipeline): apart from the
  // pixels on the record's arena, and released once the decode ends rather than kept with them.
  Arena *work_arena;
  u32 *rows_ready_slot;  // the view's rows_ready, written by JPEG_StoreRowsReady
  u32 started;
  u32 band_mode_allowed;
  u32 scan_mode;
  u32 band_mode;
  u32 whole_image_mode;
  u32 whole_image_published;
  u64 next_scan_pos;
  u32 scans_decoded;
  u32 scans_rendered;  // scans_decoded when the image was last reconstructed
  // Components whose coefficients changed since the last render, bit i for component i: only
  // their blocks are reconstructed again, the others' planes still hold what they showed.
  u32 changed_components;
  u32 scan_more;     // the scans decoded by this step are followed by another scan
  u32 scan_damaged;  // a scan failed to decode in this step
  // The first step on a lane group: lane 0 has decoded the first scan; the next piece of fresh
  // memory for the other lanes to fault in (JpegFront_Prefault).
  u32 first_scan_done;
  u64 prefault_chunk;
  u32 exif_attached;
  // Lanes of the group stepping the decoder (JPEG_ProgressiveLaneStep), 0 for one thread alone:
  // with several, a sequential frame decodes through the lane pipeline in one step.
  u64 group_lanes;
  JpegBandPipeline *pipeline;
  u32 pipeline_mode;
};

u64 JPEG_ProgressiveStateSize(void) { return sizeof(JpegProgressiveState); }

void JPEG_ProgressiveStateRelease(void *state) {
  JpegProgressiveState *s = (JpegProgressiveState *)state;
  if (!s || !s->work_arena) return;
  ArenaRelease(s->work_arena);
  s->work_arena = 0;
}

static i32 JpegFront_BandHeight(const JpegDecoder *d) { return Max(8 * (i32)d->vmax, 8); }

static b32 JpegFront_EndFailed(RasterImageView *view) {
  RasterImageView next = Raster_ViewSnapshot(view);
  next.finished = 1;
  next.valid = 0;
  Raster_ViewPublish(view, &next);
  return 1;
}

// The finished view of a decode that showed its rows band by band.
static void JpegFront_PublishBandsDone(RasterImageView *view, const RasterImage *image, u32 band) {
  RasterImageView next = Raster_ViewComplete(image);
  next.stage = RasterStage_Bands;
  next.band_height = band;
  Raster_ViewPublish(view, &next);
}

static void JpegFront_PublishPartial(RasterImageView *view, const JpegDecoder *d, u8 *pixels, u32 stage, u32 band) {
  RasterImageView next = {};
  next.width = (u32)d->width;
  next.height = (u32)d->height;
  next.pixels = pixels;
  next.stage = stage;
  next.band_height = band;
  Raster_ViewPublish(view, &next);
}

// Fills the image around the pixels; the Exif metadata is read once, with the first pass.
static void JpegFront_Fill(JpegProgressiveState *s, Arena *arena, Str8 bytes, RasterImage *image, u8 *pixels) {
  ImageMetadata *metadata = image->metadata;
  MemoryZeroStruct(image);
  JPEG_FillImage(&s->decoder, image, pixels);
  image->metadata = metadata;
  if (!s->exif_attached) {
    JPEG_AttachExif(arena, image, bytes);
    s->exif_attached = 1;
  }
}

static b32 JpegFront_ChooseMode(JpegProgressiveState *s, Arena *arena, RasterImageView *view) {
  JpegDecoder *d = &s->decoder;
  b32 sized = Raster_DimensionsOk((u64)d->width, (u64)d->height, 4);
  if (d->progressive && JpegFront_IsHuffmanDct(d) && d->component_count >= 1 && d->component_count <= 4 && sized &&
      JPEG_AllocComponentPlanes(d)) {
    u64 size;
    u8 *pixels = Raster_AllocPixels(arena, (u64)d->width, (u64)d->height, 4, &size);
    if (pixels) {
      s->scan_mode = 1;
      s->changed_components = (1u << d->component_count) - 1;
      d->rgba = pixels;
      d->rgba_rows = d->height;
      s->next_scan_pos = d->scan_data_pos;
      JpegFront_PublishPartial(view, d, pixels, RasterStage_Passes, (u32)d->height);
      return 1;
    }
  }
  if (s->group_lanes > 1 && sized && JpegFront_IsHuffmanDct(d) && JpegCanDecodeBanded(d)) {
    // The lanes decode the whole frame in the next part of this step, rows shown as they convert.
    u64 size;
    u8 *pixels = Raster_AllocPixels(arena, (u64)d->width, (u64)d->height, 4, &size);
    if (pixels) {
      d->rgba = pixels;
      d->rgba_rows = d->height;
      s->pipeline = JpegPrepareBanded(d);
    }
    if (!s->pipeline) {
      s->whole_image_mode = 1;
      return 1;
    }
    JpegPipelineReportRows(s->pipeline, &view->rows_ready);
    s->pipeline_mode = 1;
    JpegFront_PublishPartial(view, d, pixels, RasterStage_Bands, (u32)JpegFront_BandHeight(d));
    return 1;
  }
  if (s->band_mode_allowed && sized && (u64)d->width * (u64)d->height <= (1ull << 28)) {
    u64 size;
    u8 *pixels = Raster_AllocPixels(arena, (u64)d->width, (u64)d->height, 4, &size);
    if (pixels) {
      // The buffer before the planes: rows convert as their MCU rows complete, so the planes are
      // rings of a few MCU rows (a scan that ends short is decoded again whole, JpegFront_BandStep).
      d->rgba = pixels;
      d->rgba_rows = d->height;
      d->plane_ring_allowed = 1;
      if (JPEG_AllocComponentPlanes(d)) {
        s->band_mode = 1;
        s->rows_ready_slot = &view->rows_ready;
        d->progress_fn = JPEG_StoreRowsReady;
        d->progress_context = &s->rows_ready_slot;
        JpegFront_PublishPartial(view, d, pixels, RasterStage_Bands, (u32)JpegFront_BandHeight(d));
        return 1;
      }
      d->rgba = 0;
      d->rgba_rows = 0;
    }
  }
  s->whole_image_mode = 1;
  return 1;
}

// A pass is shown after each of the first 16 scans (more than encoders write), then after every
// 16th and the last: a reconstruction of the whole image per scan would let a file of many small
// scans cost a full render each.
static b32 JpegFront_RenderDue(u32 scans_decoded) { return scans_decoded <= 16 || scans_decoded % 16 == 0; }

// What one call of the step leaves to do. A step entered by a lane group has lane 0 decode the
// scans alone and hands the group the work that suits it: faulting in fresh pages while lane 0
// decodes the first scan, and each pass's reconstruction and colour conversion.
enum JpegStepOutcome : u32 {
  JpegStep_Again = 0,     // call again
  JpegStep_Ended = 1,     // the view is final
  JpegStep_Render = 2,    // render the pass (JpegFront_RenderPass), then JpegFront_ScanFinish
  JpegStep_Prefault = 3,  // step on; meanwhile the other lanes fault in pages (JpegFront_Prefault)
};

static b32 JpegFront_ScanFinish(JpegProgressiveState *s, Arena *arena, Str8 bytes, RasterImageView *view,
                                RasterImage *image, b32 rendered);

// Decodes the next scan (more of them only where no pass is due after each, JpegFront_RenderDue);
// JpegStep_Render when a pass is due, else the step's end.
static u32 JpegFront_ScanDecode(JpegProgressiveState *s, Arena *arena, Str8 bytes, RasterImageView *view,
                                RasterImage *image) {
  JpegDecoder *d = &s->decoder;
  s->scan_more = 1;
  s->scan_damaged = 0;
  for (;;) {
    for (u32 i = 0; i < d->component_count; i++) d->components[i].dc_predictor = 0;
    JpegScanHeader scan = d->scan;
    u32 scan_components = 0;
    for (u32 k = 0; k < scan.component_count; k++) scan_components |= 1u << (scan.component_index[k] & 3);
    // An AC scan names one component. Its band holds no nonzero coefficient in any block before
    // its first scan, and a refinement changes only coefficients already nonzero or places new
    // ones; both show in the component's mask of nonzero positions.
    JpegComponent *single = scan.component_count == 1 ? &d->components[scan.component_index[0] & 3] : 0;
    u64 band = scan.ss > 0 ? (~0ull >> (63 - Min((u32)scan.se, 63u))) & (~0ull << Min((u32)scan.ss, 63u)) : 0;
    u64 nonzero_before = single ? single->nonzero_ac & band : 0;
    u64 end;
    u8 marker;
    if (!JPEG_DecodeScan(d, &d->scan, s->next_scan_pos, &end, &marker, 0, 0, 0)) {
      // A scan that fails part-way may have changed its components' coefficients.
      s->changed_components |= scan_components;
      s->scan_damaged = 1;
      break;
    }
    b32 unchanged = single && band && nonzero_before == 0 && (single->nonzero_ac & band) == 0;
    if (!unchanged) s->changed_components |= scan_components;
    s->scans_decoded++;
    u64 next_pos;
    s->scan_more = JPEG_NextScanHeader(d, marker, end, &next_pos) > 0;
    if (d->scans_refused) return JpegFront_EndFailed(view);
    if (s->scan_more) s->next_scan_pos = next_pos;
    if (!s->scan_more || JpegFront_RenderDue(s->scans_decoded)) break;
  }
  // Scans that left every coefficient as it was leave the pass shown as it is: the render would
  // write the same pixels.
  if (s->scans_decoded > s->scans_rendered && s->changed_components) return JpegStep_Render;
  return JpegFront_ScanFinish(s, arena, bytes, view, image, 1) ? JpegStep_Ended : JpegStep_Again;
}

// The first step writes fresh memory whose page faults would otherwise fall on lane 0 alone (the
// coefficient pages, in its first scan) and on the first render (the pixels and planes). While
// lane 0 decodes that scan, the other lanes fault them in 256 KiB at a time, taking the
// pieces in turn until lane 0 is done: first the coefficient buffers from the back (the scan
// writes them from the front), then the pixels and the planes. The kernel populates the pages
// without writing to them, so a page lane 0 is writing meanwhile keeps what it wrote. One call
// over a whole buffer was seen to hold lane 0's own faults until it ended, hence the pieces; and
// lane 0, done with its scan, waits at the group's broadcast for the piece under way (a 2 MiB
// piece took 0.6 to 3 ms on a busy machine, delaying the first pass shown by as much).
static void JpegFront_Prefault(JpegProgressiveState *s) {
  JpegDecoder *d = &s->decoder;
  if (LaneCount() < 2 || LaneIdx() == 0) return;
  struct Region {
    u8 *base;
    u64 size;
    b32 backwards;
  } regions[9];
  u32 count = 0;
  for (u32 i = 0; i < d->component_count; i++) {
    const JpegComponent *c = &d->components[i];
    if (c->coefficients) {
      regions[count++] = {(u8 *)c->coefficients, (u64)c->blocks_per_row * (u64)c->block_rows * 64 * sizeof(i32), 1};
    }
  }
  if (d->rgba) regions[count++] = {d->rgba, (u64)d->width * (u64)d->height * 4, 0};
  for (u32 i = 0; i < d->component_count; i++) {
    const JpegComponent *c = &d->components[i];
    if (c->plane && !c->plane_ring_rows) regions[count++] = {c->plane, (u64)c->plane_width * (u64)c->plane_height, 0};
  }
  const u64 page = OS_PageSizeOr4K(), piece = KB(256);
  while (!__atomic_load_n(&s->first_scan_done, __ATOMIC_ACQUIRE)) {
    u64 k = __atomic_fetch_add(&s->prefault_chunk, 1, __ATOMIC_RELAXED);
    u32 r = 0;
    while (r < count && k >= (regions[r].size + piece - 1) / piece) k -= (regions[r++].size + piece - 1) / piece;
    if (r == count) break;
    const Region *region = &regions[r];
    u64 lo = k * piece, hi = Min(lo + piece, region->size);
    if (region->backwards) {
      hi = region->size - k * piece;
      lo = hi > piece ? hi - piece : 0;
    }
    u64 from = ((u64)(uintptr_t)region->base + lo) & ~(page - 1);
    u64 to = AlignPow2((u64)(uintptr_t)region->base + hi, page);
    OS_PrefaultMemory((void *)(uintptr_t)from, to - from);
  }
}

// Reconstructs the changed components and converts the whole image into the buffer the view
// shows, sharing both over the calling lane group; the same outcome on every lane.
static b32 JpegFront_RenderPass(JpegProgressiveState *s) {
  JpegDecoder *d = &s->decoder;
  b32 failed = 0;
  for (u32 i = 0; i < d->component_count; i++) {
    if (!(s->changed_components & (1u << i))) continue;
    JpegComponent *c = &d->components[i];
    Rng1U64 rows = LaneRange((u64)Max(JpegReconstructRowCount(d, c), 0));
    if (!JpegReconstructBlockRows(d, c, (i32)rows.min, (i32)rows.max)) failed = 1;
  }
  if (LaneAnyTrue(failed)) return 0;
  // Read by every lane after the conversion's first broadcast; cleared once every lane has
  // passed its last barrier.
  if (LaneIdx() == 0) d->blocks_reconstructed = 1;
  RasterImage converted = {};
  b32 ok = JPEG_DecodeImage(d, &converted);
  if (LaneIdx() == 0) d->blocks_reconstructed = 0;
  return ok;
}

// After the scans of a step (and the render, when one was due): the image and the view.
// rendered: the pixels shown hold the pass of every scan decoded so far.
static b32 JpegFront_ScanFinish(JpegProgressiveState *s, Arena *arena, Str8 bytes, RasterImageView *view,
                                RasterImage *image, b32 rendered) {
  if (s->scans_decoded > s->scans_rendered) {
    if (!rendered) return JpegFront_EndFailed(view);
    s->scans_rendered = s->scans_decoded;
    s->changed_components = 0;
    JpegFront_Fill(s, arena, bytes, image, s->decoder.rgba);
  }
  if (s->scan_damaged) {
    // A damaged later scan leaves the passes already decoded.
    RasterImageView next = Raster_ViewSnapshot(view);
    next.finished = 1;
    next.valid = s->scans_decoded > 0 && next.pixels != 0;
    if (next.valid) {
      next.rows_ready = image->height;
      next.passes_ready = s->scans_decoded;
    }
    Raster_ViewPublish(view, &next);
    return 1;
  }
  RasterImageView next = {};
  next.width = image->width;
  next.height = image->height;
  next.pixels = image->pixels;
  next.rows_ready = image->height;
  next.passes_ready = s->scans_decoded;
  next.finished = !s->scan_more;
  next.valid = 1;
  next.stage = RasterStage_Passes;
  next.band_height = image->height;
  Raster_ViewPublish(view, &next);
  return !s->scan_more;
}

static b32 JpegFront_WholeStep(JpegProgressiveState *s, Arena *arena, Str8 bytes, RasterImageView *view,
                               RasterImage *image);

static b32 JpegFront_BandStep(JpegProgressiveState *s, Arena *arena, Str8 bytes, RasterImageView *view,
                              RasterImage *image) {
  JpegDecoder *d = &s->decoder;
  i32 band = JpegFront_BandHeight(d);
  i32 budget = d->resume.valid ? Max(1, (d->height + band - 1) / band) : 1;
  u64 end;
  u8 marker;
  u32 more = 0;
  if (!JPEG_DecodeScan(d, &d->scan, d->scan_data_pos, &end, &marker, &d->resume, budget, &more)) {
    return JpegFront_EndFailed(view);
  }
  if (more) return 0;
  if (!d->rgba_complete && d->plane_ring_used) {
    // The scan ended short (damaged) and the ring planes no longer hold its early rows: the
    // single-lane decode into the buffer shown.
    s->band_mode = 0;
    s->whole_image_mode = 1;
    s->whole_image_published = 1;
    return JpegFront_WholeStep(s, arena, bytes, view, image);
  }
  if (!d->rgba_complete) {
    RasterImage converted = {};
    if (!d->rgba || !JPEG_DecodeImage(d, &converted)) return JpegFront_EndFailed(view);
  }
  JpegFront_Fill(s, arena, bytes, image, d->rgba);
  JpegFront_PublishBandsDone(view, image, (u32)band);
  return 1;
}

static b32 JpegFront_WholeStep(JpegProgressiveState *s, Arena *arena, Str8 bytes, RasterImageView *view,
                               RasterImage *image) {
  JpegDecoder *d = &s->decoder;
  if (!s->whole_image_published) {
    u64 size;
    u8 *pixels = Raster_AllocPixels(arena, (u64)d->width, (u64)d->height, 4, &size);
    if (!pixels) return JpegFront_EndFailed(view);
    JpegFront_PublishPartial(view, d, pixels, RasterStage_Bands, (u32)JpegFront_BandHeight(d));
    s->whole_image_published = 1;
    return 0;
  }
  // Decoded straight into the buffer the view already shows.
  RasterImageView shown = Raster_ViewSnapshot(view);
  RasterImage decoded;
  JpegFront_DecodeBody(&decoded, arena, bytes, shown.pixels, (u64)shown.width * shown.height * 4);
  if (!Raster_ImageIsValid(&decoded)) return JpegFront_EndFailed(view);
  *image = decoded;
  RasterImageView next = Raster_ViewComplete(image);
  Raster_ViewPublish(view, &next);
  return 1;
}

// One step on lane 0; for_group: leave the group's work to the caller (JpegStep_Prefault,
// JpegStep_Render) rather than doing it here on one lane.
static u32 JpegFront_Step(JpegProgressiveState *s, Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image,
                          u32 *cancel_word, b32 for_group) {
  if (!s || !view || !image) return JpegStep_Ended;
  if (cancel_word && __atomic_load_n(cancel_word, __ATOMIC_ACQUIRE)) return JpegFront_EndFailed(view);
  if (!s->started) {
    u64 group_lanes = s->group_lanes;
    Arena *work = s->work_arena;
    MemoryZeroStruct(s);
    s->group_lanes = group_lanes;
    s->work_arena = work ? work : ArenaAllocDefault();
    JpegDecoder *d = &s->decoder;
    d->arena = s->work_arena;
    d->output_arena = arena;
    d->data = bytes.str;
    d->size = bytes.size;
    s->started = 1;
    if (!JPEG_ReadHeaders(d)) return JpegFront_EndFailed(view);
    JpegFront_AfterHeaders(d);
    s->band_mode_allowed = (u32)JPEG_CanDecodeInBands(d);
    JpegFront_ChooseMode(s, arena, view);
    // The group decodes the frame right after this returns (JPEG_ProgressiveLaneStep).
    if (s->pipeline_mode) return JpegStep_Again;
    // The other lanes fault in fresh pages while lane 0 decodes the first scan.
    if (s->scan_mode && for_group && s->group_lanes > 1) return JpegStep_Prefault;
  }
  if (s->pipeline_mode) {
    // The lanes did not run (or finish) the pipeline this step prepared: the frame decodes whole.
    s->pipeline_mode = 0;
    s->whole_image_mode = 1;
  }
  if (s->scan_mode) {
    u32 outcome = JpegFront_ScanDecode(s, arena, bytes, view, image);
    if (outcome != JpegStep_Render || for_group) return outcome;
    return JpegFront_ScanFinish(s, arena, bytes, view, image, JpegFront_RenderPass(s));
  }
  if (s->band_mode) return JpegFront_BandStep(s, arena, bytes, view, image);
  return JpegFront_WholeStep(s, arena, bytes, view, image);
}

b32 JPEG_ProgressiveStep(void *state, Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image,
                         u32 *cancel_word) {
  b32 ended = JpegFront_Step((JpegProgressiveState *)state, arena, bytes, view, image, cancel_word, 0) != JpegStep_Again;
  if (ended) JPEG_ProgressiveStateRelease(state);
  return ended;
}

// The word lane 0 hands the group after its part of a step: the outcome in bits 0 and 1, bit 2
// set when the step ends after the render, and the band pipeline's address (8-byte aligned)
// when the group decodes a sequential frame.
enum : u64 { JpegLaneWord_Outcome = 3, JpegLaneWord_Last = 4 };

b32 JPEG_ProgressiveLaneStep(void *state, Arena *arena, Str8 bytes, RasterImageView *view, RasterImage *image,
                             u32 *cancel_word) {
  JpegProgressiveState *s = (JpegProgressiveState *)state;
  b32 lane0 = LaneIdx() == 0;
  u64 word = 0;
  for (b32 prefault = 0;; prefault = 1) {
    if (lane0) {
      u64 private_slot = 0;
      if (s && !s->started) s->group_lanes = LaneCount();
      LaneCtx saved = LaneCtxBeginSingle(&private_slot);
      u32 outcome = JpegFront_Step(s, arena, bytes, view, image, cancel_word, 1);
      LaneCtxRestore(saved);
      if (prefault) __atomic_store_n(&s->first_scan_done, 1, __ATOMIC_RELEASE);
      word = outcome;
      if (outcome == JpegStep_Again && s && s->pipeline_mode) word = (u64)(uintptr_t)s->pipeline;
      if (outcome == JpegStep_Render && (s->scan_damaged || !s->scan_more)) word |= JpegLaneWord_Last;
    } else if (prefault) {
      JpegFront_Prefault(s);
    }
    word = LaneBroadcastU64(word);
    if ((word & JpegLaneWord_Outcome) != JpegStep_Prefault) break;
  }
  u32 outcome = (u32)(word & JpegLaneWord_Outcome);
  if (outcome == JpegStep_Render) {
    // Every lane renders; lane 0 then publishes the pass while the others go on. Whether the
    // step ends was known before the render, and a failed render (the same on every lane) ends it.
    b32 rendered = JpegFront_RenderPass(s);
    if (lane0) {
      u64 private_slot = 0;
      LaneCtx saved = LaneCtxBeginSingle(&private_slot);
      JpegFront_ScanFinish(s, arena, bytes, view, image, rendered);
      LaneCtxRestore(saved);
    }
    b32 ended = !rendered || (word & JpegLaneWord_Last) != 0;
    if (ended) {
      // The other lanes may still be rendering from the working memory: the group meets first.
      LaneSync();
      if (lane0) JPEG_ProgressiveStateRelease(s);
    }
    return ended;
  }
  JpegBandPipeline *pipeline = outcome == JpegStep_Again ? (JpegBandPipeline *)(uintptr_t)(word & ~(u64)7) : 0;
  if (!pipeline) {
    // Lane 0 stepped alone; the others only prefaulted, before the broadcast they have passed.
    if (outcome == JpegStep_Ended && lane0) JPEG_ProgressiveStateRelease(s);
    return outcome == JpegStep_Ended;
  }
  u64 ended = 0;
  RasterImage decoded = {};
  i32 ok = JpegDecodeBanded(&s->decoder, pipeline, &decoded);  // the same outcome on every lane
  if (lane0) {
    u64 private_slot = 0;
    LaneCtx saved = LaneCtxBeginSingle(&private_slot);
    s->pipeline_mode = 0;
    if (ok) {
      JpegFront_Fill(s, arena, bytes, image, s->decoder.rgba);
      JpegFront_PublishBandsDone(view, image, (u32)JpegFront_BandHeight(&s->decoder));
      ended = 1;
    } else {
      // A damaged or cut scan, or later scans: the single-lane decode into the buffer shown.
      s->whole_image_mode = 1;
      s->whole_image_published = 1;
      ended = JpegFront_WholeStep(s, arena, bytes, view, image);
    }
    LaneCtxRestore(saved);
  }
  ended = LaneBroadcastU64(ended);
  // Every lane has left the pipeline by the broadcast.
  if (ended && lane0) JPEG_ProgressiveStateRelease(s);
  return (b32)ended;
}
