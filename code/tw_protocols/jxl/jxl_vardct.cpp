// JPEG XL VarDCT frame sections: the VarDCT part of LF global, HF global with the dequantisation
// matrices and coefficient orders, the LF coefficients and HF metadata of each LF group (with
// the varblock map) and the HF coefficients of each pass group.
#include "tw_protocols/jxl/jxl_vardct.h"

#include <math.h>
#include <string.h>

#include "tw_protocols/jxl/jxl_bits.h"

// Rounds up where a plain shift would drop the remainder: n = 17 with s = 3 gives 24 >> 3 = 3, so
// a partly covered block still counts.
static inline i64 Vd_CeilShift(i64 n, i32 s) { return (n + (1ll << s) - 1) >> s; }
// Zero is handled apart because __builtin_clzll is undefined for it. Callers pass count - 1 to get
// the bits an index below count needs: a count of 5 gives 4, hence 3 bits, and a count of 1 gives
// 0 bits, so nothing is read.
static inline i32 Vd_BitLength(u64 x) { return x ? 64 - __builtin_clzll(x) : 0; }
// Maps 0, 1, 2, 3 to 0, -1, 1, -2. The negation is done in 64 bits because v = 0xFFFFFFFF needs
// -2147483648, whose positive half does not fit an i32.
static i32 Vd_UnpackSigned32(u32 v) { return (v & 1) ? (i32)(-(i64)((v >> 1) + 1)) : (i32)(v >> 1); }

// Releases what the group's sections produced but keeps its position and size, which are set once
// in VarDct_ReadLfGlobal. The same record can therefore be filled again when a section is reread.
static void VdLfGroup_Free(JxlVdLfGroup *g) {
  JxlPlane_Free(&g->x_from_y);
  JxlPlane_Free(&g->b_from_y);
  Jxl_FreeNull(g->lf_index);
  Jxl_FreeNull(g->block_map);
  Jxl_FreeNull(g->varblocks);
  g->nb_varblocks = 0;
  g->ready = 0;
}

// Works on a partly built decode too: the loops over groups and kept blocks test the array pointer
// first. The structure itself is zeroed, not released.
void VarDct_Free(JxlVarDct *vd) {
  if (!vd) return;
  Jxl_FreeNull(vd->block_ctx_map);
  for (i32 k = 0; k < 17; k += 1) Jxl_FreeNull(vd->dq[k].values);
  for (i32 p = 0; p < JXL_MAX_PASSES; p += 1) {
    for (i32 b = 0; b < 13; b += 1) {
      for (i32 c = 0; c < 3; c += 1) {
        Jxl_FreeNull(vd->order_code[p][b][c]);
        Jxl_FreeNull(vd->orders[p][b][c]);
      }
    }
    EntropyCode_Free(&vd->hf_codes[p]);
  }
  for (i32 c = 0; c < 3; c += 1) Jxl_FreeNull(vd->lf[c]);
  for (i64 i = 0; vd->groups && i < vd->nb_groups; i += 1) VdLfGroup_Free(&vd->groups[i]);
  Jxl_FreeNull(vd->groups);
  for (i64 i = 0; vd->kept && i < vd->nb_pass_groups; i += 1) Jxl_Free(vd->kept[i]);
  Jxl_FreeNull(vd->kept);
  for (i32 c = 0; c < 3; c += 1) JxlPlane_Free(&vd->colour[c]);
  for (i32 i = 0; i < JXL_VD_WORKSPACES; i += 1) VdWorkspace_Free(&vd->workspaces[i]);
  memset(vd, 0, sizeof(*vd));
}

////////////////////////////////
// LF global

