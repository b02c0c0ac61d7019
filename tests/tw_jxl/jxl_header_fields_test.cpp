// Image headers written bit by bit: size limits (the decoder's and the raster core's), bit
// depths, extra channels, colour encodings, tone mapping, and the ICC stream's sizes.
#include <functional>

#include "tw_jxl/jxl_test_support.h"

using namespace jxl_test;

namespace {

// The codestream signature and a SizeHeader of any size (not "small").
void SizeBits(BitWriter &w, u32 width, u32 height) {
  w.Put(0xFF, 8), w.Put(0x0A, 8);
  w.Put(0, 1);
  // Picks the shortest of the four forms that holds v - 1: 512 is written as 511 in 9 bits, 513 as
  // 512 in 13. v must be at least 1, since 0 - 1 wraps around.
  auto dim = [&](u32 v) {
    if (v <= 512)
      w.U32(0, v - 1, 9);
    else if (v <= 8192)
      w.U32(1, v - 1, 13);
    else if (v <= 262144)
      w.U32(2, v - 1, 18);
    else
      w.U32(3, v - 1, 30);
  };
  dim(height);
  w.Put(0, 3);
  dim(width);
}

// The variable parts of an image header. The defaults give 8-bit integer samples, no extra
// channels, the default colour encoding and no XYB, so a case replaces just the part it tests and
// the rest stays acceptable.
struct HeaderOptions {
  std::function<void(BitWriter &)> bit_depth = [](BitWriter &w) { w.Put(0, 1), w.U32(0, 0, 0); };
  u32 modular_16 = 1;
  std::function<void(BitWriter &)> extra = [](BitWriter &w) { w.U32(0, 0, 0); };
  std::function<void(BitWriter &)> colour = [](BitWriter &w) { w.Put(1, 1); };
  u32 xyb = 0;
  std::function<void(BitWriter &)> tone;  // extra_fields with tone mapping when set
};

// The parts go out in the order the reader takes them. Fields carry no markers, so a step moved or
// left out here makes the reader take later bits for the wrong field.
std::string Header(const HeaderOptions &o, u32 width = 8, u32 height = 8) {
  BitWriter w;
  SizeBits(w, width, height);
  w.Put(0, 1);  // not all_default
  w.Put(o.tone ? 1 : 0, 1);
  if (o.tone) {
    w.Put(0, 3), w.Put(0, 1), w.Put(0, 1), w.Put(0, 1);  // orientation 1, no intrinsic size, preview, animation
  }
  o.bit_depth(w);
  w.Put(o.modular_16, 1);
  o.extra(w);
  w.Put(o.xyb, 1);
  o.colour(w);
  if (o.tone) o.tone(w);
  w.Put(0, 2);  // no extensions
  w.Put(1, 1);  // default transform data
  w.Put(0, 64);
  return w.Str();
}

// Values 0 and 1 need no extra bits, 2 to 17 are stored less 2 in 4 bits, and larger ones less 18
// in 6 bits, which reaches 81. Transfer function 16 goes out as selector 2 and 14.
void Enum(BitWriter &w, u32 v) {
  if (v == 0)
    w.U32(0, 0, 0);
  else if (v == 1)
    w.U32(1, 0, 0);
  else if (v < 18)
    w.U32(2, v - 2, 4);
  else
    w.U32(3, v - 18, 6);
}

// 16384 x 16384 is 2^28 pixels and passes, while one more row or column does not. 262144 x 1024
// has the same area and is still refused, so area alone does not decide.
TEST(JxlHeaderFields, SizeLimits) {
  const struct {
    u32 width, height;
    const char *code;
  } cases[] = {{262145, 1, "slim"},    {16384, 16384, "none"}, {16384, 16385, "slim"}, {16385, 16384, "slim"},
               {262144, 1024, "slim"}, {1, 1, "none"},         {16384, 1, "none"}};
  for (const auto &c : cases) {
    BitWriter w;
    SizeBits(w, c.width, c.height);
    w.Put(1, 1);  // all_default
    w.Put(1, 1);  // default transform data
    w.Put(0, 32);
    MemoryDecoder m(w.Str());
    EXPECT_EQ(CodeText(JxlDecoder_ReadHeaders(m.decoder)), c.code) << c.width << " x " << c.height;
    if (std::string(c.code) == "none") {
      EXPECT_EQ((u32)m.decoder->header.width, c.width);
      EXPECT_EQ(m.decoder->header.xyb_encoded, 1u);
    }
  }
  // small: height 8 * (1 + 3) = 32; ratio 4 gives 3/2 of it.
  BitWriter w;
  w.Put(0xFF, 8), w.Put(0x0A, 8), w.Put(1, 1), w.Put(3, 5), w.Put(4, 3), w.Put(1, 1), w.Put(1, 1), w.Put(0, 32);
  MemoryDecoder m(w.Str());
  ASSERT_EQ(CodeText(JxlDecoder_ReadHeaders(m.decoder)), "none");
  EXPECT_EQ(m.decoder->header.height, 32);
  EXPECT_EQ(m.decoder->header.width, 48);
  // Ratio 7 (2:1) with a height of 2^30 or more.
  BitWriter big;
  // Doubling a height of 2^30 gives a width of 2^31, one past the largest i32, so the code is bigg
  // and not the slim of the size limits. No metadata is written because the reader stops at the
  // size.
  big.Put(0xFF, 8), big.Put(0x0A, 8), big.Put(0, 1), big.U32(3, (1u << 30) - 1, 30), big.Put(7, 3), big.Put(0, 32);
  MemoryDecoder mb(big.Str());
  EXPECT_EQ(CodeText(JxlDecoder_ReadHeaders(mb.decoder)), "bigg");
}

TEST(JxlHeaderFields, FieldsTable) {
  // set changes a default HeaderOptions before the header is written; check looks at the parsed
  // header and is nullptr in rows that end in an error.
  struct Case {
    const char *name;
    std::function<void(HeaderOptions &)> set;
    const char *code;
    std::function<void(const JxlImageHeader &)> check;
  };
  // The writers returned here run later, from Header, when the helper's parameters are gone, so
  // they capture by value. Selector 0 stands for 32 bits, 1 for 16, and 3 for 1 plus a 6-bit
  // number, so 63 gives 64 bits; the exponent width is stored less 1.
  auto float_depth = [](u32 sel, u32 extra, u32 n, u32 exp) {
    return [=](BitWriter &w) { w.Put(1, 1), w.U32(sel, extra, n), w.Put(exp - 1, 4); };
  };
  auto int_depth = [](u32 bits) { return [=](BitWriter &w) { w.Put(0, 1), w.U32(3, bits - 1, 6); }; };
  // One channel has its own selector; from 2 on the count is stored less 2, so five go out as 3. A
  // count of 0 would wrap here; the HeaderOptions default writes that case.
  auto extra_channels = [](u32 count, std::function<void(BitWriter &)> one) {
    return [=](BitWriter &w) {
      if (count == 1)
        w.U32(1, 0, 0);
      else
        w.U32(2, count - 2, 4);
      for (u32 i = 0; i < count; i += 1) one(w);
    };
  };
  // rest writes what belongs to the type alone, such as the associated bit of alpha or the four
  // halves of a spot colour. The name's length has 4 bits, so a name can be at most 15 bytes long.
  auto channel = [](u32 type, std::string name, std::function<void(BitWriter &)> rest) {
    return [=](BitWriter &w) {
      w.Put(0, 1);
      Enum(w, type);
      w.Put(0, 1), w.U32(0, 0, 0);  // 8-bit integer
      w.U32(0, 0, 0);               // dim_shift 0
      if (name.empty())
        w.U32(0, 0, 0);
      else
        w.U32(1, name.size(), 4);
      // The cast matters for bytes from 0x80 up: where char is signed they are negative and would
      // widen to a number with its high bits set.
      for (char c : name) w.Put((u8)c, 8);
      rest(w);
    };
  };
  auto colour = [](std::function<void(BitWriter &)> body) { return [=](BitWriter &w) { w.Put(0, 1), body(w); }; };
  const Case cases[] = {
      {"16-bit integer", [&](HeaderOptions &o) { o.bit_depth = int_depth(16); }, "none",
       [](const JxlImageHeader &h) { EXPECT_EQ(h.bits_per_sample, 16); }},
      {"17-bit integer", [&](HeaderOptions &o) { o.bit_depth = int_depth(17); }, "fbpp", nullptr},
      {"32-bit float", [&](HeaderOptions &o) { o.bit_depth = float_depth(0, 0, 0, 8); }, "fbpp", nullptr},
      {"16-bit float", [&](HeaderOptions &o) { o.bit_depth = float_depth(1, 0, 0, 5); }, "none",
       [](const JxlImageHeader &h) { EXPECT_EQ(h.exp_bits, 5); }},
      {"float with 1 exponent bit", [&](HeaderOptions &o) { o.bit_depth = float_depth(1, 0, 0, 1); }, "exp?", nullptr},
      {"float mantissa too wide", [&](HeaderOptions &o) { o.bit_depth = float_depth(3, 63, 6, 2); }, "bpp?", nullptr},
      {"32-bit modular buffers", [&](HeaderOptions &o) { o.modular_16 = 0; }, "fm32", nullptr},
      {"five extra channels", [&](HeaderOptions &o) { o.extra = extra_channels(5, [](BitWriter &w) { w.Put(1, 1); }); },
       "elim", nullptr},
      {"four alpha channels", [&](HeaderOptions &o) { o.extra = extra_channels(4, [](BitWriter &w) { w.Put(1, 1); }); },
       "none", [](const JxlImageHeader &h) { EXPECT_EQ(h.num_extra_channels, 4); }},
      {"black channel", [&](HeaderOptions &o) { o.extra = extra_channels(1, channel(4, "", [](BitWriter &) {})); },
       "fblk", nullptr},
      {"type 7", [&](HeaderOptions &o) { o.extra = extra_channels(1, channel(7, "", [](BitWriter &) {})); }, "ect?",
       nullptr},
      {"alpha named Alpha, associated",
       [&](HeaderOptions &o) { o.extra = extra_channels(1, channel(0, "Alpha", [](BitWriter &w) { w.Put(1, 1); })); },
       "none",
       [](const JxlImageHeader &h) {
         EXPECT_EQ(std::string((const char *)h.extra_channels[0].name), "Alpha");
         EXPECT_EQ(h.extra_channels[0].alpha_associated, 1u);
       }},
      {"name with a lone 0x80",
       [&](HeaderOptions &o) { o.extra = extra_channels(1, channel(1, "a\x80", [](BitWriter &) {})); }, "name",
       nullptr},
      {"name ending inside a sequence",
       [&](HeaderOptions &o) { o.extra = extra_channels(1, channel(1, "ab\xE2\x82", [](BitWriter &) {})); }, "name",
       nullptr},
      {"name with a surrogate",
       [&](HeaderOptions &o) { o.extra = extra_channels(1, channel(1, "\xED\xA0\x80", [](BitWriter &) {})); }, "name",
       nullptr},
      {"name in UTF-8",
       [&](HeaderOptions &o) {
         o.extra = extra_channels(1, channel(1, "Tiefe \xC3\xA4\xE2\x82\xAC", [](BitWriter &) {}));
       },
       "none", nullptr},
      {"spot colour",
       [&](HeaderOptions &o) {
         o.extra = extra_channels(1, channel(2, "", [](BitWriter &w) {
                                    w.Put(0x3C00, 16), w.Put(0, 16), w.Put(0x3800, 16), w.Put(0x3C00, 16);
                                  }));
       },
       "none", [](const JxlImageHeader &h) { EXPECT_EQ(h.extra_channels[0].spot[2], 0.5f); }},
      {"grey reads a white point but no primaries",
       [&](HeaderOptions &o) {
         // A reader that took primaries for grey would use up the bits of the gamma flag and the
         // transfer function, and the values checked below would not come out.
         o.colour =
             colour([](BitWriter &w) { w.Put(0, 1), Enum(w, 1), Enum(w, 10), w.Put(0, 1), Enum(w, 8), Enum(w, 3); });
       },
       "none",
       [](const JxlImageHeader &h) {
         EXPECT_EQ(h.colour_space, 'g');
         EXPECT_FLOAT_EQ(h.white_point[0], 1.0f / 3);
         // transfer holds two kinds of value: a named function as its negated enum, here 8, and a
         // gamma as a positive count of 1e-7, as in the next row.
         EXPECT_EQ(h.transfer, -8);
         EXPECT_EQ(h.rendering_intent, 3);
       }},
      {"XYB reads neither, gamma 3333333",
       [&](HeaderOptions &o) {
         o.colour = colour([](BitWriter &w) { w.Put(0, 1), Enum(w, 2), w.Put(1, 1), w.Put(3333333, 24), Enum(w, 0); });
       },
       "none", [](const JxlImageHeader &h) { EXPECT_EQ(h.transfer, 3333333); }},
      {"XYB with another gamma",
       [&](HeaderOptions &o) {
         o.colour = colour([](BitWriter &w) { w.Put(0, 1), Enum(w, 2), w.Put(1, 1), w.Put(4545450, 24), Enum(w, 0); });
       },
       "gama", nullptr},
      {"gamma 0",
       [&](HeaderOptions &o) {
         o.colour =
             colour([](BitWriter &w) { w.Put(0, 1), Enum(w, 0), Enum(w, 1), Enum(w, 1), w.Put(1, 1), w.Put(0, 24); });
       },
       "gama", nullptr},
      {"custom white point and primaries, P3",
       [&](HeaderOptions &o) {
         o.colour = colour([](BitWriter &w) {
           w.Put(0, 1), Enum(w, 0), Enum(w, 2);
           // Coordinates count units of 1e-5, with the sign folded into the low bit: n from 0 up
           // is stored as 2n, a negative n as -2n - 1. The next row's 999 is therefore -500, or
           // -0.005.
           w.U32(0, 31270 * 2, 19), w.U32(0, 32900 * 2, 19);  // 0.3127, 0.329
           Enum(w, 11), w.Put(0, 1), Enum(w, 16), Enum(w, 1);
         });
       },
       "none",
       [](const JxlImageHeader &h) {
         EXPECT_FLOAT_EQ(h.white_point[0], 0.3127f);
         EXPECT_FLOAT_EQ(h.primaries[0], 0.680f);
         EXPECT_EQ(h.transfer, -16);
       }},
      {"negative custom x",
       [&](HeaderOptions &o) {
         o.colour = colour([](BitWriter &w) {
           w.Put(0, 1), Enum(w, 0), Enum(w, 2), w.U32(0, 2 * 500 - 1, 19), w.U32(0, 0, 19), Enum(w, 1), w.Put(0, 1),
               Enum(w, 13), Enum(w, 0);
         });
       },
       "none", [](const JxlImageHeader &h) { EXPECT_FLOAT_EQ(h.white_point[0], -0.005f); }},
      {"colour space 4", [&](HeaderOptions &o) { o.colour = colour([](BitWriter &w) { w.Put(0, 1), Enum(w, 4); }); },
       "csp?", nullptr},
      {"white point 3",
       [&](HeaderOptions &o) { o.colour = colour([](BitWriter &w) { w.Put(0, 1), Enum(w, 0), Enum(w, 3); }); }, "wpt?",
       nullptr},
      {"primaries 3",
       [&](HeaderOptions &o) {
         o.colour = colour([](BitWriter &w) { w.Put(0, 1), Enum(w, 0), Enum(w, 1), Enum(w, 3); });
       },
       "prm?", nullptr},
      {"transfer 3",
       [&](HeaderOptions &o) {
         o.colour =
             colour([](BitWriter &w) { w.Put(0, 1), Enum(w, 0), Enum(w, 1), Enum(w, 1), w.Put(0, 1), Enum(w, 3); });
       },
       "tfn?", nullptr},
      {"intent 4",
       [&](HeaderOptions &o) {
         o.colour = colour([](BitWriter &w) {
           w.Put(0, 1), Enum(w, 0), Enum(w, 1), Enum(w, 1), w.Put(0, 1), Enum(w, 13), Enum(w, 4);
         });
       },
       "itt?", nullptr},
      {"tone mapping",
       [&](HeaderOptions &o) {
         o.tone = [](BitWriter &w) {
           // 0x5C00 is 256 and 0x3800 is 0.5. The single bit before the last half makes the reader
           // store that half negated, hence -0.5 in linear_below.
           w.Put(0, 1), w.Put(0x5C00, 16), w.Put(0x3C00, 16), w.Put(1, 1), w.Put(0x3800, 16);
         };
       },
       "none",
       [](const JxlImageHeader &h) {
         EXPECT_EQ(h.intensity_target, 256.0f);
         EXPECT_EQ(h.linear_below, -0.5f);
       }},
      {"tone mapping min above target",
       [&](HeaderOptions &o) {
         o.tone = [](BitWriter &w) { w.Put(0, 1), w.Put(0x3C00, 16), w.Put(0x5C00, 16), w.Put(0, 1), w.Put(0, 16); };
       },
       "tone", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HeaderOptions o;
    c.set(o);
    MemoryDecoder m(Header(o));
    EXPECT_EQ(CodeText(JxlDecoder_ReadHeaders(m.decoder)), c.code);
    if (c.check && std::string(c.code) == "none") c.check(m.decoder->header);
  }
}

// An ICC stream over a prefix code of 256 8-bit symbols (byte b is written as b reversed).
std::string IccFile(u64 enc_size, const std::vector<u8> &bytes) {
  // The fields match those of Header, which cannot be used here: the ICC stream has to follow the
  // transform data directly, where Header puts its zero bits.
  HeaderOptions o;
  o.colour = [](BitWriter &w) { w.Put(0, 1), w.Put(1, 1), Enum(w, 0); };  // want_icc, RGB
  BitWriter w;
  SizeBits(w, 8, 8);
  w.Put(0, 1), w.Put(0, 1);
  o.bit_depth(w);
  w.Put(1, 1);
  o.extra(w);
  w.Put(0, 1);
  o.colour(w);
  w.Put(0, 2), w.Put(1, 1);
  w.U64(enc_size);
  w.Put(0, 1);                              // no LZ77
  w.Put(1, 1), w.Put(0, 2);                 // simple context map, 0 bits: one cluster
  w.Put(1, 1);                              // prefix codes
  // With a split exponent of 8, symbols below 256 stand for themselves and carry no extra bits, so
  // one 8-bit code is one byte of the stream.
  w.Put(8, 4);                              // split exponent 8 (bound 15)
  w.Put(0, 4), w.Put(0, 4);                 // msb 0, lsb 0 (bounds 8, 8)
  w.Put(1, 1), w.Put(7, 4), w.Put(255, 7);  // alphabet 1 + 128 + 127 = 256
  w.Put(0, 2);                              // complex code
  const u8 order[18] = {1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // Length 8 is the one code length in use, so the 256 symbol lengths take no bits of their own,
  // and 256 codes of 8 bits fill the code exactly. The stream's bytes can therefore follow at
  // once.
  for (u8 sym : order) {
    if (sym == 8)
      w.Put(7, 4);  // code-length-code length 1: the only symbol
    else
      w.Put(0, 2);
  }
  for (u8 b : bytes) {
    u8 r = 0;
    // Symbol b has the code b, sent from its top bit down, while Put sends the low bit first,
    // hence the reversal: 0x02 goes out as 0x40.
    for (int i = 0; i < 8; i += 1) r |= ((b >> i) & 1) << (7 - i);
    w.Put(r, 8);
  }
  w.Put(0, 64);
  return w.Str();
}

TEST(JxlHeaderFields, IccStream) {
  std::vector<u8> profile = {30};
  // The first byte, 30, is the declared output size, and 29 more make up the 30 bytes of enc_size.
  // The largest is 28 * 9 + 1 = 253, so none wraps.
  for (u8 i = 0; i < 29; i += 1) profile.push_back((u8)(i * 9 + 1));
  MemoryDecoder ok(IccFile(30, profile));
  ASSERT_EQ(CodeText(JxlDecoder_ReadHeaders(ok.decoder)), "none");
  const JxlImageHeader &h = ok.decoder->header;
  EXPECT_EQ(h.icc_output_size, 30u);
  EXPECT_EQ(std::vector<u8>(h.icc, h.icc + h.icc_size), profile);  // the stream's bytes stay reachable

  // The size is stored 7 bits at a time, low group first, with the top bit set when more follows:
  // 0x80 0x80 0x80 0x02 is 2 << 21, or 2^22. For 63 bytes the least size is 63 / 21 = 3, so 2 is
  // refused. Ten continuation bytes would carry 70 bits, more than a u64 holds.
  const struct {
    const char *name;
    u64 enc_size;
    std::vector<u8> bytes;
    const char *code;
  } cases[] = {
      {"2^22 bytes", 4, {0x80, 0x80, 0x80, 0x02}, "none"},
      {"2^22 + 1 bytes", 4, {0x81, 0x80, 0x80, 0x02}, "plim"},
      {"size runs past enc_size", 2, {0x81, 0x80}, "icc?"},
      {"size below enc_size / 21", 63, {2}, "icc?"},
      {"ten continuation bytes", 12, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, "vint"},
      {"stream shorter than enc_size", 1u << 17, {0x80, 0x80, 0x01}, "shrt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> bytes = c.bytes;
    if (std::string(c.code) == "none") bytes.resize(c.enc_size, 0);
    std::string file = IccFile(c.enc_size, bytes);
    // The 8 bytes dropped are the 64 zero bits that IccFile adds. The declared size, 1 << 14, is
    // above 2^17 / 21 = 6241, so this row passes the size checks and fails on missing input.
    if (std::string(c.code) == "shrt") file.resize(file.size() - 8);
    MemoryDecoder m(file);
    EXPECT_EQ(CodeText(JxlDecoder_ReadHeaders(m.decoder)), c.code);
  }
}

}  // namespace
