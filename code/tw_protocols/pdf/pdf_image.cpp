// Image decoding: the filters' data, the bilevel and JPEG decoders, samples through the colour
// space by lookup tables where there is one component, and the alpha masks.
#include "tw_protocols/pdf/pdf_image.h"

#include <math.h>

#include "tw_protocols/pdf/pdf_filter.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/ccitt.h"
#include "tw_protocols/raster/jbig2.h"
#include "tw_protocols/raster/jpeg2000.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_image.h"

// --- Dictionary reading ---

static PdfObject *PDF_ImageKey(PdfDocument *doc, PdfObject *stream, const char *full, const char *abbreviation) {
  // The full key wins, and the short spelling that inline images use is tried when it gives null.
  // A value of the wrong type is still returned, so callers test the type.
  PdfObject *v = PDF_DictGet(doc, stream, Str8C(full));
  return v ? v : PDF_DictGet(doc, stream, Str8C(abbreviation));
}

// A size that is missing, not a number or zero under its full key is looked up again under the
// short one. What is still not a number becomes 0, which the decoder refuses as a size below 1.
static i64 PDF_ImageDimension(PdfDocument *doc, PdfObject *stream, const char *full, const char *abbreviation) {
  PdfObject *v = PDF_DictGet(doc, stream, Str8C(full));
  if (!PDF_IsNumber(v) || PDF_NumberI64(v) == 0) v = PDF_DictGet(doc, stream, Str8C(abbreviation));
  return PDF_IsNumber(v) ? PDF_NumberI64(v) : 0;
}

b32 PDF_IsImageMask(PdfDocument *doc, PdfObject *node) {
  PdfObject *v = PDF_ImageKey(doc, node, "ImageMask", "IM");
  return v && v->type == PdfObj_Boolean && v->boolean;
}

// Matches a single name or any element of a filter array, so a chain such as [ASCII85Decode
// DCTDecode] counts as a JPEG. b is an optional short spelling and may be null.
static b32 PDF_FilterNamed(PdfDocument *doc, PdfObject *stream, const char *a, const char *b) {
  PdfObject *f = PDF_ImageKey(doc, stream, "Filter", "F");
  if (!f) return 0;
  auto named = [&](PdfObject *n) {
    return n && n->type == PdfObj_Name && (PDF_IsName(n, Str8C(a)) || (b && PDF_IsName(n, Str8C(b))));
  };
  if (f->type == PdfObj_Name) return named(f);
  if (f->type != PdfObj_Array) return 0;
  for (u64 i = 0; i < f->array.count; i += 1) {
    if (named(PDF_ResolveObject(doc, f->array.items[i]))) return 1;
  }
  return 0;
}

b32 PDF_IsDctImage(PdfDocument *doc, PdfObject *s) { return PDF_FilterNamed(doc, s, "DCTDecode", "DCT"); }
b32 PDF_IsJpxImage(PdfDocument *doc, PdfObject *s) { return PDF_FilterNamed(doc, s, "JPXDecode", 0); }
b32 PDF_IsJbig2Image(PdfDocument *doc, PdfObject *s) { return PDF_FilterNamed(doc, s, "JBIG2Decode", 0); }
b32 PDF_IsCcittImage(PdfDocument *doc, PdfObject *s) { return PDF_FilterNamed(doc, s, "CCITTFaxDecode", "CCF"); }

PdfObject *PDF_ImageDecodeParms(PdfDocument *doc, PdfObject *stream) {
  PdfObject *p = PDF_ImageKey(doc, stream, "DecodeParms", "DP");
  // The image filter normally closes the filter chain, so the last entry of a parameter array is
  // the one that belongs to it.
  if (p && p->type == PdfObj_Array) return p->array.count ? PDF_ResolveObject(doc, p->array.items[p->array.count - 1]) : 0;
  return p;
}

