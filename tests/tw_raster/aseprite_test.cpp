// Aseprite sprites: the script-built fixtures (indexed, grey, RGBA, old palettes, a 257-link
// chain and a self-link) against the script's expected frames; header, palette, duration and
// damage rules on sprites built here; the pixel, cel and drawing budgets; the one-layer writer
// round trip; damaged files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/aseprite.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace aseprite_test {
using namespace raster_fixtures;
using namespace raster_test;

// Builders following the file description, as the fixture script does.
std::string Chunk(u32 type, const std::string &body) { return U32LE(6 + (u32)body.size()) + U16LE(type) + body; }
// The defaults give a visible, fully opaque layer that can hold cels; flags 0 hides it and
// layer_type 1 makes it a group. The body is 18 bytes, so with the 6-byte chunk head the chunk
// takes 24, an offset used further down.
std::string LayerChunk(u32 flags = 1, u32 layer_type = 0, u32 opacity = 255) {
  return Chunk(0x2004, U16LE(flags) + U16LE(layer_type) + Zeros(6) + U16LE(0) + Bytes({(int)opacity}) + Zeros(3) +
                           U16LE(0));
}
// Signed positions go through u16, which keeps their two's complement bits: -1 becomes 0xFFFF. The
// head is 16 bytes, so a cel with its width and height takes 26 bytes before its pixels.
std::string CelHead(u32 layer, i32 x, i32 y, u32 cel_type, u32 opacity = 255) {
  return U16LE(layer) + U16LE((u16)x) + U16LE((u16)y) + Bytes({(int)opacity}) + U16LE(cel_type) + Zeros(7);
}
// The data is not matched against w and h, which lets a case build a cel with too few pixels.
std::string RawCel(u32 layer, i32 x, i32 y, u32 w, u32 h, const std::string &data) {
  return Chunk(0x2005, CelHead(layer, x, y, 0) + U16LE(w) + U16LE(h) + data);
}
// compressBound gives the worst-case length; compress2 then writes the true length into size, and
// the resize drops the unused tail so that the chunk ends where the zlib stream does.
std::string Compressed(const std::string &data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2((Bytef *)out.data(), &size, (const Bytef *)data.data(), data.size(), 9);
  out.resize(size);
  return out;
}
std::string CompressedCel(u32 layer, i32 x, i32 y, u32 w, u32 h, const std::string &zlib_data) {
  return Chunk(0x2005, CelHead(layer, x, y, 2) + U16LE(w) + U16LE(h) + zlib_data);
}
// A link carries a frame number, counted from 0, in place of a size and pixels.
std::string LinkedCel(u32 layer, u32 frame) { return Chunk(0x2005, CelHead(layer, 0, 0, 1) + U16LE(frame)); }
// first and last are both inclusive, so rgba needs last - first + 1 entries: 254 to 300 takes 47.
// Colours are written high byte first, so 0x102030FF lands as red 0x10, green 0x20, blue 0x30,
// alpha 0xFF.
std::string PaletteChunk(u32 first, u32 last, const std::vector<u32> &rgba) {
  std::string body = U32LE(last + 1) + U32LE(first) + U32LE(last) + Zeros(8);
  for (u32 c : rgba) body += U16LE(0) + U32BE(c);
  return Chunk(0x2019, body);
}
// The size field counts the 16-byte frame head as well as the chunks. The chunk count is written
// twice, into a 16-bit field and a 32-bit one. The duration is in milliseconds and sits at offset
// 8 of the frame.
std::string Frame(const std::vector<std::string> &chunks, u32 duration = 100) {
  std::string data;
  for (const std::string &c : chunks) data += c;
  return U32LE(16 + (u32)data.size()) + U16LE(0xF1FA) + U16LE((u32)chunks.size()) + U16LE(duration) + Zeros(2) +
         U32LE((u32)chunks.size()) + data;
}
// The file size at offset 0 stays 0 here and is filled in by Sprite. Cases that hand a bare header
// to the decoder therefore also show that a size of 0 is accepted.
std::string Header(u32 width, u32 height, u32 depth, u32 frames, u32 default_ms = 100, u32 transparent = 0) {
  std::string h = U32LE(0) + U16LE(0xA5E0) + U16LE(frames) + U16LE(width) + U16LE(height) + U16LE(depth) + U32LE(1) +
                  U16LE(default_ms) + Zeros(8) + Bytes({(int)transparent});
  return Sized(h, 128);
}
std::string Sprite(u32 width, u32 height, u32 depth, const std::vector<std::string> &frames, u32 default_ms = 100,
                   u32 transparent = 0) {
  std::string s = Header(width, height, depth, (u32)frames.size(), default_ms, transparent);
  for (const std::string &f : frames) s += f;
  return Put(s, 0, U32LE((u32)s.size()));
}
std::string Rgba(u32 count, u32 r, u32 g, u32 b, u32 a) {
  std::string s;
  for (u32 i = 0; i < count; i += 1) s += Bytes({(int)r, (int)g, (int)b, (int)a});
  return s;
}
// The length is passed explicitly because pixels contain zero bytes; for an animation the string
// holds the frames one after another.
std::string PixelsOf(const RasterImage &image) { return std::string((const char *)image.pixels, image.size); }

