// The JPEG XL stage driver: resume points from the signature to the end of the last frame,
// reference slots, compositing onto the image canvas and the render of the composited image.
#include "tw_protocols/jxl/jxl_stages.h"

#include <stdlib.h>
#include <string.h>

#include "tw_base/async.h"
#include "tw_protocols/jxl/jxl_bits.h"
#include "tw_protocols/jxl/jxl_header.h"
#include "tw_protocols/jxl/jxl_lanes.h"
#include "tw_protocols/jxl/jxl_modular_xyb.h"
#include "tw_protocols/jxl/jxl_patches.h"
#include "tw_protocols/jxl/jxl_vardct.h"

static inline i64 CeilDiv(i64 n, i64 d) { return (n + d - 1) / d; }

////////////////////////////////
// Records

void JxlRefSlot_Free(JxlRefSlot *slot) {
  for (i32 c = 0; slot->channels && c < slot->nb_channels; c += 1) JxlPlane_Free(&slot->channels[c]);
  Jxl_FreeNull(slot->channels);
  memset(slot, 0, sizeof(*slot));
}

void Jxl_FreeLfGroups(JxlLfGroupTable *table) {
  Jxl_FreeNull(table->groups);
  table->count = 0;
}

static void Canvas_Release(JxlStages *st) {
  if (st->canvas_borrowed) {
    memset(&st->canvas, 0, sizeof(st->canvas));  // the planes belong to the frame
    st->canvas_borrowed = 0;
  } else {
    JxlRefSlot_Free(&st->canvas);
  }
}

// Frees the working state of the frames; the record with its counters stays.
static void Stages_Release(JxlStages *st) {
  Canvas_Release(st);
  JxlPlane_Free(&st->output);
  JxlFrameHeader_Free(&st->frame);
  JxlToc_Free(&st->toc);
  Jxl_FreeLfGroups(&st->lf);
  for (i32 i = 0; i < 4; i += 1) JxlRefSlot_Free(&st->slots[i]);
}

void JxlStages_Free(JxlDecoder *d) {
  if (!d->stages) return;
  Stages_Release(d->stages);
  free(d->stages);
  d->stages = 0;
}

u32 Jxl_BuildLfGroups(JxlState *s, const JxlFrameHeader *fh, JxlLfGroupTable *out) {
  out->groups = 0;
  out->count = 0;
  if (s->error_code) return s->error_code;
  if (fh->num_lf_groups < 1) return 0;
  JxlLfGroup *groups = (JxlLfGroup *)Jxl_AllocZero(s, (u64)fh->num_lf_groups * sizeof(JxlLfGroup));
  if (!groups) return s->error_code;
  i64 g = 1ll << fh->log_group_dim, L = 8 * g;
  i64 per_row = CeilDiv(fh->width, g);
  i64 i = 0;
  for (i64 y = 0; y < fh->height; y += L) {
    for (i64 x = 0; x < fh->width && i < fh->num_lf_groups; x += L, i += 1) {
      JxlLfGroup *lf = &groups[i];
      lf->index = i;
      lf->x = (i32)x;
      lf->y = (i32)y;
      lf->width = (i32)Min(L, fh->width - x);
      lf->height = (i32)Min(L, fh->height - y);
      lf->width_blocks = (i32)CeilDiv(lf->width, 8);
      lf->height_blocks = (i32)CeilDiv(lf->height, 8);
      lf->width_tiles = (i32)CeilDiv(lf->width, 64);
      lf->height_tiles = (i32)CeilDiv(lf->height, 64);
      lf->first_group = (y / g) * per_row + x / g;
      lf->group_rows = CeilDiv(lf->height, g);
      lf->group_columns = (i32)CeilDiv(lf->width, g);
      lf->groups_per_row = (i32)per_row;
    }
  }
  out->groups = groups;
  out->count = fh->num_lf_groups;
  return 0;
}

////////////////////////////////
// Frame end

u32 JxlFrame_SkipToEnd(JxlState *s, const JxlToc *toc) {
  if (s->error_code) return s->error_code;
  i64 at = Bits_Position(s);
  if (at > toc->frame_end * 8) return Jxl_Fail(s, JXL_CODE("excs"));
  i64 buffered = (i64)(s->end - s->cursor) * 8 + s->bit_count;
  if (toc->frame_end * 8 - at <= buffered) return Bits_Skip(s, (u64)(toc->frame_end * 8 - at));
  // Past the buffered bytes: the next refill starts reading at the frame end.
  JxlInputBuffer *in = s->input;
  in->filled = 0;
  in->end_offset = toc->frame_end;
  s->cursor = s->end = in->buffer;
  s->bit_count = 0;
  s->bit_buffer = 0;
  in->saved.cursor = in->saved.end = in->buffer;
  in->saved.bit_count = 0;
  in->saved.bit_buffer = 0;
  return 0;
}

////////////////////////////////
// Rendering

// The rows of an RGBA8 render, in bands the lanes of a sharing group take in turn; each lane
// has its own row of samples for floats of other depths than 8 bits.
struct JxlRgbaRender {
  const JxlPlane *planes;
  const JxlPlane *alpha;
  i32 colour;
  i32 width;
  i32 height;
  b32 float_colour;
  i64 M, H;
  JxlPlane *out;
  i16 *samples;  // width * 3 samples per lane, or null
  b32 shared;
  u32 next;      // atomic: bands taken
};

#define JXL_RGBA_BAND_ROWS 32

