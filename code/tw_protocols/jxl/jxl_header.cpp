// JPEG XL image header, colour encoding and ICC stream.
#include "tw_protocols/jxl/jxl_header.h"

#include <string.h>

#include "tw_protocols/jxl/jxl_bits.h"
#include "tw_protocols/jxl/jxl_entropy.h"
#include "tw_protocols/raster/raster_image.h"

// Parses the front of a JPEG XL codestream: the signature, picture size, sample format, extra
// channels, colour description and, when the header announces it, the entropy-coded ICC data.
// JxlDecoder_ReadHeaders drives the sequence on a local JxlState, and the results land in the
// header that s->header points to. That header is first filled with defaults, so an all-default
// flag in the stream simply leaves them in place. The reads share one bit position, so their order
// is the format itself and none can be moved or dropped alone. Failures are recorded in
// s->error_code, which the readers return with zero for success; some run several reads before one
// check.
static u32 SizeHeader_Dimension(JxlState *s) { return Bits_ReadU32(s, 1, 9, 1, 13, 1, 18, 1, 30); }

// Height comes first because width may be derived from it. The small form codes multiples of 8
// from 8 to 256 in five bits. Both outputs stay 0 on failure.
u32 SizeHeader_Read(JxlState *s, i32 *out_width, i32 *out_height) {
  *out_width = *out_height = 0;
  u32 small = Bits_ReadBool(s);
  u64 height = small ? 8 * (1 + (u64)Bits_Read(s, 5)) : SizeHeader_Dimension(s);
  u32 ratio = Bits_Read(s, 3);
  u64 width = 0;
  if (ratio == 0) {
    width = small ? 8 * (1 + (u64)Bits_Read(s, 5)) : SizeHeader_Dimension(s);
  } else {
    // Width-to-height ratios indexed by the 3-bit code; entry 0 is a filler, as code 0 means an
    // explicit width. The division truncates: height 1080 with ratio 5 gives 1080 * 16 / 9 = 1920.
    static const u32 num[8] = {0, 1, 12, 4, 3, 16, 5, 2};
    static const u32 den[8] = {1, 1, 10, 3, 2, 9, 4, 1};
    if (ratio == 7 && height >= (1ull << 30)) return Jxl_Fail(s, JXL_CODE("bigg"));
    width = height * num[ratio] / den[ratio];
  }
  if (s->error_code) return s->error_code;
  // Sizes above 2^31 - 1 fail the limits below; keep them out of i32.
  *out_width = (i32)Min(width, (u64)0x7FFFFFFF);
  *out_height = (i32)Min(height, (u64)0x7FFFFFFF);
  return 0;
}

// Gives the total bits per sample and the exponent bits, where 0 exponent bits mean integer
// samples. A rejected depth leaves the outputs at 8 and 0.
u32 BitDepth_Read(JxlState *s, i32 *out_bits, i32 *out_exp_bits) {
  *out_bits = 8;
  *out_exp_bits = 0;
  if (Bits_ReadBool(s)) {
    i32 bits = (i32)Bits_ReadU32(s, 32, 0, 16, 0, 24, 0, 1, 6);
    i32 exp_bits = 1 + (i32)Bits_Read(s, 4);
    if (s->error_code) return s->error_code;
    // With one sign bit, the mantissa has bits - exp_bits - 1 bits, so this admits mantissas of 2
    // to 23 bits. A 32-bit float with 8 exponent bits gives 21, the upper bound; a 16-bit one with
    // 5 gives 8.
    if (bits - exp_bits - 3 < 0 || bits - exp_bits - 3 > 21) return Jxl_Fail(s, JXL_CODE("bpp?"));
    if (exp_bits < 2 || exp_bits > 8) return Jxl_Fail(s, JXL_CODE("exp?"));
    *out_bits = bits;
    *out_exp_bits = exp_bits;
  } else {
    i32 bits = (i32)Bits_ReadU32(s, 8, 0, 10, 0, 12, 0, 1, 6);
    if (s->error_code) return s->error_code;
    // The last form can code 1 to 64, so the upper bound is a real check here.
    if (bits < 1 || bits > 31) return Jxl_Fail(s, JXL_CODE("bpp?"));
    *out_bits = bits;
  }
  return 0;
}

