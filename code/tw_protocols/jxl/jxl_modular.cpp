// JPEG XL modular images: header and transform list, MA tree and the inverse transforms (the
// channels themselves: jxl_modular_channel.cpp).
#include "tw_protocols/jxl/jxl_modular.h"

#include <string.h>

#include "tw_protocols/jxl/jxl_bits.h"
#include "tw_protocols/jxl/jxl_predict.h"

static inline i64 Abs(i64 v) { return v < 0 ? -v : v; }
// A shift is a signed value kept in a byte, so it is read back through i8: 0xFF means -1. A
// negative shift marks a channel that has no place on the image grid, such as the palette table,
// and the code below tests for that before comparing or raising shifts.
static inline i32 VShift(const JxlPlane *p) { return (i8)p->shift[0]; }
static inline i32 HShift(const JxlPlane *p) { return (i8)p->shift[1]; }
static inline void SetShifts(JxlPlane *p, i32 v, i32 h) {
  p->shift[0] = (u8)(i8)v;
  p->shift[1] = (u8)(i8)h;
}
// Maps 0, 1, 2, 3, 4 to 0, -1, 1, -2, 2. The result is 64 bits wide because u = 0xFFFFFFFF gives
// -2147483648, whose magnitude does not fit an i32.
static inline i64 UnpackSigned(u32 u) { return (u & 1) ? -(i64)((u >> 1) + 1) : (i64)(u >> 1); }
// The stride counts bytes, so the row offset is added before the cast to i16.
static inline i16 *Row16(const JxlPlane *p, i64 y) { return (i16 *)(p->pixels + y * p->stride); }

// A sample count clamped to 0x7FFFFFFF, with 0 for an empty side. The division is tested before
// the product is formed: 65536 x 65536 fails it (the quotient is 32767) and returns the clamp.
static i64 SaturatingMul(i64 a, i64 b) {
  if (a <= 0 || b <= 0) return 0;
  if (a > 0x7FFFFFFF / b) return 0x7FFFFFFF;
  return Min(a * b, (i64)0x7FFFFFFF);
}

////////////////////////////////
// MA tree

u32 MaTree_Read(JxlState *s, i64 max_nodes, JxlMaTreeNode **tree_out, i32 *count_out, JxlEntropyCode *code) {
  *tree_out = 0;
  *count_out = 0;
  memset(code, 0, sizeof(*code));
  // Two entropy codes follow each other in the stream. This one, with 6 contexts, codes the tree
  // itself and is dropped once the tree is read; the one left in code for the caller has a context
  // for each leaf.
  if (EntropyCode_Read(s, 6, code)) return s->error_code;
  JxlEntropyReader reader = {};
  reader.code = code;
  i64 capacity = 8;
  JxlMaTreeNode *tree = (JxlMaTreeNode *)Jxl_Alloc(s, (u64)capacity * sizeof(JxlMaTreeNode));
  i64 count = 0;
  // The tree arrives in breadth-first order. queued counts the nodes already announced by a parent
  // but not yet read, so count + queued is the size the tree has reached so far, and the loop ends
  // when nothing is owed.
  i64 queued = 1;
  i64 level_end = 1;
  i32 depth = 0;
  i32 leaves = 0;
  while (tree && queued > 0 && !s->error_code) {
    // All nodes of a level have been read, and those still queued are exactly the next level. When
    // the root splits, count is 1 and queued is 2, so the next level ends at 3.
    if (count == level_end) {
      depth += 1;
      if (depth > s->limits->max_tree_depth) {
        Jxl_Fail(s, JXL_CODE("tlim"));
        break;
      }
      level_end = count + queued;
    }
    u32 p = EntropyReader_DecodeInt(s, 1, 0, &reader);
    if (s->error_code) break;
    // The total after this node: a split turns one owed node into a read one and owes two more,
    // while a leaf leaves the total as it was. Checking here refuses an oversized tree before its
    // children are read.
    i64 needed = count + queued + (p ? 2 : 0);
    if (needed > max_nodes) {
      Jxl_Fail(s, JXL_CODE("tlim"));
      break;
    }
    if (count == capacity) {
      i64 grown = Max(Min(capacity * 2, (i64)0x7FFFFFFF), count + 1);
      JxlMaTreeNode *bigger = (JxlMaTreeNode *)Jxl_Resize(s, tree, (u64)grown * sizeof(JxlMaTreeNode));
      // tree keeps the old block until the resize has succeeded, so the error path after the loop
      // still has it to free.
      if (!bigger) break;
      tree = bigger;
      capacity = grown;
    }
    JxlMaTreeNode *node = &tree[count];
    // The sign of a tells the node kinds apart: a leaf holds its number, from 0 up, which is also
    // its context in the second code, and a split holds a negative value.
    if (p == 0) {
      node->a = leaves;
      node->b = (i32)EntropyReader_DecodeInt(s, 2, 0, &reader);
      i64 offset = UnpackSigned(EntropyReader_DecodeInt(s, 3, 0, &reader));
      u32 e = EntropyReader_DecodeInt(s, 4, 0, &reader);
      // Refused before the shifts below, which need 31 - e to be positive.
      if (!s->error_code && e >= 31) {
        Jxl_Fail(s, JXL_CODE("tree"));
        break;
      }
      u32 m = EntropyReader_DecodeInt(s, 5, 0, &reader);
      if (s->error_code) break;
      // Keeps the multiplier (m + 1) << e below 2^31. With e = 3 and m = 4 it is 40; with e = 30
      // only m = 0 passes, giving 2^30.
      if ((u64)m + 1 >= (1ull << (31 - e))) {
        Jxl_Fail(s, JXL_CODE("tree"));
        break;
      }
      if (offset < -0x80000000ll || offset > 0x7FFFFFFF) {
        Jxl_Fail(s, JXL_CODE("tree"));
        break;
      }
      node->c = (i32)offset;
      node->d = (i32)((m + 1) << e);
      leaves += 1;
      queued -= 1;
    } else {
      i64 split = UnpackSigned(EntropyReader_DecodeInt(s, 0, 0, &reader));
      if (split < -0x80000000ll || split > 0x7FFFFFFF) split = split < 0 ? -0x80000000ll : 0x7FFFFFFF;
      // Clamped so that the value fits an i32 and can be negated.
      if (p > 0x7FFFFFFE) p = 0x7FFFFFFE;
      node->a = -(i32)p;  // -(property + 1)
      node->b = (i32)split;
      // Children are stored as distances from this node: the next free place in the breadth-first
      // order is count + queued, which is queued entries ahead. The root gets 1 and 2; if it
      // split, node 1 has queued = 2 and its own children lie at 3 and 4.
      node->c = (i32)queued;
      node->d = (i32)queued + 1;
      queued += 1;
    }
    count += 1;
  }
  if (!tree) Jxl_Fail(s, JXL_CODE("!mem"));
  // The reader points at code, so it has to finish before that code is freed and its memory reused
  // for the second one.
  EntropyReader_Finish(s, &reader);
  EntropyCode_Free(code);
  memset(code, 0, sizeof(*code));
  // Read from where the tree ended. A finished tree has one leaf more than it has splits, so
  // leaves is at least 1 here.
  if (!s->error_code) EntropyCode_Read(s, leaves, code);
  // On failure the caller gets a null tree, a count of 0 and a zeroed code, so it has nothing to
  // release. On success it owns both the tree and the code.
  if (s->error_code) {
    Jxl_Free(tree);
    EntropyCode_Free(code);
    memset(code, 0, sizeof(*code));
    return s->error_code;
  }
  *tree_out = tree;
  *count_out = (i32)count;
  return 0;
}

