// The sequence header OBU: sequence_header_obu() with color_config(), in the standard's order.
#include "tw_protocols/av1/av1_headers.h"

// Reads the sequence header bit by bit into one Av1SequenceHeader. AV1_ParseSequenceHeader zeroes
// the record, walks the fields in bitstream order and hands the same reader to
// AV1_ParseColorConfig near the end, then reads the film grain flag. Each read moves the shared
// reader, so a field nobody stores must still be read, and reordering or dropping one shifts
// everything after it. Fields the stream leaves out keep the zero of the start or get an implied
// value.
i32 AV1_ParseColorConfig(Av1BitReader *r, u8 seq_profile, Av1SequenceHeader *seq) {
  u32 high_bitdepth = AV1_ReadBit(r);
  // Only profile 2 has a second depth bit, which is why 12 bits can arise in that profile alone.
  if (seq_profile == 2 && high_bitdepth) {
    seq->BitDepth = AV1_ReadBit(r) ? 12 : 10;
  } else {
    seq->BitDepth = high_bitdepth ? 10 : 8;
  }
  // Profile 1 has no monochrome bit in the stream, so none may be read for it.
  seq->mono_chrome = seq_profile == 1 ? 0 : AV1_ReadBit(r);
  if (AV1_ReadBit(r)) {  // color_description_present_flag
    seq->color_primaries = (u8)AV1_ReadBits(r, 8);
    seq->transfer_characteristics = (u8)AV1_ReadBits(r, 8);
    seq->matrix_coefficients = (u8)AV1_ReadBits(r, 8);
  } else {
    // Without a description the three codes become 2; for the matrix, Av1_MatrixFor turns that
    // into the BT.601 coefficients.
    seq->color_primaries = 2;
    seq->transfer_characteristics = 2;
    seq->matrix_coefficients = 2;
  }
  // Monochrome ends here: neither the chroma position nor the separate_uv_delta_q bit follows, so
  // the latter is set without a read.
  if (seq->mono_chrome) {
    seq->color_range = AV1_ReadBit(r);
    seq->subsampling_x = 1;
    seq->subsampling_y = 1;
    seq->separate_uv_delta_q = 0;
    return 1;
  }
  // This combination implies full range and unsubsampled chroma, so the stream carries no bits for
  // either.
  if (seq->color_primaries == 1 && seq->transfer_characteristics == 13 && seq->matrix_coefficients == 0) {
    seq->color_range = 1;
    seq->subsampling_x = 0;
    seq->subsampling_y = 0;
  } else {
    seq->color_range = AV1_ReadBit(r);
    if (seq_profile == 0) {
      seq->subsampling_x = 1;
      seq->subsampling_y = 1;
    } else if (seq_profile == 1) {
      seq->subsampling_x = 0;
      seq->subsampling_y = 0;
    } else if (seq->BitDepth == 12) {
      // The vertical bit exists only when the horizontal one is set, so chroma is never halved in
      // height alone.
      seq->subsampling_x = AV1_ReadBit(r);
      seq->subsampling_y = seq->subsampling_x ? AV1_ReadBit(r) : 0;
    } else {
      seq->subsampling_x = 1;
      seq->subsampling_y = 0;
    }
    if (seq->subsampling_x && seq->subsampling_y) AV1_ReadBits(r, 2);  // chroma_sample_position
  }
  seq->separate_uv_delta_q = AV1_ReadBit(r);
  return 1;
}