u32 CustomXy_Read(JxlState *s, f32 xy[2]) {
  for (int i = 0; i < 2; i += 1) {
    u32 v = Bits_ReadU32(s, 0, 19, 524288, 19, 1048576, 20, 2097152, 21);
    // The sign sits in the lowest bit: 0, 1, 2, 3, 4 stand for 0, -1, 1, -2, 2. The result counts
    // hundred-thousandths, so a coded 62540 becomes 31270 and then 0.3127.
    i64 signed_value = (v & 1) ? -(((i64)v + 1) / 2) : (i64)v / 2;
    xy[i] = (f32)signed_value / 100000.0f;
  }
  return s->error_code;
}

// Strict check by lead byte: it fixes the number of continuation bytes and, for some leads,
// narrows the range of the first one. An empty string passes, and so do zero bytes, so a name's
// length must come from its count and not from its terminator.
static b32 Name_IsUtf8(const u8 *p, i32 n) {
  for (i32 i = 0; i < n;) {
    u8 c = p[i];
    i32 extra = 0;
    // Only the first continuation byte uses lo and hi. E0 and F0 raise the minimum to refuse
    // overlong forms, ED lowers the maximum to refuse surrogates, and F4 lowers it to stop at
    // U+10FFFF.
    u8 lo = 0x80, hi = 0xBF;
    if (c <= 0x7F) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return 0;
    }
    // Refuses a sequence cut off by the end of the name before the loop below would read past it.
    if (extra > n - i - 1) return 0;
    for (i32 k = 1; k <= extra; k += 1) {
      u8 b = p[i + k];
      u8 min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) return 0;
    }
    i += 1 + extra;
  }
  return 1;
}

// On success the caller owns the bytes, which carry a terminating zero not counted in the length.
// An empty name succeeds with a null pointer, so null alone does not signal an error. Lengths
// reach 48 + 1023 = 1071.
u32 Name_Read(JxlState *s, i32 *out_length, u8 **out_bytes) {
  *out_length = 0;
  *out_bytes = 0;
  i32 length = (i32)Bits_ReadU32(s, 0, 0, 0, 4, 16, 5, 48, 10);
  if (s->error_code || length == 0) return s->error_code;
  u8 *name = (u8 *)Jxl_Alloc(s, (u64)length + 1);
  if (!name) return s->error_code;
  for (i32 i = 0; i < length; i += 1) name[i] = (u8)Bits_Read(s, 8);
  name[length] = 0;
  if (!s->error_code && !Name_IsUtf8(name, length)) Jxl_Fail(s, JXL_CODE("name"));
  if (s->error_code) {
    Jxl_Free(name);
    return s->error_code;
  }
  *out_length = length;
  *out_bytes = name;
  return 0;
}

// Clears the whole struct, pointers included, so anything the header owns has to be released
// beforehand.
static void ImageHeader_Defaults(JxlImageHeader *h) {
  memset(h, 0, sizeof(*h));
  h->orientation = 1;
  h->bits_per_sample = 8;
  h->colour_space = 'c';
  h->white_point[0] = 0.3127f;
  h->white_point[1] = 0.329f;
  static const f32 srgb[6] = {0.639998686f, 0.330010138f, 0.300003784f, 0.600003357f, 0.150002046f, 0.059997204f};
  memcpy(h->primaries, srgb, sizeof(srgb));
  // Negative values hold an enumerated transfer function, here 13 for sRGB; positive values hold a
  // gamma in units of 1e-7.
  h->transfer = -13;
  h->rendering_intent = 1;
  h->intensity_target = 255;
  h->modular_16_bit_buffers = 1;
  h->xyb_encoded = 1;
  static const f32 opsin[9] = {11.031566901960783f,  -9.866943921568629f, -0.16462299647058826f,
                               -3.254147380392157f,  4.418770392156863f,  -0.16462299647058826f,
                               -3.6588512862745097f, 2.7129230470588235f, 1.9459282392156863f};
  memcpy(h->opsin_inverse, opsin, sizeof(opsin));
  h->opsin_bias[0] = h->opsin_bias[1] = h->opsin_bias[2] = -0.0037930732552754493f;
  h->quant_bias[0] = 1.0f - 0.05465007330715401f;
  h->quant_bias[1] = 1.0f - 0.07005449891748593f;
  h->quant_bias[2] = 1.0f - 0.049935103337343655f;
  h->quant_bias_numerator = 0.145f;
}