////////////////////////////////
// Header and transform list

static u32 Transforms_Push(JxlState *s, JxlModularImage *image, i32 *capacity, JxlTransform t) {
  if (image->nb_transforms == *capacity) {
    // Grows 0, 4, 12, 28; the added 4 is what gets an empty list started.
    i32 grown = *capacity * 2 + 4;
    JxlTransform *bigger = (JxlTransform *)Jxl_Resize(s, image->transforms, (u64)grown * sizeof(JxlTransform));
    if (!bigger) return s->error_code;
    image->transforms = bigger;
    *capacity = grown;
  }
  image->transforms[image->nb_transforms] = t;
  image->nb_transforms += 1;
  return 0;
}

// Sizes have to match in all cases. Shifts are compared only when both of a's are non-negative,
// since a channel off the image grid has no sampling to compare.
static b32 SameGrid(const JxlPlane *a, const JxlPlane *b) {
  if (a->width != b->width || a->height != b->height) return 0;
  if (VShift(a) >= 0 && HShift(a) >= 0) return VShift(a) == VShift(b) && HShift(a) == HShift(b);
  return 1;
}

// Applies one squeeze step to the channel list alone, before any samples exist: each channel in
// the range shrinks to its averages and a residual channel is inserted for it. Squeeze_InverseStep
// later relies on finding the residuals exactly where this puts them.
u32 Squeeze_UpdateChannelList(JxlState *s, JxlPlane **channels, i32 *nb_channels, i32 *nb_meta, i32 *capacity,
                              const JxlTransform *step) {
  i32 horizontal = step->b, in_place = step->c, begin = step->d, num = step->e;
  if (num < 1) return 0;
  i64 end = (i64)begin + num - 1;
  if (begin < 0 || end >= *nb_channels) return Jxl_Fail(s, JXL_CODE("sqz?"));
  // Meta channels must stay together at the front of the list, so a step that starts among them
  // has to end among them and keep its residuals in place; the meta count then grows by those
  // residuals.
  if (begin < *nb_meta) {
    if (!in_place || end >= *nb_meta) return Jxl_Fail(s, JXL_CODE("sqz?"));
    *nb_meta += num;
  }
  // Where the first residual goes, fixed before the list grows. It lies beyond the range either
  // way, so the insertions do not move the channels still to be squeezed.
  i64 r = in_place ? end + 1 : *nb_channels;
  for (i32 c = begin; c <= end; c += 1) {
    JxlPlane *ch = &(*channels)[c];
    // An empty channel cannot be squeezed again, which matters because a side of 1 leaves a
    // residual of size 0. The shift bound keeps the increment within a signed byte.
    if (VShift(ch) > 30 || HShift(ch) > 30 || ch->width < 1 || ch->height < 1) return Jxl_Fail(s, JXL_CODE("sqz?"));
    JxlPlane residual = {};
    if (horizontal) {
      i32 w = ch->width;
      // The averages take the larger half: a width of 5 becomes 3 averages and 2 residuals, a
      // width of 1 becomes 1 and 0.
      ch->width = (w + 1) / 2;
      if (HShift(ch) >= 0) SetShifts(ch, VShift(ch), HShift(ch) + 1);
      residual.width = w - ch->width;
      residual.height = ch->height;
    } else {
      i32 h = ch->height;
      ch->height = (h + 1) / 2;
      if (VShift(ch) >= 0) SetShifts(ch, VShift(ch) + 1, HShift(ch));
      residual.height = h - ch->height;
      residual.width = ch->width;
    }
    SetShifts(&residual, VShift(ch), HShift(ch));
    if (*nb_channels == *capacity) {
      // A loose bound, tested only when the list has to grow, that stops a run of steps from
      // inflating it; the exact channel limit is checked once all steps of the transform are
      // applied.
      if (*nb_channels > s->limits->max_modular_channels * 4) return Jxl_Fail(s, JXL_CODE("xlim"));
      i32 grown = (i32)Max(Min((i64)*capacity * 2, (i64)0x7FFFFFFF), (i64)*nb_channels + 1);
      JxlPlane *bigger = (JxlPlane *)Jxl_Resize(s, *channels, (u64)grown * sizeof(JxlPlane));
      if (!bigger) return s->error_code;
      *channels = bigger;
      *capacity = grown;
    }
    i64 at = r + (c - begin);
    memmove(&(*channels)[at + 1], &(*channels)[at], (u64)(*nb_channels - at) * sizeof(JxlPlane));
    (*channels)[at] = residual;
    *nb_channels += 1;
  }
  return 0;
}

