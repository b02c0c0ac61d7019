// A writer of small AV1 streams for the tests: OBUs with a sequence header and a key-frame
// header chosen field by field, and tile groups with chosen tile sizes. Only the fields the
// decoder's refusals, limits and tile layout depend on are parameters.
#pragma once

#include <string>
#include <vector>

#include "tw_base/base_core.h"

namespace av1_streams {

struct BitWriter {
  std::vector<u8> bytes;
  u64 bits = 0;
  void Put(u64 value, u32 n) {
    for (u32 i = n; i-- > 0;) {
      if (bits % 8 == 0) bytes.push_back(0);
      if (i < 64 && ((value >> i) & 1)) bytes.back() |= (u8)(0x80 >> (bits % 8));
      bits += 1;
    }
  }
  void Align() {
    while (bits % 8) Put(0, 1);
  }
  void Trailing() {  // trailing_bits(): a one, then zeros to the byte boundary
    Put(1, 1);
    Align();
  }
};

inline std::vector<u8> Leb128(u64 value) {
  std::vector<u8> out;
  do {
    u8 byte = value & 0x7F;
    value >>= 7;
    if (value) byte |= 0x80;
    out.push_back(byte);
  } while (value);
  return out;
}

inline std::vector<u8> Obu(u32 type, const std::vector<u8> &payload, b32 with_size = 1) {
  std::vector<u8> out;
  out.push_back((u8)((type << 3) | (with_size ? 2 : 0)));
  if (with_size) {
    std::vector<u8> size = Leb128(payload.size());
    out.insert(out.end(), size.begin(), size.end());
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline void Append(std::vector<u8> *to, const std::vector<u8> &more) { to->insert(to->end(), more.begin(), more.end()); }

struct Stream {
  u32 width = 64, height = 48;
  b32 reduced = 1;
  u32 high_bitdepth = 0;
  b32 enable_superres = 0;
  // Frame header.
  u32 show_existing_frame = 0, frame_type = 0, show_frame = 1, frame_size_override = 0;
  b32 use_superres = 0, using_qmatrix = 0, segmentation = 0;
  u32 base_q_idx = 100;
  u32 disable_cdf_update = 0;
  u32 tile_cols_log2 = 0, tile_rows_log2 = 0;  // at least the minimum the size needs
  u32 tile_size_bytes = 4;
  // Tile groups as tile ranges; empty means one group of every tile.
  std::vector<std::pair<u32, u32>> groups;
  b32 frame_header_obu = 0;  // a frame header OBU and tile group OBUs instead of a frame OBU
  u8 tile_byte = 0;
};

inline u32 TileLog2(u32 blk, u32 target) {
  u32 k = 0;
  while (((u64)blk << k) < target) k += 1;
  return k;
}

inline std::vector<u8> SequenceHeader(const Stream &s) {
  BitWriter w;
  w.Put(0, 3);  // seq_profile
  w.Put(s.reduced ? 1 : 0, 1);
  w.Put(s.reduced ? 1 : 0, 1);
  if (s.reduced) {
    w.Put(0, 5);  // seq_level_idx
  } else {
    w.Put(0, 1);   // timing_info_present_flag
    w.Put(0, 1);   // initial_display_delay_present_flag
    w.Put(0, 5);   // operating_points_cnt_minus_1
    w.Put(0, 12);  // operating_point_idc
    w.Put(0, 5);   // seq_level_idx
  }
  w.Put(15, 4);
  w.Put(15, 4);
  w.Put(s.width - 1, 16);
  w.Put(s.height - 1, 16);
  if (!s.reduced) w.Put(0, 1);  // frame_id_numbers_present_flag
  w.Put(0, 3);                  // use_128x128_superblock, enable_filter_intra, enable_intra_edge_filter
  if (!s.reduced) {
    w.Put(0, 5);  // interintra, masked, warped, dual filter, order hint
    w.Put(1, 1);  // seq_choose_screen_content_tools
    w.Put(1, 1);  // seq_choose_integer_mv
  }
  w.Put(s.enable_superres, 1);
  w.Put(0, 2);  // enable_cdef, enable_restoration
  w.Put(s.high_bitdepth, 1);
  w.Put(0, 1);  // mono_chrome
  w.Put(0, 1);  // color_description_present_flag
  w.Put(0, 1);  // color_range
  w.Put(0, 2);  // chroma_sample_position
  w.Put(0, 1);  // separate_uv_delta_q
  w.Put(0, 1);  // film_grain_params_present
  w.Trailing();
  return w.bytes;
}

struct TileLayout {
  u32 cols, rows, cols_log2, rows_log2;
};

inline TileLayout Layout(const Stream &s) {
  u32 mi_cols = 2 * ((s.width + 7) >> 3), mi_rows = 2 * ((s.height + 7) >> 3);
  u32 sb_cols = (mi_cols + 15) >> 4, sb_rows = (mi_rows + 15) >> 4;
  u32 min_cols = TileLog2(64, sb_cols);
  u32 min_tiles = Max(min_cols, TileLog2(576 * 4, sb_rows * sb_cols));
  TileLayout t;
  t.cols_log2 = Max(s.tile_cols_log2, min_cols);
  u32 min_rows = min_tiles > t.cols_log2 ? min_tiles - t.cols_log2 : 0;
  t.rows_log2 = Max(s.tile_rows_log2, min_rows);
  u32 w = (sb_cols + (1u << t.cols_log2) - 1) >> t.cols_log2;
  u32 h = (sb_rows + (1u << t.rows_log2) - 1) >> t.rows_log2;
  t.cols = (sb_cols + w - 1) / w;
  t.rows = (sb_rows + h - 1) / h;
  return t;
}

// Writes the frame header, unaligned.
inline void FrameHeader(const Stream &s, BitWriter *w) {
  u32 mi_cols = 2 * ((s.width + 7) >> 3), mi_rows = 2 * ((s.height + 7) >> 3);
  u32 sb_cols = (mi_cols + 15) >> 4, sb_rows = (mi_rows + 15) >> 4;
  if (!s.reduced) {
    w->Put(s.show_existing_frame, 1);
    if (s.show_existing_frame) {
      w->Put(0, 3);
      return;
    }
    w->Put(s.frame_type, 2);
    w->Put(s.show_frame, 1);
    if (!s.show_frame || s.frame_type != 0) return;  // refused from here on
  }
  w->Put(s.disable_cdf_update, 1);
  w->Put(0, 1);  // allow_screen_content_tools
  if (!s.reduced) w->Put(s.frame_size_override, 1);
  if (s.enable_superres) {
    w->Put(s.use_superres, 1);
    if (s.use_superres) w->Put(0, 3);
  }
  w->Put(0, 1);  // render_and_frame_size_different
  if (!s.reduced && !s.disable_cdf_update) w->Put(0, 1);  // disable_frame_end_update_cdf
  w->Put(1, 1);  // uniform_tile_spacing_flag
  TileLayout t = Layout(s);
  u32 min_cols = TileLog2(64, sb_cols);
  u32 max_cols = TileLog2(1, Min(sb_cols, 64u)), max_rows = TileLog2(1, Min(sb_rows, 64u));
  for (u32 l = min_cols; l < t.cols_log2; l += 1) w->Put(1, 1);
  if (t.cols_log2 < max_cols) w->Put(0, 1);
  u32 min_tiles = Max(min_cols, TileLog2(576 * 4, sb_rows * sb_cols));
  u32 min_rows = min_tiles > t.cols_log2 ? min_tiles - t.cols_log2 : 0;
  for (u32 l = min_rows; l < t.rows_log2; l += 1) w->Put(1, 1);
  if (t.rows_log2 < max_rows) w->Put(0, 1);
  if (t.cols_log2 + t.rows_log2 > 0) {
    w->Put(0, t.cols_log2 + t.rows_log2);  // context_update_tile_id
    w->Put(s.tile_size_bytes - 1, 2);
  }
  w->Put(s.base_q_idx, 8);
  w->Put(0, 3);  // DeltaQYDc, DeltaQUDc, DeltaQUAc not coded
  w->Put(s.using_qmatrix, 1);
  if (s.using_qmatrix) w->Put(0, 8);
  w->Put(s.segmentation, 1);
  if (s.segmentation) return;
  if (s.base_q_idx > 0) w->Put(0, 1);  // delta_q_present
  if (s.base_q_idx > 0) {
    w->Put(0, 12);  // loop_filter_level[0], [1]
    w->Put(0, 3);   // loop_filter_sharpness
    w->Put(0, 1);   // loop_filter_delta_enabled
    w->Put(1, 1);   // tx_mode_select
  }
  w->Put(0, 1);  // reduced_tx_set
}

// One tile group's bytes: the tg_start/tg_end header when there are several tiles, then the
// tiles, each but the last with its size field.
inline std::vector<u8> TileGroup(const Stream &s, u32 first, u32 last, BitWriter *w) {
  TileLayout t = Layout(s);
  u32 num_tiles = t.cols * t.rows;
  if (num_tiles > 1) {
    b32 whole = first == 0 && last == num_tiles - 1;
    w->Put(whole ? 0 : 1, 1);
    if (!whole) {
      w->Put(first, t.cols_log2 + t.rows_log2);
      w->Put(last, t.cols_log2 + t.rows_log2);
    }
  }
  w->Align();
  for (u32 i = first; i <= last; i += 1) {
    if (i != last) w->Put(0, 8 * s.tile_size_bytes);  // tile_size_minus_1 = 0 (little-endian)
    w->Put(s.tile_byte, 8);
  }
  return w->bytes;
}

inline std::vector<u8> Build(const Stream &s, b32 with_sequence_header = 1) {
  std::vector<u8> out = Obu(2, {});
  if (with_sequence_header) Append(&out, Obu(1, SequenceHeader(s)));
  TileLayout t = Layout(s);
  u32 num_tiles = t.cols * t.rows;
  std::vector<std::pair<u32, u32>> groups = s.groups;
  if (groups.empty()) groups.push_back({0, num_tiles - 1});
  BitWriter header;
  FrameHeader(s, &header);
  header.Align();
  if (s.frame_header_obu) {
    Append(&out, Obu(3, header.bytes));
    for (auto g : groups) {
      BitWriter w;
      Append(&out, Obu(4, TileGroup(s, g.first, g.second, &w)));
    }
  } else {
    BitWriter w = header;
    TileGroup(s, groups[0].first, groups[0].second, &w);
    Append(&out, Obu(6, w.bytes));
    for (size_t i = 1; i < groups.size(); i += 1) {
      BitWriter more;
      Append(&out, Obu(4, TileGroup(s, groups[i].first, groups[i].second, &more)));
    }
  }
  return out;
}

}  // namespace av1_streams