u32 VarDct_ReadLfGlobal(JxlState *s, JxlFrameHeader *fh) {
  const JxlImageHeader *ih = s->header;
  if (fh->do_YCbCr || fh->use_lf_frame || ih->colour_space == 'g' || !ih->modular_16_bit_buffers) {
    return Jxl_Fail(s, JXL_CODE("TODO"));
  }
  // The per-pass arrays (orders, order codes, entropy codes) have JXL_MAX_PASSES entries and are
  // indexed by pass without further tests.
  if (fh->num_passes > JXL_MAX_PASSES) return Jxl_Fail(s, JXL_CODE("pass"));
  JxlVarDct *vd = (JxlVarDct *)Jxl_AllocZero(s, sizeof(JxlVarDct));
  if (!vd) return s->error_code;
  // Attached before anything else is read, so whatever has been allocated stays reachable from the
  // frame header when a later step fails.
  fh->vardct = vd;
  vd->m_lf[0] = 1.0f / 4096;
  vd->m_lf[1] = 1.0f / 512;
  vd->m_lf[2] = 1.0f / 256;
  if (!Bits_ReadBool(s)) {
    for (i32 c = 0; c < 3; c += 1) {
      vd->m_lf[c] = Bits_ReadF16(s) * (1.0f / 128);
      // A zero or negative step would make the smoothing divide by it.
      if (!s->error_code && !(vd->m_lf[c] >= 1e-8f)) return Jxl_Fail(s, JXL_CODE("lfdq"));
    }
  }
  // Each pair is an offset and a bit count: 1 + 11 bits, 2049 + 11 bits, 4097 + 12 bits or 8193 +
  // 16 bits. This value and quant_lf below are thus at least 1, which the division by their
  // product in VarDct_ReadLfCoefficients relies on.
  vd->global_scale = (i32)Bits_ReadU32(s, 1, 11, 2049, 11, 4097, 12, 8193, 16);
  vd->quant_lf = (i32)Bits_ReadU32(s, 16, 0, 1, 5, 1, 8, 1, 16);
  if (Bits_ReadBool(s)) {
    // 39 is 3 channels times 13 coefficient orders. The threshold counts stay at zero from the
    // allocation, so the lookup in Hf_ReadGroup reduces to channel * 13 + order.
    vd->block_ctx_map_size = 39;
    vd->block_ctx_map = (u8 *)Jxl_Alloc(s, 39);
    if (!vd->block_ctx_map) return s->error_code;
    memcpy(vd->block_ctx_map, jxl_default_block_ctx_map, 39);
    vd->nb_block_ctx = 15;
  } else {
    // Every set of n thresholds splits its value into n + 1 intervals, and the map has one entry
    // per combination. One X threshold and one quantiser threshold give 39 * 2 * 2 = 156 entries.
    i64 count = 39;
    for (i32 c = 0; c < 3; c += 1) {
      vd->nb_lf_thr[c] = (i32)Bits_Read(s, 4);
      for (i32 i = 0; i < vd->nb_lf_thr[c]; i += 1) {
        vd->lf_thr[c][i] = Vd_UnpackSigned32(Bits_ReadU32(s, 0, 4, 16, 8, 272, 16, 65808, 32));
      }
      count *= vd->nb_lf_thr[c] + 1;
    }
    vd->nb_qf_thr = (i32)Bits_Read(s, 4);
    // Thresholds start at 1 because they are compared with the multiplier raw + 1, which runs from
    // 1 to 256.
    for (i32 i = 0; i < vd->nb_qf_thr; i += 1) vd->qf_thr[i] = 1 + (i32)Bits_ReadU32(s, 0, 2, 4, 3, 12, 5, 44, 8);
    count *= vd->nb_qf_thr + 1;
    if (s->error_code) return s->error_code;
    // The largest accepted size is 39 * 64 = 2496. At most 64 interval combinations also means
    // that the LF part of the index fits the bytes of lf_index.
    if (count >= 2497) return Jxl_Fail(s, JXL_CODE("hfbc"));
    vd->block_ctx_map_size = (i32)count;
    if (ContextMap_Read(s, (i32)count, 16, &vd->nb_block_ctx, &vd->block_ctx_map)) return s->error_code;
  }
  // Defaults when the correlation is not coded: X takes nothing from Y, as its base stays zero,
  // and B takes Y in full.
  vd->inv_colour_factor = 1.0f / 84;
  vd->base_correlation_b = 1.0f;
  if (!Bits_ReadBool(s)) {
    u32 colour_factor = Bits_ReadU32(s, 84, 0, 256, 0, 2, 8, 258, 16);
    vd->inv_colour_factor = 1.0f / (f32)colour_factor;
    vd->base_correlation_x = Bits_ReadF16(s);
    vd->base_correlation_b = Bits_ReadF16(s);
    // The byte is stored with a bias of 128, giving -128 to 127; a stored 128 leaves just the base
    // correlation.
    vd->x_factor_lf = (i32)Bits_Read(s, 8) - 128;
    vd->b_factor_lf = (i32)Bits_Read(s, 8) - 128;
  }
  if (s->error_code) return s->error_code;
  // The frame's LF planes and its LF-group records.
  vd->lf_bw = (i32)Vd_CeilShift(fh->width, 3);
  vd->lf_bh = (i32)Vd_CeilShift(fh->height, 3);
  for (i32 c = 0; c < 3; c += 1) {
    vd->lf[c] = (f32 *)Jxl_AllocZero(s, (u64)vd->lf_bw * (u64)vd->lf_bh * sizeof(f32));
    if (!vd->lf[c]) return s->error_code;
  }
  vd->groups = (JxlVdLfGroup *)Jxl_AllocZero(s, (u64)fh->num_lf_groups * sizeof(JxlVdLfGroup));
  if (!vd->groups) return s->error_code;
  // The count is set after its array exists, and the same is done for the kept blocks below.
  vd->nb_groups = fh->num_lf_groups;
  vd->kept = (f32 **)Jxl_AllocZero(s, (u64)fh->num_groups * sizeof(f32 *));
  if (!vd->kept) return s->error_code;
  vd->nb_pass_groups = fh->num_groups;
  // The largest group: a frame smaller than one group needs no more than its own blocks.
  i64 group_blocks = 1ll << (fh->log_group_dim - 3);
  // Floats in one channel plane of a group. With log_group_dim = 8 a group is 32 x 32 blocks, so
  // 64 * 32 * 32 = 65536; a 100 x 50 frame has 13 x 7 blocks and needs 64 * 13 * 7 = 5824.
  vd->group_coeffs = 64 * Min(group_blocks, (i64)vd->lf_bw) * Min(group_blocks, (i64)vd->lf_bh);
  // An LF group spans 8 x 8 pass groups, so its side is eight group sides: 2048 pixels for groups
  // of 256.
  i64 dim = 8ll << fh->log_group_dim;
  for (i64 i = 0; i < vd->nb_groups; i += 1) {
    JxlVdLfGroup *g = &vd->groups[i];
    g->x0 = (i32)((i % fh->lf_groups_per_row) * dim);
    g->y0 = (i32)((i / fh->lf_groups_per_row) * dim);
    // The last column and row are cut at the frame edge: in a frame 3000 wide with LF groups of
    // 2048, the second is 952 pixels or 119 blocks wide.
    g->width = (i32)Min(dim, (i64)fh->width - g->x0);
    g->height = (i32)Min(dim, (i64)fh->height - g->y0);
    g->bw = (i32)Vd_CeilShift(g->width, 3);
    g->bh = (i32)Vd_CeilShift(g->height, 3);
  }
  return 0;
}

////////////////////////////////
// Modular sub-images of VarDCT sections

static u32 Vd_ModularInit(JxlState *s, JxlModularImage *image, i32 count, const i32 *widths, const i32 *heights) {
  memset(image, 0, sizeof(*image));
  // The reader points into the image structure itself, so an initialised image must stay where it
  // is: a copy would still refer to the code of the first one.
  image->reader.code = &image->code;
  image->channels = (JxlPlane *)Jxl_AllocZero(s, (u64)count * sizeof(JxlPlane));
  if (!image->channels) return s->error_code;
  image->nb_channels = count;
  for (i32 c = 0; c < count; c += 1) {
    image->channels[c].width = widths[c];
    image->channels[c].height = heights[c];
  }
  return 0;
}

// Header, planes, channels, end of stream and inverse transforms; the channel list must come
// out with the sizes it went in with.
static u32 Vd_ModularDecode(JxlState *s, JxlFrameHeader *fh, JxlModularImage *image, i64 stream) {
  i32 count = image->nb_channels;
  // Room for four channels, the most that a caller here asks for (HF metadata); a longer list
  // needs larger arrays.
  i32 widths[4], heights[4];
  for (i32 c = 0; c < count; c += 1) {
    widths[c] = image->channels[c].width;
    heights[c] = image->channels[c].height;
  }
  if (ModularImage_ReadHeader(s, fh->global_tree, fh->global_tree_count, &fh->global_code, image)) return s->error_code;
  if (ModularImage_AllocPlanes(s, image)) return s->error_code;
  // The bound is the image's current channel count, not the requested one, because the transforms
  // named in the header may have changed the list. The inverse transforms then have to restore it.
  for (i32 c = 0; c < image->nb_channels && !s->error_code; c += 1) {
    ModularImage_DecodeChannel16(s, image, c, (i32)stream);
  }
  EntropyReader_Finish(s, &image->reader);
  ModularImage_InverseTransforms(s, image);
  if (s->error_code) return s->error_code;
  if (image->nb_channels != count) return Jxl_Fail(s, JXL_CODE("xfm?"));
  for (i32 c = 0; c < count; c += 1) {
    const JxlPlane *p = &image->channels[c];
    // Callers walk the rows as 16-bit samples using the sizes they asked for, so a plane of
    // another type or size would be read out of its bounds.
    if (p->type != JXL_PLANE_I16 || p->width != widths[c] || p->height != heights[c]) {
      return Jxl_Fail(s, JXL_CODE("xfm?"));
    }
  }
  return 0;
}

static inline const i16 *Vd_Row16(const JxlPlane *p, i64 y) { return (const i16 *)(p->pixels + y * p->stride); }

////////////////////////////////
// Dequantisation matrices

// Per mode: fixed parameters, of them multiplied by 64, band sets.
static const u8 kModeFixed[7] = {0, 3, 6, 2, 1, 9, 0};
// Counts leading parameters. In mode 5 the first six of nine are scaled: five direct weights and
// the first of four bands, while the last three are relative steps. The two parameters of mode 3
// are divisors and stay as read. These tables have no entry for mode 7, which must be handled
// before they are used.
static const u8 kModeTimes64[7] = {0, 3, 6, 0, 0, 6, 0};
static const u8 kModeBandSets[7] = {0, 0, 0, 1, 1, 2, 1};
// Each channel owns DQ_STRIDE floats: the fixed parameters from 0, the first band set from DQ_A
// and the second from DQ_B. Weights_Compute expects this layout whether the values were read or
// come from the library.
#define DQ_STRIDE JXL_DQ_STRIDE
#define DQ_A JXL_DQ_BAND_A
#define DQ_B JXL_DQ_BAND_B

