// JPEG XL patches: the dictionary of the LfGlobal section and its application to a frame.
#include "tw_protocols/jxl/jxl_patches.h"

#include <string.h>

#include "tw_protocols/jxl/jxl_stages.h"

// Decodes a frame's list of copied rectangles from an entropy-coded stream and later paints them
// onto the frame's planes. Patches_Read fills the dictionary hanging on the frame header: source
// rectangles, positions that index them, and a run of blending records for each position.
// Patches_Apply walks the positions in order, takes samples from the reference slots and writes
// into the caller's planes, so the slots named while reading must still be filled at that point.
// The constants below are the context numbers passed to the integer decoder; the last is how many
// contexts the code is read with.
enum {
  kPatchCtxCount,
  kPatchCtxSlot,
  kPatchCtxSize,
  kPatchCtxSource,
  kPatchCtxFirstPosition,
  kPatchCtxMode,
  kPatchCtxDelta,
  kPatchCtxPositions,
  kPatchCtxAlpha,
  kPatchCtxClamp,
  kPatchContexts
};

// Also clears up after a failed Patches_Read, which leaves its half-filled dictionary attached to
// the header.
void Patches_Free(JxlFrameHeader *fh) {
  JxlPatchDictionary *d = fh->patch_dictionary;
  if (!d) return;
  Jxl_Free(d->refs);
  Jxl_Free(d->positions);
  Jxl_Free(d->blendings);
  Jxl_FreeNull(fh->patch_dictionary);
}

// Odd codes are negative, even ones zero or positive: 0, 1, 2, 3, 4 give 0, -1, 1, -2, 2. The
// 64-bit result holds the extreme 0xFFFFFFFF, which gives -2147483648.
static i64 UnpackSigned64(u32 v) { return (v & 1) ? -((i64)(v >> 1) + 1) : (i64)(v >> 1); }

// Grows the position arrays to hold `needed` entries (doubling).
static b32 Positions_Reserve(JxlState *s, JxlPatchDictionary *d, i64 needed) {
  if (needed <= d->position_capacity) return 1;
  i64 capacity = Max(needed, Max((i64)16, d->position_capacity * 2));
  JxlPatchPosition *p = (JxlPatchPosition *)Jxl_Resize(s, d->positions, (u64)capacity * sizeof(JxlPatchPosition));
  if (!p) return 0;
  d->positions = p;
  JxlPatchBlending *b = (JxlPatchBlending *)Jxl_Resize(
      s, d->blendings, (u64)capacity * (u64)d->blendings_per_position * sizeof(JxlPatchBlending));
  if (!b) return 0;
  d->blendings = b;
  // Raised after both arrays have grown: if the second resize fails, the old capacity still holds
  // for both. Asking for 17 entries at capacity 16 gives 32.
  d->position_capacity = capacity;
  return 1;
}

