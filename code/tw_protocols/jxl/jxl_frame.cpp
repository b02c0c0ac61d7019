// JPEG XL frames: frame header, table of contents, section drivers of modular frames, rendering
// to RGBA8 and the decode entry.
#include "tw_protocols/jxl/jxl_frame.h"

#include <stdlib.h>
#include <string.h>

#include "tw_protocols/jxl/jxl_bits.h"
#include "tw_protocols/jxl/jxl_header.h"
#include "tw_protocols/jxl/jxl_patches.h"
#include "tw_protocols/jxl/jxl_stages.h"
#include "tw_protocols/jxl/jxl_vardct.h"

// Parses one frame and decodes its sections. FrameHeader_Read derives the frame size and the grids
// of groups and LF groups, and Toc_Read turns the section sizes into a schedule. LfGlobal_Read
// sets up the frame-wide modular image with its tree and entropy code and decodes the channels
// that fit in one group. Groups_DecodeNext then decodes one scheduled section per call, and the
// group readers fill rectangles of the remaining channels. Each stage reads JxlFrameHeader fields
// set by an earlier one, so header, table of contents, LF global part and groups must come in that
// order.
static inline i64 CeilShift(i64 n, i32 s) { return (n + (1ll << s) - 1) >> s; }
// The count of leading zeros is undefined for 0, so 0 is handled apart and has length 0; 5 has
// length 3.
static inline i32 BitLength(u64 x) { return x ? 64 - __builtin_clzll(x) : 0; }

// Leaves a zeroed header that can be read into again. FrameHeader_Read calls this first, so a
// header must be zeroed before its first use.
void JxlFrameHeader_Free(JxlFrameHeader *fh) {
  Patches_Free(fh);
  Jxl_FreeNull(fh->ec_blending);
  Jxl_FreeNull(fh->name);
  ModularImage_Free(&fh->global);
  Jxl_FreeNull(fh->global_tree);
  EntropyCode_Free(&fh->global_code);
  VarDct_Free(fh->vardct);
  Jxl_FreeNull(fh->vardct);
  memset(fh, 0, sizeof(*fh));
}

////////////////////////////////
// Frame header

static void Blending_Read(JxlState *s, JxlBlending *b, i32 num_ec, b32 full) {
  // Bits_ReadU32 takes four pairs of a base and a count of extra bits, one of which the stream
  // selects. Here that gives 0, 1, 2, or 3 plus two bits.
  b->mode = (u8)Bits_ReadU32(s, 0, 0, 1, 0, 2, 0, 3, 2);
  if (num_ec > 0 && (b->mode == 2 || b->mode == 3)) {
    b->alpha_channel = (u8)Bits_ReadU32(s, 0, 0, 1, 0, 2, 0, 3, 3);
    b->clamp = (u8)Bits_ReadBool(s);
  } else if (num_ec > 0 && b->mode == 4) {
    b->clamp = (u8)Bits_ReadBool(s);
  }
  // A frame that covers the image with mode 0 stores no source, and the field stays 0.
  if (!full || b->mode != 0) b->source = (u8)Bits_Read(s, 2);
}

// Maps 0, 1, 2, 3 to 0, -1, 1, -2. The negation goes through i64 because the largest input gives
// -2^31, whose positive counterpart does not fit in i32.
static i32 UnpackSigned32(u32 v) { return (v & 1) ? (i32)(-(i64)((v >> 1) + 1)) : (i32)(v >> 1); }