// Reads a 3-bit mode and its raw parameters only; Dequant_ComputeWeights turns them into
// multipliers later. Mode 0 stores no values and selects the built-in library entry for this kind.
u32 Dequant_ReadParams(JxlState *s, JxlFrameHeader *fh, i32 kind, JxlDequantParams *params) {
  memset(params, 0, sizeof(*params));
  u32 mode = Bits_Read(s, 3);
  if (s->error_code) return s->error_code;
  params->mode = mode;
  i32 lr = jxl_matrix_size[kind][0], lc = jxl_matrix_size[kind][1];
  i32 rows = 1 << lr, cols = 1 << lc;
  if (mode == 7) {
    f32 den = Bits_ReadF16(s);
    if (s->error_code) return s->error_code;
    if (!isfinite(den) || fabsf(den) < 1e-8f) return Jxl_Fail(s, JXL_CODE("dqm0"));
    // The image is as wide as the matrix has rows; its samples in raster order are the
    // matrix in its stored layout.
    i32 w[3] = {rows, rows, rows}, h[3] = {cols, cols, cols};
    JxlModularImage image;
    if (Vd_ModularInit(s, &image, 3, w, h)) return s->error_code;
    // Stream numbers must be distinct between sub-images. With n LF groups, LF coefficients use 1
    // + index, HF metadata 1 + 2n + index and matrices 1 + 3n + kind; for n = 2 these begin at 1,
    // 5 and 7.
    if (!Vd_ModularDecode(s, fh, &image, 1 + 3 * fh->num_lf_groups + kind)) {
      params->values = (f32 *)Jxl_Alloc(s, (u64)3 * rows * cols * sizeof(f32));
      for (i32 c = 0; params->values && c < 3; c += 1) {
        for (i32 y = 0; y < cols; y += 1) {
          const i16 *r = Vd_Row16(&image.channels[c], y);
          for (i32 x = 0; x < rows; x += 1) params->values[c * rows * cols + y * rows + x] = (f32)r[x] * den;
        }
      }
      params->count_a = (u16)rows;
      params->count_b = (u16)cols;
    }
    ModularImage_Free(&image);
    return s->error_code;
  }
  // Modes 1 to 5 write exactly 64 weights per channel, so they suit just 8 x 8 matrices. Mode 6
  // takes its size from the kind.
  if (mode >= 1 && mode <= 5 && (rows != 8 || cols != 8)) return Jxl_Fail(s, JXL_CODE("dqm?"));
  if (mode == 0) return 0;
  params->values = (f32 *)Jxl_AllocZero(s, 3 * DQ_STRIDE * sizeof(f32));
  if (!params->values) return s->error_code;
  f32 *v = params->values;
  for (i32 c = 0; c < 3; c += 1) {
    for (i32 i = 0; i < kModeFixed[mode]; i += 1) {
      v[c * DQ_STRIDE + i] = Bits_ReadF16(s) * (i < kModeTimes64[mode] ? 64.0f : 1.0f);
    }
  }
  for (i32 set = 0; set < kModeBandSets[mode]; set += 1) {
    // Gives 1 to 16 bands, the capacity of the array in Weights_FromBands.
    i32 n = (i32)Bits_Read(s, 4) + 1;
    if (set == 0) params->count_a = (u16)n;
    else params->count_b = (u16)n;
    for (i32 c = 0; c < 3; c += 1) {
      f32 *b = v + c * DQ_STRIDE + (set == 0 ? DQ_A : DQ_B);
      for (i32 i = 0; i < n; i += 1) b[i] = Bits_ReadF16(s);
      // The first band is an absolute weight stored divided by 64; those after it are relative
      // steps and are left alone.
      b[0] *= 64.0f;
    }
  }
  if (s->error_code) Jxl_FreeNull(params->values);
  return s->error_code;
}

// Turns a signed step into a positive ratio: 1 doubles, 0 keeps and -1 halves.
static f32 BandMult(f32 v) { return v > 0 ? 1.0f + v : 1.0f / (1.0f - v); }

// Each band is the previous one times its ratio: 100, -1, 1 becomes 100, 50, 100. The comparisons
// are written negated so that NaN is refused along with small, zero and negative bands.
static b32 Bands_Make(const f32 *params, i32 n, f32 *bands) {
  bands[0] = params[0];
  if (!(bands[0] >= 1e-8f)) return 0;
  for (i32 i = 1; i < n; i += 1) {
    bands[i] = bands[i - 1] * BandMult(params[i]);
    if (!(bands[i] >= 1e-8f)) return 0;
  }
  return 1;
}

// Interpolates geometrically between neighbouring bands: halfway between 100 and 50 lies 100 *
// sqrt(0.5), about 70.7. It also reads the band after the one pos falls in, so pos must stay below
// the last index.
static f32 Bands_At(const f32 *bands, f32 pos) {
  i32 idx = (i32)pos;
  f32 a = bands[idx], b = bands[idx + 1];
  return a * powf(b / a, pos - (f32)idx);
}

// Weights of a rows x cols DCT matrix from the bands of each channel (three parameter rows).
static b32 Weights_FromBands(i32 rows, i32 cols, const f32 *params, i32 stride, i32 n, f32 *out) {
  for (i32 c = 0; c < 3; c += 1) {
    f32 bands[16];
    if (n < 1 || n > 16 || !Bands_Make(params + c * stride, n, bands)) return 0;
    // The far corner lies at distance sqrt(2) in units of the matrix side. Dividing by slightly
    // more than that keeps its position just under n - 1: with 6 bands it falls in band 4 and
    // reads band 5 as its neighbour.
    f32 scale = (f32)(n - 1) / (1.41421356237f + 1e-6f);
    f32 rcpcol = scale / (f32)(cols - 1), rcprow = scale / (f32)(rows - 1);
    for (i32 y = 0; y < rows; y += 1) {
      f32 dy = (f32)y * rcprow;
      for (i32 x = 0; x < cols; x += 1) {
        f32 dx = (f32)x * rcpcol;
        f32 d = sqrtf(dx * dx + dy * dy);
        // With one band there is no neighbour to interpolate towards, and bands[1] was not set.
        out[c * rows * cols + y * cols + x] = n == 1 ? bands[0] : Bands_At(bands, d);
      }
    }
  }
  return 1;
}