static void PDF_ReadCcittParams(CcittParams *out, PdfDocument *doc, PdfObject *stream, u32 width, u32 height) {
  *out = CcittParams{};
  out->columns = width;
  out->rows = height;
  PdfObject *p = PDF_ImageDecodeParms(doc, stream);
  if (!PDF_IsDictLike(p)) return;
  PdfObject *k = PDF_DictGet(doc, p, Str8Lit("K"));
  if (PDF_IsNumber(k)) {
    i64 v = PDF_NumberI64(k);
    // The clamp is done in 64 bits before the cast, so a huge K cannot wrap to another sign, and
    // the sign is what picks the coding scheme: -7 becomes -1, 0 stays 0, 5000 becomes 1000.
    out->k = v < -1 ? -1 : (v > 1000 ? 1000 : (i32)v);
  }
  PdfObject *columns = PDF_DictGet(doc, p, Str8Lit("Columns"));
  PdfObject *rows = PDF_DictGet(doc, p, Str8Lit("Rows"));
  // A value outside 1 to 0xFFFFFFFF is ignored and the image's own size stays, because the cast to
  // u32 would cut it short.
  if (PDF_IsNumber(columns) && PDF_NumberI64(columns) > 0 && PDF_NumberI64(columns) <= 0xFFFFFFFF) {
    out->columns = (u32)PDF_NumberI64(columns);
  }
  if (PDF_IsNumber(rows) && PDF_NumberI64(rows) > 0 && PDF_NumberI64(rows) <= 0xFFFFFFFF) {
    out->rows = (u32)PDF_NumberI64(rows);
  }
  auto flag = [&](const char *key) {
    PdfObject *v = PDF_DictGet(doc, p, Str8C(key));
    return (u32)(v && v->type == PdfObj_Boolean && v->boolean);
  };
  out->black_is_1 = flag("BlackIs1");
  out->encoded_byte_align = flag("EncodedByteAlign");
  out->end_of_line = flag("EndOfLine");
}

// Clears out as well as setting the status, so a caller that passes no status, as the soft-mask
// path does, can still tell failure by the missing pixels. Code that has opened the scratch arena
// must end it before returning through here.
static RasterImage *PDF_ImageFail(RasterImage *out, PdfDecodeStatus *status, u32 code) {
  *out = RasterImage{};
  if (status) *status = PdfDecodeStatus{0, code, Str8{}};
  return out;
}

// Charges width × height × 4 to the budget and checks the raster limits; 0 on failure.
static b32 PDF_ImagePixelsAllowed(PdfPageBudget *budget, u64 width, u64 height) {
  // The limit is tested first, so an oversized image fails alone; a refusal by the budget also
  // ends the page's remaining work.
  if (!Raster_DimensionsOk(width, height, 4)) return 0;
  return !budget || PDF_BudgetChargeBitmap(budget, width * height * 4);
}

// The frame size a JPEG or JPEG 2000 codestream declares, read before anything is decoded:
// the first SOF segment of a JPEG, the SIZ segment of a JPEG 2000 codestream (boxed or bare).
static b32 PDF_CodestreamSize(Str8 data, b32 jpeg, u64 *width, u64 *height) {
  ByteReader r = ByteReader_Make(data);
  if (jpeg) {
    if (ByteReader_U8(&r) != 0xFF || ByteReader_U8(&r) != 0xD8) return 0;
    while (ByteReader_Remaining(&r) >= 4) {
      if (ByteReader_U8(&r) != 0xFF) return 0;
      u8 marker = ByteReader_U8(&r);
      while (marker == 0xFF && ByteReader_Remaining(&r)) marker = ByteReader_U8(&r);
      // These markers stand alone without a length field, so the walk goes straight on to the next
      // marker.
      if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
      u16 length = ByteReader_U16BE(&r);
      // The length counts its own two bytes: a segment of length 17 has 15 left to skip. Below 2
      // the subtraction would wrap.
      if (length < 2 || ByteReader_Remaining(&r) < (u64)length - 2) return 0;
      // C0 to CF are frame headers except C4, C8 and CC, which share the range but carry no frame
      // size.
      b32 sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (sof) {
        // Seven bytes cover the length, one precision byte and two 16-bit sizes, with the height
        // stored before the width.
        if (length < 7) return 0;
        ByteReader_U8(&r);
        *height = ByteReader_U16BE(&r);
        *width = ByteReader_U16BE(&r);
        return *width >= 1 && *height >= 1;
      }
      ByteReader_Skip(&r, (u64)length - 2);
    }
    return 0;
  }
  const u8 siz[4] = {0xFF, 0x4F, 0xFF, 0x51};
  // The start-of-codestream marker is followed at once by SIZ, so a search for the four bytes
  // finds the codestream whether it is bare or inside boxes.
  const u8 *at = (const u8 *)memmem(data.str, data.size, siz, 4);
  if (!at) return 0;
  ByteReader_Skip(&r, (u64)(at - data.str) + 4);
  if (ByteReader_Remaining(&r) < 20) return 0;
  ByteReader_U16BE(&r);
  ByteReader_U16BE(&r);
  // The image area is the grid's extent less its offset: 1000 with an offset of 200 gives 800. The
  // comparison below keeps the unsigned subtraction from wrapping.
  u64 x = ByteReader_U32BE(&r), y = ByteReader_U32BE(&r), x0 = ByteReader_U32BE(&r), y0 = ByteReader_U32BE(&r);
  if (x <= x0 || y <= y0) return 0;
  *width = x - x0;
  *height = y - y0;
  return 1;
}