TEST(Aseprite, FixturesEqualTheScriptsFrames) {
  TestArena test;
  struct Case {
    const char *name;
    u32 width, height, frames;
    std::vector<u32> durations;  // empty: a still image
    u32 tag_count;
  } cases[] = {
      {"indexed", 9, 7, 2, {4, 15}, 2},  // 40 ms, and 0 ms taking the header's 150
      {"grey", 8, 6, 1, {}, 0},
      {"rgba", 6, 5, 2, {6, 10}, 0},  // 60 ms, and 0 ms taking the default 100
      {"old_palette", 4, 2, 1, {}, 0},
      {"linked_chain", 2, 2, 259, std::vector<u32>(259, 10), 0},
      {"tags", 4, 4, 8, std::vector<u32>(8, 10), 3},  // forward, reverse and ping-pong tags
  };
  for (const Case &c : cases) {
    std::string bytes = Fixture("aseprite", std::string(c.name) + ".aseprite");
    EXPECT_EQ(Raster_SniffFormat(AsStr8(bytes)), RasterFormat_Aseprite) << c.name;
    RasterImage image = DecodeOnce(Aseprite_Decode, test.arena, bytes);
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.name;
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, c.height) << c.name;
    // channels tells what the colours need, not how they are stored: the grey sprite reports 2,
    // yet its pixels still take 4 bytes each, as the size check against the .rgba file shows.
    EXPECT_EQ(image.channels, std::string(c.name) == "grey" ? 2 : 4) << c.name;  // grey and alpha
    EXPECT_EQ(image.format, (u32)RasterFormat_Aseprite) << c.name;
    ASSERT_EQ(image.frame_count, c.frames) << c.name;
    std::string expected = Fixture("aseprite", std::string(c.name) + ".rgba");
    ASSERT_EQ(image.size, expected.size()) << c.name;
    // Frames lie back to back in one block. For the 9 x 7 indexed sprite a frame is 252 bytes, so
    // frame 1 starts at 252 and the image is 504 bytes long.
    u64 frame_bytes = (u64)c.width * c.height * 4;
    for (u32 f = 0; f < c.frames; f += 1) {
      // A shallow copy narrowed to one frame, so that a mismatch is reported with its frame
      // number.
      RasterImage frame = image;
      frame.pixels += f * frame_bytes;
      frame.size = frame_bytes;
      ExpectPixelsEqual(frame, expected.substr(f * frame_bytes, frame_bytes),
                        std::string(c.name) + " frame " + std::to_string(f));
    }
    if (c.durations.empty()) {
      EXPECT_EQ(image.frame_durations, nullptr) << c.name;
    } else {
      ASSERT_NE(image.frame_durations, nullptr) << c.name;
      EXPECT_EQ(std::vector<u32>(image.frame_durations, image.frame_durations + c.frames), c.durations) << c.name;
    }
    AsepriteTagList *tags = (AsepriteTagList *)image.format_extra;
    EXPECT_EQ(tags ? tags->count : 0u, c.tag_count) << c.name;
  }
  RasterImage indexed = DecodeOnce(Aseprite_Decode, test.arena, Fixture("aseprite", "indexed.aseprite"));
  AsepriteTagList *tags = (AsepriteTagList *)indexed.format_extra;
  ASSERT_NE(tags, nullptr);
  EXPECT_EQ(std::string((const char *)tags->tags[1].name.str), "second");
  EXPECT_EQ(tags->tags[1].from_frame, 1u);
  EXPECT_EQ(tags->tags[1].to_frame, 1u);
  EXPECT_EQ(tags->tags[1].direction, 2);
  EXPECT_EQ(tags->tags[1].repeat_count, 3);
  // The copy made when an image is copied is deep.
  AsepriteTagList *copy = Aseprite_TagListCopy(test.arena, tags);
  ASSERT_NE(copy, nullptr);
  // Different addresses show that the name was duplicated, not shared; the next check wants a zero
  // byte right after its size, so the copy can also be read as a C string.
  EXPECT_NE(copy->tags[0].name.str, tags->tags[0].name.str);
  EXPECT_EQ(copy->tags[0].name.str[copy->tags[0].name.size], 0);
  AsepriteTagList empty = {};
  // An empty list copies to null, so after a copy "no tags" has a single form.
  EXPECT_EQ(Aseprite_TagListCopy(test.arena, &empty), nullptr);
}

