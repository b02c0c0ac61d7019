// Container boxes and the codestream map: jxlc, jxlp parts, brob, level and index boxes, the
// file-type box, box sizes, and the offsets the map gives.
#include <string.h>

#include <vector>

#include "tw_jxl/jxl_test_support.h"

using namespace jxl_test;

namespace {

// Box sizes and part indices are stored with the most significant byte first, independent of the
// host's byte order.
std::string Be32(u32 v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i += 1) s[i] = (char)(v >> (24 - 8 * i));
  return s;
}

// The size field counts its own 8-byte header as well as the payload. `type` must be exactly four
// characters, since nothing here pads or cuts it.
std::string Box(const char *type, const std::string &payload) {
  return Be32((u32)(8 + payload.size())) + type + payload;
}

const std::string kSignature = Box("JXL ", "\r\n\x87\n");
// The explicit length 12 is needed because the text holds zero bytes, at which a plain literal
// would end. With the 12-byte signature box, this 20-byte box puts whatever follows at file offset
// 32.
const std::string kFtyp = Box("ftyp", std::string("jxl \0\0\0\0jxl ", 12));

// Codestream bytes begin 12 bytes into the box, after the 8-byte header and the 4-byte index. The
// top bit of the index marks the last part, as in 0x80000002 for a third and final one.
std::string Part(u32 index, const std::string &data) { return Box("jxlp", Be32(index) + data); }

// `make` wraps a bare codestream into a file, and `code` is what reading that file's headers must
// return. It is a plain function pointer, so the lambdas in the table cannot capture anything.
struct ContainerCase {
  const char *name;
  std::string (*make)(const std::string &cs);
  const char *code;
};

