// The default CDFs: values quoted from the standard's tables, the shape of every table, the
// q-context choice, and that every tile starts from the same defaults.
#include <gtest/gtest.h>

#include <string.h>

#include "tw_protocols/av1/av1_cdf.h"
#include "tw_protocols/av1/av1_headers.h"

namespace {

TEST(Av1Cdf, QuotedValues) {
  // The standard's skip cdf[0] of context 0 is 31671; dc_sign of luma context 0 is 128 * 125.
  EXPECT_EQ(AV1_Default_Skip_Cdf[0][0], 32768 - 31671);
  EXPECT_EQ(AV1_Default_Skip_Cdf[0][0], 1097);
  for (u32 q = 0; q < 4; q += 1) EXPECT_EQ(AV1_Default_Dc_Sign_Cdf[q][0][0][0], 16768);
  Av1Cdfs cdfs;
  AV1_InitDefaultCdfs(&cdfs, 100);
  EXPECT_EQ(cdfs.skip[0][0], 1097);
  EXPECT_EQ(cdfs.skip[0][1], 0);
  EXPECT_EQ(cdfs.dc_sign[0][0][0], 16768);
  EXPECT_EQ(cdfs.intrabc[0], 32768 - 30531);
  // Default_Filter_Intra_Mode_Cdf { 8949, 12776, 17211, 29558, 32768, 0 }.
  const u16 filter_intra_mode[5] = {32768 - 8949, 32768 - 12776, 32768 - 17211, 32768 - 29558, 0};
  EXPECT_EQ(memcmp(cdfs.filter_intra_mode, filter_intra_mode, sizeof(filter_intra_mode)), 0);
  // The first row of Default_Intra_Frame_Y_Mode_Cdf starts 15588, 17027; its last value 31409.
  EXPECT_EQ(cdfs.intra_frame_y_mode[0][0][0], 32768 - 15588);
  EXPECT_EQ(cdfs.intra_frame_y_mode[0][0][1], 32768 - 17027);
  EXPECT_EQ(cdfs.intra_frame_y_mode[0][1][11], 32768 - 31409);
  // Other tables: quantiser lookups, scans, the cosine table.
  EXPECT_EQ(AV1_Dc_Qlookup[0][0], 4);
  EXPECT_EQ(AV1_Dc_Qlookup[0][255], 1336);
  EXPECT_EQ(AV1_Ac_Qlookup[0][255], 1828);
  EXPECT_EQ(AV1_Cos128_Lookup[0], 4096);
  EXPECT_EQ(AV1_Cos128_Lookup[64], 0);
  const u8 scan_4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
  EXPECT_EQ(memcmp(AV1_Default_Scan_4x4, scan_4x4, 16), 0);
  // The source writes Split_Tx_Size without a comma after TX_32X32; the entries after it are
  // still separate.
  EXPECT_EQ(AV1_Split_Tx_Size[12], AV1_TX_32X32);
  EXPECT_EQ(AV1_Split_Tx_Size[13], AV1_TX_4X8);
  EXPECT_EQ(AV1_Split_Tx_Size[18], AV1_TX_32X16);
}

// Symbols the generator took from the AV1 standard's symbol list and enumeration tables.
TEST(Av1Cdf, Symbols) {
  EXPECT_EQ(AV1_INTRA_MODES, 13);
  EXPECT_EQ(AV1_PAETH_PRED, 12);
  EXPECT_EQ(AV1_UV_CFL_PRED, 13);
  EXPECT_EQ(AV1_TX_SIZES_ALL, 19);
  EXPECT_EQ(AV1_TX_64X16, 18);
  EXPECT_EQ(AV1_BLOCK_128X128, 15);
  EXPECT_EQ(AV1_BLOCK_INVALID, 22);
  EXPECT_EQ(AV1_IDTX, 9);
  EXPECT_EQ(AV1_PARTITION_VERT_4, 9);
  EXPECT_EQ(AV1_RESTORE_SWITCHABLE, 3);
  EXPECT_EQ(AV1_OBU_SEQUENCE_HEADER, 1);
  EXPECT_EQ(AV1_OBU_FRAME, 6);
  EXPECT_EQ(AV1_MC_IDENTITY, 0);
  EXPECT_EQ(AV1_TC_SRGB, 13);
  EXPECT_EQ(AV1_SINPI_4_9, 3803);
}

// Element counts per table, from the standard's declared dimensions (the inverted form keeps
// N entries for N symbols where the standard lists N + 1).
TEST(Av1Cdf, TableShapes) {
  struct Case {
    const char *name;
    u64 bytes, elements;
  };
#define SHAPE(table, count) {#table, sizeof(table), (count)}
  const Case cases[] = {
      SHAPE(AV1_Default_Intra_Frame_Y_Mode_Cdf, 5 * 5 * 13),
      SHAPE(AV1_Default_Uv_Mode_Cfl_Allowed_Cdf, 13 * 14),
      SHAPE(AV1_Default_Uv_Mode_Cfl_Not_Allowed_Cdf, 13 * 13),
      SHAPE(AV1_Default_Partition_W8_Cdf, 4 * 4),
      SHAPE(AV1_Default_Partition_W128_Cdf, 4 * 8),
      SHAPE(AV1_Default_Palette_Size_8_Uv_Color_Cdf, 5 * 8),
      SHAPE(AV1_Default_Intra_Tx_Type_Set1_Cdf, 2 * 13 * 7),
      SHAPE(AV1_Default_Intra_Tx_Type_Set2_Cdf, 3 * 13 * 5),
      SHAPE(AV1_Default_Txb_Skip_Cdf, 4 * 5 * 13 * 2),
      SHAPE(AV1_Default_Eob_Pt_1024_Cdf, 4 * 2 * 11),
      SHAPE(AV1_Default_Eob_Extra_Cdf, 4 * 5 * 2 * 9 * 2),
      SHAPE(AV1_Default_Dc_Sign_Cdf, 4 * 2 * 3 * 2),
      SHAPE(AV1_Default_Coeff_Base_Eob_Cdf, 4 * 5 * 2 * 4 * 3),
      SHAPE(AV1_Default_Coeff_Base_Cdf, 4 * 5 * 2 * 42 * 4),
      SHAPE(AV1_Default_Coeff_Br_Cdf, 4 * 5 * 2 * 21 * 4),
      SHAPE(AV1_Default_Scan_32x32, 1024),
      SHAPE(AV1_Dc_Qlookup, 3 * 256),
      SHAPE(AV1_Ac_Qlookup, 3 * 256),
      SHAPE(AV1_Dr_Intra_Derivative, 90),
      SHAPE(AV1_Intra_Filter_Taps, 5 * 8 * 7),
      SHAPE(AV1_Coeff_Base_Ctx_Offset, 19 * 5 * 5),
      SHAPE(AV1_Partition_Subsize, 10 * 22),
  };
  for (const Case &c : cases) {
    u64 element_size = strstr(c.name, "_Cdf") || strstr(c.name, "Qlookup") || strstr(c.name, "Scan_32") ||
                               strstr(c.name, "Dr_Intra")
                           ? 2
                           : 1;
    EXPECT_EQ(c.bytes, c.elements * element_size) << c.name;
  }
}

// Every row of every loaded table is a valid inverted CDF: falling values below 32768 and a
// zero counter last.
TEST(Av1Cdf, EveryRowIsAnInvertedCdf) {
  Av1Cdfs cdfs;
  for (u32 q : {0u, 40u, 100u, 200u}) {
    AV1_InitDefaultCdfs(&cdfs, q);
    struct Family {
      const char *name;
      const u16 *data;
      u64 count;
      u32 n;
    };
#define FAMILY(field, n) {#field, (const u16 *)cdfs.field, sizeof(cdfs.field) / 2, (n)}
    const Family families[] = {
        FAMILY(intra_frame_y_mode, 13), FAMILY(uv_mode_cfl_not_allowed, 13), FAMILY(uv_mode_cfl_allowed, 14),
        FAMILY(angle_delta, 7),         FAMILY(intrabc, 2),                  FAMILY(partition_w8, 4),
        FAMILY(partition_w16, 10),      FAMILY(partition_w32, 10),           FAMILY(partition_w64, 10),
        FAMILY(partition_w128, 8),      FAMILY(tx_8x8, 2),                   FAMILY(tx_16x16, 3),
        FAMILY(tx_32x32, 3),            FAMILY(tx_64x64, 3),                 FAMILY(txfm_split, 2),
        FAMILY(filter_intra_mode, 5),   FAMILY(filter_intra, 2),             FAMILY(skip, 2),
        FAMILY(palette_y_size, 7),      FAMILY(palette_uv_size, 7),          FAMILY(palette_y_mode, 2),
        FAMILY(palette_uv_mode, 2),     FAMILY(delta_q, 4),                  FAMILY(delta_lf, 4),
        FAMILY(delta_lf_multi, 4),      FAMILY(intra_tx_type_set1, 7),       FAMILY(intra_tx_type_set2, 5),
        FAMILY(cfl_sign, 8),            FAMILY(cfl_alpha, 16),               FAMILY(use_wiener, 2),
        FAMILY(use_sgrproj, 2),         FAMILY(restoration_type, 3),         FAMILY(txb_skip, 2),
        FAMILY(eob_pt_16, 5),           FAMILY(eob_pt_32, 6),                FAMILY(eob_pt_64, 7),
        FAMILY(eob_pt_128, 8),          FAMILY(eob_pt_256, 9),               FAMILY(eob_pt_512, 10),
        FAMILY(eob_pt_1024, 11),        FAMILY(eob_extra, 2),                FAMILY(dc_sign, 2),
        FAMILY(coeff_base_eob, 3),      FAMILY(coeff_base, 4),               FAMILY(coeff_br, 4),
    };
    for (const Family &f : families) {
      ASSERT_EQ(f.count % f.n, 0u) << f.name;
      for (u64 row = 0; row < f.count / f.n; row += 1) {
        const u16 *cdf = f.data + row * f.n;
        EXPECT_EQ(cdf[f.n - 1], 0) << f.name << " row " << row;
        for (u32 i = 0; i + 1 < f.n; i += 1) {
          EXPECT_LT(cdf[i], 32768) << f.name << " row " << row;
          if (i > 0) {
            EXPECT_LE(cdf[i], cdf[i - 1]) << f.name << " row " << row;
          }
        }
      }
    }
    // Palette colour CDFs of size n use their first n entries.
    for (u32 size = 2; size <= 8; size += 1) {
      for (u32 ctx = 0; ctx < 5; ctx += 1) {
        EXPECT_EQ(cdfs.palette_y_color[size - 2][ctx][size - 1], 0);
        EXPECT_GT(cdfs.palette_y_color[size - 2][ctx][size - 2], 0);
      }
    }
  }
}

TEST(Av1Cdf, QContext) {
  struct Case {
    u32 base_q_idx, q_context;
  };
  const Case cases[] = {{0, 0}, {20, 0}, {21, 1}, {60, 1}, {61, 2}, {120, 2}, {121, 3}, {255, 3}};
  Av1Cdfs cdfs;
  for (const Case &c : cases) {
    EXPECT_EQ(AV1_CoeffCdfQContext(c.base_q_idx), c.q_context) << c.base_q_idx;
    AV1_InitDefaultCdfs(&cdfs, c.base_q_idx);
    EXPECT_EQ(memcmp(cdfs.txb_skip, AV1_Default_Txb_Skip_Cdf[c.q_context], sizeof(cdfs.txb_skip)), 0);
    EXPECT_EQ(memcmp(cdfs.coeff_br, AV1_Default_Coeff_Br_Cdf[c.q_context], sizeof(cdfs.coeff_br)), 0);
    EXPECT_EQ(memcmp(cdfs.eob_pt_512, AV1_Default_Eob_Pt_512_Cdf[c.q_context], sizeof(cdfs.eob_pt_512)), 0);
  }
}

// A second tile starts from the defaults even after the first adapted its tables.
TEST(Av1Cdf, EveryTileStartsFromTheDefaults) {
  static Av1Cdfs fresh, used;
  AV1_InitDefaultCdfs(&fresh, 90);
  AV1_InitDefaultCdfs(&used, 90);
  memset(&used, 0x5A, sizeof(used));
  AV1_InitDefaultCdfs(&used, 90);
  EXPECT_EQ(memcmp(&fresh, &used, sizeof(fresh)), 0);
}

}  // namespace
