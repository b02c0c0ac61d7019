// Loading the default CDFs for a tile.
#include "tw_protocols/av1/av1_cdf.h"

#include "tw_protocols/av1/av1_headers.h"

// Fills one tile's set of adaptive CDFs from constant default tables, so that adaptation in one
// tile starts from the same state as in the next. The struct is zeroed first, then the tables that
// do not depend on the quantizer are copied, and last the coefficient families, each from the set
// that the q-context selects. The macros expect locals named cdfs and, for the second one, q.
// Their size check compares total bytes only: a table with its dimensions swapped would still
// pass.
#define Av1_Load(field, table)                                                  \
  do {                                                                          \
    static_assert(sizeof(cdfs->field) == sizeof(table), "CDF shape " #field); \
    MemoryCopy(cdfs->field, table, sizeof(table));                              \
  } while (0)
// The table's first dimension is the q-context, so one entry of it must match the whole field. For
// txb_skip that is 5 x 13 x 2 values of 2 bytes, 260 bytes.
#define Av1_LoadQ(field, table)                                                    \
  do {                                                                             \
    static_assert(sizeof(cdfs->field) == sizeof(table[0]), "CDF shape " #field); \
    MemoryCopy(cdfs->field, table[q], sizeof(table[0]));                           \
  } while (0)

// The colour-index CDFs of palette size n (entries beyond n stay 0).
template <u64 N>
static void Av1_LoadPaletteColor(u16 (*dst)[8], const u16 (&src)[5][N]) {
  // Copied row by row because the destination rows are 8 entries wide and the source rows N. With
  // N = 3 each copy is 6 bytes and entries 3 to 7 stay untouched; a single block copy would put
  // the second context's values into the first row. N must not exceed 8.
  for (u32 ctx = 0; ctx < 5; ctx += 1) MemoryCopy(dst[ctx], src[ctx], sizeof(src[ctx]));
}

void AV1_InitDefaultCdfs(Av1Cdfs *cdfs, u32 base_q_idx) {
  // Must come before the loads: the palette colour rows are only partly written and rely on it for
  // their zero tails.
  MemoryZeroStruct(cdfs);
  Av1_Load(intra_frame_y_mode, AV1_Default_Intra_Frame_Y_Mode_Cdf);
  Av1_Load(uv_mode_cfl_not_allowed, AV1_Default_Uv_Mode_Cfl_Not_Allowed_Cdf);
  Av1_Load(uv_mode_cfl_allowed, AV1_Default_Uv_Mode_Cfl_Allowed_Cdf);
  Av1_Load(angle_delta, AV1_Default_Angle_Delta_Cdf);
  Av1_Load(intrabc, AV1_Default_Intrabc_Cdf);
  // One field per block level, since the row lengths differ: 4 entries for 8x8, 10 for 16x16 to
  // 64x64, 8 for 128x128.
  Av1_Load(partition_w8, AV1_Default_Partition_W8_Cdf);
  Av1_Load(partition_w16, AV1_Default_Partition_W16_Cdf);
  Av1_Load(partition_w32, AV1_Default_Partition_W32_Cdf);
  Av1_Load(partition_w64, AV1_Default_Partition_W64_Cdf);
  Av1_Load(partition_w128, AV1_Default_Partition_W128_Cdf);
  Av1_Load(tx_8x8, AV1_Default_Tx_8x8_Cdf);
  Av1_Load(tx_16x16, AV1_Default_Tx_16x16_Cdf);
  Av1_Load(tx_32x32, AV1_Default_Tx_32x32_Cdf);
  Av1_Load(tx_64x64, AV1_Default_Tx_64x64_Cdf);
  Av1_Load(txfm_split, AV1_Default_Txfm_Split_Cdf);
  Av1_Load(filter_intra_mode, AV1_Default_Filter_Intra_Mode_Cdf);
  Av1_Load(filter_intra, AV1_Default_Filter_Intra_Cdf);
  Av1_Load(skip, AV1_Default_Skip_Cdf);
  Av1_Load(palette_y_size, AV1_Default_Palette_Y_Size_Cdf);
  Av1_Load(palette_uv_size, AV1_Default_Palette_Uv_Size_Cdf);
  Av1_LoadPaletteColor(cdfs->palette_y_color[0], AV1_Default_Palette_Size_2_Y_Color_Cdf);
  Av1_LoadPaletteColor(cdfs->palette_y_color[1], AV1_Default_Palette_Size_3_Y_Color_Cdf);
  Av1_LoadPaletteColor(cdfs->palette_y_color[2], AV1_Default_Palette_Size_4_Y_Color_Cdf);
  Av1_LoadPaletteColor(cdfs->palette_y_color[3], AV1_Default_Palette_Size_5_Y_Color_Cdf);
  Av1_LoadPaletteColor(cdfs->palette_y_color[4], AV1_Default_Palette_Size_6_Y_Color_Cdf);
  Av1_LoadPaletteColor(cdfs->palette_y_color[5], AV1_Default_Palette_Size_7_Y_Color_Cdf);
  Av1_LoadPaletteColor(cdfs->palette_y_color[6], AV1_Default_Palette_Size_8_Y_Color_Cdf);
  Av1_LoadPaletteColor(cdfs->palette_uv_color[0], AV1_Default_Palette_Size_2_Uv_Color_Cdf);
  Av1_LoadPaletteColor(cdfs->palette_uv_color[1], AV1_Default_Palette_Size_3_Uv_Color_Cdf);
  Av1_LoadPaletteColor(cdfs->palette_uv_color[2], AV1_Default_Palette_Size_4_Uv_Color_Cdf);
  Av1_LoadPaletteColor(cdfs->palette_uv_color[3], AV1_Default_Palette_Size_5_Uv_Color_Cdf);
  Av1_LoadPaletteColor(cdfs->palette_uv_color[4], AV1_Default_Palette_Size_6_Uv_Color_Cdf);
  Av1_LoadPaletteColor(cdfs->palette_uv_color[5], AV1_Default_Palette_Size_7_Uv_Color_Cdf);
  Av1_LoadPaletteColor(cdfs->palette_uv_color[6], AV1_Default_Palette_Size_8_Uv_Color_Cdf);
  Av1_Load(palette_y_mode, AV1_Default_Palette_Y_Mode_Cdf);
  Av1_Load(palette_uv_mode, AV1_Default_Palette_Uv_Mode_Cdf);
  Av1_Load(delta_q, AV1_Default_Delta_Q_Cdf);
  Av1_Load(delta_lf, AV1_Default_Delta_Lf_Cdf);
  // The field is four times the table (32 bytes against 8), so the table is repeated, giving each
  // loop-filter value a copy that adapts on its own.
  for (u32 i = 0; i < 4; i += 1) MemoryCopy(cdfs->delta_lf_multi[i], AV1_Default_Delta_Lf_Cdf, sizeof(AV1_Default_Delta_Lf_Cdf));
  // Set 1 has two size rows because AV1_IntraTxSet never returns it for a 16x16 square size; set 2
  // has three, as it covers that size too.
  Av1_Load(intra_tx_type_set1, AV1_Default_Intra_Tx_Type_Set1_Cdf);
  Av1_Load(intra_tx_type_set2, AV1_Default_Intra_Tx_Type_Set2_Cdf);
  Av1_Load(cfl_sign, AV1_Default_Cfl_Sign_Cdf);
  Av1_Load(cfl_alpha, AV1_Default_Cfl_Alpha_Cdf);
  Av1_Load(use_wiener, AV1_Default_Use_Wiener_Cdf);
  Av1_Load(use_sgrproj, AV1_Default_Use_Sgrproj_Cdf);
  Av1_Load(restoration_type, AV1_Default_Restoration_Type_Cdf);
  Av1_Load(mv_joint, AV1_Default_Mv_Joint_Cdf);
  Av1_Load(mv_class, AV1_Default_Mv_Class_Cdf);
  // Unlike mv_class, whose table fills both components at once, these tables hold one component
  // and are copied to each. No size check applies here, so a table must match one component's row,
  // 40 bytes for mv_bit.
  for (u32 comp = 0; comp < 2; comp += 1) {
    MemoryCopy(cdfs->mv_class0_bit[comp], AV1_Default_Mv_Class0_Bit_Cdf, sizeof(AV1_Default_Mv_Class0_Bit_Cdf));
    MemoryCopy(cdfs->mv_bit[comp], AV1_Default_Mv_Bit_Cdf, sizeof(AV1_Default_Mv_Bit_Cdf));
    MemoryCopy(cdfs->mv_sign[comp], AV1_Default_Mv_Sign_Cdf, sizeof(AV1_Default_Mv_Sign_Cdf));
  }
  Av1_Load(inter_tx_type_set1, AV1_Default_Inter_Tx_Type_Set1_Cdf);
  Av1_Load(inter_tx_type_set2, AV1_Default_Inter_Tx_Type_Set2_Cdf);
  Av1_Load(inter_tx_type_set3, AV1_Default_Inter_Tx_Type_Set3_Cdf);
  // Has to precede the loads below, which use q by name.
  u32 q = AV1_CoeffCdfQContext(base_q_idx);
  Av1_LoadQ(txb_skip, AV1_Default_Txb_Skip_Cdf);
  // The reader picks the family by coded area, log2 width + log2 height - 4: an 8x8 block gives 2
  // and so eob_pt_64.
  Av1_LoadQ(eob_pt_16, AV1_Default_Eob_Pt_16_Cdf);
  Av1_LoadQ(eob_pt_32, AV1_Default_Eob_Pt_32_Cdf);
  Av1_LoadQ(eob_pt_64, AV1_Default_Eob_Pt_64_Cdf);
  Av1_LoadQ(eob_pt_128, AV1_Default_Eob_Pt_128_Cdf);
  Av1_LoadQ(eob_pt_256, AV1_Default_Eob_Pt_256_Cdf);
  // From here the families have no index for one-dimensional transform classes; the reader selects
  // by luma or chroma alone.
  Av1_LoadQ(eob_pt_512, AV1_Default_Eob_Pt_512_Cdf);
  Av1_LoadQ(eob_pt_1024, AV1_Default_Eob_Pt_1024_Cdf);
  Av1_LoadQ(eob_extra, AV1_Default_Eob_Extra_Cdf);
  Av1_LoadQ(dc_sign, AV1_Default_Dc_Sign_Cdf);
  Av1_LoadQ(coeff_base_eob, AV1_Default_Coeff_Base_Eob_Cdf);
  Av1_LoadQ(coeff_base, AV1_Default_Coeff_Base_Cdf);
  // The reader caps the size index at AV1_TX_32X32, so larger size contexts share that row.
  Av1_LoadQ(coeff_br, AV1_Default_Coeff_Br_Cdf);
}
