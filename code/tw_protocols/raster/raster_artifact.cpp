// Artifact wrappers: the plain shape (decode once, publish the final view), the incremental
// shape (one step per call, lane 0 stepping alone while the group waits) and the lane-parallel
// APNG decode; the wrapper of each identifier and the view peek.
#include "tw_protocols/raster/raster_artifact.h"
#include "tw_protocols/raster/raster_artifact_internal.h"

#include "tw_base/async.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace {

// The cache's entry owns the cancel word and the evictor may set it at any moment; wrappers
// read it with a compare-exchange of 0 with 0.
b32 CancelRequested(u32 *cancel_word) {
  if (!cancel_word) return 0;
  u32 expected = 0;
  return !__atomic_compare_exchange_n(cancel_word, &expected, 0, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

AC_Artifact ArtifactValue(RasterArtifact *record) {
  AC_Artifact value = {};
  value.u64s[0] = (u64)(uintptr_t)record;
  return value;
}

// An arena of the process's current default parameters, holding a zeroed record that knows it.
RasterArtifact *ArtifactCreate(void) {
  Arena *arena = ArenaAllocDefault();
  RasterArtifact *record = PushStruct(arena, RasterArtifact);
  record->arena = arena;
  return record;
}

void ArtifactFinish(RasterArtifact *record, const RasterImage *image) {
  record->image = *image;
  RasterImageView view = Raster_ViewComplete(&record->image);
  Raster_ViewPublish(&record->view, &view);
}

AC_Artifact PlainWrapper(RasterDecodeFn *decode, Str8 key, u32 *cancel_word) {
  if (CancelRequested(cancel_word)) return AC_Artifact{};
  RasterArtifact *record = ArtifactCreate();
  RasterImage image;
  decode(&image, record->arena, key);
  ArtifactFinish(record, &image);
  ScratchKeepPeakCommit(RASTER_SCRATCH_KEEP_CAP);
  return ArtifactValue(record);
}

// Every lane of the calling group enters with the same arguments; lane 0 alone touches the
// record and the state, and the group meets at each broadcast.
}  // namespace

AC_Artifact Raster_CancellableWrapper(RasterCancellableDecodeFn *decode, Str8 key, u32 *cancel_word, u32 *status) {
  if (status) *status = AC_Status_Done;
  if (CancelRequested(cancel_word)) {
    if (status) *status = AC_Status_Cancelled;
    return AC_Artifact{};
  }
  RasterArtifact *record = ArtifactCreate();
  RasterImage image;
  b32 cancelled = 0;
  decode(&image, record->arena, key, cancel_word, &cancelled);
  if (cancelled && status) *status = AC_Status_Cancelled;
  ArtifactFinish(record, &image);
  return ArtifactValue(record);
}

AC_Artifact Raster_CancellableLanesWrapper(RasterCancellableDecodeFn *decode, Str8 key, u32 *cancel_word,
                                           u32 *status) {
  if (status) *status = AC_Status_Done;
  b32 lane0 = LaneIdx() == 0;
  RasterArtifact *record = 0;
  b32 cancelled_before = 0;
  if (lane0) {
    cancelled_before = CancelRequested(cancel_word);
    if (!cancelled_before) record = ArtifactCreate();
  }
  // Lane 0 alone read the cancel word: the group follows its decision.
  record = (RasterArtifact *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)record);
  if (!record) {
    if (lane0 && cancelled_before && status) *status = AC_Status_Cancelled;
    return AC_Artifact{};
  }
  RasterImage image;
  b32 cancelled = 0;
  decode(&image, record->arena, key, cancel_word, &cancelled);
  // The record is lane 0's once every lane has left the decode.
  LaneSync();
  if (lane0) {
    if (cancelled && status) *status = AC_Status_Cancelled;
    ArtifactFinish(record, &image);
  }
  ScratchKeepPeakCommit(RASTER_SCRATCH_KEEP_CAP);
  return ArtifactValue(record);
}