// Accepted layouts must yield the same image header as the bare codestream; refused ones must give
// the exact code, which tells a malformed box apart from input that merely ends too soon.
TEST(JxlContainer, BoxesTable) {
  const ContainerCase cases[] = {
      {"jxlc", [](const std::string &cs) { return kSignature + kFtyp + Box("jxlc", cs); }, "none"},
      {"jxlc of size 0", [](const std::string &cs) { return kSignature + kFtyp + Be32(0) + "jxlc" + cs; }, "none"},
      {"jxlc with a 64-bit size",
       [](const std::string &cs) {
         // A 32-bit size of 1 announces a 64-bit size after the type. That size covers the longer
         // header too, hence 16 and not 8 added to the payload.
         return kSignature + kFtyp + Be32(1) + "jxlc" + Be32(0) + Be32((u32)(16 + cs.size())) + cs;
       },
       "none"},
      {"level, index and metadata boxes first",
       [](const std::string &cs) {
         return kSignature + kFtyp + Box("jxll", "\x05") + Box("jxli", "") + Box("Exif", "xx") + Box("jxlc", cs);
       },
       "none"},
      {"three parts with Exif and brob between",
       [](const std::string &cs) {
         size_t a = cs.size() / 3, b = 2 * cs.size() / 3;
         // The cuts fall at thirds of the codestream, and the boxes between the parts must not
         // leak into it. A brob payload starts with the type it wraps, here Exif, which is allowed
         // between parts.
         return kSignature + kFtyp + Part(0, cs.substr(0, a)) + Box("Exif", "abcd") + Part(1, cs.substr(a, b - a)) +
                Box("brob", "Exif\x01\x02") + Part(0x80000002u, cs.substr(b));
       },
       "none"},
      {"open-ended last part",
       [](const std::string &cs) {
         // Size 0 lets the box run to the end of the file, so the last part needs no length of its
         // own.
         return kSignature + kFtyp + Part(0, cs.substr(0, 7)) + Be32(0) + "jxlp" + Be32(0x80000001u) + cs.substr(7);
       },
       "none"},
      {"a fourth part after the last",
       [](const std::string &cs) {
         // Part 2 carries the last-part bit, so even an empty part with the next index in sequence
         // is refused.
         return kSignature + kFtyp + Part(0, cs.substr(0, 5)) + Part(1, cs.substr(5, 5)) +
                Part(0x80000002u, cs.substr(10)) + Part(3, "");
       },
       "box?"},
      {"jxlp after jxlc", [](const std::string &cs) { return kSignature + kFtyp + Box("jxlc", cs) + Part(0, ""); },
       "box?"},
      {"second jxlc", [](const std::string &cs) { return kSignature + kFtyp + Box("jxlc", cs) + Box("jxlc", ""); },
       "box?"},
      {"second level box",
       [](const std::string &cs) {
         return kSignature + kFtyp + Box("jxll", "\x05") + Box("jxll", "\x05") + Box("jxlc", cs);
       },
       "box?"},
      {"second index box",
       [](const std::string &cs) { return kSignature + kFtyp + Box("jxli", "") + Box("jxli", "") + Box("jxlc", cs); },
       "box?"},
      {"jxlp payload of 3 bytes", [](const std::string &cs) { return kSignature + kFtyp + Box("jxlp", "abc") + cs; },
       "jxlp"},
      {"brob wrapping jxlc",
       [](const std::string &cs) { return kSignature + kFtyp + Box("brob", "jxlc\x01") + Box("jxlc", cs); }, "brot"},
      {"brob wrapping brob",
       [](const std::string &cs) { return kSignature + kFtyp + Box("brob", "brob\x01") + Box("jxlc", cs); }, "brot"},
      {"brob of 4 bytes",
       [](const std::string &cs) { return kSignature + kFtyp + Box("brob", "Exif") + Box("jxlc", cs); }, "brot"},
      {"box size 5", [](const std::string &cs) { return kSignature + kFtyp + Be32(5) + "jxlc" + cs; }, "boxx"},
      {"64-bit size 12",
       [](const std::string &cs) { return kSignature + kFtyp + Be32(1) + "jxlc" + Be32(0) + Be32(12) + cs; }, "boxx"},
      {"64-bit size 2^63",
       [](const std::string &cs) { return kSignature + kFtyp + Be32(1) + "jxlc" + Be32(0x80000000u) + Be32(0) + cs; },
       "flen"},
      {"64-bit size just below 2^63: the end offset overflows",
       [](const std::string &cs) {
         // The size is 2^63 - 16 and the box starts at offset 32, so its end would be 2^63 + 16,
         // more than a signed 64-bit offset can hold.
         return kSignature + kFtyp + Be32(1) + "Exif" + Be32(0x7FFFFFFFu) + Be32(0xFFFFFFF0u) + Box("jxlc", cs);
       },
       "flen"},
      {"64-bit size 2^40 runs past the file",
       [](const std::string &cs) {
         // A high word of 0x100 makes the size 2^40. The end offset is representable, so this
         // counts as running short and not as a bad length.
         return kSignature + kFtyp + Be32(1) + "Exif" + Be32(0x100u) + Be32(0) + Box("jxlc", cs);
       },
       "shrt"},
      {"minor version 1",
       [](const std::string &cs) {
         return kSignature + Box("ftyp", std::string("jxl \0\0\0\1jxl ", 12)) + Box("jxlc", cs);
       },
       "ftyp"},
      {"another compatible brand",
       [](const std::string &cs) {
         return kSignature + Box("ftyp", std::string("jxl \0\0\0\0isom", 12)) + Box("jxlc", cs);
       },
       "ftyp"},
      {"two compatible brands",
       [](const std::string &cs) {
         // The payload is 16 bytes instead of 12; it is refused although the expected brand is
         // among the two.
         return kSignature + Box("ftyp", std::string("jxl \0\0\0\0jxl isom", 16)) + Box("jxlc", cs);
       },
       "ftyp"},
      {"wrong signature box",
       [](const std::string &cs) { return Box("JXL ", "\r\n\x87\x0b") + kFtyp + Box("jxlc", cs); }, "!jxl"},
      {"neither signature", [](const std::string &cs) { return std::string("\x89PNG") + cs; }, "!jxl"},
      {"open-ended Exif before any codestream",
       [](const std::string &cs) { return kSignature + kFtyp + Be32(0) + "Exif" + cs; }, "shrt"},
      {"no codestream box", [](const std::string &) { return kSignature + kFtyp + Box("Exif", "abcd"); }, "shrt"},
  };
  std::string cs = ReadFixture("rgb.jxl");
  MemoryDecoder bare(cs);
  // The bare codestream's header is the reference for every accepted row, so it has to be readable
  // before the table means anything.
  ASSERT_EQ(CodeText(JxlDecoder_ReadHeaders(bare.decoder)), "none");
  for (const ContainerCase &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDecoder m(c.make(cs));
    EXPECT_EQ(CodeText(JxlDecoder_ReadHeaders(m.decoder)), c.code);
    if (std::string(c.code) == "none") {
      // The comparison stops where extra_channels begins; that field and whatever follows it in
      // the struct are not compared.
      EXPECT_EQ(memcmp(&m.decoder->header, &bare.decoder->header, offsetof(JxlImageHeader, extra_channels)), 0);
    }
  }
}