// Fills w with three channels of rows * cols weights, not yet inverted. Returns 0 for unusable
// bands or a mode without a formula; the caller resolves modes 0 and 7 beforehand.
static b32 Weights_Compute(i32 mode, const f32 *v, i32 na, i32 nb, i32 rows, i32 cols, f32 *w) {
  switch (mode) {
    case 1:
      for (i32 c = 0; c < 3; c += 1) {
        const f32 *p = v + c * DQ_STRIDE;
        f32 *o = w + c * 64;
        for (i32 i = 0; i < 64; i += 1) o[i] = p[0];
        o[1] = o[8] = p[1];
        o[9] = p[2];
      }
      return 1;
    case 2:
      for (i32 c = 0; c < 3; c += 1) {
        const f32 *p = v + c * DQ_STRIDE;
        f32 *o = w + c * 64;
        // Position 0 is the LF coefficient, which the HF stream does not carry, but it still needs
        // a weight that passes the range check in Dequant_ComputeWeights.
        o[0] = 1;
        o[1] = o[8] = p[0];
        o[9] = p[1];
        // The weights grow outwards in squares. This step fills the 4 x 4 corner around the 2 x 2
        // one, with p[2] right and below and p[3] on the diagonal; the next does the same for the
        // full 8 x 8 with p[4] and p[5].
        for (i32 y = 0; y < 2; y += 1) {
          for (i32 x = 0; x < 2; x += 1) {
            o[y * 8 + x + 2] = o[(y + 2) * 8 + x] = p[2];
            o[(y + 2) * 8 + x + 2] = p[3];
          }
        }
        for (i32 y = 0; y < 4; y += 1) {
          for (i32 x = 0; x < 4; x += 1) {
            o[y * 8 + x + 4] = o[(y + 4) * 8 + x] = p[4];
            o[(y + 4) * 8 + x + 4] = p[5];
          }
        }
      }
      return 1;
    case 3: {
      f32 w4[48];
      if (!Weights_FromBands(4, 4, v + DQ_A, DQ_STRIDE, na, w4)) return 0;
      for (i32 c = 0; c < 3; c += 1) {
        const f32 *p = v + c * DQ_STRIDE;
        f32 *o = w + c * 64;
        for (i32 y = 0; y < 8; y += 1) {
          // Each weight of the 4 x 4 matrix covers a 2 x 2 cell, since four 4 x 4 transforms are
          // interleaved in the block. The three positions next to the corner are then adjusted by
          // their own divisors.
          for (i32 x = 0; x < 8; x += 1) o[y * 8 + x] = w4[c * 16 + (y / 2) * 4 + x / 2];
        }
        o[1] /= p[0];
        o[8] /= p[0];
        o[9] /= p[1];
      }
      return 1;
    }
    case 4: {
      f32 w48[96];
      if (!Weights_FromBands(4, 8, v + DQ_A, DQ_STRIDE, na, w48)) return 0;
      for (i32 c = 0; c < 3; c += 1) {
        f32 *o = w + c * 64;
        for (i32 y = 0; y < 8; y += 1) {
          // Two 4 x 8 transforms are interleaved by rows, so each row of weights is used twice;
          // position 8 then gets its own divisor.
          for (i32 x = 0; x < 8; x += 1) o[y * 8 + x] = w48[c * 32 + (y / 2) * 8 + x];
        }
        o[8] /= v[c * DQ_STRIDE];
      }
      return 1;
    }
    case 5: {
      // Three transforms share the block: odd rows take the 4 x 8 weights, and in even rows the
      // odd columns take the 4 x 4 weights and the even columns the weights by frequency.
      f32 w48[96], w44[48];
      if (!Weights_FromBands(4, 8, v + DQ_A, DQ_STRIDE, na, w48)) return 0;
      if (!Weights_FromBands(4, 4, v + DQ_B, DQ_STRIDE, nb, w44)) return 0;
      const f32 lo = 0.8517778890324296f, hi = 12.97166202570235f - lo + 1e-6f;
      for (i32 c = 0; c < 3; c += 1) {
        const f32 *p = v + c * DQ_STRIDE;
        f32 bands[4];
        if (!Bands_Make(p + 5, 4, bands)) return 0;
        f32 *o = w + c * 64;
        o[0] = 1;
        o[8] = p[0];  // (x 0, y 1)
        o[1] = p[1];  // (x 1, y 0)
        o[16] = p[2];
        o[2] = p[3];
        o[18] = p[4];
        for (i32 y = 0; y < 4; y += 1) {
          for (i32 x = 0; x < 4; x += 1) {
            if (x < 2 && y < 2) continue;
            // Maps a frequency linearly onto the four bands: lo lands on band 0 and the upper
            // limit is stretched towards band 3. The 2 x 2 corner is skipped because it was set
            // directly above.
            o[(2 * y) * 8 + 2 * x] = Bands_At(bands, (jxl_afv_freqs[y * 4 + x] - lo) * 3.0f / hi);
          }
        }
        for (i32 y = 0; y < 4; y += 1) {
          for (i32 x = 0; x < 8; x += 1) {
            // Leaves out the first entry, which would overwrite o[8]; the 4 x 4 loop below leaves
            // out its own first entry for the sake of o[1].
            if (x || y) o[(2 * y + 1) * 8 + x] = w48[c * 32 + y * 8 + x];
          }
        }
        for (i32 y = 0; y < 4; y += 1) {
          for (i32 x = 0; x < 4; x += 1) {
            if (x || y) o[(2 * y) * 8 + 2 * x + 1] = w44[c * 16 + y * 4 + x];
          }
        }
      }
      return 1;
    }
    case 6: return Weights_FromBands(rows, cols, v + DQ_A, DQ_STRIDE, na, w);
  }
  return 0;
}

// Replaces the raw parameters with the finished multipliers and marks them as computed, so a
// repeated call returns at once. When the weights are refused, the parameters are left as they
// were.
u32 Dequant_ComputeWeights(JxlState *s, i32 kind, JxlDequantParams *params) {
  if (params->mode == JXL_DQ_COMPUTED) return 0;
  i32 rows = 1 << jxl_matrix_size[kind][0], cols = 1 << jxl_matrix_size[kind][1];
  i64 num = (i64)rows * cols;
  f32 *out = (f32 *)Jxl_Alloc(s, (u64)num * 3 * sizeof(f32));
  if (!out) return s->error_code;
  b32 ok = 1;
  if (params->mode == 7) {
    // The stored samples times the denominator are already the multipliers.
    memcpy(out, params->values, (u64)num * 3 * sizeof(f32));
    // The shared loop below inverts once more, which brings back the stored values apart from
    // rounding. A zero sample becomes infinite here and is refused there, as is a negative one.
    for (i64 i = 0; i < num * 3; i += 1) out[i] = 1.0f / out[i];  // weights, checked below
  } else {
    f32 lib[3 * DQ_STRIDE];
    const f32 *v = params->values;
    i32 mode = (i32)params->mode, na = params->count_a, nb = params->count_b;
    if (mode == 0) {
      const JxlDequantLibrary *l = &jxl_dequant_library[kind];
      mode = l->mode;
      na = l->bands_a;
      nb = l->bands_b;
      i32 n = l->fixed + l->bands_a + l->bands_b;
      memset(lib, 0, sizeof(lib));
      for (i32 c = 0; c < 3; c += 1) {
        // The library packs each channel tightly as fixed parameters, first bands, second bands.
        // They are spread to the offsets used for parameters read from the stream.
        const f32 *src = l->values + c * n;
        for (i32 i = 0; i < l->fixed; i += 1) lib[c * DQ_STRIDE + i] = src[i];
        for (i32 i = 0; i < l->bands_a; i += 1) lib[c * DQ_STRIDE + DQ_A + i] = src[l->fixed + i];
        for (i32 i = 0; i < l->bands_b; i += 1) lib[c * DQ_STRIDE + DQ_B + i] = src[l->fixed + l->bands_a + i];
      }
      v = lib;
    }
    ok = Weights_Compute(mode, v, na, nb, rows, cols, out);
  }
  // Weights far outside the useful range would turn coefficients into infinities.
  for (i64 i = 0; ok && i < num * 3; i += 1) {
    // The negated test also catches NaN. The value is inverted even when refused, which does no
    // harm because the buffer is then dropped.
    if (!(out[i] >= 1e-8f && out[i] < 1e8f)) ok = 0;
    out[i] = 1.0f / out[i];
  }
  if (!ok) {
    Jxl_Free(out);
    return Jxl_Fail(s, JXL_CODE("band"));
  }
  Jxl_Free(params->values);
  params->values = out;
  params->mode = JXL_DQ_COMPUTED;
  params->count_a = (u16)rows;
  params->count_b = (u16)cols;
  return 0;
}

