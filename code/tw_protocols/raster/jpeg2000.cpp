// JPEG 2000 decoding: JP2 files and bare codestreams decoded by OpenJPEG from memory, with the
// image size checked against the pixel limits between the header and the decode.
#include "tw_protocols/raster/jpeg2000.h"

#include "tw_base/byte_reader.h"

////////////////////////////////
// Memory stream

OPJ_SIZE_T JP2_StreamRead(void *buffer, OPJ_SIZE_T byte_count, void *stream) {
  Jp2MemoryStream *source = (Jp2MemoryStream *)stream;
  if (!source || !source->data || !buffer || byte_count == 0 || source->position >= source->length) {
    return (OPJ_SIZE_T)-1;
  }
  u64 count = Min((u64)byte_count, source->length - source->position);
  MemoryCopy(buffer, source->data + source->position, count);
  source->position += count;
  return (OPJ_SIZE_T)count;
}

OPJ_OFF_T JP2_StreamSkip(OPJ_OFF_T byte_count, void *stream) {
  Jp2MemoryStream *source = (Jp2MemoryStream *)stream;
  if (!source) return -1;
  if (byte_count <= 0) return 0;
  if (source->position >= source->length) return -1;
  u64 count = Min((u64)byte_count, source->length - source->position);
  source->position += count;
  return (OPJ_OFF_T)count;
}

OPJ_BOOL JP2_StreamSeek(OPJ_OFF_T offset, void *stream) {
  Jp2MemoryStream *source = (Jp2MemoryStream *)stream;
  if (!source || offset < 0 || (u64)offset > source->length) return OPJ_FALSE;
  source->position = (u64)offset;
  return OPJ_TRUE;
}

void JP2_MessageHandler(const char *, void *) {}

////////////////////////////////
// Decoder

namespace {

// Where the codestream starts: 0 for a bare one, else the payload of the JP2 file's top-level
// "jp2c" box; U64Max when no such box is found.
u64 Jp2CodestreamOffset(Str8 bytes, b32 boxed) {
  if (!boxed) return 0;
  u64 at = 0;
  while (Bytes_Has(bytes, at, 8)) {
    u64 box_size = Bytes_U32BE(bytes, at);
    u64 header_size = 8;
    if (box_size == 1) {
      if (!Bytes_Has(bytes, at + 8, 8)) return U64Max;
      box_size = Bytes_U64BE(bytes, at + 8);
      header_size = 16;
    } else if (box_size == 0) {
      box_size = bytes.size - at;
    }
    if (Bytes_MatchLit(bytes, at + 4, "jp2c")) return at + header_size;
    if (box_size < header_size || !Bytes_Has(bytes, at, box_size)) return U64Max;
    at += box_size;
  }
  return U64Max;
}

// The library sets up its per-tile records while reading the header, hundreds of megabytes for
// a few hundred bytes that claim a huge image, so the image size in the SIZ segment (which must
// follow SOC) is checked first, and with it the whole working set: the library holds every
// component's samples as 32-bit integers twice (the image and the tile being decoded), whatever
// number of components is declared, and the RGBA output comes on top. Whatever cannot be read
// here is left to the library to refuse.
b32 Jp2SizWithinLimits(Str8 bytes, u64 codestream) {
  if (codestream == U64Max || !Bytes_MatchLit(bytes, codestream, "\xFF\x4F\xFF\x51")) return 1;
  if (!Bytes_Has(bytes, codestream, 24)) return 1;
  u32 x1 = Bytes_U32BE(bytes, codestream + 8);
  u32 y1 = Bytes_U32BE(bytes, codestream + 12);
  u32 x0 = Bytes_U32BE(bytes, codestream + 16);
  u32 y0 = Bytes_U32BE(bytes, codestream + 20);
  if (x1 <= x0 || y1 <= y0) return 1;
  u64 width = (u64)x1 - x0, height = (u64)y1 - y0;
  if (!Raster_DimensionsOk(width, height, 4)) return 0;
  u64 working = 0;
  if (!Raster_AddBytes(&working, width * height, 4)) return 0;
  if (!Bytes_Has(bytes, codestream, 42)) return 1;
  u32 component_count = Bytes_U16BE(bytes, codestream + 40);
  for (u32 c = 0; c < component_count; c++) {
    u64 at = codestream + 42 + 3 * (u64)c;
    if (!Bytes_Has(bytes, at, 3)) return 1;
    u64 dx = Max((u32)bytes.str[at + 1], 1u), dy = Max((u32)bytes.str[at + 2], 1u);
    if (!Raster_AddBytes(&working, ((width + dx - 1) / dx) * ((height + dy - 1) / dy), 2 * sizeof(i32))) return 0;
  }
  return Raster_WorkingSetOk(working);
}

}  // namespace

Jp2Status JP2_DecodeWithStatus(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!arena || !bytes.str || bytes.size < 2) return Jp2Status_NotJpeg2000;
  OPJ_CODEC_FORMAT codec_format;
  if (bytes.size >= 12 && Bytes_MatchLit(bytes, 4, "jP  ")) {
    codec_format = OPJ_CODEC_JP2;
  } else if (Bytes_MatchLit(bytes, 0, "\xFF\x4F")) {
    codec_format = OPJ_CODEC_J2K;
  } else {
    return Jp2Status_NotJpeg2000;
  }
  if (!Jp2SizWithinLimits(bytes, Jp2CodestreamOffset(bytes, codec_format == OPJ_CODEC_JP2))) return Jp2Status_Limits;

  opj_codec_t *codec = opj_create_decompress(codec_format);
  if (!codec) return Jp2Status_Codec;
  opj_set_info_handler(codec, JP2_MessageHandler, 0);
  opj_set_warning_handler(codec, JP2_MessageHandler, 0);
  opj_set_error_handler(codec, JP2_MessageHandler, 0);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec, &parameters)) {
    opj_destroy_codec(codec);
    return Jp2Status_Codec;
  }
  opj_stream_t *stream = opj_stream_create(65536, OPJ_TRUE);
  if (!stream) {
    opj_destroy_codec(codec);
    return Jp2Status_Codec;
  }
  Jp2MemoryStream source = {bytes.str, bytes.size, 0};
  opj_stream_set_user_data(stream, &source, 0);
  opj_stream_set_user_data_length(stream, bytes.size);
  opj_stream_set_read_function(stream, JP2_StreamRead);
  opj_stream_set_skip_function(stream, JP2_StreamSkip);
  opj_stream_set_seek_function(stream, JP2_StreamSeek);

  // The library may hand back an image even when reading the header fails; it is released on
  // every path below.
  opj_image_t *image = 0;
  Jp2Status status = Jp2Status_Ok;
  if (!opj_read_header(stream, codec, &image) || !image) {
    status = Jp2Status_Header;
  } else if (image->x1 <= image->x0 || image->y1 <= image->y0 ||
             !Raster_DimensionsOk((u64)image->x1 - image->x0, (u64)image->y1 - image->y0, 4)) {
    status = Jp2Status_Limits;
  } else if (!JP2_ComponentsCoverGrid(image)) {
    status = Jp2Status_Components;
  } else if (!opj_decode(codec, stream, image) || !opj_end_decompress(codec, stream)) {
    status = Jp2Status_Decode;
  } else if (!JP2_ImageToRgba(arena, image, out)) {
    status = Jp2Status_Convert;
  }
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  if (image) opj_image_destroy(image);
  if (status != Jp2Status_Ok) MemoryZeroStruct(out);
  return status;
}

void JP2_Decode(RasterImage *out, Arena *arena, Str8 bytes) { JP2_DecodeWithStatus(out, arena, bytes); }