// Reads the transforms and replays each on the channel list at once, because the ranges in the
// next one refer to the list as this one leaves it. At the end the list describes the channels as
// they are coded, not as they will be shown.
static u32 ModularImage_ReadTransforms(JxlState *s, JxlModularImage *image, i32 *capacity_out) {
  // The arguments are four pairs of a base and a count of extra bits: here 0, 1, 2 plus 4 bits, or
  // 18 plus 8 bits.
  u32 coded = Bits_ReadU32(s, 0, 0, 1, 0, 2, 4, 18, 8);
  if (s->error_code) return s->error_code;
  if ((i32)coded > s->limits->max_modular_transforms) return Jxl_Fail(s, JXL_CODE("xlim"));
  i32 tcap = 0;
  i32 capacity = image->nb_channels;
  i32 nb_meta = 0;
  // Palette colours are decoded with every section that declares them, so one section's
  // palettes may hold no more samples than the section itself (plus a small table): a palette of
  // 70,911 colours in every group and pass would otherwise cost work the file's area never paid.
  i64 palette_room = 1024;
  for (i32 c = 0; c < image->nb_channels; c += 1) {
    palette_room = Min(palette_room + SaturatingMul(image->channels[c].width, image->channels[c].height), (i64)1 << 40);
  }
  for (u32 t = 0; t < coded && !s->error_code; t += 1) {
    u32 kind = Bits_Read(s, 2);
    if (s->error_code) break;
    if (kind == 3) return Jxl_Fail(s, JXL_CODE("xfm?"));
    JxlPlane *ch = image->channels;
    i32 count = image->nb_channels;
    if (kind == JXL_XFM_RCT) {
      i32 begin = (i32)Bits_ReadU32(s, 0, 3, 8, 6, 72, 10, 1096, 13);
      i32 type = (i32)Bits_ReadU32(s, 6, 0, 0, 2, 2, 4, 10, 6);
      if (s->error_code) break;
      // 42 is 6 channel orders times 7 arithmetic types; Rct_Inverse16 splits the number by
      // dividing by 7.
      if (type >= 42) return Jxl_Fail(s, JXL_CODE("rctt"));
      // The three channels must be all meta or all image channels; a range across the border would
      // mix the two.
      if ((i64)begin + 3 > count || (begin < nb_meta && begin + 3 > nb_meta)) return Jxl_Fail(s, JXL_CODE("rctc"));
      for (i32 k = 1; k < 3; k += 1) {
        if (!SameGrid(&ch[begin], &ch[begin + k])) return Jxl_Fail(s, JXL_CODE("rtcd"));
      }
      // The fields after the kind depend on it. RCT: first channel, type. Palette: first channel,
      // channel count, colours, deltas, predictor. Squeeze: an unused 0, horizontal, in place,
      // first channel, channel count.
      JxlTransform tr = {JXL_XFM_RCT, begin, type, 0, 0, 0};
      if (Transforms_Push(s, image, &tcap, tr)) break;
    } else if (kind == JXL_XFM_PALETTE) {
      i32 begin = (i32)Bits_ReadU32(s, 0, 3, 8, 6, 72, 10, 1096, 13);
      i32 num = (i32)Bits_ReadU32(s, 1, 0, 3, 0, 4, 0, 1, 13);
      i32 colours = (i32)Bits_ReadU32(s, 0, 8, 256, 10, 1280, 12, 5376, 16);
      i32 deltas = (i32)Bits_ReadU32(s, 0, 0, 1, 8, 257, 10, 1281, 16);
      i32 d_pred = (i32)Bits_Read(s, 4);
      if (s->error_code) break;
      if (d_pred >= 14) return Jxl_Fail(s, JXL_CODE("palp"));
      i64 end = (i64)begin + num;
      if (end > count || (begin < nb_meta && end > nb_meta)) return Jxl_Fail(s, JXL_CODE("palc"));
      for (i32 k = 1; k < num; k += 1) {
        if (!SameGrid(&ch[begin], &ch[begin + k])) return Jxl_Fail(s, JXL_CODE("pald"));
      }
      // The room is shared by all palettes of the section. Three 256 x 256 channels give 197,632
      // samples, so a table of 1,000 colours (3,000 samples) fits, while 70,911 colours (212,733)
      // are refused.
      palette_room -= (i64)colours * num;
      if (palette_room < 0) return Jxl_Fail(s, JXL_CODE("pals"));
      // The palette table is one new meta channel. If the replaced channels were meta themselves,
      // num of them go and their index channel stays, a change of 2 - num.
      nb_meta += begin < nb_meta ? 2 - num : 1;
      // Meta channel at 0, channels before begin up by one, index channel kept, the rest removed.
      i32 new_count = count - num + 2;
      // With num = 1 the list gets one entry longer, so the old capacity may not be enough.
      i32 new_capacity = Max(new_count, capacity);
      JxlPlane *list = (JxlPlane *)Jxl_AllocZero(s, (u64)new_capacity * sizeof(JxlPlane));
      if (!list) break;
      // One row per output channel and one column per colour, the layout Palette_Value reads. The
      // shift of -1 marks the table as lying off the image grid.
      list[0].width = colours;
      list[0].height = num;
      SetShifts(&list[0], -1, 0);
      memcpy(&list[1], &ch[0], (u64)begin * sizeof(JxlPlane));
      list[begin + 1] = ch[begin];
      memcpy(&list[begin + 2], &ch[begin + num], (u64)(count - begin - num) * sizeof(JxlPlane));
      Jxl_Free(image->channels);
      image->channels = list;
      capacity = new_capacity;
      image->nb_channels = count - num + 2;
      JxlTransform tr = {JXL_XFM_PALETTE, begin, num, colours, deltas, d_pred};
      if (Transforms_Push(s, image, &tcap, tr)) break;
    } else {
      u32 num_sq = Bits_ReadU32(s, 0, 0, 1, 4, 9, 6, 41, 8);
      if (s->error_code) break;
      // Each squeeze step becomes a transform of its own, so the list can end up longer than
      // coded. This index lets the loop below replay just the steps added here.
      i32 first_step = image->nb_transforms;
      if (num_sq > 0) {
        for (u32 k = 0; k < num_sq && !s->error_code; k += 1) {
          JxlTransform tr = {JXL_XFM_SQUEEZE, 0, 0, 0, 0, 0};
          tr.b = (i32)Bits_Read(s, 1);
          tr.c = (i32)Bits_Read(s, 1);
          tr.d = (i32)Bits_ReadU32(s, 0, 3, 8, 6, 72, 10, 1096, 13);
          tr.e = (i32)Bits_ReadU32(s, 1, 0, 2, 0, 3, 0, 4, 4);
          if (s->error_code) break;
          if (Transforms_Push(s, image, &tcap, tr)) break;
        }
      } else {
        // No steps were coded: they are derived from the size of the first image channel, halving
        // until neither side exceeds 8. A single 20 x 12 channel gives horizontal (10), vertical
        // (6), horizontal (5).
        i32 first = nb_meta;
        i32 cnt = count - nb_meta;
        if (cnt < 0) return Jxl_Fail(s, JXL_CODE("sqz?"));
        if (cnt > 0) {
          i64 w = ch[first].width, h = ch[first].height;
          i32 steps = 0;
          JxlTransform list[100];
          // The second and third channels are first halved both ways with their residuals sent to
          // the end of the list. cnt is not raised for them, so the steps that follow leave those
          // residuals alone.
          if (cnt > 2 && ch[first + 1].width == w && ch[first + 1].height == h) {
            list[steps++] = {JXL_XFM_SQUEEZE, 0, 1, 0, first + 1, 2};
            list[steps++] = {JXL_XFM_SQUEEZE, 0, 0, 0, first + 1, 2};
          }
          // When the image is not wider than it is high, a vertical step comes first; 16 x 16
          // gives one vertical and one horizontal step.
          if (w <= h && h > 8) {
            list[steps++] = {JXL_XFM_SQUEEZE, 0, 0, 1, first, cnt};
            h = (h + 1) / 2;
          }
          // The tests on steps keep the writes inside the 100 entries of list: no index above 96
          // is used.
          while ((w > 8 || h > 8) && steps <= 96) {
            if (w > 8) {
              list[steps++] = {JXL_XFM_SQUEEZE, 0, 1, 1, first, cnt};
              w = (w + 1) / 2;
            }
            if (h > 8 && steps <= 96) {
              list[steps++] = {JXL_XFM_SQUEEZE, 0, 0, 1, first, cnt};
              h = (h + 1) / 2;
            }
          }
          if (steps > 96) return Jxl_Fail(s, JXL_CODE("sqz?"));
          for (i32 k = 0; k < steps; k += 1) {
            if (Transforms_Push(s, image, &tcap, list[k])) break;
          }
        }
      }
      for (i32 k = first_step; k < image->nb_transforms && !s->error_code; k += 1) {
        // The list, its counts and its capacity go by address, since a step may move the block as
        // well as lengthen it.
        Squeeze_UpdateChannelList(s, &image->channels, &image->nb_channels, &nb_meta, &capacity,
                                  &image->transforms[k]);
      }
      if (image->nb_channels > s->limits->max_modular_channels) return Jxl_Fail(s, JXL_CODE("xlim"));
    }
  }
  image->nb_meta_channels = nb_meta;
  *capacity_out = capacity;
  return s->error_code;
}