AC_Artifact Raster_StepwiseWrapper(const RasterStepwiseFormat *format, Str8 key, u32 *cancel_word, u32 *status) {
  if (status) *status = AC_Status_Done;
  b32 lane0 = LaneIdx() == 0;
  // Lane 0 finds or makes the record and steps alone; the other lanes only need the record's
  // address, which lane 0 hands off without waiting for them (they may still be waking from the
  // previous step). They go on to the tick's barrier while lane 0 steps, and the step ends
  // without a round of barriers that would wait for lanes asleep through it. A format with a
  // lane step (several lanes) steps on every lane.
  RasterArtifact *record = 0;
  if (lane0) {
    record = (RasterArtifact *)(uintptr_t)AC_Peek(format->kind, key).u64s[0];
    // A finished record is an earlier generation's value: a new generation starts a record of
    // its own rather than stepping a decoder that has already ended.
    if (record && Raster_ViewSnapshot(&record->view).finished) record = 0;
    if (!record && !CancelRequested(cancel_word)) {
      record = ArtifactCreate();
      void *state = ArenaPush(record->arena, format->state_size(), 16, 1);
      *(void **)((u8 *)record + format->state_slot) = state;
    }
  }
  record = (RasterArtifact *)(uintptr_t)LaneHandOffU64((u64)(uintptr_t)record);

  if (format->lane_step && LaneCount() > 1) {
    // Every lane steps together; lane 0 alone looked at the cancel word. Only lane 0's status
    // is read. Handed off too: the lane step begins with lane 0's part alone, and the group
    // first meets at its end, by when lanes asleep through the previous step are awake. Lane 0
    // hands off the state itself, and only lane 0 reads the record: a lane step that lets the
    // others return without meeting (PNG) may end, and its record go, before they look.
    void *step_state = 0;
    if (lane0 && record && !CancelRequested(cancel_word)) step_state = *(void **)((u8 *)record + format->state_slot);
    step_state = (void *)(uintptr_t)LaneHandOffU64((u64)(uintptr_t)step_state);
    u32 step_status = AC_Status_Done;
    if (lane0 && CancelRequested(cancel_word)) step_status = AC_Status_Cancelled;
    if (step_state) {
      Arena *arena = lane0 ? record->arena : 0;
      b32 ended = format->lane_step(step_state, arena, key, &record->view, &record->image, cancel_word);
      if (!ended) step_status = AC_Status_Again;
      if (ended) ScratchKeepPeakCommit(RASTER_SCRATCH_KEEP_CAP);
      if (lane0 && CancelRequested(cancel_word)) step_status = AC_Status_Cancelled;
    }
    if (lane0 && status) *status = step_status;
  } else if (lane0) {
    u32 step_status = AC_Status_Done;
    if (!record) {
      if (CancelRequested(cancel_word)) step_status = AC_Status_Cancelled;
    } else {
      // The step's own lane-shared work runs on lane 0 as a group of one.
      u64 private_slot = 0;
      LaneCtx saved = LaneCtxBeginSingle(&private_slot);
      void *state = *(void **)((u8 *)record + format->state_slot);
      if (!CancelRequested(cancel_word)) {
        b32 ended = format->step(state, record->arena, key, &record->view, &record->image, cancel_word);
        if (!ended) step_status = AC_Status_Again;
        if (ended) ScratchKeepPeakCommit(RASTER_SCRATCH_KEEP_CAP);
        if (CancelRequested(cancel_word)) step_status = AC_Status_Cancelled;
      } else {
        step_status = AC_Status_Cancelled;
      }
      LaneCtxRestore(saved);
    }
    if (status) *status = step_status;
  }
  return record ? ArtifactValue(record) : AC_Artifact{};
}

#define STATE_SLOT(field) (u64) offsetof(RasterArtifact, field)

AC_Artifact Raster_ArtifactCompute_Png(Str8 key, u32 *cancel_word, u32 *status, u64 *) {
  static const RasterStepwiseFormat format = {Raster_ArtifactCompute_Png, PNG_ProgressiveStep, PNG_ProgressiveStateSize,
                                        STATE_SLOT(png_state), PNG_ProgressiveLaneStep};
  return Raster_StepwiseWrapper(&format, key, cancel_word, status);
}
AC_Artifact Raster_ArtifactCompute_Jpeg(Str8 key, u32 *cancel_word, u32 *status, u64 *) {
  static const RasterStepwiseFormat format = {Raster_ArtifactCompute_Jpeg, JPEG_ProgressiveStep, JPEG_ProgressiveStateSize,
                                        STATE_SLOT(jpeg_state), JPEG_ProgressiveLaneStep};
  return Raster_StepwiseWrapper(&format, key, cancel_word, status);
}
AC_Artifact Raster_ArtifactCompute_Gif(Str8 key, u32 *cancel_word, u32 *status, u64 *) {
  static const RasterStepwiseFormat format = {Raster_ArtifactCompute_Gif, GIF_ProgressiveStep, GIF_ProgressiveStateSize,
                                        STATE_SLOT(gif_state), 0};
  return Raster_StepwiseWrapper(&format, key, cancel_word, status);
}
AC_Artifact Raster_ArtifactCompute_Tiff(Str8 key, u32 *cancel_word, u32 *status, u64 *) {
  static const RasterStepwiseFormat format = {Raster_ArtifactCompute_Tiff, TIFF_ProgressiveStep, TIFF_ProgressiveStateSize,
                                        STATE_SLOT(tiff_state), 0};
  return Raster_StepwiseWrapper(&format, key, cancel_word, status);
}