// --- Masks ---

static void PDF_ApplyColorKeyMask(PdfDocument *doc, PdfObject *stream, RasterImage *image) {
  PdfObject *mask = PDF_DictGet(doc, stream, Str8Lit("Mask"));
  if (!mask || mask->type != PdfObj_Array || mask->array.count < 2 || (mask->array.count & 1) || !image->pixels) return;
  // Four pairs fill range[8], and at most three are compared because a pixel has three colour
  // bytes.
  u32 pairs = (u32)Min(mask->array.count / 2, (u64)4);
  i64 range[8];
  for (u32 i = 0; i < 2 * pairs; i += 1) {
    PdfObject *v = PDF_ResolveObject(doc, mask->array.items[i]);
    range[i] = PDF_IsNumber(v) ? PDF_NumberI64(v) : 0;
  }
  u32 compared = pairs < 3 ? pairs : 3;
  u64 n = (u64)image->width * image->height;
  for (u64 i = 0; i < n; i += 1) {
    u8 *p = image->pixels + 4 * i;
    b32 inside = 1;
    for (u32 c = 0; c < compared && inside; c += 1) inside = p[c] >= range[2 * c] && p[c] <= range[2 * c + 1];
    if (inside) p[3] = 0;
  }
}

static RasterImage *PDF_DecodeImageDepth(RasterImage *out, Arena *arena, PdfDocument *doc, PdfObject *stream,
                                         const f32 *fill, PdfDecodeStatus *status, PdfPageBudget *budget,
                                         PdfFunctionCache *functions, u32 depth);

// Scales the image's alpha by its SMask, which the same decoder reads one level deeper into
// scratch memory. A mask that cannot be decoded leaves the image as it was.
static void PDF_ApplySoftMaskImage(Arena *arena, PdfDocument *doc, PdfObject *stream, RasterImage *image,
                                   PdfPageBudget *budget, PdfFunctionCache *functions, u32 depth) {
  PdfObject *smask = PDF_DictGet(doc, stream, Str8Lit("SMask"));
  // The image itself has depth 0, so with a limit of 8 the masks at depths 1 to 7 are decoded and
  // the chain ends there.
  if (!smask || smask->type != PdfObj_Stream || !image->pixels || depth + 1 >= PDF_SMASK_MAX_DEPTH) return;
  // With nested masks the caller's arena is itself a scratch arena. Naming it as a conflict gets a
  // different one, so ending this scratch does not free the caller's pixels.
  Arena *conflicts[1] = {arena};
  TempArena scratch = ScratchBegin(conflicts, 1);
  RasterImage mask;
  PDF_DecodeImageDepth(&mask, scratch.arena, doc, smask, 0, 0, budget, functions, depth + 1);
  if (mask.pixels && mask.width && mask.height) {
    u64 w = image->width, h = image->height;
    for (u64 y = 0; y < h; y += 1) {
      // Nearest-sample scaling in integers: a mask 2 rows high over an image of 4 maps rows 0 and
      // 1 to 0, and rows 2 and 3 to 1. Since y stays below h, my stays below the mask's height.
      u64 my = (u64)mask.height * y / h;
      for (u64 x = 0; x < w; x += 1) {
        u64 mx = (u64)mask.width * x / w;
        u8 *p = image->pixels + 4 * (y * w + x);
        // The mask's first channel serves as opacity and multiplies the alpha already there: 128
        // over 255 gives 128, over 128 gives 64.
        p[3] = (u8)((u32)mask.pixels[4 * (my * mask.width + mx)] * p[3] / 255);
      }
    }
  }
  ScratchEnd(scratch);
}