static u32 ImageHeader_ReadColour(JxlState *s, JxlImageHeader *h) {
  if (Bits_ReadBool(s)) return s->error_code;  // all_default
  h->want_icc = Bits_ReadBool(s);
  u32 space = Bits_ReadEnum(s);
  if (s->error_code) return s->error_code;
  if (space > 3) return Jxl_Fail(s, JXL_CODE("csp?"));
  // Codes 0 and 3 both become 'c', so an unknown colour space goes on to read a white point and
  // primaries as RGB does.
  h->colour_space = space == 1 ? 'g' : space == 2 ? 'x' : 'c';
  // With an ICC profile the stream carries no white point, primaries, transfer function or intent,
  // so reading on would consume bits of the next field.
  if (h->want_icc) return 0;
  if (h->colour_space != 'x') {
    u32 white = Bits_ReadEnum(s);
    if (s->error_code) return s->error_code;
    if (white == 2) {
      CustomXy_Read(s, h->white_point);
    } else if (white == 10) {
      h->white_point[0] = h->white_point[1] = 1.0f / 3.0f;
    } else if (white == 11) {
      h->white_point[0] = 0.314f, h->white_point[1] = 0.351f;
    } else if (white != 1) {
      return Jxl_Fail(s, JXL_CODE("wpt?"));
    }
  }
  // Grey has a white point but no primaries; 'x' has neither in the stream.
  if (h->colour_space == 'c') {
    u32 primaries = Bits_ReadEnum(s);
    if (s->error_code) return s->error_code;
    if (primaries == 2) {
      CustomXy_Read(s, h->primaries);
      CustomXy_Read(s, h->primaries + 2);
      CustomXy_Read(s, h->primaries + 4);
    } else if (primaries == 9) {
      static const f32 bt2100[6] = {0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f};
      memcpy(h->primaries, bt2100, sizeof(bt2100));
    } else if (primaries == 11) {
      static const f32 p3[6] = {0.680f, 0.320f, 0.265f, 0.690f, 0.150f, 0.060f};
      memcpy(h->primaries, p3, sizeof(p3));
    } else if (primaries != 1) {
      return Jxl_Fail(s, JXL_CODE("prm?"));
    }
  }
  if (Bits_ReadBool(s)) {
    u32 gamma = Bits_Read(s, 24);
    if (s->error_code) return s->error_code;
    // The upper limit is a gamma of 1.0, and the lower limit of 1 keeps the stored value positive,
    // apart from the negated enumerations. For 'x' only one third is accepted.
    if (gamma < 1 || gamma > 10000000 || (h->colour_space == 'x' && gamma != 3333333)) {
      return Jxl_Fail(s, JXL_CODE("gama"));
    }
    h->transfer = (i32)gamma;
  } else {
    u32 tf = Bits_ReadEnum(s);
    if (s->error_code) return s->error_code;
    if (tf != 1 && tf != 2 && tf != 8 && tf != 13 && tf != 16 && tf != 17 && tf != 18) {
      return Jxl_Fail(s, JXL_CODE("tfn?"));
    }
    h->transfer = -(i32)tf;
  }
  u32 intent = Bits_ReadEnum(s);
  if (s->error_code) return s->error_code;
  if (intent > 3) return Jxl_Fail(s, JXL_CODE("itt?"));
  h->rendering_intent = (i32)intent;
  return 0;
}