// Every lane of the group decodes together: lane 0 makes the record, the group agrees through
// the broadcast whether to decode, and lane 0 keeps the result after the closing barrier.
AC_Artifact Raster_ArtifactCompute_Apng(Str8 key, u32 *cancel_word, u32 *, u64 *) {
  b32 lane0 = LaneIdx() == 0;
  RasterArtifact *record = 0;
  if (lane0 && !CancelRequested(cancel_word)) record = ArtifactCreate();
  record = (RasterArtifact *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)record);
  if (!record) return AC_Artifact{};
  RasterImage image;
  APNG_Decode(&image, record->arena, key);
  LaneSync();
  if (lane0) ArtifactFinish(record, &image);
  ScratchKeepPeakCommit(RASTER_SCRATCH_KEEP_CAP);
  return ArtifactValue(record);
}

#define PLAIN_WRAPPER(name, decode) \
  AC_Artifact Raster_ArtifactCompute_##name(Str8 key, u32 *cancel_word, u32 *, u64 *) { \
    return PlainWrapper(decode, key, cancel_word); \
  }
PLAIN_WRAPPER(Bmp, BMP_Decode)
PLAIN_WRAPPER(Tga, TGA_Decode)
PLAIN_WRAPPER(Psd, PSD_Decode)
PLAIN_WRAPPER(Hdr, HDR_Decode)
PLAIN_WRAPPER(Pic, PIC_Decode)
PLAIN_WRAPPER(Pnm, PNM_Decode)
PLAIN_WRAPPER(WebP, WebP_Decode)
PLAIN_WRAPPER(Ora, ORA_Decode)
PLAIN_WRAPPER(Kra, KRA_Decode)
PLAIN_WRAPPER(Raw, Raw_DecodePreview)
PLAIN_WRAPPER(UltraHdr, UltraHdr_Decode)
PLAIN_WRAPPER(Aseprite, Aseprite_Decode)
PLAIN_WRAPPER(Farbfeld, Farbfeld_Decode)
PLAIN_WRAPPER(Qoi, QOI_Decode)
PLAIN_WRAPPER(Xbm, XBM_Decode)
PLAIN_WRAPPER(Xpm, XPM_Decode)
PLAIN_WRAPPER(Exr, EXR_Decode)
PLAIN_WRAPPER(Ico, ICO_Decode)
PLAIN_WRAPPER(Jp2, JP2_Decode)
PLAIN_WRAPPER(Pcx, PCX_Decode)
PLAIN_WRAPPER(Dds, DDS_Decode)
PLAIN_WRAPPER(Sgi, SGI_Decode)
PLAIN_WRAPPER(Svg, SVG_Decode)
PLAIN_WRAPPER(Hpgl, HPGL_Decode)
PLAIN_WRAPPER(Cgm, CGM_Decode)
PLAIN_WRAPPER(TinyVg, TVG_Decode)
PLAIN_WRAPPER(Psp, PSP_Decode)
PLAIN_WRAPPER(Pict, PICT_Decode)
PLAIN_WRAPPER(Eps, EPS_Decode)
PLAIN_WRAPPER(Mpo, MPO_Decode)
PLAIN_WRAPPER(Jps, JPS_Decode)
PLAIN_WRAPPER(Pns, PNS_Decode)
PLAIN_WRAPPER(Vicar, VICAR_Decode)
PLAIN_WRAPPER(Ilbm, ILBM_Decode)
PLAIN_WRAPPER(SunRaster, SunRaster_Decode)
PLAIN_WRAPPER(Mng, MNG_Decode)
PLAIN_WRAPPER(Fits, FITS_Decode)
PLAIN_WRAPPER(Odg, ODG_Decode)
#undef PLAIN_WRAPPER

