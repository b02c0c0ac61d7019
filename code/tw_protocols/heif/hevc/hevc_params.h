// HEVC sequence and picture parameter sets as stored for intra still pictures (ITU-T H.265
// clauses 7.3.2.2, 7.3.2.3, 7.3.4, 7.3.7 and Annex E), with the scaling lists they carry.
#pragma once

#include "tw_base/base_core.h"
#include "tw_protocols/heif/hevc/hevc_bits.h"

// Why a parser, the picture set-up or the slice header reader refused its input.
enum HevcFailure : u32 {
  HevcFailure_None = 0,
  HevcFailure_Input,             // null arguments, too few bytes, no scratch memory
  HevcFailure_BitDepth,          // a luma or chroma bit depth other than 8
  HevcFailure_PictureSize,       // zero size, a side above 16384 or more than 8,000,000 pixels
  HevcFailure_Range,             // a field outside the range the standard allows
  HevcFailure_SliceType,         // a P or B slice
  HevcFailure_Truncated,         // the header runs past its data
  HevcFailure_ParameterSet,      // the slice names another parameter set
  HevcFailure_Order,             // a dependent slice segment without its independent one
};

#define HEVC_MAX_SIDE 16384u
#define HEVC_MAX_PIXELS 8000000ull
#define HEVC_MAX_ST_RPS 64
#define HEVC_MAX_TILE_SPLITS 64

// ScalingList[sizeId][matrixId][i] in coefficient scan order (16 entries for sizeId 0, 64
// otherwise) and scaling_list_dc_coef_minus8 + 8 for sizeId 2 and 3. For sizeId 3 only matrixId 0
// and 3 are coded; 1, 2, 4 and 5 hold copies from sizeId 2 that 4:4:4 pictures may use.
struct HevcScalingList {
  u8 list[4][6][64];
  u8 dc[4][6];
};

extern const u8 hevc_default_scaling_intra[64];
extern const u8 hevc_default_scaling_inter[64];
// The default lists of Table 7-5 and 7-6, DC values 16.
void HEVC_ScalingListDefault(HevcScalingList *out);
// scaling_list_data(); 0 when a reference matrix does not exist.
i32 HEVC_ReadScalingListData(HevcBitReader *r, HevcScalingList *out);
// QpC from qPi (Table 8-10 when ChromaArrayType is 1, else Min(qPi, 51)).
i32 HEVC_ChromaQp(i32 qpi, u32 chroma_array_type);

struct HevcSps {
  u32 pic_width_in_luma_samples;
  u32 pic_height_in_luma_samples;
  u8 sps_max_sub_layers_minus1;
  u8 sps_seq_parameter_set_id;
  u8 chroma_format_idc;
  u8 separate_colour_plane_flag;
  u8 conformance_window_flag;
  u32 conf_win_left_offset, conf_win_right_offset, conf_win_top_offset, conf_win_bottom_offset;
  u8 bit_depth_luma;    // bit_depth_luma_minus8 + 8
  u8 bit_depth_chroma;  // bit_depth_chroma_minus8 + 8
  u8 log2_max_pic_order_cnt_lsb;
  u8 sps_max_dec_pic_buffering_minus1;  // of the highest sub-layer
  u8 log2_min_cb_size;   // MinCbLog2SizeY, at least 3
  u8 log2_ctb_size;      // CtbLog2SizeY, at most 6 and at least log2_min_cb_size
  u8 log2_min_tb_size;   // MinTbLog2SizeY, at least 2
  u8 log2_max_tb_size;   // MaxTbLog2SizeY, at most 5 and at least log2_min_tb_size
  u8 max_transform_hierarchy_depth_intra;
  u8 scaling_list_enabled_flag;
  u8 sps_scaling_list_data_present_flag;
  u8 amp_enabled_flag;
  u8 sample_adaptive_offset_enabled_flag;
  u8 pcm_enabled_flag;
  u8 pcm_sample_bit_depth_luma;    // minus1 + 1
  u8 pcm_sample_bit_depth_chroma;  // minus1 + 1
  u8 log2_min_pcm_cb_size;         // Log2MinIpcmCbSizeY
  u8 log2_max_pcm_cb_size;         // Log2MaxIpcmCbSizeY
  u8 pcm_loop_filter_disabled_flag;
  u8 num_short_term_ref_pic_sets;
  u8 num_delta_pocs[HEVC_MAX_ST_RPS];  // NumDeltaPocs of each set
  u8 long_term_ref_pics_present_flag;
  u8 num_long_term_ref_pics_sps;
  u8 sps_temporal_mvp_enabled_flag;
  u8 strong_intra_smoothing_enabled_flag;
  u8 vui_parameters_present_flag;
  u8 video_signal_type_present_flag;
  u8 video_full_range_flag;  // 0 when the VUI or its video signal type is absent
  u8 colour_description_present_flag;
  u8 colour_primaries, transfer_characteristics, matrix_coeffs;  // 2 (unspecified) when absent
  u8 sps_extension_present_flag;
  u8 sps_range_extension_flag;
  // sps_range_extension(): tools of the range extensions profiles.
  u8 transform_skip_rotation_enabled_flag, transform_skip_context_enabled_flag;
  u8 implicit_rdpcm_enabled_flag, explicit_rdpcm_enabled_flag;
  u8 extended_precision_processing_flag, intra_smoothing_disabled_flag;
  u8 high_precision_offsets_enabled_flag, persistent_rice_adaptation_enabled_flag;
  u8 cabac_bypass_alignment_enabled_flag;
  HevcScalingList scaling_list;  // the lists in force when scaling_list_enabled_flag is set
  HevcFailure failure;           // why a parse returned 0
};