u32 FrameHeader_Read(JxlState *s, JxlFrameHeader *fh) {
  JxlFrameHeader_Free(fh);
  const JxlImageHeader *ih = s->header;
  // These defaults are the whole header when the all_default bit is set; otherwise they stand for
  // each field the stream leaves out.
  fh->is_last = 1;
  fh->log_group_dim = 8;
  // Only XYB frames scale X's weights unless told otherwise: a non-XYB VarDCT frame (a
  // transcoded RGB JPEG) leaves X as it is, as djxl does.
  fh->x_qm_scale = ih->xyb_encoded ? 3 : 2;
  fh->b_qm_scale = 2;
  fh->num_passes = 1;
  fh->width = ih->width;
  fh->height = ih->height;
  fh->gab = 1;
  fh->epf_iters = 2;
  if (Bits_ZeroPadToByte(s)) return s->error_code;
  u32 all_default = Bits_ReadBool(s);
  // Without a crop the frame has the size of the image and counts as covering it.
  b32 full = 1;
  if (!all_default) {
    fh->frame_type = (i32)Bits_Read(s, 2);
    fh->encoding = (i32)Bits_Read(s, 1);
    u64 flags = Bits_ReadU64(s);
    fh->noise = (u32)(flags & 1);
    fh->patches = (u32)((flags >> 1) & 1);
    fh->splines = (u32)((flags >> 4) & 1);
    fh->use_lf_frame = (u32)((flags >> 5) & 1);
    fh->skip_adaptive_lf_smoothing = (u32)((flags >> 7) & 1);
    if (!ih->xyb_encoded) fh->do_YCbCr = Bits_ReadBool(s);
    if (!fh->use_lf_frame) {
      if (fh->do_YCbCr) fh->jpeg_upsampling = (i32)Bits_Read(s, 6);
      // Any upsampling is refused, here for colour and below for extra channels, so channel setup
      // can give each channel the size of the frame. With an LF frame in use the field is not read
      // and stays 0.
      fh->upsampling = (i32)Bits_Read(s, 2);
      if (!s->error_code && fh->upsampling != 0) return Jxl_Fail(s, JXL_CODE("TODO"));
      for (i32 i = 0; i < ih->num_extra_channels; i += 1) {
        if (Bits_Read(s, 2) != 0 && !s->error_code) return Jxl_Fail(s, JXL_CODE("TODO"));
      }
    }
    // Modular frames choose groups of 128 to 1024 pixels a side; the other encoding keeps 256.
    if (fh->encoding == 1) fh->log_group_dim = 7 + (i32)Bits_Read(s, 2);
    if (ih->xyb_encoded && fh->encoding == 0) {
      fh->x_qm_scale = (i32)Bits_Read(s, 3);
      fh->b_qm_scale = (i32)Bits_Read(s, 3);
    }
    if (fh->frame_type != 2) {
      fh->num_passes = (i32)Bits_ReadU32(s, 1, 0, 2, 0, 3, 0, 4, 3);
      if (fh->num_passes > 1) {
        // The downsampling steps are checked and consumed but not stored. Their codes may not
        // rise, and the pass indices must start at 0 and rise strictly.
        i32 num_ds = (i32)Bits_ReadU32(s, 0, 0, 1, 0, 2, 0, 3, 1);
        if (!s->error_code && num_ds >= fh->num_passes) return Jxl_Fail(s, JXL_CODE("pass"));
        // The last pass has no shift in the stream, so its entry stays 0.
        for (i32 i = 0; i + 1 < fh->num_passes; i += 1) fh->shift[i] = (u8)Bits_Read(s, 2);
        i32 prev_code = 3;
        for (i32 i = 0; i < num_ds; i += 1) {
          i32 code = (i32)Bits_Read(s, 2);
          if (!s->error_code && code > prev_code) return Jxl_Fail(s, JXL_CODE("pass"));
          prev_code = code;
        }
        i32 prev_last = -1;
        for (i32 i = 0; i < num_ds; i += 1) {
          i32 last = (i32)Bits_ReadU32(s, 0, 0, 1, 0, 2, 0, 0, 3);
          if (!s->error_code && (last <= prev_last || last >= fh->num_passes || (i == 0 && last != 0))) {
            return Jxl_Fail(s, JXL_CODE("pass"));
          }
          prev_last = last;
        }
      }
    }
    if (fh->frame_type == 1) {
      fh->lf_level = 1 + (i32)Bits_Read(s, 2);
    } else if (Bits_ReadBool(s)) {
      if (fh->frame_type != 2) {
        // Offsets may be negative: a stored 5 unpacks to -3. Frames of type 2 have no offset.
        fh->x0 = UnpackSigned32(Bits_ReadU32(s, 0, 8, 256, 11, 2304, 14, 18688, 30));
        fh->y0 = UnpackSigned32(Bits_ReadU32(s, 0, 8, 256, 11, 2304, 14, 18688, 30));
      }
      u32 w = Bits_ReadU32(s, 0, 8, 256, 11, 2304, 14, 18688, 30);
      u32 h = Bits_ReadU32(s, 0, 8, 256, 11, 2304, 14, 18688, 30);
      if (s->error_code) return s->error_code;
      // The size is tested while still unsigned and multiplied in 64 bits, before it is narrowed
      // to i32 for the fields.
      if (w > (u32)s->limits->max_width || h > (u32)s->limits->max_height ||
          (i64)w * (i64)h > s->limits->max_pixels) {
        return Jxl_Fail(s, JXL_CODE("slim"));
      }
      // A cropped frame of no pixels has no groups for its sections to fill.
      if (w == 0 || h == 0) return Jxl_Fail(s, JXL_CODE("crop"));
      fh->width = (i32)w;
      fh->height = (i32)h;
    }
    // True when the frame covers the whole image. An offset of -10 with width 110 covers an image
    // of width 100. The sums are 64-bit because an offset plus a width may pass the i32 range.
    full = fh->x0 <= 0 && fh->y0 <= 0 && (i64)fh->x0 + fh->width >= ih->width &&
           (i64)fh->y0 + fh->height >= ih->height;
    if (fh->frame_type == 0 || fh->frame_type == 3) {
      // The order of the reads is fixed by the stream: the colour blending first, then one record
      // per extra channel, then the timing.
      Blending_Read(s, &fh->blending, ih->num_extra_channels, full);
      if (ih->num_extra_channels > 0) {
        fh->ec_blending =
            (JxlBlending *)Jxl_AllocZero(s, (u64)ih->num_extra_channels * sizeof(JxlBlending));
        if (!fh->ec_blending) return s->error_code;
        for (i32 i = 0; i < ih->num_extra_channels; i += 1) {
          Blending_Read(s, &fh->ec_blending[i], ih->num_extra_channels, full);
        }
      }
      if (ih->tps_denominator != 0 && ih->have_animation) {
        fh->duration = Bits_ReadU32(s, 0, 0, 1, 0, 0, 8, 0, 32);
        if (ih->have_timecodes) fh->timecode = Bits_Read(s, 32);
      }
      fh->is_last = Bits_ReadBool(s);
    } else {
      // Frames of type 1 and 2 store no last flag and never end the image.
      fh->is_last = 0;
    }
    if (fh->frame_type != 1 && !fh->is_last) fh->save_as_reference = (i32)Bits_Read(s, 2);
    // The bit is present only under these conditions. Reading it in other cases, or skipping it
    // here, would shift each later field of the header.
    if (fh->frame_type == 2 || (full && (fh->frame_type == 0 || fh->frame_type == 3) && fh->blending.mode == 0 &&
                                (fh->duration == 0 || fh->save_as_reference != 0) && !fh->is_last)) {
      fh->save_before_colour_transform = Bits_ReadBool(s);
    } else {
      fh->save_before_colour_transform = fh->frame_type == 1;
    }
    if (Name_Read(s, &fh->name_length, &fh->name)) return s->error_code;
    // Restoration filter.
    if (!Bits_ReadBool(s)) {
      fh->gab = Bits_ReadBool(s);
      if (fh->gab && Bits_ReadBool(s)) {
        for (i32 i = 0; i < 6; i += 1) Bits_ReadF16(s);
      }
      fh->epf_iters = (i32)Bits_Read(s, 2);
      if (fh->epf_iters > 0) {
        if (fh->encoding == 0 && Bits_ReadBool(s)) {
          for (i32 i = 0; i < 8; i += 1) Bits_ReadF16(s);
        }
        if (Bits_ReadBool(s)) {
          for (i32 i = 0; i < 3; i += 1) Bits_ReadF16(s);
          Bits_Read(s, 32);
        }
        if (Bits_ReadBool(s)) {
          if (fh->encoding == 0) Bits_ReadF16(s);
          for (i32 i = 0; i < 3; i += 1) Bits_ReadF16(s);
        }
        if (fh->encoding == 1) Bits_ReadF16(s);
      }
      // These extensions belong to the restoration filter and exist only when it is not default;
      // the ones below belong to the frame header.
      Bits_SkipExtensions(s);
    }
    Bits_SkipExtensions(s);
  }
  if (s->error_code) return s->error_code;
  // Overrides the stream's choice for XYB images whose header wants the ICC profile.
  if (ih->xyb_encoded && ih->want_icc) fh->save_before_colour_transform = 1;
  // The division rounds up, so 1001 pixels at level 1 become 126. It has to come before the group
  // counts, which describe the reduced image.
  if (fh->lf_level > 0) {
    // An LF frame holds the LF image of a later frame: 8^level times smaller.
    fh->width = (i32)CeilShift(fh->width, 3 * fh->lf_level);
    fh->height = (i32)CeilShift(fh->height, 3 * fh->lf_level);
  }
  i64 g = 1ll << fh->log_group_dim;
  // An LF group spans 8 by 8 groups. A frame of 600 by 300 with 256-pixel groups has 3 groups a
  // row, 2 rows and 6 groups, all within one LF group.
  fh->group_rows = (i32)CeilShift(fh->height, fh->log_group_dim);
  fh->groups_per_row = (i32)CeilShift(fh->width, fh->log_group_dim);
  fh->num_groups = (i64)fh->group_rows * fh->groups_per_row;
  fh->lf_group_rows = (i32)CeilShift(fh->height, fh->log_group_dim + 3);
  fh->lf_groups_per_row = (i32)CeilShift(fh->width, fh->log_group_dim + 3);
  fh->num_lf_groups = (i64)fh->lf_group_rows * fh->lf_groups_per_row;
  (void)g;
  return 0;
}

