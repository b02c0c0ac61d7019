// The adaptive CDFs of one tile, loaded from the defaults at the start of every tile. The
// coefficient families hold the default set of the frame's q-context.
#pragma once

#include "tw_protocols/av1/av1_tables.h"

struct Av1Cdfs {
  u16 intra_frame_y_mode[5][5][13];
  u16 uv_mode_cfl_not_allowed[13][13];
  u16 uv_mode_cfl_allowed[13][14];
  u16 angle_delta[8][7];
  u16 intrabc[2];
  u16 partition_w8[4][4];
  u16 partition_w16[4][10];
  u16 partition_w32[4][10];
  u16 partition_w64[4][10];
  u16 partition_w128[4][8];
  u16 tx_8x8[3][2];
  u16 tx_16x16[3][3];
  u16 tx_32x32[3][3];
  u16 tx_64x64[3][3];
  u16 txfm_split[21][2];
  u16 filter_intra_mode[5];
  u16 filter_intra[22][2];
  u16 skip[3][2];
  u16 palette_y_size[7][7];
  u16 palette_uv_size[7][7];
  // Colour-index CDFs by palette size 2..8 (index size - 2), 5 colour contexts, n entries.
  u16 palette_y_color[7][5][8];
  u16 palette_uv_color[7][5][8];
  u16 palette_y_mode[7][3][2];
  u16 palette_uv_mode[2][2];
  u16 delta_q[4];
  u16 delta_lf[4];
  u16 delta_lf_multi[4][4];  // one copy per loop-filter value when delta_lf_multi is set
  u16 intra_tx_type_set1[2][13][7];
  u16 intra_tx_type_set2[3][13][5];
  u16 cfl_sign[8];
  u16 cfl_alpha[6][16];
  u16 use_wiener[2];
  u16 use_sgrproj[2];
  u16 restoration_type[3];
  // Intra block copy: the vector CDFs of its context (integer vectors: no fraction bits) and the
  // inter transform types its blocks use.
  u16 mv_joint[4];
  u16 mv_class[2][11];
  u16 mv_class0_bit[2][2];
  u16 mv_bit[2][10][2];
  u16 mv_sign[2][2];
  u16 inter_tx_type_set1[2][16];
  u16 inter_tx_type_set2[12];
  u16 inter_tx_type_set3[4][2];
  // Coefficients, of the frame's q-context.
  u16 txb_skip[5][13][2];
  u16 eob_pt_16[2][2][5];
  u16 eob_pt_32[2][2][6];
  u16 eob_pt_64[2][2][7];
  u16 eob_pt_128[2][2][8];
  u16 eob_pt_256[2][2][9];
  u16 eob_pt_512[2][10];
  u16 eob_pt_1024[2][11];
  u16 eob_extra[5][2][9][2];
  u16 dc_sign[2][3][2];
  u16 coeff_base_eob[5][2][4][3];
  u16 coeff_base[5][2][42][4];
  u16 coeff_br[5][2][21][4];
};

// Every table from the defaults, coefficient families of base_q_idx's q-context, counters 0.
void AV1_InitDefaultCdfs(Av1Cdfs *cdfs, u32 base_q_idx);