TEST(Aseprite, HeaderPaletteAndDurationRules) {
  TestArena test;
  // Sixteen bytes, one opaque white 2 x 2 frame. The value also works as a marker: the last check
  // of the loop picks out its case by comparing first_frame with it.
  std::string white4 = Rgba(4, 255, 255, 255, 255);
  // The short and long cels miss their size in one direction each: 2 x 1 pixels need 8 bytes, and
  // the data gives 4 or 12. In the row with the overlong chunk, 16 + 24 skips the frame head and
  // the layer chunk, so 9999 replaces the size of the cel chunk and the cel is lost.
  struct Case {
    const char *what;
    std::string bytes;
    u32 frames;                  // 0: refused
    std::string first_frame;     // expected pixels of frame 0 (empty: not checked)
    // Values are in hundredths of a second, rounded to the nearest with halves going up, so (15 +
    // 5) / 10 gives 2 and (4 + 5) / 10 gives 0.
    std::vector<u32> durations;  // empty: not checked
  } cases[] = {
      {"a 128-byte file is frames without cels", Header(2, 2, 32, 3), 3, Zeros(16), {10, 10, 10}},
      {"frame count 0 counts as 1", Header(2, 2, 32, 0), 1, Zeros(16), {}},
      {"shorter than the header", Header(2, 2, 32, 1).substr(0, 127), 0, "", {}},
      {"wrong magic", Put(Header(2, 2, 32, 1), 4, U16LE(0xA5E1)), 0, "", {}},
      {"zero width", Header(0, 2, 32, 1), 0, "", {}},
      {"depth 7", Header(2, 2, 7, 1), 0, "", {}},
      {"depth 40", Header(2, 2, 40, 1), 0, "", {}},
      {"depth 24 cels come out transparent",
       Sprite(2, 2, 24, {Frame({LayerChunk(), RawCel(0, 0, 0, 2, 2, Zeros(12))})}), 1, Zeros(16), {}},
      {"an indexed cel before any palette: opaque black but the transparent index",
       Sprite(2, 2, 8, {Frame({LayerChunk(), RawCel(0, 0, 0, 2, 2, Bytes({0, 5, 200, 9}))})}, 100, 9), 1,
       Rgba(3, 0, 0, 0, 255) + Zeros(4), {}},
      {"a palette chunk past 256 entries fills up to 255",
       Sprite(2, 2, 8, {Frame({PaletteChunk(254, 300, std::vector<u32>(47, 0x102030FFu)), LayerChunk(),
                               RawCel(0, 0, 0, 2, 2, Bytes({254, 255, 1, 1}))})}),
       1, Rgba(2, 0x10, 0x20, 0x30, 255) + Rgba(2, 0, 0, 0, 255), {}},
      {"durations: 0 ms takes the default, 15 ms is 2 cs, 4 ms rounds to 0",
       Sprite(1, 1, 32, {Frame({}, 0), Frame({}, 15), Frame({}, 4)}, 70), 3, "", {7, 2, 0}},
      {"a header default of 0 gives 10 cs", Sprite(1, 1, 32, {Frame({}, 0), Frame({}, 0)}, 0), 2, "", {10, 10}},
      {"a hidden layer and a group layer draw nothing",
       Sprite(2, 1, 32, {Frame({LayerChunk(0), LayerChunk(1, 1), RawCel(0, 0, 0, 2, 1, Rgba(2, 1, 2, 3, 255)),
                                RawCel(1, 0, 0, 2, 1, Rgba(2, 1, 2, 3, 255))})}),
       1, Zeros(8), {}},
      {"a cel of a layer that does not exist draws nothing",
       Sprite(2, 1, 32, {Frame({LayerChunk(), RawCel(1, 0, 0, 2, 1, Rgba(2, 1, 2, 3, 255))})}), 1, Zeros(8), {}},
      {"a raw cel shorter than its size stays empty",
       Sprite(2, 1, 32, {Frame({LayerChunk(), RawCel(0, 0, 0, 2, 1, Rgba(1, 1, 2, 3, 255))})}), 1, Zeros(8), {}},
      {"a compressed cel that inflates short stays empty",
       Sprite(2, 1, 32, {Frame({LayerChunk(), CompressedCel(0, 0, 0, 2, 1, Compressed(Rgba(1, 1, 2, 3, 255)))})}), 1,
       Zeros(8), {}},
      {"a compressed cel that inflates long stays empty",
       Sprite(2, 1, 32, {Frame({LayerChunk(), CompressedCel(0, 0, 0, 2, 1, Compressed(Rgba(3, 1, 2, 3, 255)))})}), 1,
       Zeros(8), {}},
      {"a bad second frame: the first is kept, the rest transparent",
       Sprite(2, 2, 32, {Frame({LayerChunk(), RawCel(0, 0, 0, 2, 2, white4)}),
                         Put(Frame({RawCel(0, 0, 0, 2, 2, white4)}), 4, U16LE(0xF1FB))}),
       2, white4, {}},
      {"a chunk running past its frame ends the frame",
       Sprite(2, 2, 32, {Put(Frame({LayerChunk(), RawCel(0, 0, 0, 2, 2, white4)}), 16 + 24, U32LE(9999))}), 1,
       Zeros(16), {}},
  };
  for (const Case &c : cases) {
    RasterImage image = DecodeOnce(Aseprite_Decode, test.arena, c.bytes);
    // Placed before the branch, so that a refused file must leave a consistent image too.
    ExpectWellFormed(image, c.what, true);
    if (c.frames == 0) {
      EXPECT_EQ(image.pixels, nullptr) << c.what;
      continue;
    }
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.what;
    EXPECT_EQ(image.frame_count, c.frames) << c.what;
    if (!c.first_frame.empty()) {
      EXPECT_EQ(PixelsOf(image).substr(0, c.first_frame.size()), c.first_frame) << c.what;
    }
    if (!c.durations.empty()) {
      ASSERT_NE(image.frame_durations, nullptr) << c.what;
      EXPECT_EQ(std::vector<u32>(image.frame_durations, image.frame_durations + c.frames), c.durations) << c.what;
    }
    // Just the row with the bad second frame gets in here. That frame was built from white pixels
    // as well, so 16 zero bytes from offset 16 on show that it was not drawn.
    if (c.frames > 1 && !c.first_frame.empty() && c.first_frame == white4) {
      EXPECT_EQ(PixelsOf(image).substr(16), Zeros(16)) << c.what;
    }
  }
}