static void RgbaRender_Rows(const JxlRgbaRender *job, i64 y0, i64 y1, i16 *samples) {
  const JxlPlane *planes = job->planes, *alpha = job->alpha;
  i32 colour = job->colour;
  i64 width = job->width, M = job->M, H = job->H;
  for (i64 y = y0; y < y1; y += 1) {
    const i16 *a = alpha ? (const i16 *)(alpha->pixels + y * alpha->stride) : 0;
    u8 *o = job->out->pixels + y * job->out->stride;
    const i16 *r, *g, *b;
    if (job->float_colour) {
      const f32 *fc[3];
      for (i32 c = 0; c < 3; c += 1) {
        const JxlPlane *p = &planes[c < colour ? c : 0];
        fc[c] = (const f32 *)(p->pixels + y * p->stride);
      }
      if (M == 255) {
        FloatRow_ToRgba8(fc[0], fc[1], fc[2], a, (i32)width, o);
        continue;
      }
      for (i32 c = 0; c < 3; c += 1) FloatRow_ToSamples16(fc[c], (i32)width, (f32)M, samples + c * width);
      r = samples;
      g = samples + width;
      b = samples + 2 * width;
    } else {
      r = (const i16 *)(planes[0].pixels + y * planes[0].stride);
      g = colour == 3 ? (const i16 *)(planes[1].pixels + y * planes[1].stride) : r;
      b = colour == 3 ? (const i16 *)(planes[2].pixels + y * planes[2].stride) : r;
    }
    if (M == 255) {
      // 8-bit samples need only the clamp: (v * 255 + 127) / 255 is v.
      for (i64 x = 0; x < width; x += 1) {
        o[4 * x + 0] = (u8)Min(Max((i32)r[x], 0), 255);
        o[4 * x + 1] = (u8)Min(Max((i32)g[x], 0), 255);
        o[4 * x + 2] = (u8)Min(Max((i32)b[x], 0), 255);
        o[4 * x + 3] = a ? (u8)Min(Max((i32)a[x], 0), 255) : 255;
      }
      continue;
    }
    for (i64 x = 0; x < width; x += 1) {
      o[4 * x + 0] = (u8)((Min(Max((i64)r[x], 0ll), M) * 255 + H) / M);
      o[4 * x + 1] = (u8)((Min(Max((i64)g[x], 0ll), M) * 255 + H) / M);
      o[4 * x + 2] = (u8)((Min(Max((i64)b[x], 0ll), M) * 255 + H) / M);
      o[4 * x + 3] = a ? (u8)((Min(Max((i64)a[x], 0ll), M) * 255 + H) / M) : 255;
    }
  }
}

static void RgbaRender_Work(void *arg) {
  JxlRgbaRender *job = (JxlRgbaRender *)arg;
  i16 *samples = job->samples ? job->samples + (job->shared ? (i64)LaneIdx() : 0) * 3 * job->width : 0;
  for (;;) {
    i64 y0 = (i64)__atomic_fetch_add(&job->next, 1, __ATOMIC_RELAXED) * JXL_RGBA_BAND_ROWS;
    if (y0 >= job->height) break;
    RgbaRender_Rows(job, y0, Min(y0 + JXL_RGBA_BAND_ROWS, (i64)job->height), samples);
  }
}

u32 Jxl_RenderPlanesRgba8(JxlState *s, const JxlPlane *planes, i32 count, i32 width, i32 height, JxlPlane *out) {
  b32 borrowed = out->pixels && out->align_offset == JXL_PLANE_BORROWED && out->width == width * 4 && out->height == height;
  if (!borrowed) memset(out, 0, sizeof(*out));
  if (s->error_code) return s->error_code;
  const JxlImageHeader *ih = s->header;
  if (!ih->modular_16_bit_buffers || ih->bits_per_sample < 8 || ih->exp_bits != 0) return Jxl_Fail(s, JXL_CODE("TODO"));
  i32 colour = ih->colour_space == 'g' ? 1 : 3;
  if (count < colour + ih->num_extra_channels) return Jxl_Fail(s, JXL_CODE("xfm?"));
  const JxlPlane *alpha = 0;
  for (i32 i = 0; i < ih->num_extra_channels; i += 1) {
    const JxlExtraChannelInfo *ec = &ih->extra_channels[i];
    if (ec->type != 0) continue;
    if (ec->bits_per_sample != ih->bits_per_sample || ec->exp_bits != 0 || ec->dim_shift != 0 || ec->alpha_associated) {
      return Jxl_Fail(s, JXL_CODE("TODO"));
    }
    alpha = &planes[colour + i];
    break;
  }
  // Colour planes are all 16-bit samples or all floats of 0 to 1 (the converted colours of an XYB
  // image), which become samples of the image's depth as they are read.
  b32 float_colour = planes[0].type == JXL_PLANE_F32;
  for (i32 c = 0; c < colour + (alpha ? 1 : 0); c += 1) {
    const JxlPlane *p = c < colour ? &planes[c] : alpha;
    u8 type = c < colour && float_colour ? JXL_PLANE_F32 : JXL_PLANE_I16;
    if (p->type != type || p->width < width || p->height < height) return Jxl_Fail(s, JXL_CODE("xfm?"));
  }
  if ((i64)width * 4 >= (1ll << 29) - 1) return Jxl_Fail(s, JXL_CODE("bigg"));
  JxlRgbaRender job = {planes, alpha, colour, width, height, float_colour, 0, 0, out, 0, Jxl_LanesShared(s->decoder), 0};
  job.M = (1ll << ih->bits_per_sample) - 1;
  job.H = 1ll << (ih->bits_per_sample - 1);
  if (float_colour && job.M != 255) {
    u64 lanes = job.shared ? LaneCount() : 1;
    job.samples = (i16 *)Jxl_Alloc(s, lanes * (u64)width * 3 * sizeof(i16));
    if (!job.samples) return s->error_code;
  }
  if (!borrowed && JxlPlane_Alloc(s, JXL_PLANE_BYTES, width * 4, height, JXL_PLANE_EXTRA_BYTE, out)) {
    Jxl_Free(job.samples);
    return s->error_code;
  }
  Jxl_LanesRun(s->decoder, RgbaRender_Work, &job);
  Jxl_Free(job.samples);
  return 0;
}

////////////////////////////////
// Reference slots and compositing

// The frame's channels as the image has them: 1 or 3 colour planes, then the extra channels.
static i32 Frame_ChannelCount(const JxlState *s) {
  return (s->header->colour_space == 'g' ? 1 : 3) + s->header->num_extra_channels;
}

