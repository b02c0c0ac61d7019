// AV1 sequence header and frame header records and their parsers (the key-frame path of the
// uncompressed header). Element names follow the AV1 bitstream syntax.
#pragma once

#include "tw_protocols/av1/av1_bits.h"

#define AV1_MAX_OPERATING_POINTS 32
#define AV1_MAX_TILE_STARTS 65

struct Av1SequenceHeader {
  u8 seq_profile;
  u32 still_picture;
  u32 reduced_still_picture_header;
  u8 seq_level_idx;  // of the last operating point read
  u8 BitDepth;
  u32 mono_chrome;
  u32 color_range;
  u32 subsampling_x, subsampling_y;
  u32 enable_filter_intra, enable_intra_edge_filter;
  u32 enable_interintra_compound, enable_masked_compound, enable_warped_motion, enable_dual_filter;
  u32 enable_order_hint, enable_jnt_comp, enable_ref_frame_mvs;
  u32 enable_superres, enable_cdef, enable_restoration;
  u32 film_grain_params_present;
  u32 separate_uv_delta_q;
  u32 use_128x128_superblock;
  u32 seq_force_screen_content_tools;  // 2 = SELECT_SCREEN_CONTENT_TOOLS
  u32 seq_force_integer_mv;            // 2 = SELECT_INTEGER_MV
  u8 OrderHintBits;
  // max_frame_width_minus_1 + 1 can reach 65536 with 16 width bits, so these are 32-bit.
  u32 max_frame_width, max_frame_height;
  // The colour description, kept for the conversion to RGB (2 = unspecified when absent).
  u8 color_primaries, transfer_characteristics, matrix_coefficients;
  u32 frame_id_numbers_present_flag;
  u32 idLen;
  u32 timing_info_present_flag;
  u32 decoder_model_info_present_flag;
  u32 equal_picture_interval;
  u32 frame_presentation_time_length;
  u32 buffer_removal_time_length;
  u32 operating_points_cnt;
  u16 operating_point_idc[AV1_MAX_OPERATING_POINTS];
  u8 decoder_model_present_for_this_op[AV1_MAX_OPERATING_POINTS];
};

struct Av1FrameHeader {
  u32 FrameWidth, FrameHeight;
  u32 MiCols, MiRows;
  u32 sbCols, sbRows;
  u32 sbShift;
  u32 superblock_level;
  u32 TileCols, TileRows, TileColsLog2, TileRowsLog2;
  u32 TileSizeBytes;
  u32 MiColStarts[AV1_MAX_TILE_STARTS];  // superblock units; entry TileCols is sbCols
  u32 MiRowStarts[AV1_MAX_TILE_STARTS];
  u32 context_update_tile_id;
  u8 base_q_idx;
  i8 DeltaQYDc, DeltaQUDc, DeltaQUAc, DeltaQVDc, DeltaQVAc;
  u32 using_qmatrix;
  u8 qm_y, qm_u, qm_v;
  u8 loop_filter_level[4];
  u8 loop_filter_sharpness;
  u32 allow_intrabc;
  u32 allow_screen_content_tools;
  u32 use_128x128_superblock;
  u32 cdef_bits;
  u32 segmentation_enabled;
  u32 delta_q_present, delta_q_res;
  u32 delta_lf_present, delta_lf_res, delta_lf_multi;
  u32 CodedLossless, AllLossless;
  u32 tx_mode_select;
  u32 reduced_tx_set;
  u32 disable_cdf_update;
  u32 use_superres;
  u32 apply_grain;
  u64 header_bytes;
  u8 lr_type[3];
  u8 lr_unit_shift_luma;    // log2 of the unit size in samples
  u8 lr_unit_shift_chroma;
  u8 lr_plane_mask;
};

// Why a frame header is refused; 0 when it is accepted.
enum Av1HeaderRefusal : u32 {
  Av1HeaderRefusal_None = 0,
  Av1HeaderRefusal_ShowExistingFrame,
  Av1HeaderRefusal_NotKeyFrame,
  Av1HeaderRefusal_HiddenFrame,
  Av1HeaderRefusal_FrameSizeOverride,
  Av1HeaderRefusal_Superres,
  Av1HeaderRefusal_Segmentation,
  Av1HeaderRefusal_QuantizerMatrix,
  Av1HeaderRefusal_Arguments,
};

// Reads a sequence header OBU payload; 0 only for a null pointer or an empty payload.
i32 AV1_ParseSequenceHeader(const u8 *payload, u64 size, Av1SequenceHeader *out);
i32 AV1_ParseColorConfig(Av1BitReader *r, u8 seq_profile, Av1SequenceHeader *seq);

// Reads the uncompressed header; 1 when accepted, 0 when refused (*refusal says why).
// temporal_id and spatial_id come from the OBU's extension header (0 without one).
i32 AV1_ParseFrameHeader(Av1BitReader *r, const Av1SequenceHeader *seq, Av1FrameHeader *out,
                         u32 temporal_id, u32 spatial_id, Av1HeaderRefusal *refusal);
void AV1_ParseTileInfo(Av1BitReader *r, Av1FrameHeader *fh);
void AV1_ParseQuantizationParams(Av1BitReader *r, const Av1SequenceHeader *seq, Av1FrameHeader *fh);
i8 AV1_ReadDeltaQ(Av1BitReader *r);
void AV1_ParseLoopFilterParams(Av1BitReader *r, Av1FrameHeader *fh, b32 more_than_one_plane);
void AV1_ParseCdefParams(Av1BitReader *r, const Av1SequenceHeader *seq, Av1FrameHeader *fh);
void AV1_ParseLrParams(Av1BitReader *r, const Av1SequenceHeader *seq, Av1FrameHeader *fh);
void AV1_ParseFilmGrainParams(Av1BitReader *r, const Av1SequenceHeader *seq, Av1FrameHeader *fh);
// The coefficient CDF set for a base_q_idx: 0 up to 20, 1 up to 60, 2 up to 120, else 3.
u32 AV1_CoeffCdfQContext(u32 base_q_idx);