////////////////////////////////
// Coefficient orders

void CoeffOrder_Natural(i32 lr, i32 lc, u32 *order) {
  // Needs lr <= lc, as the shift below would otherwise be negative. For 8 x 8 the order begins 0,
  // 1, 8, 16, 9, 2, the familiar zigzag.
  i32 cy = 1 << (lr - 3), cx = 1 << (lc - 3);
  i32 n = cx * 8, shift = lc - lr;
  u32 cur = 0;
  for (i32 y = 0; y < cy; y += 1) {
    // The LF positions, one per 8 x 8 block covered, come first. Coefficient reading starts after
    // them and coded permutations leave them in place.
    for (i32 x = 0; x < cx; x += 1) order[cur++] = (u32)(y * n + x);
  }
  // Anti-diagonals of the block with its rows stretched to a square, alternating direction.
  for (i32 i = 0; i < n; i += 1) {
    for (i32 j = 0; j <= i; j += 1) {
      i32 x = j, y = i - j;
      if (i & 1) {
        x = i - j;
        y = j;
      }
      // In a block of 8 rows and 16 columns the diagonals run over a 16 x 16 square: just even y
      // values are real rows, and halving them gives the row.
      if (y & ((1 << shift) - 1)) continue;
      y >>= shift;
      if (x < cx && y < cy) continue;
      order[cur++] = (u32)(y * n + x);
    }
  }
  // The second half, starting after the longest diagonal. It needs no test for LF positions: those
  // lie in the first eighth of both directions, far from these diagonals.
  for (i32 ip = n - 1; ip > 0; ip -= 1) {
    i32 i = ip - 1;
    for (i32 j = 0; j <= i; j += 1) {
      i32 x = n - 1 - (i - j), y = n - 1 - j;
      if (i & 1) {
        i32 t = x;
        x = y;
        y = t;
      }
      if (y & ((1 << shift) - 1)) continue;
      y >>= shift;
      order[cur++] = (u32)(y * n + x);
    }
  }
}

u32 CoeffOrder_ComputeUsed(JxlState *s, JxlFrameHeader *fh) {
  JxlVarDct *vd = fh->vardct;
  // Works on demand: only orders that some varblock uses and that are not built yet, so later pass
  // groups usually find nothing to do.
  u32 todo = vd->used_orders & ~vd->computed_orders;
  for (i32 b = 0; b < 13 && todo; b += 1) {
    if (!((todo >> b) & 1)) continue;
    i32 lr = jxl_order_size[b][0], lc = jxl_order_size[b][1];
    i64 size = 1ll << (lr + lc), skip = size >> 6;
    for (i32 p = 0; p < fh->num_passes; p += 1) {
      for (i32 c = 0; c < 3; c += 1) {
        u32 *order = (u32 *)Jxl_Alloc(s, (u64)size * sizeof(u32));
        if (!order) return s->error_code;
        CoeffOrder_Natural(lr, lc, order);
        const i32 *code = vd->order_code[p][b][c];
        // A coded permutation rearranges just the part after the LF positions; without a code the
        // natural order stands.
        if (code && Lehmer_Apply(s, order + skip, size - skip, code)) {
          Jxl_Free(order);
          return s->error_code;
        }
        Jxl_FreeNull(vd->order_code[p][b][c]);
        Jxl_Free(vd->orders[p][b][c]);
        vd->orders[p][b][c] = order;
      }
    }
    vd->computed_orders |= 1u << b;
  }
  return 0;
}

////////////////////////////////
// HF global

u32 HfGlobal_Read(JxlState *s, JxlFrameHeader *fh) {
  if (s->error_code) return s->error_code;
  JxlVarDct *vd = fh->vardct;
  if (!vd) return Jxl_Fail(s, JXL_CODE("TODO"));
  // A set bit means that all matrices are the defaults. Nothing has to be stored for that, as the
  // zeroed entries already read as mode 0.
  if (!Bits_ReadBool(s)) {
    for (i32 k = 0; k < 17; k += 1) {
      if (Dequant_ReadParams(s, fh, k, &vd->dq[k])) return s->error_code;
    }
  }
  // The field is as wide as the group count requires: 5 groups give 3 bits and hence 1 to 8
  // presets.
  vd->num_hf_presets = 1 + (i32)Bits_Read(s, Vd_BitLength((u64)fh->num_groups - 1));
  // 495 is 37 contexts for non-zero counts plus 458 for coefficients, per block context.
  // Hf_ReadGroup splits each preset's range in the same way.
  i64 one_preset = (i64)vd->nb_block_ctx * 495;
  i64 num_dist = vd->num_hf_presets * one_preset;
  // A handful of presets is what encoders write; a huge count would only make the context map
  // allocation enormous. Context map entries can cost no bits at all, so beyond the first
  // preset the map may not outnumber the bits the file has left: a few bytes cannot buy
  // megabytes of map.
  if (!s->error_code && num_dist > one_preset) {
    i64 left = s->source ? s->source->size * 8 - Bits_Position(s) : 0;
    if (num_dist > (1 << 22) || num_dist > left) return Jxl_Fail(s, JXL_CODE("hfpr"));
  }
  for (i32 p = 0; p < fh->num_passes && !s->error_code; p += 1) {
    // A mask with one bit per coefficient order: two common masks, none, or 13 explicit bits.
    // Orders left out keep the natural order.
    u32 used = Bits_ReadU32(s, 0x5F, 0, 0x13, 0, 0, 0, 0, 13);
    if (used && !s->error_code) {
      JxlEntropyCode code = {};
      if (!EntropyCode_Read(s, 8, &code)) {
        JxlEntropyReader reader = {};
        reader.code = &code;
        for (i32 b = 0; b < 13 && !s->error_code; b += 1) {
          if (!((used >> b) & 1)) continue;
          i64 size = 1ll << (jxl_order_size[b][0] + jxl_order_size[b][1]);
          for (i32 c = 0; c < 3 && !s->error_code; c += 1) {
            Permutation_Read(s, &reader, size, size / 64, &vd->order_code[p][b][c]);
          }
        }
        EntropyReader_Finish(s, &reader);
        Jxl_FreeNull(reader.window);
      }
      EntropyCode_Free(&code);
    }
    if (!s->error_code) EntropyCode_Read(s, (i32)num_dist, &vd->hf_codes[p]);
  }
  // Set last, because PassGroup_ReadHfCoeffs takes it as proof that presets and entropy codes are
  // complete.
  if (!s->error_code) vd->hf_global_read = 1;
  return s->error_code;
}

////////////////////////////////
// LF groups