TEST(JxlContainer, CodestreamOffsets) {
  std::string cs = ReadFixture("rgb.jxl");
  {
    MemoryDecoder m(cs);
    JxlState s = m.State();
    ASSERT_EQ(Container_ParseBoxes(&s, 0), 0u);
    for (i64 x : {0, 1, 100, 1000000}) {
      i64 file = -1;
      EXPECT_EQ(Codestream_FileOffset(&s, x, &file), 0u);
      EXPECT_EQ(file, x);  // a bare codestream maps every offset to itself
    }
  }
  {
    // The signature and file-type boxes take 32 bytes, part 0 takes 12 + 10 = 22, the Exif box 12
    // and part 1 takes 12 + 20 = 32. Part 2 therefore starts at 98 and its data at 110, which is
    // where codestream offset 30 must land.
    std::string file = kSignature + kFtyp + Part(0, cs.substr(0, 10)) + Box("Exif", "abcd") +
                       Part(1, cs.substr(10, 20)) + Part(0x80000002u, cs.substr(30));
    MemoryDecoder m(file);
    JxlState s = m.State();
    // The target lies beyond any real codestream offset, so the parse goes through all the parts
    // before the lookups start.
    ASSERT_EQ(Container_ParseBoxes(&s, I64Max - 1), 0u);
    EXPECT_EQ(m.decoder->map.count, 4);
    // The offsets sit on both sides of each part boundary: 9 is the last byte of part 0 and 10 the
    // first of part 1, 25 file bytes further on. The codestream's size itself is still valid and
    // maps to the end of the file.
    const struct {
      i64 cs, file;
    } want[] = {{0, 32 + 12},
                {9, 32 + 12 + 9},
                {10, 32 + 22 + 12 + 12},
                {29, 32 + 22 + 12 + 12 + 19},
                {30, 32 + 22 + 12 + 32 + 12},
                {(i64)cs.size() - 1, (i64)file.size() - 1},
                {(i64)cs.size(), (i64)file.size()}};
    for (const auto &w : want) {
      i64 got = -1;
      EXPECT_EQ(Codestream_FileOffset(&s, w.cs, &got), 0u) << w.cs;
      EXPECT_EQ(got, w.file) << w.cs;
      // The end offset has no byte to look at, so that row compares the file's first byte with
      // itself.
      EXPECT_EQ((u8)file[got < (i64)file.size() ? got : 0], got < (i64)file.size() ? (u8)cs[w.cs] : (u8)file[0]);
    }
    i64 got = 0;
    EXPECT_EQ(CodeText(Codestream_FileOffset(&s, (i64)cs.size() + 1, &got)), "shrt");
    EXPECT_EQ(s.fatal, 1u);  // the codestream is complete: nothing more can come
  }
}

// The codestream split into 1-byte jxlp parts: every offset maps to its part's byte (the map is
// searched by halves), and the whole file decodes to the bare codestream's pixels.
TEST(JxlContainer, OneBytePartsMapAndDecode) {
  std::string cs = ReadFixture("rgb.jxl");
  std::string file = kSignature + kFtyp;
  std::vector<i64> at(cs.size());
  for (size_t i = 0; i < cs.size(); i += 1) {
    // Only the final byte's part carries the last-part bit.
    u32 index = (u32)i | (i + 1 == cs.size() ? 0x80000000u : 0);
    // Taken before the part is appended, so the size is the start of the new box and 12 skips its
    // header and index.
    at[i] = (i64)file.size() + 12;
    file += Part(index, cs.substr(i, 1));
  }
  MemoryDecoder m(file);
  JxlState s = m.State();
  ASSERT_EQ(Container_ParseBoxes(&s, I64Max - 1), 0u);
  for (size_t i = 0; i < cs.size(); i += 1) {
    i64 got = -1;
    ASSERT_EQ(Codestream_FileOffset(&s, (i64)i, &got), 0u) << i;
    ASSERT_EQ(got, at[i]) << i;
  }
  // Fresh decoders are used because `m` has already parsed its boxes, and here the decode has to
  // find the parts by itself.
  MemoryDecoder whole(file), bare(cs);
  JxlPlane a = {}, b = {};
  ASSERT_EQ(CodeText(JxlDecoder_DecodeRgba8(whole.decoder, 0, &a)), "none");
  ASSERT_EQ(CodeText(JxlDecoder_DecodeRgba8(bare.decoder, 0, &b)), "none");
  ASSERT_EQ(a.height, b.height);
  for (i32 y = 0; y < a.height; y += 1) {
    // Rows are compared one at a time over `width` bytes, which leaves out any padding and lets
    // the two strides differ.
    EXPECT_EQ(memcmp(a.pixels + (i64)y * a.stride, b.pixels + (i64)y * b.stride, (size_t)a.width), 0) << y;
  }
  JxlPlane_Free(&a);
  JxlPlane_Free(&b);
}