// --- Decoding ---

static RasterImage *PDF_DecodeImageDepth(RasterImage *out, Arena *arena, PdfDocument *doc, PdfObject *stream,
                                         const f32 *fill, PdfDecodeStatus *status, PdfPageBudget *budget,
                                         PdfFunctionCache *functions, u32 depth) {
  *out = RasterImage{};
  if (status) *status = PdfDecodeStatus{1, 0, Str8{}};
  stream = PDF_ResolveObject(doc, stream);
  if (!stream || stream->type != PdfObj_Stream) return PDF_ImageFail(out, status, PdfError_NotStream);
  i64 width = PDF_ImageDimension(doc, stream, "Width", "W");
  i64 height = PDF_ImageDimension(doc, stream, "Height", "H");
  if (width < 1 || height < 1) return PDF_ImageFail(out, status, PdfError_NotStream);
  if (!Raster_DimensionsOk((u64)width, (u64)height, 4)) return PDF_ImageFail(out, status, PdfError_Limit);
  PdfObject *bpc_node = PDF_DictGet(doc, stream, Str8Lit("BitsPerComponent"));
  // An absent or zero depth is looked up under its short key. If neither is a number, 8 is
  // assumed; a lone zero stays 0 and is refused for raw samples unless this is a mask.
  if (!bpc_node || (PDF_IsNumber(bpc_node) && PDF_NumberI64(bpc_node) == 0)) {
    PdfObject *abbreviated = PDF_DictGet(doc, stream, Str8Lit("BPC"));
    if (abbreviated) bpc_node = abbreviated;
  }
  i64 bpc = PDF_IsNumber(bpc_node) ? PDF_NumberI64(bpc_node) : 8;
  b32 mask = PDF_IsImageMask(doc, stream);
  // A mask is one bit deep; its BitsPerComponent may be left out.
  if (mask && (bpc == 0 || !PDF_IsNumber(bpc_node))) bpc = 1;
  Arena *conflicts[1] = {arena};
  TempArena scratch = ScratchBegin(conflicts, 1);

  // JPEG and JPEG 2000: the other filters first, then the system's decoder, on this thread.
  b32 dct = PDF_IsDctImage(doc, stream);
  // A mask's JPEG is read as its samples: the decoded bytes (one component) are the mask's bit
  // stream, as for any other filter.
  Str8 mask_samples = {};
  if (dct || PDF_IsJpxImage(doc, stream)) {
    PdfDecodeStatus s = {};
    Str8 data = PDF_DecodeStream(scratch.arena, doc, stream, &s);
    if (!data.size) {
      ScratchEnd(scratch);
      return PDF_ImageFail(out, status, PdfError_NotStream);
    }
    // The codestream's own size is charged before the decoder allocates it. A frame larger than
    // the dictionary says is refused: the page was laid out for the declared size, and a small
    // file claiming a small image could otherwise make the decoder allocate gigabytes.
    u64 frame_width = 0, frame_height = 0;
    if (!PDF_CodestreamSize(data, dct, &frame_width, &frame_height)) {
      ScratchEnd(scratch);
      return PDF_ImageFail(out, status, PdfError_BadFilter);
    }
    if (frame_width > (u64)width || frame_height > (u64)height ||
        !PDF_ImagePixelsAllowed(budget, frame_width, frame_height)) {
      ScratchEnd(scratch);
      return PDF_ImageFail(out, status, PdfError_Limit);
    }
    RasterImage decoded = {};
    // A mask's pixels are needed just until its samples are copied out, so scratch will do. An
    // image's pixels are returned and must live on the caller's arena.
    Arena *decode_arena = mask ? scratch.arena : arena;
    if (dct) JPEG_Decode(&decoded, decode_arena, data);
    else JP2_Decode(&decoded, decode_arena, data);
    // The budget was charged for the size in the header, so a decoder that reports another size is
    // refused.
    if (!Raster_ImageIsValid(&decoded) || decoded.width != frame_width || decoded.height != frame_height) {
      ScratchEnd(scratch);
      return PDF_ImageFail(out, status, PdfError_BadFilter);
    }
    if (mask) {
      u64 count = frame_width * frame_height;
      u8 *samples = PushArrayNoZero(scratch.arena, u8, count);
      for (u64 i = 0; i < count; i += 1) samples[i] = decoded.pixels[4 * i];
      mask_samples = Str8Make(samples, count);
    } else {
      ScratchEnd(scratch);
      *out = RasterImage{};
      out->pixels = decoded.pixels;
      out->size = (u64)decoded.width * decoded.height * 4;
      out->width = decoded.width;
      out->height = decoded.height;
      out->channels = 4;
      out->frame_count = 1;
      PDF_ApplySoftMaskImage(arena, doc, stream, out, budget, functions, depth);
      PDF_ApplyColorKeyMask(doc, stream, out);
      return out;
    }
  }

  b32 jbig2 = PDF_IsJbig2Image(doc, stream), ccitt = PDF_IsCcittImage(doc, stream);
  // Starts as success, so samples taken from a mask's JPEG pass the test below without a second
  // stream decode.
  PdfDecodeStatus s = {1, 0, Str8{}};
  Str8 data = mask_samples.size ? mask_samples : PDF_DecodeStream(scratch.arena, doc, stream, &s);
  // Bilevel data is judged by its own decoder further down, so a failed status is not final for
  // it.
  if (!s.ok && !jbig2 && !ccitt) {
    ScratchEnd(scratch);
    return PDF_ImageFail(out, status, s.error ? s.error : PdfError_BadFilter);
  }
  f64 default_decode_bilevel = 0;  // 1 when a set bit is black (JBIG2)
  if (jbig2) {
    Str8 input = data;
    PdfObject *parms = PDF_ImageDecodeParms(doc, stream);
    PdfObject *globals = PDF_IsDictLike(parms) ? PDF_DictGet(doc, parms, Str8Lit("JBIG2Globals")) : 0;
    // The globals hold segments that the page's own segments refer to, so they must come first in
    // the joined input. Globals that fail to decode are left out and the page's data is tried
    // alone.
    if (globals && globals->type == PdfObj_Stream) {
      PdfDecodeStatus gs = {};
      Str8 g = PDF_DecodeStream(scratch.arena, doc, globals, &gs);
      if (gs.ok && g.size) {
        u8 *joined = PushArrayNoZero(scratch.arena, u8, g.size + data.size);
        memcpy(joined, g.str, g.size);
        if (data.size) memcpy(joined + g.size, data.str, data.size);
        input = Str8Make(joined, g.size + data.size);
      }
    }
    Jbig2Page page = {};
    if (!input.size || !JBIG2_Decode(scratch.arena, input, &page) || !page.pixels) {
      ScratchEnd(scratch);
      return PDF_ImageFail(out, status, PdfError_BadFilter);
    }
    width = page.width, height = page.height, bpc = 1;
    data = Str8Make(page.pixels, (u64)page.stride * page.height);
    default_decode_bilevel = 1;
  } else if (ccitt) {
    CcittParams params;
    PDF_ReadCcittParams(&params, doc, stream, (u32)width, (u32)height);
    Str8 bits = {};
    if (!data.size || !CCITT_Decode(scratch.arena, data, &params, &bits)) {
      ScratchEnd(scratch);
      return PDF_ImageFail(out, status, PdfError_BadFilter);
    }
    // Columns and Rows may differ from the dictionary's Width and Height. The decoded rows have
    // the length of the former, so reading them by the latter would shear the image.
    width = params.columns, height = params.rows, bpc = 1;
    data = bits;
  }
  // Sizes that a bilevel decoder replaced are checked again.
  if (width < 1 || height < 1 || !Raster_DimensionsOk((u64)width, (u64)height, 4)) {
    ScratchEnd(scratch);
    return PDF_ImageFail(out, status, PdfError_Limit);
  }

  // Colour space and component count.
  PdfColorSpace space = {};
  if (mask) {
    space.kind = PdfCs_Gray;
    space.component_count = 1;
  } else if (!PDF_ParseColorSpace(scratch.arena, doc, PDF_ImageKey(doc, stream, "ColorSpace", "CS"), &space)) {
    space = PdfColorSpace{};
    space.kind = bpc == 1 ? PdfCs_Gray : PdfCs_Rgb;
    space.component_count = bpc == 1 ? 1 : 3;
  }
  u32 n = space.component_count ? space.component_count : 1;
  // Eight components are what decode[16] and c[8] below can hold.
  if (n > 8) n = 8;
  if (bpc != 1 && bpc != 8) {
    ScratchEnd(scratch);
    return PDF_ImageFail(out, status, PdfError_BadFilter);
  }
  f64 decode[16];
  for (u32 i = 0; i < 8; i += 1) decode[2 * i] = 0, decode[2 * i + 1] = 1;
  // An index must come through unchanged: at 8 bits the range is 0 to 255, so sample 7 maps to 7 *
  // 255 / 255 = 7 and not to a fraction.
  if (space.kind == PdfCs_Indexed) decode[1] = (f64)((1u << bpc) - 1);
  // Set before the Decode array is read, so an explicit array still overrides it.
  if (default_decode_bilevel) decode[0] = 1, decode[1] = 0;
  PdfObject *d = PDF_ImageKey(doc, stream, "Decode", "D");
  if (d && d->type == PdfObj_Array) {
    for (u32 i = 0; i < n && 2 * i + 1 < d->array.count; i += 1) {
      PdfObject *lo = PDF_ResolveObject(doc, d->array.items[2 * i]);
      PdfObject *hi = PDF_ResolveObject(doc, d->array.items[2 * i + 1]);
      if (PDF_IsNumber(lo)) decode[2 * i] = PDF_NumberF64(lo);
      if (PDF_IsNumber(hi)) decode[2 * i + 1] = PDF_NumberF64(hi);
    }
  }
  // Every row starts on a byte; the data must hold every row before pixels are allocated.
  u64 row_bytes = ((u64)width * (u64)bpc * n + 7) / 8;
  // A 10-pixel row of single bits takes (10 + 7) / 8 = 2 bytes. Dividing the data size by the row
  // size avoids the overflow that rows times height could bring, and row_bytes is at least 1
  // because width, depth and n are.
  if (row_bytes / n / (u64)bpc > (u64)width + 1 || data.size / row_bytes < (u64)height) {
    ScratchEnd(scratch);
    return PDF_ImageFail(out, status, PdfError_NotStream);
  }
  if (!PDF_ImagePixelsAllowed(budget, (u64)width, (u64)height)) {
    ScratchEnd(scratch);
    return PDF_ImageFail(out, status, PdfError_Limit);
  }
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, (u64)width, (u64)height, 4, &size);
  if (!pixels) {
    ScratchEnd(scratch);
    return PDF_ImageFail(out, status, PdfError_Limit);
  }
  u8 mask_rgb[3] = {0, 0, 0};
  if (fill) {
    // NaN counts as 0 and the rest is clamped, since converting an out-of-range value to u8 is
    // undefined. The fraction is cut: 0.5 gives 127.
    for (u32 c = 0; c < 3; c += 1) mask_rgb[c] = (u8)fmin(fmax(255.0 * (isnan(fill[c]) ? 0 : fill[c]), 0.0), 255.0);
  }
  // One component: a table over every sample value (2 or 256 entries).
  u8 table[256][4];
  b32 tabled = n == 1;
  if (tabled) {
    u32 values = bpc == 1 ? 2 : 256;
    for (u32 v = 0; v < values; v += 1) {
      // Maps a sample linearly into its Decode range: the 8-bit sample 51 under [1 0] gives 1 - 51
      // / 255 = 0.8.
      f64 value = bpc == 1 ? decode[0] + (decode[1] - decode[0]) * v : decode[0] + v * (decode[1] - decode[0]) / 255.0;
      if (mask && bpc == 1) {
        table[v][0] = mask_rgb[0], table[v][1] = mask_rgb[1], table[v][2] = mask_rgb[2];
        // A mask paints where the decoded value is 0. Under [0 1] a clear bit gets alpha 255 and a
        // set bit 0; under [1 0], the JBIG2 default, the two swap.
        table[v][3] = value < 0.5 ? 255 : 0;
        continue;
      }
      f32 rgb[3];
      PDF_ColorToRgb(rgb, functions, doc, &space, &value, 1);
      for (u32 c = 0; c < 3; c += 1) table[v][c] = PDF_UnitToByte(rgb[c]);
      table[v][3] = 255;
    }
  }
  // RGB bytes can be copied straight across when the Decode ranges leave them unchanged; other
  // ranges take the general path below.
  b32 plain_rgb = space.kind == PdfCs_Rgb && n == 3 && bpc == 8 && decode[0] == 0 && decode[1] == 1 &&
                  decode[2] == 0 && decode[3] == 1 && decode[4] == 0 && decode[5] == 1;
  for (u64 y = 0; y < (u64)height; y += 1) {
    const u8 *row = data.str + y * row_bytes;
    u8 *dst = pixels + y * (u64)width * 4;
    // Eight-bit samples through the table, the commonest image row, without the per-pixel tests.
    if (tabled && bpc == 8) {
      for (u64 x = 0; x < (u64)width; x += 1) memcpy(dst + 4 * x, table[row[x]], 4);
      continue;
    }
    for (u64 x = 0; x < (u64)width; x += 1, dst += 4) {
      if (tabled) {
        // Bits are packed from the top: pixel 10 sits in byte 1 and is shifted down by 7 - 2 = 5.
        u32 v = bpc == 1 ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x];
        memcpy(dst, table[v], 4);
        continue;
      }
      if (plain_rgb) {
        dst[0] = row[3 * x], dst[1] = row[3 * x + 1], dst[2] = row[3 * x + 2], dst[3] = 255;
        continue;
      }
      f64 c[8];
      for (u32 k = 0; k < n; k += 1) {
        u32 sample;
        if (bpc == 1) {
          // Components follow each other with no padding inside a row: with n = 3, component 1 of
          // pixel 3 is bit 10.
          u64 bit = x * n + k;
          sample = (row[bit >> 3] >> (7 - (bit & 7))) & 1;
          c[k] = decode[2 * k] + (decode[2 * k + 1] - decode[2 * k]) * sample;
        } else {
          sample = row[x * n + k];
          c[k] = decode[2 * k] + sample * (decode[2 * k + 1] - decode[2 * k]) / 255.0;
        }
      }
      f32 rgb[3];
      PDF_ColorToRgb(rgb, functions, doc, &space, c, n);
      for (u32 k = 0; k < 3; k += 1) dst[k] = PDF_UnitToByte(rgb[k]);
      dst[3] = 255;
    }
  }
  ScratchEnd(scratch);
  out->pixels = pixels;
  out->size = size;
  out->width = (u32)width;
  out->height = (u32)height;
  out->channels = 4;
  out->frame_count = 1;
  // A mask's alpha is already its coverage, so SMask and Mask entries are applied to ordinary
  // images alone.
  if (!mask) {
    PDF_ApplySoftMaskImage(arena, doc, stream, out, budget, functions, depth);
    PDF_ApplyColorKeyMask(doc, stream, out);
  }
  return out;
}

