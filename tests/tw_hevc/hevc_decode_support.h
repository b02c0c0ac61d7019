// Decoding a fixture stream through the intra decoder and reading back its planes as packed
// 8-bit Y, Cb, Cr (the layout libde265 writes).
#pragma once

#include "tw_hevc/hevc_test_support.h"
#include "tw_protocols/heif/hevc/hevc_decode.h"

namespace hevc_test {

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

inline std::string PackedPlanes(const HevcPicture &p) {
  std::string out;
  for (u32 j = 0; j < p.height; j += 1)
    for (u32 i = 0; i < p.width; i += 1) out.push_back((char)((*HEVC_PlaneAt(p.luma, p.luma_stride, i, j) >> 4) & 0xFF));
  const u16 *planes[2] = {p.cb, p.cr};
  for (const u16 *plane : planes) {
    if (!plane) continue;
    for (u32 j = 0; j < p.chroma_height; j += 1)
      for (u32 i = 0; i < p.chroma_width; i += 1)
        out.push_back((char)((*HEVC_PlaneAt((u16 *)plane, p.chroma_stride, i, j) >> 4) & 0xFF));
  }
  return out;
}

}  // namespace hevc_test