////////////////////////////////
// Table of contents

u32 Permutation_Read(JxlState *s, JxlEntropyReader *reader, i64 size, i64 skip, i32 **lehmer_out) {
  *lehmer_out = 0;
  // The number of leading positions that carry a code; later ones keep their order. The context is
  // the bit length of the size, capped at 7, so the reader's code needs eight contexts. Zero
  // returns success with a null array, which means no reordering.
  u32 end = EntropyReader_DecodeInt(s, (u32)Min(7, BitLength((u64)size)), 0, reader);
  if (s->error_code) return s->error_code;
  if ((i64)end > size - skip) return Jxl_Fail(s, JXL_CODE("perm"));
  if (end == 0) return 0;
  // One extra entry holds the -1 that tells Lehmer_Apply where the code ends.
  i32 *lehmer = (i32 *)Jxl_Alloc(s, ((u64)end + 1) * sizeof(i32));
  if (!lehmer) return s->error_code;
  u32 prev = 0;
  for (u32 i = 0; i < end; i += 1) {
    u32 v = EntropyReader_DecodeInt(s, (u32)Min(7, BitLength(prev)), 0, reader);
    // Step i chooses among the size - skip - i elements still left, so its code must be below that
    // number. Lehmer_Apply depends on this to find an element at each step.
    if (!s->error_code && (i64)v >= size - skip - i) Jxl_Fail(s, JXL_CODE("perm"));
    if (s->error_code) {
      Jxl_Free(lehmer);
      return s->error_code;
    }
    lehmer[i] = (i32)v;
    prev = v;
  }
  lehmer[end] = -1;
  *lehmer_out = lehmer;
  return 0;
}

