// Decoding a fixture stream through the intra decoder and reading back its planes as packed
// 8-bit Y, Cb, Cr (the layout libde265 writes).
#pragma once

#include "tw_hevc/hevc_test_support.h"
#include "tw_protocols/heif/hevc/hevc_decode.h"

namespace hevc_test {

// Results of one run of DecodeStream. init_ok stays 0 when no usable SPS or PPS was found, or when
// the picture or the decoder could not be set up; picture and decoder are then not to be read.
// With init_ok 1 and decoded 0 the slices failed, but the planes exist and can still be compared.
// The decoder is set up on the address of the picture beside it, so fill the struct where it will
// be used.
struct DecodedStream {
  HevcSps sps;
  HevcPps pps;
  HevcPicture picture;
  HevcDecoder decoder;
  i32 init_ok = 0;
  i32 decoded = 0;
};

inline void DecodeStream(Arena *arena, const std::string &stream, DecodedStream *out, u32 *cancel = 0) {
  i32 sps_ok = 0, pps_ok = 0;
  for (const Bytes &u : SplitAnnexB(stream)) {
    // The first set of each type that parses is kept. A refused one leaves its flag at 0, so a
    // later unit of that type gets a try.
    if (NalType(u) == 33 && !sps_ok) sps_ok = HEVC_ParseSps(&out->sps, u.data(), u.size());
    if (NalType(u) == 34 && !pps_ok) pps_ok = HEVC_ParsePps(&out->pps, u.data(), u.size());
  }
  if (!sps_ok || !pps_ok) return;
  if (!HEVC_PictureInit(&out->picture, arena, &out->sps, &out->pps, out->sps.pic_width_in_luma_samples,
                        out->sps.pic_height_in_luma_samples)) {
    return;
  }
  if (!HEVC_DecoderInit(&out->decoder, &out->picture, arena)) return;
  out->decoder.cancel = cancel;
  out->init_ok = 1;
  out->decoded = HEVC_DecodePictureUnits(&out->decoder, (const u8 *)stream.data(), stream.size(), HEVC_NAL_ANNEX_B);
}

// The planes inside the conformance window, as libde265 writes them.
inline std::string PackedPlanes(const HevcPicture &p) {
  const HevcSps &sps = p.sps;
  // Window offsets count in chroma units: an offset of 1 is two luma columns and two rows in
  // 4:2:0, two columns and one row in 4:2:2, and one of each otherwise.
  u32 sub_w = sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2 ? 2 : 1;
  u32 sub_h = sps.chroma_format_idc == 1 ? 2 : 1;
  u32 left = 0, right = 0, top = 0, bottom = 0;
  if (sps.conformance_window_flag) {
    left = sps.conf_win_left_offset;
    right = sps.conf_win_right_offset;
    top = sps.conf_win_top_offset;
    bottom = sps.conf_win_bottom_offset;
  }
  std::string out;
  // Samples carry four extra low bits, so the grey 2048 comes out as 128.
  for (u32 j = top * sub_h; j < p.height - bottom * sub_h; j += 1)
    for (u32 i = left * sub_w; i < p.width - right * sub_w; i += 1)
      out.push_back((char)((*HEVC_PlaneAt(p.luma, p.luma_stride, i, j) >> 4) & 0xFF));
  const u16 *planes[2] = {p.cb, p.cr};
  for (const u16 *plane : planes) {
    // Monochrome pictures have no chroma planes, and the output ends after luma.
    if (!plane) continue;
    // Back from luma to chroma samples: in 4:2:0 a left offset of 3 is 6 luma columns, and 6 / 2
    // gives 3.
    u32 cl = left * sub_w / (p.width / p.chroma_width), cr = right * sub_w / (p.width / p.chroma_width);
    u32 ct = top * sub_h / (p.height / p.chroma_height), cb = bottom * sub_h / (p.height / p.chroma_height);
    for (u32 j = ct; j < p.chroma_height - cb; j += 1)
      for (u32 i = cl; i < p.chroma_width - cr; i += 1)
        out.push_back((char)((*HEVC_PlaneAt((u16 *)plane, p.chroma_stride, i, j) >> 4) & 0xFF));
  }
  return out;
}

}  // namespace hevc_test