static u32 Frame_CheckPlanes(JxlState *s, const JxlFrameHeader *fh) {
  i32 n = Frame_ChannelCount(s);
  if (fh->global.nb_channels < n) return Jxl_Fail(s, JXL_CODE("xfm?"));
  for (i32 c = 0; c < n; c += 1) {
    const JxlPlane *p = &fh->global.channels[c];
    // The colours of an XYB image are float X, Y, B until they are converted for display.
    b32 xyb_float = c < 3 && s->header->xyb_encoded && p->type == JXL_PLANE_F32;
    if ((p->type != JXL_PLANE_I16 && !xyb_float) || p->width != fh->width || p->height != fh->height) {
      return Jxl_Fail(s, JXL_CODE("xfm?"));
    }
  }
  return 0;
}

// Copies `count` planes into the slot (each the same type and size).
static u32 Slot_Fill(JxlState *s, JxlRefSlot *slot, const JxlPlane *planes, i32 count, i32 width, i32 height,
                     u32 before_ct) {
  JxlRefSlot_Free(slot);
  slot->channels = (JxlPlane *)Jxl_AllocZero(s, (u64)Max(count, 1) * sizeof(JxlPlane));
  if (!slot->channels) return s->error_code;
  slot->nb_channels = count;
  for (i32 c = 0; c < count && !s->error_code; c += 1) {
    const JxlPlane *p = &planes[c];
    if (!JxlPlane_HasPixels(p) || !p->pixels) continue;  // stays an empty plane
    if (JxlPlane_Alloc(s, p->type, p->width, p->height, JXL_PLANE_EXTRA_BYTE, &slot->channels[c])) break;
    u64 row = (u64)p->width << (p->type & 31);
    for (i64 y = 0; y < p->height; y += 1) {
      memcpy(slot->channels[c].pixels + y * slot->channels[c].stride, p->pixels + y * p->stride, row);
    }
  }
  if (s->error_code) {
    JxlRefSlot_Free(slot);
    return s->error_code;
  }
  slot->width = width;
  slot->height = height;
  slot->saved = 1;
  slot->save_before_colour_transform = before_ct;
  return 0;
}

// A frame header written all default carries no records for the extra channels: they replace.
static const JxlBlending *Channel_Blending(const JxlState *s, const JxlFrameHeader *fh, i32 c) {
  static const JxlBlending replace = {};
  i32 colour = s->header->colour_space == 'g' ? 1 : 3;
  if (c < colour) return &fh->blending;
  return fh->ec_blending ? &fh->ec_blending[c - colour] : &replace;
}

static i16 *PlaneRow16(const JxlPlane *p, i64 y) { return (i16 *)(p->pixels + y * p->stride); }

// Blends the displayed frame onto a new image-sized canvas. Every channel starts from the
// reference slot its blending record names (zero when that slot holds nothing), then the
// frame's samples inside the image are combined by the record's mode.
static f32 Plane_Get(const JxlPlane *p, i64 x, i64 y) {
  return p->type == JXL_PLANE_F32 ? ((const f32 *)(p->pixels + y * p->stride))[x] : (f32)PlaneRow16(p, y)[x];
}

static void Plane_Put(JxlPlane *p, i64 x, i64 y, f32 v) {
  if (p->type == JXL_PLANE_F32) {
    ((f32 *)(p->pixels + y * p->stride))[x] = v;
    return;
  }
  v += 0.5f;
  if (v != v) v = 0;  // NaN
  PlaneRow16(p, y)[x] = (i16)(v <= -32768.0f ? -32768 : v >= 32767.0f ? 32767 : (i32)__builtin_floorf(v));
}

// Whether the composite of the frame replaces the slot it is saved in (a shown frame saved
// after its colour transform, not the last).
static b32 Frame_SavesCanvas(const JxlFrameHeader *fh) {
  return !fh->is_last && (fh->frame_type == 0 || fh->frame_type == 3) && !fh->save_before_colour_transform;
}

// Whether the frame composites onto the frame's own planes, borrowed (it covers the image
// exactly and replaces every channel).
static b32 Frame_BorrowsCanvas(const JxlState *s, const JxlFrameHeader *fh) {
  const JxlImageHeader *ih = s->header;
  if (fh->x0 != 0 || fh->y0 != 0 || fh->width != ih->width || fh->height != ih->height) return 0;
  for (i32 c = 0; c < Frame_ChannelCount(s); c += 1) {
    if (Channel_Blending(s, fh, c)->mode != 0) return 0;
  }
  return 1;
}

// Whether the canvas's channel c can be the plane of its base slot itself rather than a copy:
// nothing reads the slot's old plane after the composite (the frame saves its composite over
// that slot, or it is the last frame), which then touches only the frame's own rectangle.
static b32 Frame_TakesBasePlane(const JxlState *s, const JxlStages *st, const JxlFrameHeader *fh, i32 c, u8 type) {
  i32 source = Channel_Blending(s, fh, c)->source & 3;
  const JxlRefSlot *base = &st->slots[source];
  b32 replaced = Frame_SavesCanvas(fh) && source == (fh->save_as_reference & 3);
  if (!(fh->is_last || replaced) || !base->saved || c >= base->nb_channels) return 0;
  const JxlPlane *p = &base->channels[c];
  return JxlPlane_HasPixels(p) && p->pixels && p->type == type && p->width == s->header->width &&
         p->height == s->header->height;
}

// The type of the frame's channel c at the composite: float X, Y, B of an XYB image, else
// 16-bit samples (as Frame_CheckPlanes admits them).
static u8 Frame_PlaneType(const JxlState *s, i32 c) {
  return s->header->xyb_encoded && c < 3 ? JXL_PLANE_F32 : JXL_PLANE_I16;
}