// Applies a Lehmer code to the n elements of `part` in O(n log n): step k takes the code[k]-th of
// the elements not taken yet, found in a Fenwick tree of counts; the rest follow in their order.
// Shifting the array at every step would cost n^2 moves for a hostile code of the largest order.
u32 Lehmer_Apply(JxlState *s, u32 *part, i64 n, const i32 *code) {
  // For elements a, b, c, d the code 2, 0 takes c, then a, and leaves b, d, which gives c, a, b,
  // d.
  i64 end = 0;
  while (code[end] != -1) end += 1;
  if (end == 0) return 0;
  u32 *tree = (u32 *)Jxl_AllocZero(s, (u64)(n + 1) * sizeof(u32));
  u32 *out = (u32 *)Jxl_Alloc(s, (u64)n * sizeof(u32));
  u8 *taken = (u8 *)Jxl_AllocZero(s, (u64)n);
  if (!tree || !out || !taken) {
    Jxl_Free(tree);
    Jxl_Free(out);
    Jxl_Free(taken);
    return s->error_code;
  }
  // Builds the tree in one pass: node i holds the count of the i & -i elements ending at i and
  // adds itself to its parent. With nothing taken yet, tree[4] is 4 and tree[6] is 2.
  for (i64 i = 1; i <= n; i += 1) {
    tree[i] += 1;
    i64 up = i + (i & -i);
    if (up <= n) tree[up] += tree[i];
  }
  i64 top = 1;
  while (top * 2 <= n) top *= 2;
  for (i64 k = 0; k < end; k += 1) {
    // The first element whose count of untaken elements up to it reaches code[k] + 1 (the reader
    // checked code[k] < n - k, so there is one).
    i64 pos = 0;
    u32 want = (u32)code[k] + 1;
    for (i64 step = top; step > 0; step >>= 1) {
      // Skips a block when it holds fewer untaken elements than are still wanted. For n = 4 and
      // code 2, want is 3: step 4 holds 4 and stays, step 2 holds 2 so pos becomes 2 and want 1,
      // step 1 stays. Index 2 is the third element.
      if (pos + step <= n && tree[pos + step] < want) {
        pos += step;
        want -= tree[pos];
      }
    }
    out[k] = part[pos];
    taken[pos] = 1;
    // The tree counts from 1 while pos counts from 0, hence the start at pos + 1.
    for (i64 i = pos + 1; i <= n; i += i & -i) tree[i] -= 1;
  }
  i64 at = end;
  for (i64 i = 0; i < n; i += 1) {
    if (!taken[i]) out[at++] = part[i];
  }
  // The input is overwritten only here, so a failed allocation leaves it unchanged.
  memcpy(part, out, (u64)n * sizeof(u32));
  Jxl_Free(tree);
  Jxl_Free(out);
  Jxl_Free(taken);
  return 0;
}

void JxlToc_Free(JxlToc *toc) {
  Jxl_FreeNull(toc->schedule);
  memset(toc, 0, sizeof(*toc));
}

// Sort key of a scheduled section: a pass group stored no later than its LF group is placed
// right after that LF group.
struct JxlTocKey {
  // Offset that places the section: its own, or that of its LF group when it has to wait for it.
  i64 primary;
  // The section's own offset when it waits for its LF group, otherwise -1, which sorts ahead of
  // any offset.
  i64 secondary;
  // Section number, which settles ties because qsort does not keep the order of equal elements.
  i64 order;
  JxlSectionEntry entry;
};

// Compares instead of subtracting, since a 64-bit difference could lose its sign when cut to int.
static int TocKey_Compare(const void *a, const void *b) {
  const JxlTocKey *x = (const JxlTocKey *)a, *y = (const JxlTocKey *)b;
  if (x->primary != y->primary) return x->primary < y->primary ? -1 : 1;
  if (x->secondary != y->secondary) return x->secondary < y->secondary ? -1 : 1;
  return x->order < y->order ? -1 : x->order > y->order ? 1 : 0;
}