// Expects a zeroed entry: the default form sets just the type (alpha) and 8 bits, leaving the
// exponent bits, shift and name at zero.
static u32 ImageHeader_ReadExtraChannel(JxlState *s, JxlExtraChannelInfo *ec) {
  if (Bits_ReadBool(s)) {
    ec->type = 0;
    ec->bits_per_sample = 8;
    return s->error_code;
  }
  ec->type = (i32)Bits_ReadEnum(s);
  BitDepth_Read(s, &ec->bits_per_sample, &ec->exp_bits);
  ec->dim_shift = (i32)Bits_ReadU32(s, 0, 0, 3, 0, 4, 0, 1, 3);
  Name_Read(s, &ec->name_length, &ec->name);
  // One check covers the four reads above, whose results are not tested separately. It must
  // precede the switch, which would otherwise act on a type from a failed read.
  if (s->error_code) return s->error_code;
  switch (ec->type) {
    case 0:
      ec->alpha_associated = Bits_ReadBool(s);
      break;
    case 2:
      for (int i = 0; i < 4; i += 1) ec->spot[i] = Bits_ReadF16(s);
      break;
    case 5:
      ec->cfa_channel = (i32)Bits_ReadU32(s, 1, 0, 0, 2, 3, 4, 19, 8);
      break;
    case 4:
      if (!s->limits->accept_black_channel) return Jxl_Fail(s, JXL_CODE("fblk"));
      break;
    case 1:
    case 3:
    case 6:
    case 15:
    case 16:
      break;
    default:
      return Jxl_Fail(s, JXL_CODE("ect?"));
  }
  return s->error_code;
}

static u32 ImageHeader_ReadTransformData(JxlState *s, JxlImageHeader *h);

// Rebuilds s->header from scratch, so it can run on a header filled earlier. The old contents are
// freed before the defaults overwrite their pointers.
u32 ImageHeader_Read(JxlState *s) {
  JxlImageHeader *h = s->header;
  JxlImageHeader_Free(h);
  ImageHeader_Defaults(h);
  if (SizeHeader_Read(s, &h->width, &h->height)) return s->error_code;
  const JxlLimits *lim = s->limits;
  // The product is taken in 64 bits, since two i32 sides can overflow 32.
  if (h->width > lim->max_width || h->height > lim->max_height || (i64)h->width * h->height > lim->max_pixels) {
    return Jxl_Fail(s, JXL_CODE("slim"));
  }
  // A picture the raster core cannot hold fails now rather than after a whole decode.
  if (!Raster_DimensionsOk((u64)h->width, (u64)h->height, 4)) return Jxl_Fail(s, JXL_CODE("slim"));
  // Even with default metadata the transform bundle follows, and xyb_encoded keeps its default of
  // 1, so that bundle may still hold opsin values.
  if (Bits_ReadBool(s)) return ImageHeader_ReadTransformData(s, h);  // all_default metadata
  b32 extra_fields = Bits_ReadBool(s);
  if (extra_fields) {
    h->orientation = 1 + (i32)Bits_Read(s, 3);
    if (Bits_ReadBool(s)) SizeHeader_Read(s, &h->intrinsic_width, &h->intrinsic_height);
    if (Bits_ReadBool(s) && !s->error_code) return Jxl_Fail(s, JXL_CODE("TODO"));  // preview
    h->have_animation = Bits_ReadBool(s);
    if (h->have_animation) {
      h->tps_numerator = (i32)Bits_ReadU32(s, 100, 0, 1000, 0, 1, 10, 1, 30);
      h->tps_denominator = (i32)Bits_ReadU32(s, 1, 0, 1001, 0, 1, 8, 1, 10);
      h->num_loops = Bits_ReadU32(s, 0, 0, 0, 3, 0, 16, 0, 32);
      h->have_timecodes = Bits_ReadBool(s);
    }
  }
  if (BitDepth_Read(s, &h->bits_per_sample, &h->exp_bits)) return s->error_code;
  if (h->bits_per_sample > lim->max_bits_per_sample) return Jxl_Fail(s, JXL_CODE("fbpp"));
  h->modular_16_bit_buffers = Bits_ReadBool(s);
  if (!s->error_code && !h->modular_16_bit_buffers && lim->require_16_bit_buffers) {
    return Jxl_Fail(s, JXL_CODE("fm32"));
  }
  u32 extra = Bits_ReadU32(s, 0, 0, 1, 0, 2, 4, 1, 12);
  if (s->error_code) return s->error_code;
  if ((i32)extra > lim->max_extra_channels) return Jxl_Fail(s, JXL_CODE("elim"));
  if (extra) {
    h->extra_channels = (JxlExtraChannelInfo *)Jxl_AllocZero(s, extra * sizeof(JxlExtraChannelInfo));
    if (!h->extra_channels) return s->error_code;
    // Set only once the array exists and before its entries are read, so a failure midway leaves a
    // count that matches the allocation, with unread entries still zero.
    h->num_extra_channels = (i32)extra;
    for (u32 i = 0; i < extra; i += 1) {
      if (ImageHeader_ReadExtraChannel(s, &h->extra_channels[i])) return s->error_code;
      if (h->extra_channels[i].bits_per_sample > lim->max_bits_per_sample) return Jxl_Fail(s, JXL_CODE("fbpp"));
    }
  }
  h->xyb_encoded = Bits_ReadBool(s);
  if (ImageHeader_ReadColour(s, h)) return s->error_code;
  // The tone-mapping bundle is present only with the extra fields, and its own first bit means all
  // default. The short-circuit matters: without extra fields that bit is not in the stream.
  if (extra_fields && !Bits_ReadBool(s)) {
    h->intensity_target = Bits_ReadF16(s);
    h->min_nits = Bits_ReadF16(s);
    u32 relative = Bits_ReadBool(s);
    h->linear_below = Bits_ReadF16(s);
    if (s->error_code) return s->error_code;
    b32 ok = h->intensity_target > 0 && h->min_nits > 0 && h->min_nits <= h->intensity_target;
    ok = ok && (relative ? (h->linear_below >= 0 && h->linear_below <= 1) : h->linear_below >= 0);
    if (!ok) return Jxl_Fail(s, JXL_CODE("tone"));
    // The sign records the unit: a relative threshold of 0.25 is stored as -0.25, an absolute one
    // stays positive.
    if (relative) h->linear_below = -h->linear_below;
  }
  if (Bits_SkipExtensions(s)) return s->error_code;
  return ImageHeader_ReadTransformData(s, h);
}