// Blends the displayed frame onto an image-sized canvas. Every channel starts from the
// reference slot its blending record names (zero when that slot holds nothing): the slot's own
// plane when the frame saves its composite over that slot, else a copy. Then the frame's
// samples inside the image are combined by the record's mode. Integer samples blend as
// stored; the colours of an XYB image blend as sRGB-encoded floats, unclamped, as djxl does.
static u32 Frame_Composite(JxlState *s, JxlStages *st) {
  JxlFrameHeader *fh = &st->frame;
  const JxlImageHeader *ih = s->header;
  Canvas_Release(st);
  if (Frame_CheckPlanes(s, fh)) return s->error_code;
  i32 n = Frame_ChannelCount(s);
  for (i32 c = 0; c < n; c += 1) {
    u8 mode = Channel_Blending(s, fh, c)->mode;
    if (mode != 0 && mode != 1 && mode != 2) return Jxl_Fail(s, JXL_CODE("TODO"));  // multiply-add, multiply
  }
  if (Frame_BorrowsCanvas(s, fh)) {
    st->canvas.channels = fh->global.channels;
    st->canvas.nb_channels = n;
    st->canvas.width = ih->width;
    st->canvas.height = ih->height;
    st->canvas.saved = 1;
    st->canvas_borrowed = 1;
    return 0;
  }
  JxlRefSlot *cv = &st->canvas;
  cv->channels = (JxlPlane *)Jxl_AllocZero(s, (u64)n * sizeof(JxlPlane));
  if (!cv->channels) return s->error_code;
  cv->nb_channels = n;
  cv->width = ih->width;
  cv->height = ih->height;
  cv->saved = 1;
  JxlPlane *frame = fh->global.channels;
  for (i32 c = 0; c < n; c += 1) {
    u8 type = frame[c].type;
    JxlRefSlot *base = &st->slots[Channel_Blending(s, fh, c)->source & 3];
    if (Frame_TakesBasePlane(s, st, fh, c, type)) {
      cv->channels[c] = base->channels[c];
      memset(&base->channels[c], 0, sizeof(JxlPlane));
      continue;
    }
    if (JxlPlane_Alloc(s, type, ih->width, ih->height, JXL_PLANE_ZERO | JXL_PLANE_EXTRA_BYTE, &cv->channels[c])) {
      return s->error_code;
    }
    if (!base->saved || c >= base->nb_channels || base->channels[c].type != type) continue;
    const JxlPlane *from = &base->channels[c];
    i64 w = Min((i64)from->width, (i64)ih->width), h = Min((i64)from->height, (i64)ih->height);
    for (i64 y = 0; y < h; y += 1) {
      memcpy(cv->channels[c].pixels + y * cv->channels[c].stride, from->pixels + y * from->stride, (u64)w << (type & 31));
    }
  }
  // The frame's rectangle inside the image, in 64 bits: origins may be far outside.
  i64 fx0 = Max((i64)fh->x0, 0ll), fy0 = Max((i64)fh->y0, 0ll);
  i64 fx1 = Min((i64)fh->x0 + fh->width, (i64)ih->width), fy1 = Min((i64)fh->y0 + fh->height, (i64)ih->height);
  if (fx0 >= fx1 || fy0 >= fy1) return 0;
  i32 colour = n - ih->num_extra_channels;
  f32 M = (f32)((1ll << ih->bits_per_sample) - 1);
  // Colours blended over alpha also give that alpha channel its blended value, whatever its
  // own record says (as djxl does).
  i32 alpha_of_colour = -1;
  if (fh->blending.mode == 2) {
    if (fh->blending.alpha_channel >= ih->num_extra_channels) return Jxl_Fail(s, JXL_CODE("TODO"));
    alpha_of_colour = colour + fh->blending.alpha_channel;
  }
  for (i64 y = fy0; y < fy1; y += 1) {
    i64 sy = y - fh->y0;
    // Alpha blending first: it reads the background's alpha before any channel of the row is
    // replaced or added to.
    for (i64 x = fx0; x < fx1; x += 1) {
      f32 old_alpha[4];
      for (i32 e = 0; e < ih->num_extra_channels; e += 1) old_alpha[e] = Plane_Get(&cv->channels[colour + e], x, y) / M;
      for (i32 c = 0; c < n; c += 1) {
        const JxlBlending *b = Channel_Blending(s, fh, c);
        if (b->mode != 2 && c != alpha_of_colour) continue;
        if (c == alpha_of_colour) b = &fh->blending;
        if (b->alpha_channel >= ih->num_extra_channels) return Jxl_Fail(s, JXL_CODE("TODO"));
        f32 fa = Plane_Get(&frame[colour + b->alpha_channel], x - fh->x0, sy) / M;
        if (b->clamp) fa = Min(Max(fa, 0.0f), 1.0f);
        f32 ba = old_alpha[b->alpha_channel];
        f32 na = fa + ba * (1.0f - fa);
        f32 fg = Plane_Get(&frame[c], x - fh->x0, sy);
        f32 bg = Plane_Get(&cv->channels[c], x, y);
        f32 v;
        if (c == colour + b->alpha_channel) {
          v = na * M;
        } else if (ih->extra_channels[b->alpha_channel].alpha_associated) {
          v = fg + bg * (1.0f - fa);
        } else {
          v = na > 0 ? (fg * fa + bg * ba * (1.0f - fa)) / na : 0.0f;
        }
        Plane_Put(&cv->channels[c], x, y, v);
      }
    }
    for (i32 c = 0; c < n; c += 1) {
      const JxlBlending *b = Channel_Blending(s, fh, c);
      if (c == alpha_of_colour || b->mode == 2) continue;
      JxlPlane *to = &cv->channels[c];
      const JxlPlane *from = &frame[c];
      if (b->mode == 0) {
        i32 log = to->type & 31;
        memcpy(to->pixels + y * to->stride + (fx0 << log), from->pixels + sy * from->stride + ((fx0 - fh->x0) << log),
               (u64)(fx1 - fx0) << log);
      } else if (to->type == JXL_PLANE_F32) {
        f32 *dst = (f32 *)(to->pixels + y * to->stride) + fx0;
        const f32 *src = (const f32 *)(from->pixels + sy * from->stride) + (fx0 - fh->x0);
        for (i64 x = 0; x < fx1 - fx0; x += 1) dst[x] += src[x];
      } else {
        i16 *dst = PlaneRow16(to, y) + fx0;
        const i16 *src = PlaneRow16(from, sy) + (fx0 - fh->x0);
        for (i64 x = 0; x < fx1 - fx0; x += 1) dst[x] = (i16)Min(Max((i32)dst[x] + src[x], -32768), 32767);
      }
    }
  }
  return 0;
}