u32 Toc_Read(JxlState *s, const JxlFrameHeader *fh, JxlToc *toc) {
  memset(toc, 0, sizeof(*toc));
  if (s->error_code) return s->error_code;
  // One pass over one group is stored as a single section. Otherwise there is an LF global and an
  // HF global section, one per LF group and one per group and pass: 6 groups, 1 LF group and 2
  // passes give 2 + 1 + 12 = 15.
  i64 n = (fh->num_passes == 1 && fh->num_groups == 1) ? 1 : 2 + fh->num_lf_groups + fh->num_groups * fh->num_passes;
  if (n > 0x7FFFFFFF) return Jxl_Fail(s, JXL_CODE("flen"));
  i32 *lehmer = 0;
  if (Bits_ReadBool(s)) {
    JxlEntropyCode code = {};
    if (EntropyCode_Read(s, 8, &code)) return s->error_code;
    JxlEntropyReader reader = {};
    reader.code = &code;
    Permutation_Read(s, &reader, n, 0, &lehmer);
    // Runs after a failed permutation too, to release the reader's window before the code is
    // freed.
    EntropyReader_Finish(s, &reader);
    EntropyCode_Free(&code);
    if (s->error_code) {
      Jxl_Free(lehmer);
      return s->error_code;
    }
  }
  if (Bits_ZeroPadToByte(s)) {
    Jxl_Free(lehmer);
    return s->error_code;
  }
  // A single section starts right after the table, so its size and end are enough. The schedule
  // stays null with a count of 0, and a permutation of one element changes nothing.
  if (n == 1) {
    Jxl_Free(lehmer);
    u32 size = Bits_ReadU32(s, 0, 10, 1024, 14, 17408, 22, 4211712, 30);
    if (Bits_ZeroPadToByte(s)) return s->error_code;
    toc->single_size = size;
    toc->frame_end = Bits_Position(s) / 8 + size;
    return 0;
  }
  // Sizes are read first: a truncated TOC fails before the entry table is allocated.
  JxlSectionEntry *entries = (JxlSectionEntry *)Jxl_Alloc(s, (u64)n * sizeof(JxlSectionEntry));
  if (!entries) {
    Jxl_Free(lehmer);
    return s->error_code;
  }
  for (i64 i = 0; i < n && !s->error_code; i += 1) {
    entries[i].size = (i32)Bits_ReadU32(s, 0, 10, 1024, 14, 17408, 22, 4211712, 30);
  }
  Bits_ZeroPadToByte(s);
  // Sections are stored back to back from this byte in the order of the table, so offsets are
  // summed before the permutation is applied. Permuting first would give sections the wrong bytes.
  i64 at = Bits_Position(s) / 8;
  for (i64 i = 0; i < n && !s->error_code; i += 1) {
    entries[i].offset = at;
    at += entries[i].size;  // at most 2^31 entries of below 2^31 bytes: no overflow
  }
  toc->frame_end = at;
  if (lehmer && !s->error_code) {
    // The permutation applied to the entries' indices with the coefficient orders' tree:
    // moving the table once per code (O(n^2)) took seconds for a TOC of 90,000 entries.
    u32 *order = (u32 *)Jxl_Alloc(s, (u64)n * sizeof(u32));
    JxlSectionEntry *permuted = order ? (JxlSectionEntry *)Jxl_Alloc(s, (u64)n * sizeof(JxlSectionEntry)) : 0;
    if (permuted) {
      for (i64 i = 0; i < n; i += 1) order[i] = (u32)i;
      if (!Lehmer_Apply(s, order, n, lehmer)) {
        // Logical section i takes the size and offset of the stored section order[i].
        for (i64 i = 0; i < n; i += 1) permuted[i] = entries[order[i]];
        memcpy(entries, permuted, (u64)n * sizeof(JxlSectionEntry));
      }
    }
    Jxl_Free(order);
    Jxl_Free(permuted);
  }
  Jxl_Free(lehmer);
  JxlTocKey *keys = s->error_code ? 0 : (JxlTocKey *)Jxl_Alloc(s, (u64)n * sizeof(JxlTocKey));
  if (!keys) {
    Jxl_Free(entries);
    return s->error_code;
  }
  // From here the entries are in logical order: LF global at 0, LF groups from 1 to lf, HF global
  // at lf + 1, then the groups pass by pass. The two global sections are kept apart and do not
  // enter the schedule.
  i64 lf = fh->num_lf_groups;
  toc->lf_global_offset = entries[0].offset;
  toc->lf_global_size = entries[0].size;
  toc->hf_global_offset = entries[lf + 1].offset;
  toc->hf_global_size = entries[lf + 1].size;
  i64 count = 0;
  for (i64 i = 1; i <= lf; i += 1) {
    JxlTocKey *k = &keys[count++];
    k->entry = entries[i];
    k->entry.id = i - 1;
    // Pass -1 marks an LF group; Groups_DecodeNext chooses its reader by this sign.
    k->entry.pass = -1;
    k->primary = entries[i].offset;
    k->secondary = -1;
    k->order = i;
  }
  for (i32 p = 0; p < fh->num_passes; p += 1) {
    for (i64 g = 0; g < fh->num_groups; g += 1) {
      i64 pos = 2 + lf + p * fh->num_groups + g;
      i64 gx = g % fh->groups_per_row, gy = g / fh->groups_per_row;
      // Finds the LF group that contains the group. With 10 groups and 2 LF groups a row, group 19
      // sits at column 9, row 1, which is LF group 1.
      i64 lfg = (gy / 8) * fh->lf_groups_per_row + gx / 8;
      JxlTocKey *k = &keys[count++];
      k->entry = entries[pos];
      k->entry.id = g;
      k->entry.pass = p;
      i64 lf_offset = entries[1 + lfg].offset;
      // A pass group must be decoded after its LF group even if it is stored first. With the LF
      // group at 900 and the pass group at 500, the keys are (900, -1) and (900, 500). Equal
      // offsets, as empty sections produce, take this path as well.
      if (entries[pos].offset <= lf_offset) {
        k->primary = lf_offset;
        k->secondary = entries[pos].offset;
      } else {
        k->primary = entries[pos].offset;
        k->secondary = -1;
      }
      k->order = pos;
    }
  }
  qsort(keys, (size_t)count, sizeof(JxlTocKey), TocKey_Compare);
  // The keys hold copies, so the array can be overwritten and handed to toc->schedule, which
  // JxlToc_Free releases. Only count entries are filled, two fewer than were allocated.
  for (i64 i = 0; i < count; i += 1) entries[i] = keys[i].entry;
  Jxl_Free(keys);
  toc->schedule = entries;
  toc->count = count;
  toc->next = 0;
  return s->error_code;
}

////////////////////////////////
// Channel lists of the frame and its groups

static u32 Modular_InitFrameChannels(JxlState *s, JxlFrameHeader *fh, JxlModularImage *image) {
  const JxlImageHeader *ih = s->header;
  memset(image, 0, sizeof(*image));
  // The reader points into the image itself, so the struct must not be copied to another address
  // while this pointer is in use.
  image->reader.code = &image->code;
  // With encoding 0 the modular image carries no colour, only extra channels. Otherwise plain grey
  // takes one channel and the rest three.
  i32 colour = fh->encoding == 0 ? 0 : (!fh->do_YCbCr && !ih->xyb_encoded && ih->colour_space == 'g') ? 1 : 3;
  i32 count = colour + ih->num_extra_channels;
  // No channels is a success without an array; LfGlobal_Read tests for it.
  if (count == 0) return 0;
  image->channels = (JxlPlane *)Jxl_AllocZero(s, (u64)count * sizeof(JxlPlane));
  if (!image->channels) return s->error_code;
  image->nb_channels = count;
  for (i32 c = 0; c < count; c += 1) {
    if (c >= colour && ih->extra_channels[c - colour].dim_shift != 0) {
      Jxl_FreeNull(image->channels);
      image->nb_channels = 0;
      return Jxl_Fail(s, JXL_CODE("TODO"));
    }
    image->channels[c].width = fh->width;
    image->channels[c].height = fh->height;
  }
  return 0;
}