// The custom transform data follows the image metadata as a bundle of its own, also when the
// metadata are all default.
static u32 ImageHeader_ReadTransformData(JxlState *s, JxlImageHeader *h) {
  if (Bits_ReadBool(s)) return s->error_code;
  // Depends on xyb_encoded being final, which is why this bundle is parsed after the metadata.
  if (h->xyb_encoded) {
    for (int i = 0; i < 9; i += 1) h->opsin_inverse[i] = Bits_ReadF16(s);
    for (int i = 0; i < 3; i += 1) h->opsin_bias[i] = Bits_ReadF16(s);
    for (int i = 0; i < 3; i += 1) h->quant_bias[i] = Bits_ReadF16(s);
    h->quant_bias_numerator = Bits_ReadF16(s);
  }
  u32 custom_weights = Bits_Read(s, 3);
  if (!s->error_code && custom_weights) return Jxl_Fail(s, JXL_CODE("TODO"));
  return s->error_code;
}

// Picks one of 41 contexts from the two preceding bytes, b1 the nearer. The first 129 positions
// share context 0; later ones give p1 (1 to 8) plus d2 (0 to 32 in steps of 8), hence 1 to 40.
// With b1 'R' and b2 0 that is 1 + 16 = 17. The count must agree with the 41 passed to
// EntropyCode_Read.
static u32 Icc_Context(u64 i, u32 b1, u32 b2) {
  if (i <= 128) return 0;
  u32 p1, d2;
  // Setting bit 0x20 folds upper-case letters onto lower case, so one range test covers both.
  u32 l1 = b1 | 0x20, l2 = b2 | 0x20;
  if (l1 >= 'a' && l1 <= 'z') {
    p1 = 1;
  } else if ((b1 >= '0' && b1 <= '9') || b1 == ',' || b1 == '.') {
    p1 = 2;
  } else if (b1 <= 1) {
    p1 = 3 + b1;
  } else if (b1 <= 15) {
    p1 = 5;
  } else if (b1 >= 241 && b1 <= 254) {
    p1 = 6;
  } else if (b1 == 255) {
    p1 = 7;
  } else {
    p1 = 8;
  }
  if (l2 >= 'a' && l2 <= 'z') {
    d2 = 0;
  } else if ((b2 >= '0' && b2 <= '9') || b2 == ',' || b2 == '.') {
    d2 = 8;
  } else if (b2 < 16) {
    d2 = 16;
  } else if (b2 >= 241) {
    d2 = 24;
  } else {
    d2 = 32;
  }
  return p1 + d2;
}