// The caller fills in the channel sizes and shifts and leaves the transforms, tree and code zero.
// A failure while reading frees the whole image, channel list included; an error already present
// on entry returns with the image untouched.
u32 ModularImage_ReadHeader(JxlState *s, const JxlMaTreeNode *global_tree, i32 global_count,
                            const JxlEntropyCode *global_code, JxlModularImage *image) {
  if (s->error_code) return s->error_code;
  image->use_global_tree = Bits_ReadBool(s);
  if (!s->error_code && image->use_global_tree && !global_tree) Jxl_Fail(s, JXL_CODE("mtre"));
  u32 default_wp = Bits_ReadBool(s);
  static const u8 kDefaultWp[11] = {16, 10, 7, 7, 7, 0, 0, 13, 12, 12, 12};
  for (i32 i = 0; i < 11; i += 1) {
    // Without the default set, the first seven values take 5 bits each and the last four take 4.
    image->wp[i] = default_wp ? kDefaultWp[i] : (u8)Bits_Read(s, i < 7 ? 5 : 4);
  }
  i32 capacity = 0;
  if (!s->error_code) ModularImage_ReadTransforms(s, image, &capacity);
  if (!s->error_code && image->nb_channels > s->limits->max_modular_channels) Jxl_Fail(s, JXL_CODE("xlim"));
  if (!s->error_code) {
    if (image->use_global_tree) {
      // Borrowed, not copied: the tree and the tables behind the code remain the owner's and must
      // outlive this image. use_global_tree is what makes ModularImage_Free leave them alone.
      image->tree = (JxlMaTreeNode *)global_tree;
      image->tree_count = global_count;
      image->code = *global_code;
    } else {
      // A tree may have at most 1024 nodes more than the section has samples, and no more than
      // 2^20. One 64 x 64 channel allows 5,120. The channels are counted after the transforms, as
      // they are coded.
      i64 pixels = 1024;
      for (i32 c = 0; c < image->nb_channels; c += 1) {
        pixels = Min(pixels + SaturatingMul(image->channels[c].width, image->channels[c].height), (i64)0x7FFFFFFF);
      }
      MaTree_Read(s, Min(pixels, (i64)1 << 20), &image->tree, &image->tree_count, &image->code);
    }
  }
  if (s->error_code) {
    ModularImage_Free(image);
    return s->error_code;
  }
  memset(&image->reader, 0, sizeof(image->reader));
  // This points into the image itself, so an image that is moved or copied after this call needs
  // the pointer set again.
  image->reader.code = &image->code;
  i32 widest = 0;
  // Meta channels are left out, so the multiplier is the widest image channel, or 0 when there is
  // none.
  for (i32 c = image->nb_meta_channels; c < image->nb_channels; c += 1) widest = Max(widest, image->channels[c].width);
  image->dist_multiplier = Min(widest, 1 << 21);
  return 0;
}