TEST(Aseprite, BlendAndCelOpacity) {
  // Straight alpha: 50% red over opaque blue, and over 50% blue.
  u8 pixel[4] = {0, 0, 255, 255};
  // The packed colour has alpha in the top byte and red in the lowest: 0x800000FF is red at alpha
  // 128. The blue below keeps weight (255 * 127 + 127) / 255 = 127, which gives A = 255, R = 128
  // and B = 127.
  Aseprite_BlendOver(pixel, 0x800000FFu);
  EXPECT_EQ(std::string((const char *)pixel, 4), Bytes({255 * 128 / 255 + 0, 0, 127, 255}));
  u8 half[4] = {0, 0, 255, 128};
  Aseprite_BlendOver(half, 0x800000FFu);
  // w = (127 * 128 + 127) / 255 = 64, A = 192: R = (255*128 + 96) / 192 = 170, B = (255*64 + 96) / 192 = 85.
  EXPECT_EQ(std::string((const char *)half, 4), Bytes({170, 0, 85, 192}));
  u8 untouched[4] = {1, 2, 3, 4};
  Aseprite_BlendOver(untouched, 0x00FFFFFFu);
  EXPECT_EQ(std::string((const char *)untouched, 4), Bytes({1, 2, 3, 4}));
}

// A 128-byte header asking for 65,535 frames of 65,535 x 65,535 pixels fails without pushing
// anything; so do sides over the pixel limit and frame blocks over the byte limit.
TEST(Aseprite, SizesBeyondThePixelLimitsAreRefusedBeforeAllocating) {
  TestArena test;
  // 16385 goes one past the side limit of 16384. In the last header the sides are allowed, but a
  // frame is 16384 x 16384 x 4 bytes, or 1 GiB, so three frames ask for 3 GiB.
  for (const std::string &bytes : {Header(65535, 65535, 32, 65535), Header(16385, 1, 32, 1),
                                   Header(16384, 16384, 32, 3)}) {
    u64 before = ArenaPos(test.arena);
    RasterImage image = DecodeOnce(Aseprite_Decode, test.arena, bytes);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(ArenaPos(test.arena), before);
    AsepriteDocument doc;
    EXPECT_FALSE(Aseprite_Parse(test.arena, AsStr8(bytes), &doc));
  }
}