u32 Patches_Read(JxlState *s, JxlFrameHeader *fh) {
  if (s->error_code) return s->error_code;
  if (!s->ref_slots) return Jxl_Fail(s, JXL_CODE("pat?"));
  Patches_Free(fh);
  const JxlImageHeader *ih = s->header;
  JxlPatchDictionary *d = (JxlPatchDictionary *)Jxl_AllocZero(s, sizeof(JxlPatchDictionary));
  if (!d) return s->error_code;
  fh->patch_dictionary = d;
  d->blendings_per_position = ih->num_extra_channels + 1;
  i64 area = (i64)fh->width * fh->height;
  // A 1920 x 1080 frame is allowed 1024 + 518400 = 519424 patches and four times as many
  // positions, 2077696, which is below the fixed ceiling.
  i64 max_patches = 1024 + (area > 0 ? area / 4 : 0);
  i64 max_positions = Min(4 * max_patches, (i64)16777216);
  // The total patch area is bounded too: otherwise a few kilobytes could ask for millions of
  // full-frame copies.
  i64 max_area = 4 * area + (1ll << 20);
  i64 total_area = 0;
  JxlEntropyCode code = {};
  if (EntropyCode_Read(s, kPatchContexts, &code)) return s->error_code;
  JxlEntropyReader reader = {};
  reader.code = &code;
  i64 count = EntropyReader_DecodeInt(s, kPatchCtxCount, 0, &reader);
  if (!s->error_code && count > max_patches) Jxl_Fail(s, JXL_CODE("pat?"));
  if (!s->error_code && count > 0) {
    d->refs = (JxlPatchRef *)Jxl_Alloc(s, (u64)count * sizeof(JxlPatchRef));
  }
  for (i64 i = 0; i < count && !s->error_code; i += 1) {
    JxlPatchRef ref = {};
    ref.slot = (i32)EntropyReader_DecodeInt(s, kPatchCtxSlot, 0, &reader);
    if (s->error_code) break;
    if (ref.slot > 3) {
      Jxl_Fail(s, JXL_CODE("pat?"));
      break;
    }
    const JxlRefSlot *slot = &s->ref_slots[ref.slot];
    if (!slot->saved || !slot->save_before_colour_transform || slot->width < 1 || slot->height < 1) {
      Jxl_Fail(s, JXL_CODE("pat?"));
      break;
    }
    u32 x0 = EntropyReader_DecodeInt(s, kPatchCtxSource, 0, &reader);
    u32 y0 = EntropyReader_DecodeInt(s, kPatchCtxSource, 0, &reader);
    // Sizes are coded minus one, so an empty rectangle cannot occur; adding in 64 bits keeps
    // 0xFFFFFFFF from wrapping to zero. The bounds test that follows lets the values fit the
    // 32-bit fields.
    u64 w = (u64)EntropyReader_DecodeInt(s, kPatchCtxSize, 0, &reader) + 1;
    u64 h = (u64)EntropyReader_DecodeInt(s, kPatchCtxSize, 0, &reader) + 1;
    if (s->error_code) break;
    if ((u64)x0 + w > (u64)slot->width || (u64)y0 + h > (u64)slot->height) {
      Jxl_Fail(s, JXL_CODE("pat?"));
      break;
    }
    ref.x0 = (i32)x0, ref.y0 = (i32)y0, ref.width = (i32)w, ref.height = (i32)h;
    i64 positions = (i64)EntropyReader_DecodeInt(s, kPatchCtxPositions, 0, &reader) + 1;
    if (s->error_code) break;
    if (positions - 1 >= max_positions || d->position_count + positions > max_positions ||
        total_area + positions * (i64)(w * h) > max_area) {
      Jxl_Fail(s, JXL_CODE("pat?"));
      break;
    }
    total_area += positions * (i64)(w * h);
    d->refs[d->ref_count++] = ref;
    i64 x = 0, y = 0;
    // The first position is absolute and each later one is a signed step from the one before: x =
    // 100 followed by code 3 gives 98.
    for (i64 k = 0; k < positions && !s->error_code; k += 1) {
      if (k == 0) {
        x = EntropyReader_DecodeInt(s, kPatchCtxFirstPosition, 0, &reader);
        y = EntropyReader_DecodeInt(s, kPatchCtxFirstPosition, 0, &reader);
      } else {
        x += UnpackSigned64(EntropyReader_DecodeInt(s, kPatchCtxDelta, 0, &reader));
        y += UnpackSigned64(EntropyReader_DecodeInt(s, kPatchCtxDelta, 0, &reader));
      }
      if (s->error_code) break;
      if (x < 0 || y < 0 || x + (i64)w > fh->width || y + (i64)h > fh->height) {
        Jxl_Fail(s, JXL_CODE("pat?"));
        break;
      }
      if (!Positions_Reserve(s, d, d->position_count + 1)) break;
      // Taken after the reserve, which may have moved the array. Record 0 is for the colours,
      // record j for extra channel j - 1.
      JxlPatchBlending *b = &d->blendings[d->position_count * d->blendings_per_position];
      for (i32 j = 0; j < d->blendings_per_position && !s->error_code; j += 1) {
        u32 mode = EntropyReader_DecodeInt(s, kPatchCtxMode, 0, &reader);
        u32 alpha = 0, clamp = 0;
        if (!s->error_code && mode > 7) Jxl_Fail(s, JXL_CODE("pat?"));
        // Modes 4 to 7 carry an alpha channel number, coded when there are several extra channels
        // to choose from, and a clamp flag; mode 3 carries just the flag. Reading a field the mode
        // lacks would put the decoder out of step with the stream.
        if (!s->error_code && mode >= 4) {
          if (ih->num_extra_channels > 1) {
            alpha = EntropyReader_DecodeInt(s, kPatchCtxAlpha, 0, &reader);
            if (!s->error_code && alpha >= (u32)ih->num_extra_channels) Jxl_Fail(s, JXL_CODE("pat?"));
          }
          clamp = EntropyReader_DecodeInt(s, kPatchCtxClamp, 0, &reader) != 0;
        } else if (!s->error_code && mode == 3) {
          clamp = EntropyReader_DecodeInt(s, kPatchCtxClamp, 0, &reader) != 0;
        }
        b[j].mode = (u8)mode;
        b[j].alpha_channel = (u8)alpha;
        b[j].clamp = (u8)clamp;
      }
      JxlPatchPosition *p = &d->positions[d->position_count++];
      p->x = (i32)x, p->y = (i32)y, p->ref = (i32)d->ref_count - 1;
    }
  }
  EntropyReader_Finish(s, &reader);
  EntropyCode_Free(&code);
  return s->error_code;
}