// Decodes the entropy layer but does not rebuild the profile: h->icc receives the still encoded
// ICC bytes and icc_output_size the profile size they state. On failure the buffer is freed and
// the header keeps a null pointer with zero sizes.
u32 Icc_Skip(JxlState *s) {
  JxlImageHeader *h = s->header;
  Jxl_FreeNull(h->icc);
  h->icc_size = 0;
  h->icc_output_size = 0;
  u64 enc_size = Bits_ReadU64(s);
  JxlEntropyCode code = {};
  if (EntropyCode_Read(s, 41, &code)) return s->error_code;
  JxlEntropyReader reader = {};
  reader.code = &code;
  u8 *bytes = 0;
  u64 capacity = 0, count = 0;
  u32 b1 = 0, b2 = 0;
  u64 output_size = 0;
  b32 header_done = 0;
  u32 shift = 0;
  // Runs until enc_size bytes are decoded and the leading size varint is complete. A stream that
  // ends inside the varint, an empty one included, enters once more and fails just below.
  while (!s->error_code && (count < enc_size || !header_done)) {
    if (count >= enc_size) {
      Jxl_Fail(s, JXL_CODE("icc?"));
      break;
    }
    u32 value = EntropyReader_DecodeInt(s, Icc_Context(count, b1, b2), 0, &reader);
    if (s->error_code) break;
    u8 byte = (u8)value;
    if (count == capacity) {
      // Grows with the decoded bytes; the stated sizes are bounded before the bulk is read.
      u64 grown = capacity ? capacity * 2 : 256;
      // Here count equals capacity and is below enc_size, so the capped size still leaves room for
      // the next byte.
      if (header_done) grown = Min(grown, enc_size);
      u8 *more = (u8 *)Jxl_Resize(s, bytes, grown);
      if (!more) break;
      bytes = more;
      capacity = grown;
    }
    bytes[count++] = byte;
    b2 = b1;
    b1 = byte;
    if (!header_done) {
      // The stream opens with the output size, seven bits per byte, lowest first, with the top bit
      // set while more follow. Bytes 0x90 0x04 give 16 + 4 * 128 = 528.
      output_size |= (u64)(byte & 127) << shift;
      if (byte < 128) {
        header_done = 1;
        if (output_size > (u64)s->limits->max_icc_bytes) {
          // Together the two tests also bound enc_size, to roughly 21 times the ICC limit. For
          // example, enc_size 2100 needs a stated output of at least 100 bytes.
          Jxl_Fail(s, JXL_CODE("plim"));
        } else if (output_size < enc_size / 21) {
          Jxl_Fail(s, JXL_CODE("icc?"));
        }
      } else {
        shift += 7;
        // Nine bytes fill 63 bits, so a ninth byte that still asks for more is refused before the
        // shift could exceed the 64-bit value.
        if (shift >= 63) Jxl_Fail(s, JXL_CODE("vint"));
      }
    }
  }
  // Copied out now because the code is freed a few lines on; the reader points into it, so it is
  // finished first.
  h->icc_used_ans = !code.use_prefix_code;
  h->icc_used_lz77 = code.lz77_enabled;
  EntropyReader_Finish(s, &reader);
  EntropyCode_Free(&code);
  if (s->error_code) {
    Jxl_Free(bytes);
    return s->error_code;
  }
  h->icc = bytes;
  h->icc_size = (i64)count;
  h->icc_output_size = output_size;
  return 0;
}

// Works on a local copy of the decoder's state, so the save at the end has to run on failure too,
// or the decoder would miss the error and the new position. Each stage is skipped once an error is
// set.
u32 JxlDecoder_ReadHeaders(JxlDecoder *decoder) {
  JxlState state = JxlDecoder_State(decoder);
  JxlState *s = &state;
  u32 first = Bits_Read(s, 8);
  u32 second = Bits_Read(s, 8);
  // A bare codestream starts with the bytes FF 0A.
  if (!s->error_code && (first != 0xFF || second != 0x0A)) Jxl_Fail(s, JXL_CODE("!jxl"));
  if (!s->error_code) ImageHeader_Read(s);
  if (!s->error_code && s->header->want_icc) Icc_Skip(s);
  JxlDecoder_Save(decoder, s);
  return s->error_code;
}