// The converted cels share the byte limit with the frames, and the drawing work of a decode is
// bounded, so that small, highly compressed or linked cels cannot ask for unbounded memory or time.
TEST(Aseprite, CelMemoryAndDrawingWorkAreBounded) {
  TestArena test;
  // The limits are a global that other decodes read too, so the old values are kept here and put
  // back at the end.
  RasterPixelLimits saved = Raster_PixelLimits;
  Raster_PixelLimits = RasterPixelLimits{16384, 4096, 1 << 20};  // 1 MiB of working set
  // 40 compressed cels of 128 x 128 (64 KiB each once converted) in a 16 x 16 sprite.
  std::string big = Compressed(Rgba(128 * 128, 9, 9, 9, 255));
  std::vector<std::string> chunks = {LayerChunk()};
  for (int i = 0; i < 40; i += 1) chunks.push_back(CompressedCel(0, 0, 0, 128, 128, big));
  std::string bytes = Sprite(16, 16, 32, {Frame(chunks)});
  AsepriteDocument doc;
  ASSERT_TRUE(Aseprite_Parse(test.arena, AsStr8(bytes), &doc));
  u32 converted = 0;
  // Cels left unconverted have null pixels, hence the count of non-null ones. 14 cels of 65,536
  // bytes, 65,536 more being inflated and 1,024 of frames make 984,064 bytes; one more cel gives
  // 1,049,600, which is 1,024 over 1 MiB.
  for (u32 i = 0; i < doc.frames[0].cel_count; i += 1) converted += doc.frames[0].cels[i].pixels != nullptr;
  // 1 KiB of frames, 14 converted cels and the 64 KiB being inflated fit in 1 MiB; a 15th does not.
  EXPECT_EQ(converted, 14u);
  EXPECT_LE(doc.cel_bytes + 1024, 1u << 20);
  RasterImage image = DecodeOnce(Aseprite_Decode, test.arena, bytes);
  // Running out of cel memory leaves cels out but does not fail the decode, whereas running out of
  // drawing work, checked next, does.
  EXPECT_TRUE(Raster_ImageIsValid(&image));
  // Drawing: at most 4 x 4096 cel pixels; a 64 x 64 cel drawn 4 times fits, 5 times not.
  for (u32 links : {3u, 4u}) {
    // The first frame's own cel counts as one drawing, so 3 links make 4 x 4,096 = 16,384 pixels,
    // exactly the bound, and 4 links make 20,480.
    std::vector<std::string> frame0 = {LayerChunk(), RawCel(0, 0, 0, 64, 64, Rgba(64 * 64, 1, 2, 3, 255))};
    std::vector<std::string> frame1;
    for (u32 i = 0; i < links; i += 1) frame1.push_back(LinkedCel(0, 0));
    RasterImage linked = DecodeOnce(Aseprite_Decode, test.arena, Sprite(64, 64, 32, {Frame(frame0), Frame(frame1)}));
    EXPECT_EQ(linked.pixels != nullptr, links == 3u) << links;
  }
  Raster_PixelLimits = saved;
}