// The casts read the shifts as signed bytes, so a negative shift stays negative and the group
// functions can skip that channel.
static i32 MinShift(const JxlPlane *p) { return Min((i8)p->shift[0], (i8)p->shift[1]); }

// Lists the parts of the global channels that fall in one group's rectangle, without allocating
// pixels. Only channels from first on with a smaller shift in [min_shift, max_shift) take part, so
// LF groups and pass groups never share a channel.
static u32 Modular_ExtractGroupImage(JxlState *s, i32 first, i64 y0, i64 x0, i64 width, i64 height, i32 min_shift,
                                     i32 max_shift, const JxlModularImage *global, JxlModularImage *group) {
  memset(group, 0, sizeof(*group));
  group->reader.code = &group->code;
  if (global->nb_channels - first <= 0) return 0;
  group->channels = (JxlPlane *)Jxl_AllocZero(s, (u64)(global->nb_channels - first) * sizeof(JxlPlane));
  if (!group->channels) return s->error_code;
  for (i32 c = first; c < global->nb_channels; c += 1) {
    const JxlPlane *g = &global->channels[c];
    i32 h = (i8)g->shift[1], v = (i8)g->shift[0];
    i32 m = MinShift(g);
    if (m < min_shift || m >= max_shift || h < 0 || v < 0 || h > 30 || v > 30) continue;
    // The rectangle is scaled to the channel and cut at its edge. A 256-pixel group at x0 = 256 in
    // a channel of shift 1 and width 200 gets min(128, 200 - 128) = 72 columns.
    i64 w = Min(CeilShift(width, h), (i64)g->width - (x0 >> h));
    i64 ht = Min(CeilShift(height, v), (i64)g->height - (y0 >> v));
    // A channel that does not reach this group is left out of the list rather than kept with no
    // pixels.
    if (w < 1 || ht < 1) continue;
    JxlPlane *p = &group->channels[group->nb_channels++];
    p->shift[0] = g->shift[0];
    p->shift[1] = g->shift[1];
    p->width = (i32)w;
    p->height = (i32)ht;
  }
  // Nothing stays allocated for an empty group, so the caller can return without freeing it.
  if (group->nb_channels == 0) Jxl_FreeNull(group->channels);
  return 0;
}

// Walks the global channels with the same tests as Modular_ExtractGroupImage, so the k-th match
// belongs to group channel k. A change to the selection in one function has to be made in the
// other and in Modular_BindGroupViews.
static void Modular_StoreGroupImage(i32 first, i64 y0, i64 x0, i32 min_shift, i32 max_shift, JxlModularImage *global,
                                    const JxlModularImage *group) {
  i32 k = 0;
  for (i32 c = first; c < global->nb_channels && k < group->nb_channels; c += 1) {
    JxlPlane *g = &global->channels[c];
    i32 h = (i8)g->shift[1], v = (i8)g->shift[0];
    i32 m = MinShift(g);
    if (m < min_shift || m >= max_shift || h < 0 || v < 0 || h > 30 || v > 30) continue;
    if ((x0 >> h) >= g->width || (y0 >> v) >= g->height) continue;
    // The index moves on before the checks below, so a channel that is not stored does not shift
    // the pairing of later ones.
    const JxlPlane *src = &group->channels[k++];
    if (!JxlPlane_HasPixels(src) || !JxlPlane_HasPixels(g)) continue;
    // A group image whose transforms changed its channel sizes cannot be stored.
    if (src->width > g->width - (x0 >> h) || src->height > g->height - (y0 >> v) || src->type != g->type) continue;
    // The low five bits of the type are the base-2 logarithm of the sample size.
    i32 bytes = 1 << (g->type & 31);
    for (i64 r = 0; r < src->height; r += 1) {
      memcpy(g->pixels + ((y0 >> v) + r) * g->stride + (x0 >> h) * bytes, src->pixels + r * src->stride,
             (u64)src->width * bytes);
    }
  }
}

////////////////////////////////
// Sections

u32 Frame_CheckBudget(JxlState *s, const JxlFrameHeader *fh) {
  JxlDecoder *d = s->decoder;
  i64 channels = 3 + s->header->num_extra_channels;
  u64 row16 = ((u64)fh->width * 2 + 31) & ~31ull;
  // Rounds up to a multiple of 32 and adds a full 32 bytes to a row that already is one: 100
  // pixels take 416 bytes, 8 pixels take 64.
  u64 row8 = ((u64)fh->width * 4 + 32) & ~31ull;
  // The frame's planes, one group's planes and the RGBA output.
  u64 need = row16 * (u64)fh->height * (u64)channels + row8 * (u64)fh->height + (1ull << (2 * fh->log_group_dim)) * 2 * (u64)channels;
  if (fh->encoding == 0) {
    // VarDCT: three float coefficient arrays per pixel (padded to whole blocks) and the LF planes.
    u64 blocks = (u64)((fh->width + 7) / 8) * (u64)((fh->height + 7) / 8);
    need += blocks * 64 * 12 + blocks * 12;
  }
  // The subtraction runs only once need is known to fit the budget, so it cannot wrap below zero,
  // and no sum of the two sizes can overflow.
  if (need > d->memory_budget || d->memory_in_use > d->memory_budget - need) return Jxl_Fail(s, JXL_CODE("!mem"));
  return 0;
}

