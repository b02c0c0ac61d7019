// A fixture stream read through the front end: its SPS, PPS, picture record and every slice
// segment header, with the RBSP each header was read from.
#pragma once

#include "tw_hevc/hevc_test_support.h"
#include "tw_protocols/heif/hevc/hevc_picture.h"

namespace hevc_test {

struct ParsedSlice {
  Bytes nal;
  HevcSliceHeader header;
  std::vector<u32> entry_points;
  u64 payload_data_offset;  // slice data start counted in payload bytes (after the NAL header)
  i32 ok;
};

struct ParsedStream {
  std::vector<Bytes> units;
  HevcSps sps;
  HevcPps pps;
  i32 sps_ok = 0, pps_ok = 0, picture_ok = 0;
  HevcPicture picture;
  std::vector<ParsedSlice> slices;
};

inline void ParseStream(Arena *arena, const std::string &stream, ParsedStream *out) {
  out->units = SplitAnnexB(stream);
  for (const Bytes &u : out->units) {
    u32 type = NalType(u);
    if (type == 33 && !out->sps_ok) out->sps_ok = HEVC_ParseSps(&out->sps, u.data(), u.size());
    if (type == 34 && !out->pps_ok) out->pps_ok = HEVC_ParsePps(&out->pps, u.data(), u.size());
  }
  if (!out->sps_ok || !out->pps_ok) return;
  out->picture_ok = HEVC_PictureInit(&out->picture, arena, &out->sps, &out->pps, out->sps.pic_width_in_luma_samples,
                                     out->sps.pic_height_in_luma_samples);
  if (!out->picture_ok) return;
  for (const Bytes &u : out->units) {
    u32 type = NalType(u);
    if (type > 21) continue;
    ParsedSlice slice = {};
    slice.nal = u;
    HevcRbsp rbsp;
    if (!HEVC_NalToRbsp(u.data(), u.size(), arena, &rbsp)) continue;
    HevcBitReader r = HEVC_BitReaderMake(rbsp.data, rbsp.size);
    HevcSliceCtx ctx;
    slice.ok = HEVC_ParseSliceHeader(&out->picture, &r, type, arena, &slice.header, &ctx);
    if (slice.ok) {
      slice.entry_points.assign(slice.header.entry_point_offset_minus1,
                                slice.header.entry_point_offset_minus1 + slice.header.num_entry_point_offsets);
      slice.payload_data_offset = HEVC_PayloadOffsetFromRbsp(&rbsp, slice.header.slice_data_offset);
    }
    out->slices.push_back(slice);
  }
}

}  // namespace hevc_test