// Gives the channels their sample memory once ReadHeader has settled their sizes. A channel whose
// type is already set keeps what it has, and an empty one is marked so that the transforms can
// recognise it.
u32 ModularImage_AllocPlanes(JxlState *s, JxlModularImage *image) {
  for (i32 c = 0; c < image->nb_channels && !s->error_code; c += 1) {
    JxlPlane *p = &image->channels[c];
    if (p->type) continue;
    u8 v = p->shift[0], h = p->shift[1];
    if (p->width < 1 || p->height < 1) {
      p->type = JXL_PLANE_EMPTY;
      continue;
    }
    i32 w = p->width, ht = p->height;
    JxlPlane_Alloc(s, JXL_PLANE_I16, w, ht, JXL_PLANE_ZERO, p);
    // The planned shape is put back even when the allocation fails, and the shifts are put back in
    // both cases.
    if (s->error_code) {
      p->width = w;
      p->height = ht;
    }
    p->shift[0] = v;
    p->shift[1] = h;
  }
  return s->error_code;
}

// Leaves the image zeroed, so a second call finds nothing to free.
void ModularImage_Free(JxlModularImage *image) {
  for (i32 c = 0; image->channels && c < image->nb_channels; c += 1) JxlPlane_Free(&image->channels[c]);
  Jxl_FreeNull(image->channels);
  Jxl_FreeNull(image->transforms);
  Jxl_FreeNull(image->reader.window);
  if (!image->use_global_tree) {
    Jxl_FreeNull(image->tree);
    EntropyCode_Free(&image->code);
  }
  memset(image, 0, sizeof(*image));
}

////////////////////////////////
// Inverse transforms

static const u8 kRctPermutation[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {2, 1, 0}};