// A group whose transforms leave its channel list as it is (none, or colour transforms that keep
// the channels' order, which work in place) decodes straight into the frame's planes: its
// channels become views of their parts of the frame's channels, sparing a plane per channel and
// the copy back. All or none.
static b32 Modular_BindGroupViews(i32 first, i64 y0, i64 x0, i32 min_shift, i32 max_shift,
                                  const JxlModularImage *global, JxlModularImage *group) {
  for (i32 t = 0; t < group->nb_transforms; t += 1) {
    // A permuting colour transform swaps the channel records, not their samples.
    if (group->transforms[t].kind != JXL_XFM_RCT || group->transforms[t].b / 7 != 0) return 0;
  }
  // Meta channels belong to the group's transforms and have no place in the frame's planes.
  if (group->nb_meta_channels != 0) return 0;
  i32 k = 0;
  // Views are gathered here first and copied at the end, so a return of 0 leaves the group
  // unchanged and the caller can still allocate planes for it.
  JxlPlane views[256];
  if (group->nb_channels > 256) return 0;
  for (i32 c = first; c < global->nb_channels && k < group->nb_channels; c += 1) {
    const JxlPlane *g = &global->channels[c];
    i32 h = (i8)g->shift[1], v = (i8)g->shift[0];
    i32 m = MinShift(g);
    if (m < min_shift || m >= max_shift || h < 0 || v < 0 || h > 30 || v > 30) continue;
    if ((x0 >> h) >= g->width || (y0 >> v) >= g->height) continue;
    const JxlPlane *p = &group->channels[k];
    // The shape must still match after the header was read, and it must fit inside the frame's
    // channel. Otherwise writes through the view could land outside its part of the plane.
    if (g->type != JXL_PLANE_I16 || !g->pixels || p->type != 0 || p->shift[0] != g->shift[0] ||
        p->shift[1] != g->shift[1] || p->width > g->width - (x0 >> h) || p->height > g->height - (y0 >> v)) {
      return 0;
    }
    JxlPlane *view = &views[k++];
    *view = *p;
    view->type = JXL_PLANE_I16;
    view->align_offset = JXL_PLANE_BORROWED;
    view->stride = g->stride;
    // Samples are 16 bits wide, hence the factor 2: x0 = 256 in a channel of shift 1 starts 256
    // bytes into the row.
    view->pixels = g->pixels + (y0 >> v) * g->stride + (x0 >> h) * 2;
  }
  if (k != group->nb_channels) return 0;
  memcpy(group->channels, views, (u64)k * sizeof(JxlPlane));
  return 1;
}

// Decodes one group's modular channels into the frame. The stream number is passed on to the
// channel decoder.
static u32 ModularGroup_Decode(JxlState *s, JxlFrameHeader *fh, i64 y0, i64 x0, i64 w, i64 h, i32 min_shift,
                               i32 max_shift, i64 stream) {
  JxlModularImage group;
  if (Modular_ExtractGroupImage(s, fh->first_group_channel, y0, x0, w, h, min_shift, max_shift, &fh->global, &group)) {
    return s->error_code;
  }
  // A group without channels has no modular header in the section, so no bits may be read for it.
  if (group.nb_channels == 0) return 0;
  if (!ModularImage_ReadHeader(s, fh->global_tree, fh->global_tree_count, &fh->global_code, &group)) {
    // Binding needs the transforms from the header and has to come before planes are allocated. If
    // it fails, the group gets its own planes and is copied back after the inverse transforms.
    b32 views = Modular_BindGroupViews(fh->first_group_channel, y0, x0, min_shift, max_shift, &fh->global, &group);
    if (views || !ModularImage_AllocPlanes(s, &group)) {
      for (i32 c = 0; c < group.nb_channels && !s->error_code; c += 1) {
        ModularImage_DecodeChannel16(s, &group, c, (i32)stream);
      }
      EntropyReader_Finish(s, &group.reader);
      ModularImage_InverseTransforms(s, &group);
      if (!s->error_code) {
        if (group.nb_channels < 1) Jxl_Fail(s, JXL_CODE("xfm?"));
        if (!views) Modular_StoreGroupImage(fh->first_group_channel, y0, x0, min_shift, max_shift, &fh->global, &group);
      }
    }
  }
  // Reached on errors as well, so a group that failed halfway is released here.
  ModularImage_Free(&group);
  return s->error_code;
}

u32 LfGlobal_Read(JxlState *s, JxlFrameHeader *fh) {
  if (s->error_code) return s->error_code;
  if (fh->patches && Patches_Read(s, fh)) return s->error_code;
  if (fh->splines || fh->noise) return Jxl_Fail(s, JXL_CODE("TODO"));
  if (fh->encoding == 0) {
    // VarDCT frames read the LF dequantisation factors with the rest of their LF global part.
    if (VarDct_ReadLfGlobal(s, fh)) return s->error_code;
  } else {
    // Default factors, used when the flag bit is set; otherwise three values are read and divided
    // by 128.
    fh->m_x_lf = 1.0f / 4096;
    fh->m_y_lf = 1.0f / 512;
    fh->m_b_lf = 1.0f / 256;
    if (!Bits_ReadBool(s)) {
      fh->m_x_lf = Bits_ReadF16(s) / 128;
      fh->m_y_lf = Bits_ReadF16(s) / 128;
      fh->m_b_lf = Bits_ReadF16(s) / 128;
    }
  }
  // The channel list comes before the tree because the limit on the tree's size depends on the
  // number of channels.
  if (Modular_InitFrameChannels(s, fh, &fh->global)) return s->error_code;
  if (Bits_ReadBool(s)) {
    i64 pixels = (i64)fh->width * fh->height * fh->global.nb_channels / 16;  // below 2^28 * 260 / 16
    // The limit grows with the pixels: 1000 by 1000 with 3 channels allows 187500 + 1024 = 188524,
    // and no frame gets more than 4194304.
    i64 limit = Min(1024 + Min(pixels, (i64)0x7FFFFFFF), (i64)4194304);
    if (MaTree_Read(s, limit, &fh->global_tree, &fh->global_tree_count, &fh->global_code)) return s->error_code;
  }
  // The tree and code stay in the header even when the frame-wide image is empty.
  if (fh->global.nb_channels == 0) return s->error_code;
  JxlModularImage *g = &fh->global;
  if (ModularImage_ReadHeader(s, fh->global_tree, fh->global_tree_count, &fh->global_code, g)) return s->error_code;
  if (ModularImage_AllocPlanes(s, g)) return s->error_code;
  i64 dim = 1ll << fh->log_group_dim;
  i32 c = 0;
  for (; c < g->nb_channels && !s->error_code; c += 1) {
    const JxlPlane *p = &g->channels[c];
    // Meta channels are decoded here whatever their size. The first other channel larger than a
    // group ends the loop, and it and those after it are left to the groups. If all fit,
    // first_group_channel equals the channel count and the groups find nothing to decode.
    if (c >= g->nb_meta_channels && (p->width > dim || p->height > dim)) break;
    ModularImage_DecodeChannel16(s, g, c, 0);
  }
  fh->first_group_channel = c;
  EntropyReader_Finish(s, &g->reader);
  return s->error_code;
}