u32 VarDct_ReadLfCoefficients(JxlState *s, JxlFrameHeader *fh, i64 index) {
  JxlVarDct *vd = fh->vardct;
  if (s->error_code) return s->error_code;
  JxlVdLfGroup *g = &vd->groups[index];
  VdLfGroup_Free(g);
  i32 extra_precision = (i32)Bits_Read(s, 2);
  i32 w[3] = {g->bw, g->bw, g->bw}, h[3] = {g->bh, g->bh, g->bh};
  JxlModularImage image;
  if (Vd_ModularInit(s, &image, 3, w, h)) return s->error_code;
  if (Vd_ModularDecode(s, fh, &image, 1 + index)) {
    ModularImage_Free(&image);
    return s->error_code;
  }
  g->lf_index = (u8 *)Jxl_AllocZero(s, (u64)g->bw * g->bh);
  if (!g->lf_index) {
    ModularImage_Free(&image);
    return s->error_code;
  }
  // Channel order in the stream: Y, X, B.
  const JxlPlane *q[3] = {&image.channels[1], &image.channels[0], &image.channels[2]};
  // Every extra bit of precision halves the step. A global_scale of 4096 with a quant_lf of 16
  // gives a step of 1 without extra bits and 0.5 with one. The product is formed in f64 because it
  // can exceed 32 bits.
  f32 step = 65536.0f / (f32)(1 << extra_precision) / (f32)((f64)vd->global_scale * (f64)vd->quant_lf);
  f32 factor[3];
  for (i32 c = 0; c < 3; c += 1) factor[c] = vd->m_lf[c] * step;
  // Part of Y is added back to X and B after dequantisation, so Y has to be scaled first in the
  // loop below.
  f32 kx = (f32)vd->x_factor_lf * vd->inv_colour_factor + vd->base_correlation_x;
  f32 kb = (f32)vd->b_factor_lf * vd->inv_colour_factor + vd->base_correlation_b;
  i64 bx0 = g->x0 >> 3, by0 = g->y0 >> 3;
  for (i32 y = 0; y < g->bh; y += 1) {
    const i16 *rx = Vd_Row16(q[0], y), *ry = Vd_Row16(q[1], y), *rb = Vd_Row16(q[2], y);
    // The LF planes cover the whole frame while the samples are local to this group, hence the
    // shift by the group's block position.
    i64 at = (by0 + y) * vd->lf_bw + bx0;
    for (i32 x = 0; x < g->bw; x += 1) {
      f32 vy = (f32)ry[x] * factor[1];
      vd->lf[0][at + x] = (f32)rx[x] * factor[0] + kx * vy;
      vd->lf[1][at + x] = vy;
      vd->lf[2][at + x] = (f32)rb[x] * factor[2] + kb * vy;
      i32 cnt[3] = {0, 0, 0};
      i32 val[3] = {rx[x], ry[x], rb[x]};
      for (i32 c = 0; c < 3; c += 1) {
        // Thresholds are compared with the quantised integers, not with the scaled values. The
        // count of thresholds below the sample is its interval.
        for (i32 t = 0; t < vd->nb_lf_thr[c]; t += 1) cnt[c] += val[c] > vd->lf_thr[c][t];
      }
      // Mixed-radix index in the order X, B, Y. With 1, 2 and 0 thresholds for X, Y and B and
      // counts of 1, 2 and 0, it is (1 * 1 + 0) * 3 + 2 = 5, the last of 6 combinations.
      g->lf_index[y * g->bw + x] =
          (u8)((cnt[0] * (vd->nb_lf_thr[2] + 1) + cnt[2]) * (vd->nb_lf_thr[1] + 1) + cnt[1]);
    }
  }
  ModularImage_Free(&image);
  return 0;
}

u32 VarDct_ReadHfMetadata(JxlState *s, JxlFrameHeader *fh, i64 index) {
  JxlVarDct *vd = fh->vardct;
  if (s->error_code) return s->error_code;
  JxlVdLfGroup *g = &vd->groups[index];
  i64 blocks = (i64)g->bw * g->bh;
  i32 nb_blocks = 1 + (i32)Bits_Read(s, Vd_BitLength((u64)blocks - 1));
  if (s->error_code) return s->error_code;
  i32 tw = (g->bw + 7) >> 3, th = (g->bh + 7) >> 3;
  // Four channels: two correlation maps with one value per 64-pixel tile, a list with the
  // transforms in row 0 and the multipliers in row 1, and a map with one value per block.
  i32 w[4] = {tw, tw, nb_blocks, g->bw}, h[4] = {th, th, 2, g->bh};
  JxlModularImage image;
  if (Vd_ModularInit(s, &image, 4, w, h)) return s->error_code;
  if (Vd_ModularDecode(s, fh, &image, 1 + 2 * fh->num_lf_groups + index)) {
    ModularImage_Free(&image);
    return s->error_code;
  }
  g->x_from_y = image.channels[0];
  g->b_from_y = image.channels[1];
  // The two correlation planes now belong to the group; clearing the image's entries keeps
  // ModularImage_Free from releasing them.
  memset(&image.channels[0], 0, 2 * sizeof(JxlPlane));
  g->block_map = (u32 *)Jxl_AllocZero(s, (u64)blocks * sizeof(u32));
  g->varblocks = (JxlVarblock *)Jxl_Alloc(s, (u64)nb_blocks * sizeof(JxlVarblock));
  if (s->error_code) {
    ModularImage_Free(&image);
    VdLfGroup_Free(g);
    return s->error_code;
  }
  const i16 *sel = Vd_Row16(&image.channels[2], 0), *mul = Vd_Row16(&image.channels[2], 1);
  i32 gs = fh->log_group_dim - 3;
  i32 next = 0;
  // Coefficients taken so far in each group of the LF group (at most 8 x 8): a varblock's start
  // in its group's planes.
  i64 offset[64] = {};
  for (i32 by = 0; by < g->bh && !s->error_code; by += 1) {
    for (i32 bx = 0; bx < g->bw; bx += 1) {
      // Positions are not coded. The list entries are placed in raster order, each at the first
      // block that no earlier varblock covers.
      if (g->block_map[by * g->bw + bx]) continue;
      if (next >= nb_blocks) {
        Jxl_Fail(s, JXL_CODE("vblk"));
        break;
      }
      i32 ds = sel[next];
      // The unsigned comparison refuses negative values as well as those past the last of the 27
      // transforms.
      if ((u32)ds > 26) {
        Jxl_Fail(s, JXL_CODE("dct?"));
        break;
      }
      const JxlTransformInfo *t = &jxl_transforms[ds];
      i32 rb = 1 << (t->log_rows - 3), cb = 1 << (t->log_cols - 3);
      // A varblock must stay within the LF group and may not cross a pass-group border, since its
      // coefficients are read with a single pass group.
      b32 ok = bx + cb <= g->bw && by + rb <= g->bh && (bx >> gs) == ((bx + cb - 1) >> gs) &&
               (by >> gs) == ((by + rb - 1) >> gs);
      for (i32 y = 0; ok && y < rb; y += 1) {
        for (i32 x = 0; x < cb; x += 1) ok &= g->block_map[(by + y) * g->bw + bx + x] == 0;
      }
      if (!ok) {
        Jxl_Fail(s, JXL_CODE("vblk"));
        break;
      }
      for (i32 y = 0; y < rb; y += 1) {
        // Map entries hold a tag above bit 20 and the varblock's index below it. Tag 0 means free,
        // 1 covered, and ds + 2 marks the top-left block, which is how Hf_ReadGroup finds each
        // varblock once.
        for (i32 x = 0; x < cb; x += 1) g->block_map[(by + y) * g->bw + bx + x] = (1u << 20) | (u32)next;
      }
      g->block_map[by * g->bw + bx] = ((u32)(ds + 2) << 20) | (u32)next;
      // Atomic: LF groups may be read on several lanes at once.
      __atomic_fetch_or(&vd->used_kinds, 1u << t->kind, __ATOMIC_RELAXED);
      __atomic_fetch_or(&vd->used_dct_selects, 1u << ds, __ATOMIC_RELAXED);
      __atomic_fetch_or(&vd->used_orders, 1u << t->order, __ATOMIC_RELAXED);
      // Multipliers outside 1 to 256 are clamped, as the quantiser's range is.
      i32 raw = Min(Max((i32)mul[next], 0), 255);
      JxlVarblock *v = &g->varblocks[next];
      // One running total for each pass group in the LF group. As varblocks do not overlap, the
      // totals stay within the group's planes; a 16 x 8 varblock takes 2 * 64 = 128 places.
      i64 *taken = &offset[(by >> gs) * 8 + (bx >> gs)];
      v->offset = (i32)*taken;
      v->qf_index = 0;
      // The number of thresholds below the multiplier: with thresholds 4 and 10, a multiplier of 7
      // gives index 1.
      for (i32 k = 0; k < vd->nb_qf_thr; k += 1) v->qf_index += raw + 1 > vd->qf_thr[k];
      v->inv_hf_mul = 1.0f / (f32)(raw + 1);
      *taken += (i64)rb * cb * 64;
      next += 1;
    }
  }
  // The blocks are all covered here, so entries left over mean that the list does not fit the map.
  if (!s->error_code && next != nb_blocks) Jxl_Fail(s, JXL_CODE("vblk"));
  ModularImage_Free(&image);
  if (s->error_code) {
    VdLfGroup_Free(g);
    return s->error_code;
  }
  g->nb_varblocks = nb_blocks;
  // Set once everything else is in place; PassGroup_ReadHfCoeffs refuses a group without it.
  g->ready = 1;
  return 0;
}