Raster_ArtifactComputeFn *Raster_ArtifactMakerFromFormat(RasterFormat format) {
  static Raster_ArtifactComputeFn *const makers[RasterFormat_COUNT] = {
      0,
      Raster_ArtifactCompute_Png,        // 1
      Raster_ArtifactCompute_Jpeg,       // 2
      Raster_ArtifactCompute_Bmp,        // 3
      Raster_ArtifactCompute_Tga,        // 4
      Raster_ArtifactCompute_Psd,        // 5
      Raster_ArtifactCompute_Gif,        // 6
      Raster_ArtifactCompute_Hdr,        // 7
      Raster_ArtifactCompute_Pic,        // 8
      Raster_ArtifactCompute_Pnm,        // 9
      Raster_ArtifactCompute_WebP,       // 10
      Raster_ArtifactCompute_Ora,        // 11
      Raster_ArtifactCompute_Kra,        // 12
      Raster_ArtifactCompute_Tiff,       // 13
      Raster_ArtifactCompute_Raw,        // 14
      Raster_ArtifactCompute_Apng,       // 15
      Raster_ArtifactCompute_Avif,       // 16
      Raster_ArtifactCompute_Heic,       // 17
      Raster_ArtifactCompute_UltraHdr,   // 18
      Raster_ArtifactCompute_Aseprite,   // 19
      Raster_ArtifactCompute_Farbfeld,   // 20
      Raster_ArtifactCompute_Qoi,        // 21
      Raster_ArtifactCompute_Xbm,        // 22
      Raster_ArtifactCompute_Xpm,        // 23
      Raster_ArtifactCompute_Exr,        // 24
      Raster_ArtifactCompute_Ico,        // 25
      Raster_ArtifactCompute_Jxl,        // 26
      Raster_ArtifactCompute_Jp2,        // 27
      Raster_ArtifactCompute_Pcx,        // 28
      Raster_ArtifactCompute_Dds,        // 29
      Raster_ArtifactCompute_Sgi,        // 30
      Raster_ArtifactCompute_Svg,        // 31
      Raster_ArtifactCompute_Hpgl,       // 32
      Raster_ArtifactCompute_Cgm,        // 33
      Raster_ArtifactCompute_TinyVg,     // 34
      Raster_ArtifactCompute_Xcf,        // 35
      Raster_ArtifactCompute_Psp,        // 36
      Raster_ArtifactCompute_Pict,       // 37
      Raster_ArtifactCompute_Eps,        // 38
      Raster_ArtifactCompute_Mpo,        // 39
      Raster_ArtifactCompute_Jps,        // 40
      Raster_ArtifactCompute_Pns,        // 41
      Raster_ArtifactCompute_Vicar,      // 42
      Raster_ArtifactCompute_Emf,        // 43
      Raster_ArtifactCompute_Wmf,        // 44
      Raster_ArtifactCompute_Ilbm,       // 45
      Raster_ArtifactCompute_SunRaster,  // 46
      Raster_ArtifactCompute_Mng,        // 47
      Raster_ArtifactCompute_Fits,       // 48
      Raster_ArtifactCompute_Odg,        // 49
  };
  return (format >= 1 && format < RasterFormat_COUNT) ? makers[format] : 0;
}

void Raster_ArtifactDestroy(AC_Artifact *value) {
  // A decode ended early (cancelled, evicted) still holds its working memory.
  RasterArtifact *record = value ? (RasterArtifact *)(uintptr_t)value->u64s[0] : 0;
  if (record && record->jpeg_state) JPEG_ProgressiveStateRelease(record->jpeg_state);
  if (record && record->png_state) PNG_ProgressiveStateRelease(record->png_state);
  ArenaReleaseHandle(value);
}

void Raster_PeekImageView(RasterImageView *out, const RasterImageSummary *summary, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!summary || summary->source == 0) return;
  RasterFormat format = summary->image.format ? summary->image.format : Raster_SniffFormat(bytes);
  Raster_ArtifactComputeFn *kind = Raster_ArtifactMakerFromFormat(format);
  if (!kind) return;
  RasterArtifact *record = (RasterArtifact *)(uintptr_t)AC_Peek(kind, bytes).u64s[0];
  if (record) {
    *out = Raster_ViewSnapshot(&record->view);
  } else if (Raster_ImageIsValid(&summary->image)) {
    *out = Raster_ViewComplete(&summary->image);
  }
}