TEST(Aseprite, OneLayerWriterRoundTrips) {
  TestArena test;
  RasterImage source = DecodeOnce(Aseprite_Decode, test.arena, Fixture("aseprite", "rgba.aseprite"));
  ASSERT_TRUE(Raster_ImageIsValid(&source));
  source.frame_durations[1] = 0;  // written as 10 ms
  RasterEncoded written = {};
  Raster_Encode(&written, test.arena, RasterFormat_Aseprite, &source, 0);
  ASSERT_NE(written.data, nullptr);
  EXPECT_EQ(written.format, (u32)RasterFormat_Aseprite);
  u64 f = 6 * 5 * 4;
  // f is 120. The first frame adds 16 bytes of frame head, 24 of layer chunk and 26 of cel head,
  // which is 66; the second has no layer chunk, hence 42. The total is 128 + 186 + 162 = 476.
  EXPECT_EQ(written.size, 128 + (f + 66) + (f + 42));
  std::string bytes((const char *)written.data, written.size);
  EXPECT_EQ(LoadU32LE(written.data), written.size);
  EXPECT_EQ(LoadU16LE(written.data + 128 + 8), 60u);               // 6 cs
  EXPECT_EQ(LoadU16LE(written.data + 128 + f + 66 + 8), 10u);      // 0 cs counts as 1
  RasterImage back = DecodeOnce(Aseprite_Decode, test.arena, bytes);
  ASSERT_TRUE(Raster_ImageIsValid(&back));
  ASSERT_EQ(back.size, source.size);
  EXPECT_EQ(memcmp(back.pixels, source.pixels, source.size), 0);
  EXPECT_EQ(back.frame_durations[0], 6u);
  EXPECT_EQ(back.frame_durations[1], 1u);
  // Partial alpha survives exactly: the writer stores the pixels as they stand.
  RasterImage grey = DecodeOnce(Aseprite_Decode, test.arena, Fixture("aseprite", "grey.aseprite"));
  Raster_Encode(&written, test.arena, RasterFormat_Aseprite, &grey, 0);
  std::string grey_written((const char *)written.data, written.size);
  RasterImage grey_back = DecodeOnce(Aseprite_Decode, test.arena, grey_written);
  EXPECT_EQ(PixelsOf(grey_back), PixelsOf(grey));
  EXPECT_EQ(LoadU16LE(written.data + 128 + 8), 100u);  // no durations: 100 ms
  // 7000 cs is more than 16 bits of milliseconds.
  u32 long_duration[2] = {7000, 7000};
  // A shallow copy, so that swapping the durations pointer leaves source as it was for the
  // refusals below.
  RasterImage two = source;
  two.frame_durations = long_duration;
  Raster_Encode(&written, test.arena, RasterFormat_Aseprite, &two, 0);
  // 7000 cs is 70,000 ms; the writer clamps it to the largest 16-bit value, where plain truncation
  // would have left 4,464.
  EXPECT_EQ(LoadU16LE(written.data + 128 + 8), 65535u);
  // Refusals.
  RasterImage wide = source;
  wide.width = 65536;
  RasterImage none = {};
  for (const RasterImage *bad : {&wide, &none}) {
    RasterEncoded refused;
    // A refusal has to clear a struct full of 0xAB, not merely leave it alone.
    memset(&refused, 0xAB, sizeof(refused));
    Raster_Encode(&refused, test.arena, RasterFormat_Aseprite, bad, 0);
    EXPECT_EQ(refused.data, nullptr);
    EXPECT_EQ(refused.size, 0u);
  }
}

TEST(Aseprite, DamagedFixturesNeverOverrun) {
  for (const char *name : {"indexed", "grey", "rgba", "old_palette"}) {
    ExpectSurvivesDamage(Aseprite_Decode, Fixture("aseprite", std::string(name) + ".aseprite"), name, true);
  }
  // The chain resolves 256 links per frame for 259 frames: a sample of its cuts and flips.
  std::string chain = Fixture("aseprite", "linked_chain.aseprite");
  TestArena test;
  // 97 leaves 1 when divided by 8, so successive samples flip bits 0, 1, 2 and so on through the
  // byte, while the wide step keeps the number of slow decodes low.
  for (size_t i = 0; i < chain.size(); i += 97) {
    std::string flipped = chain;
    flipped[i] = (char)(flipped[i] ^ (1 << (i % 8)));
    for (const std::string &damaged : {chain.substr(0, i), flipped}) {
      // The arena goes back to its mark after each decode, so the samples do not pile up in
      // memory.
      TempArena temp = TempArenaBegin(test.arena);
      std::string copy = damaged;
      RasterImage image = DecodeOnce(Aseprite_Decode, test.arena, copy);
      ExpectWellFormed(image, "linked_chain damaged at " + std::to_string(i), true);
      TempArenaEnd(temp);
    }
  }
}

}  // namespace aseprite_test