// Opening a section redirects `current` to the section's own state, and closing it points
// `current` back at the main one. Code that reads through `current` therefore needs no knowledge
// of which is active.
TEST(JxlContainer, SectionReaderStaysInItsRange) {
  std::string cs = ReadFixture("rgb.jxl");
  std::string file = kSignature + kFtyp + Part(0, cs.substr(0, 10)) + Part(0x80000001u, cs.substr(10));
  MemoryDecoder m(file);
  JxlState main = m.State();
  JxlState *current = &main;
  ASSERT_EQ(Container_ParseBoxes(current, I64Max - 1), 0u);
  JxlSection section;
  // The section covers codestream bytes 6 to 13. The parts meet at 10, so four bytes come from
  // each.
  ASSERT_EQ(Section_Open(&current, &section, 6, 8), 0u);
  EXPECT_EQ(current, &section.state);
  for (int i = 0; i < 8; i += 1) EXPECT_EQ(Bits_Read(current, 8), (u8)cs[6 + i]) << i;  // across the part boundary
  // The section's eight bytes are used up, so the next read gives 0 and sets "shrt" in the
  // section's state.
  EXPECT_EQ(Bits_Read(current, 8), 0u);
  EXPECT_EQ(CodeText(current->error_code), "shrt");
  // Closing passes on the error met while reading, so a caller that checks only this result still
  // learns of it.
  EXPECT_EQ(CodeText(Section_Close(&current, &section)), "shrt");
  EXPECT_EQ(current, &main);
  EXPECT_EQ(section.input.buffer, nullptr);
}

}  // namespace

namespace {

// 200 KB through many parts: the buffered input refills, compacts and crosses part boundaries,
// and the map's pair array grows, while every byte comes out in order.
TEST(JxlContainer, LongCodestreamThroughManyParts) {
  std::string cs(200000, '\0');
  u32 x = 12345;
  for (char &c : cs) {
    x = x * 1103515245u + 12345u;
    // The higher bits are taken because the low bits of such a generator repeat after short
    // periods. The fixed seed makes every run use the same bytes.
    c = (char)(x >> 16);
  }
  // These two bytes are the signature of a bare codestream; without them the unwrapped run would
  // not be recognised.
  cs[0] = (char)0xFF, cs[1] = 0x0A;
  std::string file = kSignature + kFtyp;
  size_t at = 0;
  u32 index = 0;
  while (at < cs.size()) {
    // Part sizes vary from 1000 to 9999 bytes: index 0 gives 1000, index 1 gives 1397, and index
    // 23 wraps round to 1131. The last part takes only what is left.
    size_t n = Min((size_t)(1000 + index * 397 % 9000), cs.size() - at);
    bool last = at + n == cs.size();
    file += Part(last ? 0x80000000u | index : index, cs.substr(at, n));
    // Exif boxes of changing length shift the file offsets, so a map that merely added a constant
    // per part would fail.
    if (index % 5 == 2) file += Box("Exif", std::string(index, 'e'));
    at += n;
    index += 1;
  }
  for (bool bare : {true, false}) {
    SCOPED_TRACE(bare ? "bare" : "parts");
    const std::string &want = cs;
    MemoryDecoder m(bare ? cs : file);
    JxlState s = m.State();
    for (size_t i = 0; i < want.size(); i += 1) {
      u32 byte = i % 3 == 0 ? Bits_Read(&s, 8) : (Bits_Read(&s, 3) | (Bits_Read(&s, 5) << 3));
      if (byte != (u8)want[i]) {
        ADD_FAILURE() << "byte " << i << " (" << CodeText(s.error_code) << ")";
        // Stops at the first wrong byte, since one lost position could otherwise report a failure
        // for each of the bytes after it.
        break;
      }
    }
    // Reading one bit more must run short, which shows that exactly 200000 bytes were delivered
    // and no box bytes were taken for data.
    EXPECT_EQ(Bits_Read(&s, 1), 0u);
    EXPECT_EQ(CodeText(s.error_code), "shrt");
    EXPECT_LE(m.decoder->input.capacity, 65536);  // consumed bytes are dropped, not kept
  }
}

}  // namespace