u32 Patches_Apply(JxlState *s, const JxlFrameHeader *fh, JxlPlane *planes, i32 count) {
  if (s->error_code) return s->error_code;
  const JxlPatchDictionary *d = fh->patch_dictionary;
  if (!fh->patches || !d || d->position_count == 0) return 0;
  const JxlImageHeader *ih = s->header;
  if (!s->ref_slots || d->blendings_per_position != ih->num_extra_channels + 1) return Jxl_Fail(s, JXL_CODE("pat?"));
  i32 colour = ih->colour_space == 'g' ? 1 : 3;
  // Keeps the record index computed below within one position's run of records.
  if (count > colour + ih->num_extra_channels) return Jxl_Fail(s, JXL_CODE("pat?"));
  for (i64 i = 0; i < d->position_count; i += 1) {
    const JxlPatchPosition *pos = &d->positions[i];
    const JxlPatchRef *ref = &d->refs[pos->ref];
    const JxlRefSlot *slot = &s->ref_slots[ref->slot];
    if (!slot->saved) return Jxl_Fail(s, JXL_CODE("pat?"));
    for (i32 ch = 0; ch < count; ch += 1) {
      // The colour planes share record 0. With three colours and one extra channel, plane 3 of
      // position 5 uses record 5 * 2 + 1 = 11.
      const JxlPatchBlending *b = &d->blendings[i * d->blendings_per_position + (ch < colour ? 0 : ch - colour + 1)];
      if (b->mode == 0) continue;
      if (b->mode > 2) return Jxl_Fail(s, JXL_CODE("TODO"));
      JxlPlane *dst = &planes[ch];
      if (ch >= slot->nb_channels) return Jxl_Fail(s, JXL_CODE("pat?"));
      const JxlPlane *src = &slot->channels[ch];
      // Both planes in one domain: integer samples, or the float planes of an XYB image.
      if (src->type != dst->type || (dst->type != JXL_PLANE_I16 && dst->type != JXL_PLANE_F32)) {
        return Jxl_Fail(s, JXL_CODE("pat?"));
      }
      // A slot's planes can be empty or differ in size from the slot itself, so the rectangle is
      // checked again against each plane.
      if ((i64)ref->x0 + ref->width > src->width || (i64)ref->y0 + ref->height > src->height ||
          (i64)pos->x + ref->width > dst->width || (i64)pos->y + ref->height > dst->height) {
        return Jxl_Fail(s, JXL_CODE("pat?"));
      }
      for (i32 dy = 0; dy < ref->height; dy += 1) {
        if (dst->type == JXL_PLANE_I16) {
          // Strides count bytes, so the row offset is added before the cast and the column after
          // it.
          const i16 *from = (const i16 *)(src->pixels + (i64)(ref->y0 + dy) * src->stride) + ref->x0;
          i16 *to = (i16 *)(dst->pixels + (i64)(pos->y + dy) * dst->stride) + pos->x;
          if (b->mode == 1) {
            memcpy(to, from, (u64)ref->width * 2);
          } else {
            // Saturates instead of wrapping: 30000 + 5000 is stored as 32767.
            for (i32 dx = 0; dx < ref->width; dx += 1) to[dx] = (i16)Min(Max((i32)to[dx] + from[dx], -32768), 32767);
          }
        } else {
          const f32 *from = (const f32 *)(src->pixels + (i64)(ref->y0 + dy) * src->stride) + ref->x0;
          f32 *to = (f32 *)(dst->pixels + (i64)(pos->y + dy) * dst->stride) + pos->x;
          if (b->mode == 1) {
            memcpy(to, from, (u64)ref->width * 4);
          } else {
            for (i32 dx = 0; dx < ref->width; dx += 1) to[dx] += from[dx];
          }
        }
      }
    }
  }
  return 0;
}