// Bytes of samples a frame needs besides decoding its own planes: canvas planes made afresh
// for the channels that cannot take their base slot's plane (zeroed by calloc, so only their
// memory counts unless the base slot holds a plane to copy in), its rectangle composited, and
// its own planes copied into a reference slot when the frame is kept before its colour
// transform or as a reference only. A composited canvas, or the frame's own planes when they
// are the canvas, become the slot without a copy.
struct JxlCanvasCost {
  u64 made;       // bytes allocated
  u64 copied;     // bytes copied: base planes into fresh canvas planes, frame planes into a slot
  u64 rectangle;  // bytes composited
};

static u64 Plane_Bytes(u64 width, u64 height, u64 sample) { return ((width * sample + 32) & ~31ull) * height; }

static u64 Plane_SampleBytes(const JxlState *s, i32 c) { return Frame_PlaneType(s, c) == JXL_PLANE_F32 ? 4 : 2; }

static JxlCanvasCost Frame_CanvasCost(const JxlState *s, const JxlStages *st, const JxlFrameHeader *fh) {
  const JxlImageHeader *ih = s->header;
  i32 n = Frame_ChannelCount(s);
  JxlCanvasCost cost = {};
  b32 shown = fh->frame_type == 0 || fh->frame_type == 3;
  if (shown && !Frame_BorrowsCanvas(s, fh)) {
    i64 x0 = Max((i64)fh->x0, 0ll), y0 = Max((i64)fh->y0, 0ll);
    i64 x1 = Min((i64)fh->x0 + fh->width, (i64)ih->width), y1 = Min((i64)fh->y0 + fh->height, (i64)ih->height);
    for (i32 c = 0; c < n; c += 1) {
      u64 sample = Plane_SampleBytes(s, c);
      if (x0 < x1 && y0 < y1) cost.rectangle += (u64)(x1 - x0) * (u64)(y1 - y0) * sample;
      if (Frame_TakesBasePlane(s, st, fh, c, Frame_PlaneType(s, c))) continue;
      u64 plane = Plane_Bytes(ih->width, ih->height, sample);
      cost.made += plane;
      const JxlRefSlot *base = &st->slots[Channel_Blending(s, fh, c)->source & 3];
      if (base->saved && c < base->nb_channels && base->channels[c].pixels) cost.copied += plane;
    }
  }
  if (!fh->is_last && fh->frame_type != 1 && !Frame_SavesCanvas(fh)) {
    for (i32 c = 0; c < n; c += 1) {
      u64 plane = Plane_Bytes(fh->width, fh->height, Plane_SampleBytes(s, c));
      cost.made += plane;
      cost.copied += plane;
    }
  }
  return cost;
}

// Refuses a frame whose fresh canvas planes and reference copy would not fit beside what
// Frame_CheckBudget counts (its planes, one group's planes, its output); checked with the frame
// header, before any section.
static u32 Frame_CheckCompositeBudget(JxlState *s, const JxlStages *st, const JxlFrameHeader *fh) {
  const JxlImageHeader *ih = s->header;
  JxlDecoder *d = s->decoder;
  // XYB colours are held as floats, with a float copy beside the frame's own.
  u64 extra = ih->xyb_encoded ? Plane_Bytes(fh->width, fh->height, 4) * (3 + (u64)ih->num_extra_channels) : 0;
  extra += Frame_CanvasCost(s, st, fh).made;
  if (extra > d->memory_budget || d->memory_in_use > d->memory_budget - extra) return Jxl_Fail(s, JXL_CODE("!mem"));
  // Counted as if already held while the frame itself is checked.
  d->memory_in_use += extra;
  Frame_CheckBudget(s, fh);
  d->memory_in_use -= extra;
  return s->error_code;
}

// The bytes the frames copy and composite count against a share of the byte budget: copying
// runs at about a gigabyte a second, so a quarter of the 2 GiB budget ends a file of frames
// that each copy a canvas ("work") within about half a second, before the frame that would
// pass it. A thousand 1 x 1 frames saved over the slot they blend onto, or over an empty one,
// spend a few thousand bytes; an animation of full-size frames spends nothing here.
#define JXL_CANVAS_WORK_SHARE 4
static u64 Frame_CanvasWork(const JxlState *s, const JxlStages *st, const JxlFrameHeader *fh) {
  JxlCanvasCost cost = Frame_CanvasCost(s, st, fh);
  return cost.copied + cost.rectangle;
}

// Checked with the frame header; the work is added once the frame has ended.
static u32 Frame_CheckCanvasWork(JxlState *s, const JxlStages *st, const JxlFrameHeader *fh) {
  u64 limit = s->decoder->memory_budget / JXL_CANVAS_WORK_SHARE, work = Frame_CanvasWork(s, st, fh);
  if (work > limit || st->canvas_work > limit - work) return Jxl_Fail(s, JXL_CODE("work"));
  return 0;
}

////////////////////////////////
// Stage driver

enum JxlResumePoint {
  kResumeStart,
  kResumeSignature,
  kResumeImageHeader,
  kResumeIcc,
  kResumeFrameHeader,
  kResumeToc,
  kResumeLfGlobal,
  kResumeHfGlobal,
  kResumeLfGroups,
  kResumeSingleLfGroup,
  kResumeWeights,
  kResumeOrders,
  kResumeSinglePassGroup,
  kResumeSinglePadding,
  kResumeSections,
  kResumeFrameEnd,
  kResumeTransforms,
  kResumeVarDct,
  kResumePatches,
  kResumeComposite,
  kResumeReference,
  kResumeFinal,
};

static b32 Jxl_Cancelled(const JxlDecoder *d) { return d->cancel && __atomic_load_n(d->cancel, __ATOMIC_ACQUIRE); }