i32 AV1_ParseSequenceHeader(const u8 *payload, u64 size, Av1SequenceHeader *seq) {
  if (!seq) return 0;
  // Cleared before the payload is checked, so a failed call with a valid seq leaves zeros and not
  // old values.
  MemoryZeroStruct(seq);
  if (!payload || size == 0) return 0;
  Av1BitReader reader = AV1_BitReaderMake(payload, size);
  Av1BitReader *r = &reader;
  seq->seq_profile = (u8)AV1_ReadBits(r, 3);
  seq->still_picture = AV1_ReadBit(r);
  seq->reduced_still_picture_header = AV1_ReadBit(r);
  if (seq->reduced_still_picture_header) {
    // The reduced form has one implied operating point, whose operating_point_idc stays 0 from the
    // clearing.
    seq->operating_points_cnt = 1;
    seq->seq_level_idx = (u8)AV1_ReadBits(r, 5);
  } else {
    seq->timing_info_present_flag = AV1_ReadBit(r);
    // Used only when decoder_model_info_present_flag is set, and that branch gives it 1 to 32.
    u32 buffer_delay_length = 0;
    if (seq->timing_info_present_flag) {
      AV1_ReadBits(r, 32);  // num_units_in_display_tick
      AV1_ReadBits(r, 32);  // time_scale
      seq->equal_picture_interval = AV1_ReadBit(r);
      if (seq->equal_picture_interval) AV1_ReadUvlc(r);  // num_ticks_per_picture_minus_1
      seq->decoder_model_info_present_flag = AV1_ReadBit(r);
      if (seq->decoder_model_info_present_flag) {
        buffer_delay_length = AV1_ReadBits(r, 5) + 1;
        AV1_ReadBits(r, 32);  // num_units_in_decoding_tick
        seq->buffer_removal_time_length = AV1_ReadBits(r, 5) + 1;
        seq->frame_presentation_time_length = AV1_ReadBits(r, 5) + 1;
      }
    }
    u32 initial_display_delay_present_flag = AV1_ReadBit(r);
    // Gives 1 to 32 points, so the per-point arrays need room for 32 entries.
    seq->operating_points_cnt = AV1_ReadBits(r, 5) + 1;
    for (u32 i = 0; i < seq->operating_points_cnt; i += 1) {
      seq->operating_point_idc[i] = (u16)AV1_ReadBits(r, 12);
      // The level is needed at once, because it decides whether a tier bit follows.
      seq->seq_level_idx = (u8)AV1_ReadBits(r, 5);
      if (seq->seq_level_idx > 7) AV1_ReadBit(r);  // seq_tier
      if (seq->decoder_model_info_present_flag) {
        seq->decoder_model_present_for_this_op[i] = (u8)AV1_ReadBit(r);
        if (seq->decoder_model_present_for_this_op[i]) {
          AV1_ReadBits(r, buffer_delay_length);  // decoder_buffer_delay
          AV1_ReadBits(r, buffer_delay_length);  // encoder_buffer_delay
          AV1_ReadBit(r);                        // low_delay_mode_flag
        }
      }
      if (initial_display_delay_present_flag) {
        if (AV1_ReadBit(r)) AV1_ReadBits(r, 4);  // initial_display_delay_minus_1
      }
    }
  }
  // The sizes come as a bit count, then a value less one: a count field of 10 means 11 bits, and
  // 1919 read from them is a width of 1920.
  u32 frame_width_bits = AV1_ReadBits(r, 4) + 1;
  u32 frame_height_bits = AV1_ReadBits(r, 4) + 1;
  seq->max_frame_width = AV1_ReadBits(r, frame_width_bits) + 1;
  seq->max_frame_height = AV1_ReadBits(r, frame_height_bits) + 1;
  if (!seq->reduced_still_picture_header) {
    seq->frame_id_numbers_present_flag = AV1_ReadBit(r);
    if (seq->frame_id_numbers_present_flag) {
      u32 delta_frame_id_length_minus_2 = AV1_ReadBits(r, 4);
      u32 additional_frame_id_length_minus_1 = AV1_ReadBits(r, 3);
      // The two lengths are stored less 2 and less 1, hence the 3: fields 13 and 0 give 16 bits.
      seq->idLen = delta_frame_id_length_minus_2 + additional_frame_id_length_minus_1 + 3;
    }
  }
  seq->use_128x128_superblock = AV1_ReadBit(r);
  seq->enable_filter_intra = AV1_ReadBit(r);
  seq->enable_intra_edge_filter = AV1_ReadBit(r);
  if (seq->reduced_still_picture_header) {
    // The same value the choose flags below give, as opposed to a forced 0 or 1.
    seq->seq_force_screen_content_tools = 2;
    seq->seq_force_integer_mv = 2;
  } else {
    seq->enable_interintra_compound = AV1_ReadBit(r);
    seq->enable_masked_compound = AV1_ReadBit(r);
    seq->enable_warped_motion = AV1_ReadBit(r);
    seq->enable_dual_filter = AV1_ReadBit(r);
    seq->enable_order_hint = AV1_ReadBit(r);
    if (seq->enable_order_hint) {
      seq->enable_jnt_comp = AV1_ReadBit(r);
      seq->enable_ref_frame_mvs = AV1_ReadBit(r);
    }
    if (AV1_ReadBit(r)) {  // seq_choose_screen_content_tools
      seq->seq_force_screen_content_tools = 2;
    } else {
      seq->seq_force_screen_content_tools = AV1_ReadBit(r);
    }
    // The integer motion vector bits are present only if screen content tools are not forced off.
    if (seq->seq_force_screen_content_tools > 0) {
      if (AV1_ReadBit(r)) {  // seq_choose_integer_mv
        seq->seq_force_integer_mv = 2;
      } else {
        seq->seq_force_integer_mv = AV1_ReadBit(r);
      }
    } else {
      seq->seq_force_integer_mv = 2;
    }
    // Read here and not beside enable_order_hint, since the screen content fields lie between
    // them. The result is 1 to 8, or 0 when order hints are off.
    if (seq->enable_order_hint) seq->OrderHintBits = (u8)(AV1_ReadBits(r, 3) + 1);
  }
  seq->enable_superres = AV1_ReadBit(r);
  seq->enable_cdef = AV1_ReadBit(r);
  seq->enable_restoration = AV1_ReadBit(r);
  AV1_ParseColorConfig(r, seq->seq_profile, seq);
  seq->film_grain_params_present = AV1_ReadBit(r);
  return 1;
}