RasterImage *PDF_DecodeImageXObject(RasterImage *out, Arena *arena, PdfDocument *doc, PdfObject *stream,
                                    const f32 *fill, PdfDecodeStatus *status, PdfPageBudget *budget,
                                    PdfFunctionCache *functions) {
  return PDF_DecodeImageDepth(out, arena, doc, stream, fill, status, budget, functions, 0);
}

// --- The page's decodes ---

// One decode of a stream, made at its first use.
struct PdfImageCacheEntry {
  u32 ok;
  RasterImage image;
};

const RasterImage *PDF_PageImage(PdfDocument *doc, PdfPageBudget *budget, PdfObject *stream) {
  if (!budget || !budget->arena || !stream) return 0;
  PdfImageCacheEntry *entry = (PdfImageCacheEntry *)PDF_NodeMapGet(&budget->images, stream);
  if (!entry) {
    entry = PushStruct(budget->arena, PdfImageCacheEntry);
    // Entered in the map before the decode and kept if it fails, so a broken image drawn many
    // times is decoded, and charged to the budget, once.
    PDF_NodeMapPut(&budget->images, stream, entry);
    const f32 black[3] = {0, 0, 0};
    PDF_DecodeImageXObject(&entry->image, budget->arena, doc, stream, PDF_IsImageMask(doc, stream) ? black : 0, 0,
                           budget, &budget->functions);
    entry->ok = Raster_ImageIsValid(&entry->image);
  }
  return entry->ok ? &entry->image : 0;
}