// Refusals known from the frame header alone.
static u32 Frame_CheckFeatures(JxlState *s, const JxlFrameHeader *fh) {
  const JxlImageHeader *ih = s->header;
  if (fh->frame_type == 1) return Jxl_Fail(s, JXL_CODE("TODO"));  // LF frames
  // Modular frames of lossless files turn both filters off; the filters are not built. Lossy
  // (XYB) frames are shown without them, as VarDCT frames are.
  if (fh->encoding == 1 && !ih->xyb_encoded && (fh->gab || fh->epf_iters)) return Jxl_Fail(s, JXL_CODE("TODO"));
  // XYB colours are converted for RGB images whose samples fit the 16-bit planes (up to 15
  // bits); grey XYB images are refused.
  if (ih->xyb_encoded && (ih->colour_space == 'g' || ih->bits_per_sample > 15)) return Jxl_Fail(s, JXL_CODE("TODO"));
  return 0;
}

// The extra channel Jxl_RenderPlanesRgba8 takes alpha from: -1 for none, -2 for one it refuses.
static i32 Image_AlphaChannel(const JxlImageHeader *ih) {
  for (i32 i = 0; i < ih->num_extra_channels; i += 1) {
    const JxlExtraChannelInfo *ec = &ih->extra_channels[i];
    if (ec->type != 0) continue;
    b32 plain = ec->bits_per_sample == ih->bits_per_sample && ec->exp_bits == 0 && ec->dim_shift == 0 &&
                !ec->alpha_associated;
    return plain ? i : -2;
  }
  return -1;
}

// A VarDCT frame of an 8-bit XYB image that is shown as it is: the last, covering the image and
// replacing it in every channel, with no patches drawn over it. Its pixels go from each group's
// tile straight to RGBA8, the same as converting its planes afterwards would give.
static b32 Frame_RendersDirect(const JxlState *s, const JxlFrameHeader *fh) {
  const JxlImageHeader *ih = s->header;
  if (s->decoder && s->decoder->render_through_planes) return 0;
  if (fh->encoding != 0 || !ih->xyb_encoded || !fh->is_last || (fh->frame_type != 0 && fh->frame_type != 3)) return 0;
  if (fh->patches || ih->bits_per_sample != 8 || ih->exp_bits != 0 || !ih->modular_16_bit_buffers) return 0;
  if (ih->colour_space == 'g' || Image_AlphaChannel(ih) == -2) return 0;
  if (fh->x0 != 0 || fh->y0 != 0 || fh->width != ih->width || fh->height != ih->height) return 0;
  for (i32 c = 0; c < Frame_ChannelCount(s); c += 1) {
    if (Channel_Blending(s, fh, c)->mode != 0) return 0;
  }
  return 1;
}

// The caller's memory for the RGBA8 output as a borrowed plane of the image's size, when there is
// some.
static b32 Output_BorrowTarget(const JxlState *s, JxlPlane *out) {
  const JxlDecoder *d = s->decoder;
  memset(out, 0, sizeof(*out));
  i32 width = s->header->width, height = s->header->height;
  if (!d || !d->output_target || (i64)width * 4 >= (1ll << 29) - 1) return 0;
  i64 stride = 0;
  u8 *pixels = d->output_target(d->output_target_user, width, height, &stride);
  if (!pixels || stride < (i64)width * 4 || stride > 0x7FFFFFFF) return 0;
  out->type = JXL_PLANE_BYTES;
  out->align_offset = JXL_PLANE_BORROWED;
  out->width = width * 4;
  out->height = height;
  out->stride = (i32)stride;
  out->pixels = pixels;
  return 1;
}

// Allocates the RGBA8 output of a VarDCT frame that renders straight to it, or none.
static u32 Frame_SetUpDirect(JxlState *s, JxlStages *st) {
  JxlFrameHeader *fh = &st->frame;
  JxlPlane_Free(&st->output);
  fh->vardct->rgba = 0;
  if (!Frame_RendersDirect(s, fh)) return 0;
  if ((i64)fh->width * 4 >= (1ll << 29) - 1) return Jxl_Fail(s, JXL_CODE("bigg"));
  if (Output_BorrowTarget(s, &st->output)) {
  } else if (JxlPlane_Alloc(s, JXL_PLANE_BYTES, fh->width * 4, fh->height, JXL_PLANE_EXTRA_BYTE, &st->output)) {
    return s->error_code;
  }
  fh->vardct->rgba = &st->output;
  fh->vardct->rgba_alpha = Image_AlphaChannel(s->header);
  return 0;
}

