// The HEVC decoder on a coded stream: the first byte picks the framing (Annex B or a length
// size of 1 to 4), the parameter sets are read, the picture is set up (small sizes only, so a
// run stays fast), every slice segment header is read and the arithmetic decoder run on its
// data, every slice segment is decoded into the planes, and the planes are converted to RGBA
// with a crop taken from the input. A picture whose planes the decoder greys as it goes decodes
// the same units to the same words.
#include "fuzz_driver.h"

#include <cstring>

#include "tw_protocols/heif/hevc/hevc_decode.h"
#include "tw_protocols/heif/hevc/hevc_nal.h"
#include "tw_protocols/heif/hevc/hevc_picture.h"
#include "tw_protocols/raster/raster_image.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  if (bytes.size < 2) return;
  u32 length_size = bytes.str[0] % 5;
  const u8 *data = bytes.str + 1;
  u64 count = bytes.size - 1;
  HevcSps sps;
  HevcPps pps;
  i32 have_sps = 0, have_pps = 0;
  u64 pos = 0;
  HevcNalUnit nal;
  while (HEVC_NextNalUnit(data, count, &pos, length_size, &nal)) {
    u32 type = HEVC_NalUnitType(nal);
    if (type == 33 && !have_sps) have_sps = HEVC_ParseSps(&sps, nal.data, nal.size);
    if (type == 34 && !have_pps) have_pps = HEVC_ParsePps(&pps, nal.data, nal.size);
  }
  if (!have_sps || !have_pps) return;
  // 16 Ki luma samples at most (2 × 2 of the largest coding-tree blocks): at 1 Mi a run took
  // 20 ms and the target reached 50 inputs a second, at 64 Ki still under 100 under load.
  if ((u64)sps.pic_width_in_luma_samples * sps.pic_height_in_luma_samples > (1u << 14)) return;
  HevcPicture deferred;
  if (!HEVC_PictureInitDeferred(&deferred, arena, &sps, &pps, sps.pic_width_in_luma_samples,
                                sps.pic_height_in_luma_samples)) {
    return;
  }
  // The headers are read on a copy of the record: a picture keeps the last independent
  // segment's header for the dependent ones after it, and the decodes below start from none.
  // Reading headers touches no samples, so the copy shares the planes rather than greying its own.
  HevcPicture headers = deferred;
  pos = 0;
  while (HEVC_NextNalUnit(data, count, &pos, length_size, &nal)) {
    u32 type = HEVC_NalUnitType(nal);
    if (type > 21) continue;
    HevcRbsp rbsp;
    if (!HEVC_NalToRbsp(nal.data, nal.size, arena, &rbsp)) continue;
    HevcBitReader r = HEVC_BitReaderMake(rbsp.data, rbsp.size);
    HevcSliceHeader header;
    HevcSliceCtx ctx;
    if (!HEVC_ParseSliceHeader(&headers, &r, type, arena, &header, &ctx)) continue;
    Assert(header.slice_data_offset <= rbsp.size);
    for (u32 i = 0; i < 256; i += 1) {
      HEVC_CabacDecodeBin(&ctx, i % HEVC_CONTEXT_COUNT);
      HEVC_CabacDecodeBypass(&ctx.cabac);
    }
    HEVC_CabacDecodeTerminate(&ctx.cabac);
  }
  HevcPicture picture;
  if (!HEVC_PictureInit(&picture, arena, &sps, &pps, sps.pic_width_in_luma_samples, sps.pic_height_in_luma_samples)) {
    return;
  }
  HevcDecoder decoder;
  if (HEVC_DecoderInit(&decoder, &picture, arena)) {
    i32 decoded = HEVC_DecodePictureUnits(&decoder, data, count, length_size);
    HevcDecoder second;
    if (HEVC_DecoderInit(&second, &deferred, arena)) {
      Assert(HEVC_DecodePictureUnits(&second, data, count, length_size) == decoded);
      u64 luma_words = (u64)picture.luma_stride * (picture.height + 2 * HEVC_PLANE_BORDER);
      Assert(memcmp(picture.luma, deferred.luma, luma_words * sizeof(u16)) == 0);
      if (picture.cb) {
        u64 chroma_words = (u64)picture.chroma_stride * (picture.chroma_height + 2 * HEVC_PLANE_BORDER);
        Assert(memcmp(picture.cb, deferred.cb, chroma_words * sizeof(u16)) == 0);
        Assert(memcmp(picture.cr, deferred.cr, chroma_words * sizeof(u16)) == 0);
      }
    }
  }
  u8 crop = bytes.str[bytes.size - 1];
  RasterImage image;
  HEVC_PictureToRgba(&image, arena, &picture, crop & 0x3F, crop >> 2, crop & 7, crop >> 5);
  Assert(Raster_ImageIsValid(&image));
}