////////////////////////////////
// HF coefficients of a pass group

// Integers through the generic reader: streams with LZ77.
struct HfGenericReader {
  // Has the same methods as HfFastReader, so that Hf_ReadGroup is written once and the choice of
  // reader costs nothing per integer.
  JxlState *s;
  JxlEntropyReader *reader;
  static HfGenericReader Begin(JxlState *s, JxlEntropyReader *reader) { return HfGenericReader{s, reader}; }
  u32 Decode(u32 ctx) { return EntropyReader_DecodeInt(s, ctx, 0, reader); }
  b32 Failed() const { return s->error_code != 0; }
  void End() {}
};

// Integers through the register-held reader: every stream without LZ77.
template <b32 kPrefix>
struct HfFastReader {
  JxlFastReader f;
  static HfFastReader Begin(JxlState *s, JxlEntropyReader *reader) { return HfFastReader{FastReader_Begin(s, reader)}; }
  u32 Decode(u32 ctx) { return FastReader_DecodeInt<kPrefix>(&f, ctx); }
  b32 Failed() const { return f.failed; }
  // Puts the state held in the local copy back, which must happen before EntropyReader_Finish
  // looks at the reader.
  void End() { FastReader_Store(f); }
};

struct HfGroupSpan {
  JxlVdLfGroup *g;
  i32 pass;
  i32 bx0, by0, bwg, bhg;  // the pass group's blocks within its LF group
  f32 *coeffs;             // three planes of `plane` floats, X, Y, B
  i64 plane;
  u32 ctx_offset;          // the preset's first context
  f32 scale;
  u8 *nz_counts;           // three planes of bwg x bhg
};

// The non-zero counts and coefficients of every varblock whose top-left block is in the group.
// Contexts stay in range by construction: the block context is below nb_block_ctx, the count
// context below 37 and the coefficient context below 458.
template <typename Reader>
static void Hf_ReadGroup(JxlState *s, const JxlVarDct *vd, JxlEntropyReader *entropy, const HfGroupSpan *span) {
  JxlVdLfGroup *g = span->g;
  const i32 bwg = span->bwg, bhg = span->bhg;
  const u32 nbc = (u32)vd->nb_block_ctx;
  const i32 n_lf = (vd->nb_lf_thr[0] + 1) * (vd->nb_lf_thr[1] + 1) * (vd->nb_lf_thr[2] + 1);
  const i32 n_qf = vd->nb_qf_thr + 1;
  const f32 scale = span->scale;
  // The stream codes Y before X and B. The context lookup uses the stream position i, whereas
  // planes and orders use the channel c.
  static const i32 kChannel[3] = {1, 0, 2};
  Reader r = Reader::Begin(s, entropy);
  b32 failed = r.Failed();
  for (i32 by = 0; by < bhg && !failed; by += 1) {
    for (i32 bx = 0; bx < bwg && !failed; bx += 1) {
      i64 cell = (i64)(span->by0 + by) * g->bw + span->bx0 + bx;
      u32 m = g->block_map[cell];
      if ((m >> 20) < 2) continue;
      i32 ds = (i32)(m >> 20) - 2;
      const JxlTransformInfo *t = &jxl_transforms[ds];
      const JxlVarblock *v = &g->varblocks[m & 0xFFFFF];
      // Base-2 logarithm of the 8 x 8 blocks covered: for 16 x 8 it is 4 + 3 - 6 = 1, so 2 blocks
      // and 128 coefficients.
      const i32 lb = t->log_rows + t->log_cols - 6;
      const i32 nblocks = 1 << lb, size = 64 << lb;
      const i32 rb = 1 << (t->log_rows - 3), cb = 1 << (t->log_cols - 3);
      const i32 lf_idx = g->lf_index[cell];
      // The coefficients land in the order's scattered positions; their lines are fetched while
      // the varblock's integers are decoded rather than one miss at a time.
      for (i32 c = 0; c < 3; c += 1) {
        const f32 *coefficients = span->coeffs + c * span->plane + v->offset;
        for (i32 at = 0; at < size; at += 16) __builtin_prefetch(coefficients + at, 1, 3);
      }
      for (i32 i = 0; i < 3; i += 1) {
        i32 c = kChannel[i];
        u8 *counts = span->nz_counts + c * bwg * bhg;
        u32 b = vd->block_ctx_map[((i * 13 + t->order) * n_qf + v->qf_index) * n_lf + lf_idx];
        i32 p;
        // Predicts the count from the blocks to the left and above, rounding their average up. The
        // neighbours are limited to this pass group, so groups can be decoded independently; the
        // first block assumes 32.
        if (bx > 0 && by > 0) p = (counts[by * bwg + bx - 1] + counts[(by - 1) * bwg + bx] + 1) >> 1;
        else if (bx > 0) p = counts[by * bwg + bx - 1];
        else if (by > 0) p = counts[(by - 1) * bwg + bx];
        else p = 32;
        // Small predictions have a context each, larger ones share one in pairs: 7 gives 7, 8 and
        // 9 give 8, and 63 gives 35.
        i32 z = p < 8 ? p : 4 + p / 2;
        u32 nz = r.Decode(span->ctx_offset + (u32)z * nbc + b);
        if (r.Failed()) {
          failed = 1;
          break;
        }
        // The LF positions are not coded here, so at most size - nblocks coefficients can be
        // non-zero: 63 for 8 x 8.
        if (nz > (u32)(size - nblocks)) {
          Jxl_Fail(s, JXL_CODE("coef"));
          failed = 1;
          break;
        }
        // Neighbours compare counts per 8 x 8 block, so the total is spread and rounded up: 5
        // non-zeros over 2 blocks store 3 in both.
        u8 stored = (u8)((nz + (u32)nblocks - 1) >> lb);
        for (i32 y = 0; y < rb; y += 1) {
          for (i32 x = 0; x < cb; x += 1) counts[(by + y) * bwg + bx + x] = stored;
        }
        const u32 *order = vd->orders[span->pass][t->order][c];
        f32 *dst = span->coeffs + c * span->plane + v->offset;
        const u32 base = span->ctx_offset + 37 * nbc + 458 * b;
        // There is no previous coefficient yet, so the flag starts from how sparse the block is:
        // for 8 x 8 it is 1 with up to 4 non-zeros.
        u32 prev = nz <= (u32)size / 16;
        for (i32 k = nblocks; k < size && nz > 0; k += 1) {
          // Remaining non-zeros and position are both scaled down to one 8 x 8 block, so
          // transforms of all sizes share the tables. The factor 2 leaves room for the flag
          // telling whether the previous coefficient was non-zero.
          u32 ctx = base + 2 * (jxl_nonzero_ctx[(nz + (u32)nblocks - 1) >> lb] + jxl_freq_ctx[k >> lb]) + prev;
          u32 u = r.Decode(ctx);
          if (r.Failed()) break;
          prev = u != 0;
          // A zero adds nothing: the sums never hold -0, which adding +0 would turn into +0.
          if (u) {
            i32 value = (u & 1) ? -(i32)(u >> 1) - 1 : (i32)(u >> 1);
            // Added, not assigned, because each pass refines the same coefficient. The plane must
            // therefore be zero before the first pass.
            dst[order[k]] += (f32)value * scale;
            nz -= 1;
          } else if (nz > (u32)(size - k - 1)) {
            // More non-zeros left than positions: the context would leave its range, and the
            // check below refuses the block.
            break;
          }
        }
        if (r.Failed()) {
          failed = 1;
          break;
        }
        // Catches both a scan that reached the end too early and the early stop in the loop.
        if (nz != 0) {
          Jxl_Fail(s, JXL_CODE("coef"));
          failed = 1;
          break;
        }
      }
    }
  }
  r.End();
}