// Undoes a colour transform in place. The three planes must agree in size and in having pixels,
// which ModularImage_InverseTransforms checks first, as this tests only the first of them.
void Rct_Inverse16(JxlModularImage *image, const JxlTransform *t) {
  i32 b = t->a;
  JxlPlane *ch = image->channels;
  if (!JxlPlane_HasPixels(&ch[b])) return;
  i32 type = t->b % 7;
  i32 perm = t->b / 7;
  for (i64 y = 0; y < ch[b].height && type != 0; y += 1) {
    i16 *ra = Row16(&ch[b], y), *rb = Row16(&ch[b + 1], y), *rc = Row16(&ch[b + 2], y);
    for (i64 x = 0; x < ch[b].width; x += 1) {
      // Wrapping sums without signed overflow: unsigned arithmetic stored at the sample width.
      i32 A = ra[x], B = rb[x], C = rc[x];
      // The steps depend on each other's results, so their order is fixed. A = 10, B = 4, C = 6
      // gives tmp = 7, then e = 13, f = 5 and d = 9, stored as 9, 13, 5.
      if (type == 6) {
        i32 tmp = A - (C >> 1);
        i32 e = C + tmp;
        i32 f = tmp - (B >> 1);
        i32 d = f + B;
        ra[x] = (i16)(u16)(u32)d;
        rb[x] = (i16)(u16)(u32)e;
        rc[x] = (i16)(u16)(u32)f;
      } else {
        // C has to be restored before B, because types 4 and 5 add the mean of A and the finished
        // C. Type 5 with 10, 1, 4 gives C = 14 and B = 1 + 12 = 13.
        if (type & 1) C = (i16)(u16)((u32)C + (u32)A);
        if ((type >> 1) == 1) B = (i16)(u16)((u32)B + (u32)A);
        if ((type >> 1) == 2) B = (i16)(u16)((u32)B + (u32)((A + C) >> 1));
        rb[x] = (i16)B;
        rc[x] = (i16)C;
      }
    }
  }
  // Reordering moves the plane descriptions, not the samples. They are copied out first because
  // the target places overlap the sources.
  JxlPlane p[3] = {ch[b], ch[b + 1], ch[b + 2]};
  for (i32 k = 0; k < 3; k += 1) ch[b + kRctPermutation[perm][k]] = p[k];
}

// The value of output channel c for an index. Indices inside the table are looked up, those past
// its end name colours of two built-in cubes, and negative ones name entries of a built-in delta
// table.
static i64 Palette_Value(const JxlPlane *palette, const JxlTransform *t, i32 bd, i32 c, i64 index) {
  i64 colours = t->c;
  if (index >= 0 && index < colours) {
    if (!JxlPlane_HasPixels(palette) || c >= palette->height) return 0;
    return Row16(palette, c)[index];
  }
  if (index >= colours) {
    i64 j = index - colours;
    i64 scale = (1ll << bd) - 1;
    // The first 64 extra indices form a 4 x 4 x 4 cube, two bits per channel, raised by an eighth
    // of the range. At 8 bits j = 27 has digits 3, 2, 1 and gives 223, 159, 95.
    if (j < 64) {
      if (c >= 3) return 1ll << Max(bd - 3, 0);
      return ((j >> (2 * c)) % 4) * scale / 4 + (1ll << Max(bd - 3, 0));
    }
    // Beyond that lies a 5 x 5 x 5 cube read as base 5 digits, lowest first: k = 7 at 8 bits gives
    // 127, 63, 0.
    i64 k = j - 64;
    for (i32 i = 0; i < c && k; i += 1) k /= 5;
    return (k % 5) * scale / 4;
  }
  if (c >= 3) return 0;
  // Entries repeat after 143 indices. Beyond row 0 each row serves twice, once with each sign: -1
  // is row 0 negated, -2 is row 1 and -3 is row 1 negated. Depths above 8 bits scale the row up,
  // by 4 at 10 bits.
  i64 k = (-index - 1) % 143;
  i64 v = jxl_delta_palette[(k + 1) >> 1][c];
  if ((k & 1) == 0) v = -v;
  if (bd > 8) v *= 1ll << (Min(bd, 24) - 8);
  return v;
}