// LF groups have 8 times the side of a group. With 256-pixel groups and two LF groups a row, LF
// group 1 starts at x0 = 2048; the last in a row or column is cut at the frame's edge.
u32 LfGroup_Read(JxlState *s, JxlFrameHeader *fh, i64 i) {
  i64 dim = 8ll << fh->log_group_dim;
  i64 x0 = (i % fh->lf_groups_per_row) * dim, y0 = (i / fh->lf_groups_per_row) * dim;
  i64 w = Min(dim, fh->width - x0), h = Min(dim, fh->height - y0);
  if (fh->encoding == 0 && VarDct_ReadLfCoefficients(s, fh, i)) return s->error_code;
  // Takes the channels with a smaller shift of 3 or more. The three reads share one section and
  // follow its bit order, so they cannot be reordered.
  if (ModularGroup_Decode(s, fh, y0, x0, w, h, 3, 64, 1 + fh->num_lf_groups + i)) return s->error_code;
  if (fh->encoding == 0) VarDct_ReadHfMetadata(s, fh, i);
  return s->error_code;
}

// Reads one group of one pass: the HF coefficients first for encoding 0, then the modular channels
// with a smaller shift below 3.
u32 PassGroup_Read(JxlState *s, JxlFrameHeader *fh, i32 pass, i64 g) {
  i64 dim = 1ll << fh->log_group_dim;
  i64 x0 = (g % fh->groups_per_row) * dim, y0 = (g / fh->groups_per_row) * dim;
  i64 w = Min(dim, fh->width - x0), h = Min(dim, fh->height - y0);
  if (fh->encoding == 0 && PassGroup_ReadHfCoeffs(s, fh, pass, g)) return s->error_code;
  // Stream numbers lie above those of the LF groups and differ for each group and pass. With 1 LF
  // group and 6 groups, group 2 of pass 1 gets 18 + 3 + 6 + 2 = 29.
  return ModularGroup_Decode(s, fh, y0, x0, w, h, 0, 3, 18 + 3 * fh->num_lf_groups + fh->num_groups * pass + g);
}

// Ends a group section: zero padding to the byte boundary and nothing left over.
u32 Section_Finish(JxlState **current, JxlSection *section, i64 end) {
  JxlState *s = &section->state;
  if (!s->error_code) {
    Bits_ZeroPadToByte(s);
    if (!s->error_code && Bits_Position(s) != end * 8) Jxl_Fail(s, JXL_CODE("excs"));
    // The section was read in full, so more input cannot cure an error found here.
    if (s->error_code) s->fatal = 1;
  } else if (s->error_code == JXL_CODE("shrt") && !s->fatal) {
    // Short input stays resumable only while the source has not yet delivered the section's
    // end; otherwise the section ran past its stated size.
    JxlState probe = *s->parent;
    // Works on a copy with its error cleared, so looking up the offset does not disturb the parent
    // state.
    probe.error_code = 0;
    i64 file = 0;
    // Looks up where the section's last byte lies in the file. If it maps to 540 and the source
    // holds 530 bytes, the rest may still arrive and the error stays resumable. If the source
    // already holds that byte, the error is fatal.
    if (end < 1 || (Codestream_FileOffset(&probe, end - 1, &file) ? probe.fatal : file < s->source->size)) s->fatal = 1;
  }
  return Section_Close(current, section);
}

// Decodes the section at toc->next. The caller must make sure that next is below count, as there
// is no test here.
u32 Groups_DecodeNext(JxlState **current, JxlFrameHeader *fh, JxlToc *toc) {
  if ((*current)->error_code) return (*current)->error_code;
  const JxlSectionEntry *e = &toc->schedule[toc->next];
  JxlSection section;
  if (Section_Open(current, &section, e->offset, e->size)) return (*current)->error_code;
  if (e->pass < 0) {
    LfGroup_Read(*current, fh, e->id);
  } else {
    PassGroup_Read(*current, fh, e->pass, e->id);
  }
  u32 code = Section_Finish(current, &section, e->offset + e->size);
  // Moves on only after success, so a section that ran short is opened again from its start on a
  // later call.
  if (!code) toc->next += 1;
  return code;
}