u32 PassGroup_ReadHfCoeffs(JxlState *s, JxlFrameHeader *fh, i32 pass, i64 group) {
  JxlVarDct *vd = fh->vardct;
  if (s->error_code) return s->error_code;
  if (!vd->hf_global_read) return Jxl_Fail(s, JXL_CODE("sect"));
  i64 gx = group % fh->groups_per_row, gy = group / fh->groups_per_row;
  // Eight pass groups per LF group in each direction: group column 9 lies in LF column 1, at local
  // column 9 & 7 = 1.
  i64 lfi = (gy >> 3) * fh->lf_groups_per_row + (gx >> 3);
  JxlVdLfGroup *g = &vd->groups[lfi];
  if (!g->ready) return Jxl_Fail(s, JXL_CODE("sect"));
  // Done here because the orders in use are known only after the HF metadata of the LF group has
  // been read.
  if (CoeffOrder_ComputeUsed(s, fh)) return s->error_code;
  i32 gb = 1 << (fh->log_group_dim - 3);
  HfGroupSpan span = {};
  span.g = g;
  span.pass = pass;
  span.bx0 = (i32)(gx & 7) * gb;
  span.by0 = (i32)(gy & 7) * gb;
  span.bwg = Min(gb, g->bw - span.bx0);
  span.bhg = Min(gb, g->bh - span.by0);
  if (span.bwg <= 0 || span.bhg <= 0) return Jxl_Fail(s, JXL_CODE("sect"));
  i32 preset = (i32)Bits_Read(s, Vd_BitLength((u64)vd->num_hf_presets - 1));
  if (s->error_code) return s->error_code;
  if (preset >= vd->num_hf_presets) return Jxl_Fail(s, JXL_CODE("hfpr"));
  // The coefficients: a lane's workspace when the group is rendered as soon as they are read,
  // else a block of the group's own that later passes add to.
  b32 render = pass == fh->num_passes - 1 && vd->render_at_read;
  JxlVdWorkspace *w = render ? VdWorkspace_Take(s, fh) : 0;
  if (render && !w) return s->error_code;
  f32 *coeffs = vd->kept[group];
  // Coefficients kept from earlier passes take precedence even when a workspace is at hand, since
  // this pass has to add to them. The workspace's own buffer serves groups with nothing kept.
  if (!coeffs && w) {
    coeffs = w->coeffs;
  } else if (!coeffs) {
    coeffs = vd->kept[group] = (f32 *)Jxl_AllocZero(s, (u64)vd->group_coeffs * 3 * sizeof(f32));
    if (!coeffs) return s->error_code;
  } else if (pass == 0) {
    memset(coeffs, 0, (u64)vd->group_coeffs * 3 * sizeof(f32));  // a section read again
  }
  span.coeffs = coeffs;
  span.plane = vd->group_coeffs;
  span.ctx_offset = (u32)preset * (u32)vd->nb_block_ctx * 495;
  // A pass with shift s carries values in units of 2^s: with a shift of 2, a decoded 3 adds 12.
  span.scale = (f32)(1u << fh->shift[pass]);
  span.nz_counts = (u8 *)Jxl_Alloc(s, (u64)3 * span.bwg * span.bhg);
  if (!span.nz_counts) {
    VdWorkspace_Give(w);
    return s->error_code;
  }
  JxlEntropyReader reader = {};
  reader.code = &vd->hf_codes[pass];
  if (reader.code->lz77_enabled) {
    Hf_ReadGroup<HfGenericReader>(s, vd, &reader, &span);
  } else if (reader.code->use_prefix_code) {
    Hf_ReadGroup<HfFastReader<1>>(s, vd, &reader, &span);
  } else {
    Hf_ReadGroup<HfFastReader<0>>(s, vd, &reader, &span);
  }
  EntropyReader_Finish(s, &reader);
  Jxl_Free(reader.window);
  Jxl_Free(span.nz_counts);
  if (w) {
    // Rendering waits for EntropyReader_Finish, so a stream that ends badly is not drawn. Kept
    // coefficients are released afterwards, as the last pass has used them.
    if (!s->error_code) {
      VarDct_RenderGroup(s, fh, group, coeffs, &w->scratch);
      if (coeffs == vd->kept[group]) Jxl_FreeNull(vd->kept[group]);
    } else if (coeffs == w->coeffs) {
      memset(coeffs, 0, (u64)vd->group_coeffs * 3 * sizeof(f32));  // kept zero between uses
    }
    VdWorkspace_Give(w);
  }
  return s->error_code;
}