static u32 Palette_Inverse16(JxlState *s, JxlModularImage *image, const JxlTransform *t) {
  i32 b = t->a, n = t->b;
  if (image->nb_channels < b + 2 || n < 1) return Jxl_Fail(s, JXL_CODE("palc"));
  i64 grown = (i64)image->nb_channels + n - 1;
  JxlPlane *bigger = (JxlPlane *)Jxl_Resize(s, image->channels, (u64)grown * sizeof(JxlPlane));
  if (!bigger) return s->error_code;
  image->channels = bigger;
  JxlPlane *ch = image->channels;
  // The palette table sits at 0, so the index channel is at b + 1. It moves to b + n, the place of
  // the last output, which opens n - 1 slots before it for the others.
  memmove(&ch[b + n], &ch[b + 1], (u64)(image->nb_channels - b - 1) * sizeof(JxlPlane));
  image->nb_channels = (i32)grown;
  JxlPlane *index = &ch[b + n];
  for (i32 c = 1; c < n; c += 1) {
    JxlPlane *out = &ch[b + c];
    memset(out, 0, sizeof(*out));
    if (!JxlPlane_HasPixels(index)) {
      *out = *index;
      out->pixels = 0;
      out->type = JXL_PLANE_EMPTY;
      continue;
    }
    if (JxlPlane_Alloc(s, JXL_PLANE_I16, index->width, index->height, JXL_PLANE_ZERO, out)) return s->error_code;
    out->shift[0] = index->shift[0];
    out->shift[1] = index->shift[1];
  }
  i32 bd = s->header->bits_per_sample;
  JxlWpState wp = {};
  // The weighted predictor, number 6, keeps state from sample to sample, so it is set up only when
  // some indices are deltas that use it.
  b32 use_wp = t->d > 0 && t->e == 6 && JxlPlane_HasPixels(index);
  if (use_wp && !Wp_Init(s, &wp, index->width, image->wp)) return s->error_code;
  const JxlPlane *palette = &ch[0];
  // The last output is the index plane itself. That works because it is handled after the other
  // channels have read the indices, and each index is fetched before its sample is overwritten.
  for (i32 c = 0; c < n && JxlPlane_HasPixels(index); c += 1) {
    JxlPlane *out = &ch[b + 1 + c];
    for (i64 y = 0; y < index->height; y += 1) {
      const i16 *irow = Row16(index, y);
      i16 *orow = Row16(out, y);
      for (i64 x = 0; x < index->width; x += 1) {
        i64 i = irow[x];
        i64 v = Palette_Value(palette, t, bd, c, i);
        if (t->d > 0) {
          JxlNeighbours nb;
          Neighbours_Get(out, x, y, &nb);
          // Predict and update run for each sample, not just for deltas, because the predictor
          // learns from all decoded values.
          i64 wp_pred = use_wp ? Wp_Predict(&wp, x, y, nb.N, nb.W, nb.NE, nb.NW, nb.NN) : 0;
          // Indices below the delta count, negative ones included, are corrections to a
          // prediction; the rest are colours as they stand.
          if (i < t->d) {
            i64 p = 0;
            if (!Predict(t->e, &nb, wp_pred, &p)) {
              Wp_Free(&wp);
              return Jxl_Fail(s, JXL_CODE("pred"));
            }
            v += p;
          }
          if (use_wp) Wp_Update(&wp, v, x, y);
        }
        orow[x] = (i16)(u16)(u64)v;
      }
    }
    // Each output channel starts with fresh predictor state.
    if (use_wp) Wp_Clear(&wp);
  }
  Wp_Free(&wp);
  // The table is no longer needed. Dropping it moves the outputs down to b and up, where the
  // original channels were.
  JxlPlane_Free(&ch[0]);
  memmove(&ch[0], &ch[1], (u64)(image->nb_channels - 1) * sizeof(JxlPlane));
  image->nb_channels -= 1;
  if (image->nb_meta_channels > 0) image->nb_meta_channels -= 1;
  return 0;
}

// Estimates the slope across a pair from the sample before it (a), its average (b) and the next
// average (c). Where the three do not rise or fall steadily it is 0. For 12, 8, 4 it is 34 / 12 =
// 2; the two limits keep the pair from overshooting its neighbours.
i32 Squeeze_Tendency(i32 a32, i32 b32, i32 c32) {
  i64 a = a32, b = b32, c = c32;
  if (a >= b && b >= c) {
    i64 x = (4 * a - 3 * c - b + 6) / 12;
    if (x - (x & 1) > 2 * (a - b)) x = 2 * (a - b) + 1;
    if (x + (x & 1) > 2 * (b - c)) x = 2 * (b - c);
    return (i32)x;
  }
  if (a <= b && b <= c) {
    i64 x = (4 * a - 3 * c - b - 6) / 12;
    if (x + (x & 1) < 2 * (a - b)) x = 2 * (a - b) - 1;
    if (x - (x & 1) < 2 * (b - c)) x = 2 * (b - c);
    return (i32)x;
  }
  return 0;
}