struct HevcPps {
  u8 pps_pic_parameter_set_id;
  u8 pps_seq_parameter_set_id;
  u8 dependent_slice_segments_enabled_flag;
  u8 output_flag_present_flag;
  u8 num_extra_slice_header_bits;
  u8 sign_data_hiding_enabled_flag;
  u8 cabac_init_present_flag;
  u8 num_ref_idx_l0_default_active, num_ref_idx_l1_default_active;  // minus1 + 1
  i32 init_qp_minus26;
  u8 constrained_intra_pred_flag;
  u8 transform_skip_enabled_flag;
  u8 cu_qp_delta_enabled_flag;
  u32 diff_cu_qp_delta_depth;  // 0 when cu_qp_delta_enabled_flag is 0
  i32 pps_cb_qp_offset, pps_cr_qp_offset;
  u8 pps_slice_chroma_qp_offsets_present_flag;
  u8 weighted_pred_flag, weighted_bipred_flag;
  u8 transquant_bypass_enabled_flag;
  u8 tiles_enabled_flag;
  u8 entropy_coding_sync_enabled_flag;
  u8 num_tile_columns, num_tile_rows;  // minus1 + 1; 1 without tiles
  u8 uniform_spacing_flag;
  u16 column_width_minus1[HEVC_MAX_TILE_SPLITS];  // when not uniformly spaced
  u16 row_height_minus1[HEVC_MAX_TILE_SPLITS];
  u8 loop_filter_across_tiles_enabled_flag;
  u8 pps_loop_filter_across_slices_enabled_flag;
  u8 deblocking_filter_control_present_flag;
  u8 deblocking_filter_override_enabled_flag;
  u8 pps_deblocking_filter_disabled_flag;
  i32 pps_beta_offset_div2, pps_tc_offset_div2;
  u8 pps_scaling_list_data_present_flag;
  u8 lists_modification_present_flag;
  u32 log2_parallel_merge_level;  // minus2 + 2
  u8 slice_segment_header_extension_present_flag;
  u8 pps_extension_present_flag;
  u8 pps_range_extension_flag;
  // pps_range_extension()
  u8 log2_max_transform_skip_block_size;  // minus2 + 2; 2 without the extension
  u8 cross_component_prediction_enabled_flag;
  u8 chroma_qp_offset_list_enabled_flag;
  HevcScalingList scaling_list;  // pps_scaling_list_data when present
  HevcFailure failure;
};

// Parsers of one NAL unit (with its 2-byte header). They fill a caller-owned record, keep no
// pointers into the bytes and take their RBSP copy from the first scratch arena. 1 when the
// record is usable; otherwise 0 with the record zeroed except its failure.
i32 HEVC_ParseSps(HevcSps *out, const u8 *nal, u64 count);
i32 HEVC_ParsePps(HevcPps *out, const u8 *nal, u64 count);

// st_ref_pic_set(idx) of clause 7.3.7 over the sets already read (num_delta_pocs, count of
// them = num_sets; idx == num_sets in a slice header). Stores NumDeltaPocs of the set read.
// 0 when a count leaves the bounds of a decoded picture buffer (16 pictures).
i32 HEVC_ReadStRefPicSet(HevcBitReader *r, u32 idx, u32 num_sets, const u8 *num_delta_pocs, u8 *out_num_delta_pocs);