// One stage from the resume point; returns the next resume point.
static i32 Stage_Run(JxlState *s, JxlDecoder *d, JxlStages *st, JxlState **current, i32 point) {
  JxlFrameHeader *fh = &st->frame;
  switch (point) {
    case kResumeStart:
      // Headers already read by JxlDecoder_ReadHeaders: go on with the first frame.
      if (d->header.width > 0) return kResumeFrameHeader;
      if (!d->input.buffer) {
        d->input.buffer = (u8 *)Jxl_Alloc(s, 65536);
        if (!d->input.buffer) return point;
        d->input.capacity = 65536;
        d->input.filled = 0;
        d->input.end_offset = 0;
        d->input.limit = I64Max;
        d->input.saved.cursor = d->input.saved.end = d->input.buffer;
        s->cursor = s->end = d->input.buffer;
      }
      return kResumeSignature;
    case kResumeSignature:
      if (Bits_Read(s, 16) != 0x0AFF && !s->error_code) Jxl_Fail(s, JXL_CODE("!jxl"));
      return kResumeImageHeader;
    case kResumeImageHeader:
      ImageHeader_Read(s);
      return kResumeIcc;
    case kResumeIcc:
      if (d->header.want_icc) Icc_Skip(s);
      return kResumeFrameHeader;
    case kResumeFrameHeader:
      Canvas_Release(st);
      JxlToc_Free(&st->toc);
      Jxl_FreeLfGroups(&st->lf);
      if (FrameHeader_Read(s, fh) || Frame_CheckCompositeBudget(s, st, fh) || Frame_CheckCanvasWork(s, st, fh) ||
          Frame_CheckFeatures(s, fh)) {
        return point;
      }
      // Counted with the slots as they are now: the composite changes them.
      st->frame_canvas_work = Frame_CanvasWork(s, st, fh);
      return kResumeToc;
    case kResumeToc:
      JxlToc_Free(&st->toc);
      Toc_Read(s, fh, &st->toc);
      return kResumeLfGlobal;
    case kResumeLfGlobal: {
      // A rerun starts from nothing.
      ModularImage_Free(&fh->global);
      Jxl_FreeNull(fh->global_tree);
      fh->global_tree_count = 0;
      EntropyCode_Free(&fh->global_code);
      VarDct_Free(fh->vardct);
      Jxl_FreeNull(fh->vardct);
      if (st->toc.count == 0) {
        LfGlobal_Read(s, fh);
      } else {
        JxlSection section;
        if (Section_Open(current, &section, st->toc.lf_global_offset, st->toc.lf_global_size)) return point;
        LfGlobal_Read(*current, fh);
        Section_Finish(current, &section, st->toc.lf_global_offset + st->toc.lf_global_size);
      }
      return kResumeHfGlobal;
    }
    case kResumeHfGlobal:
      if (st->toc.count > 0 && fh->encoding == 1 && st->toc.hf_global_size != 0) Jxl_Fail(s, JXL_CODE("excs"));
      // HF global depends only on LF global: with a TOC it is read before any group; a frame of
      // one section holds it after its LF group (read at the weights stage).
      if (fh->encoding == 0 && st->toc.count > 0 && !(fh->vardct && fh->vardct->hf_global_read)) {
        JxlSection section;
        if (Section_Open(current, &section, st->toc.hf_global_offset, st->toc.hf_global_size)) return point;
        HfGlobal_Read(*current, fh);
        Section_Finish(current, &section, st->toc.hf_global_offset + st->toc.hf_global_size);
      }
      return kResumeLfGroups;
    case kResumeLfGroups:
      Jxl_FreeLfGroups(&st->lf);
      Jxl_BuildLfGroups(s, fh, &st->lf);
      // The RGBA8 output of a frame rendered straight to it exists before its groups are read:
      // a group can be rendered as soon as its coefficients are complete.
      if (fh->encoding == 0 && fh->vardct && Frame_SetUpDirect(s, st)) return point;
      return st->toc.count == 0 ? kResumeSingleLfGroup : kResumeSections;
    case kResumeSingleLfGroup:
      LfGroup_Read(s, fh, 0);
      if (!s->error_code && st->lf.count > 0) st->lf.groups[0].decoded = 1;
      return kResumeWeights;
    case kResumeWeights:  // VarDCT frames only; weights are computed when the frame is rendered
      if (fh->encoding == 0 && !(fh->vardct && fh->vardct->hf_global_read)) HfGlobal_Read(s, fh);
      return kResumeOrders;
    case kResumeOrders:  // coefficient orders: VarDCT frames only
      return kResumeSinglePassGroup;
    case kResumeSinglePassGroup:
      VarDct_BeginRender(s, fh);
      PassGroup_Read(s, fh, 0, 0);
      return kResumeSinglePadding;
    case kResumeSinglePadding:
      Bits_ZeroPadToByte(s);
      return kResumeFrameEnd;
    case kResumeSections:
      if (st->toc.next == 0 && Jxl_DecodeSectionsOnLanes(s, st)) return kResumeFrameEnd;
      if (st->toc.next >= st->toc.count) return kResumeFrameEnd;
      if (st->toc.schedule[st->toc.next].pass == fh->num_passes - 1) VarDct_BeginRender(s, fh);
      if (Groups_DecodeNext(current, fh, &st->toc)) return point;
      st->sections_decoded += 1;
      {
        const JxlSectionEntry *e = &st->toc.schedule[st->toc.next - 1];
        if (e->pass < 0 && e->id < st->lf.count) st->lf.groups[e->id].decoded = 1;
      }
      return kResumeSections;
    case kResumeFrameEnd:
      JxlFrame_SkipToEnd(s, &st->toc);
      return kResumeTransforms;
    case kResumeTransforms:
      if (fh->global.nb_channels > 0) ModularImage_InverseTransforms(s, &fh->global);
      return kResumeVarDct;
    case kResumeVarDct:  // reconstruction of VarDCT frames; XYB colours of modular frames
      // Frames of XYB images leave float X, Y, B planes, converted at the composite stage after
      // patches; VarDCT frames of other images become 16-bit planes as lossless frames are.
      if (fh->encoding == 0) VarDct_RenderFrame(s, fh, d->cancel);
      if (fh->encoding == 1 && s->header->xyb_encoded && fh->global.nb_channels >= 3) {
        ModularXyb_Dequantise(s, fh, fh->global.channels);
      }
      return kResumePatches;
    case kResumePatches:
      if (fh->patches && !Frame_CheckPlanes(s, fh) &&
          !Patches_Apply(s, fh, fh->global.channels, Frame_ChannelCount(s)) && fh->patch_dictionary) {
        st->patch_positions_applied += fh->patch_dictionary->position_count;
      }
      return kResumeComposite;
    case kResumeComposite:
      st->reference_saved = 0;
      if (fh->frame_type != 0 && fh->frame_type != 3) return kResumeReference;
      if (s->header->xyb_encoded && !Frame_CheckPlanes(s, fh)) {
        // A slot saved before the colour transform keeps the float X, Y, B samples.
        if (!fh->is_last && fh->save_before_colour_transform) {
          Slot_Fill(s, &st->slots[fh->save_as_reference & 3], fh->global.channels, Frame_ChannelCount(s), fh->width,
                    fh->height, 1);
          st->reference_saved = 1;
        }
        if (!st->output.pixels) Jxl_XybToSrgb(s, fh->global.channels);
      }
      Frame_Composite(s, st);
      return kResumeReference;
    case kResumeReference:
      if (!fh->is_last && fh->frame_type != 1 && !st->reference_saved) {
        JxlRefSlot *slot = &st->slots[fh->save_as_reference & 3];
        // Reference-only frames and frames saved before the colour transform keep their own
        // planes; other saved frames keep the composited image.
        if (fh->frame_type == 2 || fh->save_before_colour_transform) {
          if (!Frame_CheckPlanes(s, fh)) {
            Slot_Fill(s, slot, fh->global.channels, Frame_ChannelCount(s), fh->width, fh->height,
                      fh->save_before_colour_transform);
          }
        } else {
          // Nothing reads this canvas after the frame: it becomes the slot without a copy, also
          // when its planes are the frame's own (which are then the slot's).
          JxlRefSlot taken = st->canvas;
          if (st->canvas_borrowed) {
            taken.channels = (JxlPlane *)Jxl_AllocZero(s, (u64)taken.nb_channels * sizeof(JxlPlane));
            if (!taken.channels) return point;
            memcpy(taken.channels, st->canvas.channels, (u64)taken.nb_channels * sizeof(JxlPlane));
            memset(st->canvas.channels, 0, (u64)taken.nb_channels * sizeof(JxlPlane));
            st->canvas_borrowed = 0;
          }
          JxlRefSlot_Free(slot);
          *slot = taken;
          memset(&st->canvas, 0, sizeof(st->canvas));
        }
      }
      st->frames_decoded += 1;
      st->canvas_work += st->frame_canvas_work;
      if (!fh->is_last) return kResumeFrameHeader;
      // The codestream ends with the last frame.
      Bits_ZeroPadToByte(s);
      if (!s->error_code && (s->bit_count >= 8 || s->cursor != s->end)) Jxl_Fail(s, JXL_CODE("excs"));
      if (!s->error_code) {
        Bits_Refill(s, 8);
        if (s->error_code == JXL_CODE("shrt")) {
          s->error_code = 0;  // nothing follows: as it should be
          s->fatal = 0;
        } else if (!s->error_code) {
          Jxl_Fail(s, JXL_CODE("excs"));
        }
      }
      return kResumeFinal;
    default:
      return kResumeFinal;
  }
}