static u32 Squeeze_InverseStep(JxlState *s, JxlModularImage *image, const JxlTransform *t) {
  i32 horizontal = t->b, in_place = t->c, b = t->d, n = t->e;
  if (n < 1) return 0;
  if (b < 0 || (i64)b + n - 1 >= image->nb_channels) return Jxl_Fail(s, JXL_CODE("sqz?"));
  // The residuals follow the averages directly, or are the last n channels: later transforms have
  // been undone by now, so the list is as this step left it.
  i64 r = in_place ? (i64)b + n : (i64)image->nb_channels - n;
  if (r < 0 || r + n > image->nb_channels) return Jxl_Fail(s, JXL_CODE("sqz?"));
  if (b < image->nb_meta_channels) {
    if (image->nb_meta_channels < n) return Jxl_Fail(s, JXL_CODE("sqz?"));
    image->nb_meta_channels -= n;
  }
  JxlPlane *ch = image->channels;
  for (i32 c = b; c < b + n; c += 1) {
    JxlPlane *avg = &ch[c];
    JxlPlane *res = &ch[r + (c - b)];
    b32 empty = horizontal ? res->width == 0 : res->height == 0;
    // A side of 1 had no partner to pair with: the averages already are the result, and only the
    // shift is taken back. Missing pixels with a real size are an error.
    if (empty || !JxlPlane_HasPixels(res)) {
      if (empty) {
        if (horizontal && HShift(avg) > 0) SetShifts(avg, VShift(avg), HShift(avg) - 1);
        if (!horizontal && VShift(avg) > 0) SetShifts(avg, VShift(avg) - 1, HShift(avg));
        continue;
      }
      return Jxl_Fail(s, JXL_CODE("sqz?"));
    }
    if (avg->type != JXL_PLANE_I16 || res->type != JXL_PLANE_I16) return Jxl_Fail(s, JXL_CODE("sqz?"));
    i64 ow = horizontal ? (i64)avg->width + res->width : avg->width;
    i64 oh = horizontal ? avg->height : (i64)avg->height + res->height;
    // The averages may outnumber the residuals by at most one, and the other side must be equal;
    // the row and column reads below depend on it.
    if ((horizontal && res->height != avg->height) || (!horizontal && res->width != avg->width) ||
        (horizontal ? avg->width - res->width : avg->height - res->height) > 1 ||
        (horizontal ? avg->width < res->width : avg->height < res->height)) {
      return Jxl_Fail(s, JXL_CODE("sqz?"));
    }
    JxlPlane out;
    // Not zeroed, since the pairs and the odd last row or column together fill the plane.
    if (JxlPlane_Alloc(s, JXL_PLANE_I16, (i32)ow, (i32)oh, 0, &out)) return s->error_code;
    if (!horizontal) {
      for (i64 y = 0; y < res->height; y += 1) {
        const i16 *ar = Row16(avg, y), *rr = Row16(res, y);
        const i16 *nr = y + 1 < avg->height ? Row16(avg, y + 1) : ar;
        // The row above comes from the output just written, so rows must be restored from top to
        // bottom. At the edges the average stands in for the missing neighbour.
        const i16 *top = y > 0 ? Row16(&out, 2 * y - 1) : ar;
        i16 *o0 = Row16(&out, 2 * y), *o1 = Row16(&out, 2 * y + 1);
        for (i64 x = 0; x < avg->width; x += 1) {
          i64 a = ar[x];
          i64 diff = rr[x] + (i64)Squeeze_Tendency(top[x], (i32)a, nr[x]);
          // With average 8, residual 3 and neighbours 12 and 4 the slope is 2, so diff = 5 and the
          // pair is 10 and 5. The division rounds towards zero for negative differences too.
          i64 first = a + diff / 2;
          o0[x] = (i16)(u16)(u64)first;
          o1[x] = (i16)(u16)(u64)(first - diff);
        }
      }
      // An odd height leaves a last average without a residual; it is the sample itself.
      if (oh & 1) memcpy(Row16(&out, oh - 1), Row16(avg, avg->height - 1), (u64)avg->width * 2);
    } else {
      for (i64 y = 0; y < avg->height; y += 1) {
        const i16 *ar = Row16(avg, y), *rr = Row16(res, y);
        i16 *o = Row16(&out, y);
        for (i64 x = 0; x < res->width; x += 1) {
          i64 a = ar[x];
          i64 next = x + 1 < avg->width ? ar[x + 1] : a;
          // Uses the second sample of the previous pair, so the loop has to run from left to
          // right.
          i64 left = x > 0 ? o[2 * x - 1] : a;
          i64 diff = rr[x] + (i64)Squeeze_Tendency((i32)left, (i32)a, (i32)next);
          i64 first = a + diff / 2;
          o[2 * x] = (i16)(u16)(u64)first;
          o[2 * x + 1] = (i16)(u16)(u64)(first - diff);
        }
        if (ow & 1) o[ow - 1] = ar[avg->width - 1];
      }
    }
    out.shift[0] = avg->shift[0];
    out.shift[1] = avg->shift[1];
    if (horizontal) SetShifts(&out, VShift(avg), HShift(avg) - 1);
    else SetShifts(&out, VShift(avg) - 1, HShift(avg));
    // Freed only after its samples and shifts have been used; the restored plane then takes its
    // place in the list.
    JxlPlane_Free(avg);
    *avg = out;
  }
  for (i32 k = 0; k < n; k += 1) JxlPlane_Free(&ch[r + k]);
  memmove(&ch[r], &ch[r + n], (u64)(image->nb_channels - r - n) * sizeof(JxlPlane));
  image->nb_channels -= n;
  return 0;
}

// Undoes the transforms from last to first, since each one's channel numbers refer to the list as
// it stood when that transform was read. The transform list itself is kept, so this is meant to
// run once per image, after the channels are decoded.
u32 ModularImage_InverseTransforms(JxlState *s, JxlModularImage *image) {
  if (s->error_code) return s->error_code;
  for (i32 i = image->nb_transforms - 1; i >= 0 && !s->error_code; i -= 1) {
    const JxlTransform *t = &image->transforms[i];
    if (t->kind == JXL_XFM_RCT) {
      if (t->a + 3 > image->nb_channels) return Jxl_Fail(s, JXL_CODE("rctc"));
      JxlPlane *ch = &image->channels[t->a];
      b32 ok = 1;
      for (i32 k = 0; k < 3; k += 1) {
        if (JxlPlane_HasPixels(&ch[k]) != JxlPlane_HasPixels(&ch[0]) || ch[k].width != ch[0].width ||
            ch[k].height != ch[0].height) {
          ok = 0;
        }
      }
      if (!ok) return Jxl_Fail(s, JXL_CODE("rtcd"));
      Rct_Inverse16(image, t);
    } else if (t->kind == JXL_XFM_PALETTE) {
      // The result is not tested here: a failure is recorded in s, which ends the loop and is
      // returned below.
      Palette_Inverse16(s, image, t);
    } else {
      Squeeze_InverseStep(s, image, t);
    }
  }
  return s->error_code;
}
