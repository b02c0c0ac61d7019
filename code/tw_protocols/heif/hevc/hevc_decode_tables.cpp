// Tables of ITU-T H.265 for intra decoding: intraPredAngle and invAngle (clause 8.4.4.2.6), the
// 4:2:2 chroma mode map (Table 8-3), ctxIdxMap (clause 9.3.4.2.5), levelScale (clause 8.6.3),
// the DST-VII and DCT-II matrices (clause 8.6.4.2) and the scan orders (clauses 6.5.3 to 6.5.5).
#include "tw_protocols/heif/hevc/hevc_recon.h"

const i8 hevc_intra_pred_angle[35] = {
  0,   0,   32,  26,  21,  17,  13,  9,  5,  2,  0,  -2, -5, -9, -13, -17, -21, -26,
  -32, -26, -21, -17, -13, -9,  -5,  -2, 0,  2,  5,   9,  13, 17, 21,  26,  32,
};

// invAngle of modes 11..25.
const i16 hevc_inv_angle[15] = {-4096, -1638, -910, -630, -482, -390, -315, -256,
                                -315,  -390,  -482, -630, -910, -1638, -4096};

const u8 hevc_chroma_422_mode[35] = {
  0,  1,  2,  2,  2,  2,  3,  5,  7,  8,  10, 12, 13, 15, 17, 18, 19, 20,
  21, 22, 23, 23, 24, 24, 25, 25, 26, 27, 27, 28, 28, 29, 29, 30, 31,
};

// Position 15 is always the last coefficient when reached, so never coded; 8 keeps it in range.
const u8 hevc_ctx_idx_map[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};

const u8 hevc_level_scale[6] = {40, 45, 51, 57, 64, 72};

const i8 hevc_dst4[4][4] = {
  {29, 55, 74, 84},
  {74, 74, 0, -74},
  {84, -29, -74, 55},
  {55, -84, 74, -29},
};

// transMatrix: row k is the k-th basis function. Every entry is +-v(m) for
// m = (2n + 1) k mod 128 folded into 0..32, where v holds the standard's 31 distinct integers.
struct HevcDctMatrix {
  i8 m[32][32];
};
static constexpr i32 Hevc_DctValue(i32 m) {
  constexpr i32 odd16[16] = {90, 90, 88, 85, 82, 78, 73, 67, 61, 54, 46, 38, 31, 22, 13, 4};
  constexpr i32 odd8[8] = {90, 87, 80, 70, 57, 43, 25, 9};
  constexpr i32 odd4[4] = {89, 75, 50, 18};
  constexpr i32 odd2[2] = {83, 36};
  if (m == 0 || m == 16) return 64;
  if (m == 32) return 0;
  if (m & 1) return odd16[(m - 1) / 2];
  if ((m >> 1) & 1) return odd8[((m >> 1) - 1) / 2];
  if ((m >> 2) & 1) return odd4[((m >> 2) - 1) / 2];
  return odd2[((m >> 3) - 1) / 2];
}
static constexpr HevcDctMatrix Hevc_MakeDct() {
  HevcDctMatrix t = {};
  for (i32 k = 0; k < 32; k += 1) {
    for (i32 n = 0; n < 32; n += 1) {
      i32 m = ((2 * n + 1) * k) % 128;
      i32 sign = 1;
      if (m > 64) m = 128 - m;           // cos(2pi - a) = cos a
      if (m > 32) m = 64 - m, sign = -1;  // cos(pi - a) = -cos a
      t.m[k][n] = (i8)(k == 0 ? 64 : sign * Hevc_DctValue(m));
    }
  }
  return t;
}
static constexpr HevcDctMatrix hevc_dct_matrix = Hevc_MakeDct();
const i8 (*const hevc_dct32)[32] = hevc_dct_matrix.m;

// ScanOrder[log2BlockSize][scanIdx][sPos] for block sizes 1, 2, 4 and 8, packed as x | y << 4.
struct HevcScanTables {
  u8 pos[4][3][64];
};
static constexpr HevcScanTables Hevc_MakeScans() {
  HevcScanTables s = {};
  for (i32 log2 = 0; log2 < 4; log2 += 1) {
    i32 size = 1 << log2;
    // Up-right diagonal (6.5.3).
    i32 i = 0, x = 0, y = 0;
    while (i < size * size) {
      while (y >= 0) {
        if (x < size && y < size) s.pos[log2][0][i++] = (u8)(x | (y << 4));
        y -= 1;
        x += 1;
      }
      y = x;
      x = 0;
    }
    // Horizontal (6.5.4) and vertical (6.5.5).
    i = 0;
    for (i32 yy = 0; yy < size; yy += 1)
      for (i32 xx = 0; xx < size; xx += 1) s.pos[log2][1][i++] = (u8)(xx | (yy << 4));
    i = 0;
    for (i32 xx = 0; xx < size; xx += 1)
      for (i32 yy = 0; yy < size; yy += 1) s.pos[log2][2][i++] = (u8)(xx | (yy << 4));
  }
  return s;
}
static constexpr HevcScanTables hevc_scan_tables = Hevc_MakeScans();
const u8 (*const hevc_scan_order)[3][64] = hevc_scan_tables.pos;