u32 Jxl_RunStages(JxlDecoder *d, u32 origin) {
  if (!d || d->tag != JXL_DECODER_WORD) return JXL_CODE("!jxl");
  if (d->error_code) {
    if (d->fatal) return d->error_code;
    // Short input last time: the stage that ran out starts again from its saved position.
    d->error_code = 0;
    d->os_error = 0;
    if (d->resume_point == kResumeStart) {
      // JxlDecoder_ReadHeaders ran short, leaving no resume point: read from the start again.
      JxlImageHeader_Free(&d->header);
      memset(&d->header, 0, sizeof(d->header));
      JxlInputBuffer *in = &d->input;
      in->filled = 0;
      in->end_offset = 0;
      memset(&in->saved, 0, sizeof(in->saved));
      in->saved.cursor = in->saved.end = in->buffer;
    }
  }
  if (d->resume_point == kResumeFinal) return 0;
  JxlState state = JxlDecoder_State(d);
  JxlState *s = &state;
  if (!d->stages) {
    // Part of the decoder object, which sits outside the budget: it holds no pixels.
    d->stages = (JxlStages *)calloc(1, sizeof(JxlStages));
    if (!d->stages) {
      Jxl_Fail(s, JXL_CODE("!mem"));
      JxlDecoder_Save(d, s);
      d->error_origin = origin;
      return d->error_code;
    }
  }
  JxlStages *st = d->stages;
  s->frame = &st->frame;
  s->ref_slots = st->slots;
  while (d->resume_point != kResumeFinal) {
    if ((d->resume_point == kResumeFrameHeader || d->resume_point == kResumeSections) && Jxl_Cancelled(d)) {
      Jxl_Fail(s, JXL_CODE("cncl"));
    }
    JxlState *current = s;
    i32 next = s->error_code ? d->resume_point : Stage_Run(s, d, st, &current, d->resume_point);
    if (s->error_code) {
      // The bit position stays at the last suspension point; the error goes to the decoder.
      d->error_code = s->error_code;
      d->os_error = s->os_error;
      d->fatal = s->fatal;
      d->error_origin = origin;
      // A fatal error ends the decode: the frames' memory goes at once.
      if (d->fatal) Stages_Release(st);
      return d->error_code;
    }
    JxlDecoder_Save(d, s);
    d->resume_point = next;
  }
  return 0;
}

i32 Jxl_DecodeAndRender(JxlHandle handle) {
  JxlDecoder *d = JxlHandle_Decoder(handle);
  if (!d || d->error_code) return 0;
  if (Jxl_RunStages(d, 5) || d->rendered) return 0;
  JxlState s = JxlDecoder_State(d);
  JxlStages *st = d->stages;
  if (!st || !st->canvas.channels) {
    Jxl_Fail(&s, JXL_CODE("xfm?"));
  } else if (st->output.pixels) {
    d->output = st->output;
    memset(&st->output, 0, sizeof(st->output));
  } else {
    // The float colours of an XYB image become samples as they are rendered.
    if (st->canvas.width == s.header->width && st->canvas.height == s.header->height) Output_BorrowTarget(&s, &d->output);
    Jxl_RenderPlanesRgba8(&s, st->canvas.channels, st->canvas.nb_channels, st->canvas.width, st->canvas.height,
                          &d->output);
  }
  if (s.error_code) {
    if (st) Stages_Release(st);
    d->error_code = s.error_code;
    d->os_error = s.os_error;
    d->fatal = 1;
    d->error_origin = 5;
    return 0;
  }
  d->rendered = 1;
  // The codestream is read to its end: only the output is needed from here on.
  Stages_Release(st);
  return 1;
}

u32 JxlDecoder_DecodeRgba8(JxlDecoder *d, const volatile u32 *cancel, JxlPlane *out) {
  memset(out, 0, sizeof(*out));
  d->cancel = cancel;
  if (Jxl_DecodeAndRender(JxlDecoder_Handle(d))) {
    *out = d->output;
    memset(&d->output, 0, sizeof(d->output));
  }
  d->cancel = 0;
  // One call decodes or fails for good: nothing is resumed after it.
  if (d->stages) Stages_Release(d->stages);
  return d->error_code;
}
