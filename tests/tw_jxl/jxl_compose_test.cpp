// The stage driver over whole files: frames composited onto the image canvas (cjxl animations
// with cropped, replacing and blending frames; hand-built layered stills), patches (cjxl screen
// content), resumption on input that arrives in pieces, and the LF-group table.
#include <math.h>
#include <stdio.h>

#include <sstream>

#include "tw_jxl/jxl_test_support.h"
#include "tw_protocols/jxl/jxl_patches.h"
#include "tw_protocols/jxl/jxl_stages.h"
#include "tw_protocols/raster/raster_dispatch.h"

using namespace jxl_test;

namespace {

struct Rgba {
  i32 width = 0, height = 0;
  std::vector<u8> pixels;
};

// djxl's last frame, kept by compose_fixtures.sh / compose_streams.py as an RGBA PNG.
Rgba ReferencePng(const std::string &name) {
  std::string file = ReadFixture(name);
  Arena *arena = ArenaAllocDefault();
  RasterImage image;
  Raster_Decode(&image, arena, RasterFormat_Png, Str8{(u8 *)file.data(), (u64)file.size()});
  Rgba r;
  if (Raster_ImageIsValid(&image) && image.channels == 4) {
    r.width = (i32)image.width;
    r.height = (i32)image.height;
    r.pixels.assign(image.pixels, image.pixels + (u64)r.width * r.height * 4);
  }
  ArenaRelease(arena);
  return r;
}

struct Decoded {
  u32 code = 0;
  Rgba image;
  i32 frames = 0;
  i64 patches = 0;
};

Decoded DecodeFile(const std::string &bytes) {
  Decoded d;
  MemoryDecoder m(bytes);
  JxlPlane out = {};
  d.code = JxlDecoder_DecodeRgba8(m.decoder, 0, &out);
  if (m.decoder->stages) {
    d.frames = m.decoder->stages->frames_decoded;
    d.patches = m.decoder->stages->patch_positions_applied;
  }
  if (d.code == 0) {
    d.image.width = out.width / 4;
    d.image.height = out.height;
    for (i32 y = 0; y < out.height; y += 1) {
      d.image.pixels.insert(d.image.pixels.end(), out.pixels + (i64)y * out.stride, out.pixels + (i64)y * out.stride + out.width);
    }
  }
  JxlPlane_Free(&out);
  // Only the headers and the input buffer outlive the decode, also after a failure: frame
  // state and reference slots are gone.
  EXPECT_LE(m.decoder->memory_in_use, (u64)m.decoder->input.capacity + 4096);
  return d;
}

i32 MaxDifference(const Rgba &a, const Rgba &b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 1000;
  i32 worst = 0;
  for (size_t i = 0; i < a.pixels.size(); i += 1) worst = std::max(worst, std::abs((i32)a.pixels[i] - (i32)b.pixels[i]));
  return worst;
}

TEST(JxlCompose, CjxlFilesMatchDjxlsLastFrame) {
  struct Case {
    const char *name;
    i32 max_difference;  // 0 where frames replace or are opaque; alpha blending rounds
    i32 frames;
    b32 patches;
  } cases[] = {
      {"patches_e7", 0, 2, 1},    // a reference-only frame of glyphs, then the page
      {"patches_e9", 0, 2, 1},
      {"anim_replace", 0, 4, 0},  // cropped frames at offsets that replace
      {"anim_over", 1, 4, 0},     // half-transparent frames blended over
      {"anim_gif", 0, 3, 0},
      {"anim_big_first", 0, 2, 0},  // a first frame past the 64 KiB input buffer, in four groups
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = DecodeFile(ReadFixture(std::string("compose_") + c.name + ".jxl"));
    ASSERT_EQ(CodeText(d.code), "none");
    Rgba ref = ReferencePng(std::string("compose_") + c.name + ".png");
    ASSERT_GT(ref.width, 0);
    EXPECT_LE(MaxDifference(d.image, ref), c.max_difference);
    EXPECT_EQ(d.frames, c.frames);
    if (c.patches) {
      EXPECT_GT(d.patches, 10);
    } else {
      EXPECT_EQ(d.patches, 0);
    }
  }
}

// Frames of 1 x 1 (tests/fixtures/hostile). A layered 8192 x 8192 RGBA still of 1,000 saves
// each frame over the slot it blends onto: the canvas is that slot's planes, so a frame touches
// its own rectangle (it asked for over a gigabyte per frame: "!mem" under 1 GiB; 30 s and 1 GB
// under the default). cjxl's animation (256 x 256 RGB, then 99 tiny frames, each over the empty
// slot 0 and saved in slot 1) composites onto zeroed canvases and moves them into the slot: it
// was refused ("work") under 8 canvases of budget. Frames over another slot that holds a canvas
// copy it each, and are refused once the copies would pass a quarter of the byte budget: at
// 8192 x 8192 the first copy would (43 s and 1 GB before).
TEST(JxlCompose, TinyFramesTouchTheirRectangleOnly) {
  auto canvas = [](u64 side, u64 channels) { return (side * 2 + 32) * side * channels; };
  struct Case {
    const char *name;
    u64 budget;
    const char *code;
    i32 frames;            // decoded, when the code is "none"
    u64 most_canvas_work;  // when the code is "none"
  } cases[] = {
      {"jxl_99_tiny_frames.jxl", canvas(256, 3) * 8, "none", 100, KB(4)},
      {"jxl_1000_tiny_frames_8192.jxl", GB(1), "none", 1000, KB(32)},
      {"jxl_99_tiny_frames_over_another_slot.jxl", canvas(256, 4) * 6, "work", 0, 0},
      {"jxl_99_tiny_frames_over_another_slot.jxl", canvas(256, 4) * 400, "none", 100, canvas(256, 4) * 100},
      {"jxl_999_tiny_frames_over_another_slot_8192.jxl", GB(2), "work", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = ReadFixture(std::string("../hostile/") + c.name);
    ASSERT_FALSE(bytes.empty());
    MemoryDecoder m(bytes, c.budget);
    JxlPlane out = {};
    EXPECT_EQ(CodeText(JxlDecoder_DecodeRgba8(m.decoder, 0, &out)), c.code);
    if (std::string(c.code) == "none") {
      EXPECT_EQ(m.decoder->stages->frames_decoded, c.frames);
      EXPECT_LE(m.decoder->stages->canvas_work, c.most_canvas_work);
    } else {
      EXPECT_LT(m.decoder->stages->frames_decoded, 100);
    }
    if (c.frames == 1000 && out.pixels) {
      // The still's last two frames, at (37 i, 101 i) mod 8192, and a pixel none painted.
      for (u32 i : {998u, 999u}) {
        const u8 *p = out.pixels + (i64)(i * 101 % 8192) * out.stride + (i * 37 % 8192) * 4;
        EXPECT_EQ(p[0], i & 255) << i;
        EXPECT_EQ(p[1], (i * 7) & 255) << i;
        EXPECT_EQ(p[2], 255 - (i & 255)) << i;
        EXPECT_EQ(p[3], 255) << i;
      }
      EXPECT_EQ(out.pixels[4 * 1 + 3], 0);
    }
    JxlPlane_Free(&out);
  }
}

// A frame of 89,246 sections whose table of contents comes with a permutation that swaps
// neighbours all the way along (tests/fixtures/hostile); every section is empty and the table
// ends the file. The table is read and permuted whole: the decode runs short at a later stage
// than the same file one byte short, which runs short inside the table.
TEST(JxlCompose, PermutedTableOfContentsOfNinetyThousandSections) {
  std::string bytes = ReadFixture("../hostile/jxl_permuted_toc_89246.jxl");
  ASSERT_FALSE(bytes.empty());
  i32 stopped_at[2] = {};
  for (i32 cut = 0; cut < 2; cut += 1) {
    MemoryDecoder m(bytes.substr(0, bytes.size() - (u64)cut));
    JxlPlane out = {};
    EXPECT_EQ(CodeText(JxlDecoder_DecodeRgba8(m.decoder, 0, &out)), "shrt");
    stopped_at[cut] = m.decoder->resume_point;
    JxlPlane_Free(&out);
  }
  EXPECT_GT(stopped_at[0], stopped_at[1]);
}

// A source whose size grows: each pass of the driver sees `step` more bytes than the last.
TEST(JxlCompose, StagesResumeOnInputArrivingInPieces) {
  for (const char *name : {"ll_rgb_e3.jxl", "ll_order_big.jxl", "ll_lfg.jxl", "compose_anim_over.jxl",
                           "compose_patches_e7.jxl", "container.jxl"}) {
    SCOPED_TRACE(name);
    std::string bytes = ReadFixture(name);
    Decoded whole = DecodeFile(bytes);
    ASSERT_EQ(whole.code, 0u);
    MemoryDecoder m(bytes);
    i64 step = (i64)bytes.size() / 23 + 1;
    // The header reader alone runs short first; the driver then starts over.
    m.decoder->source.size = 3;
    EXPECT_EQ(CodeText(JxlDecoder_ReadHeaders(m.decoder)), "shrt");
    m.decoder->source.size = 0;
    i32 short_calls = 0;
    u32 code = JXL_CODE("shrt");
    while (code == JXL_CODE("shrt") && !m.decoder->fatal) {
      m.decoder->source.size = Min(m.decoder->source.size + step, (i64)bytes.size());
      code = Jxl_RunStages(m.decoder, 5);
      short_calls += code != 0;
      ASSERT_LT(short_calls, 100);
    }
    ASSERT_EQ(CodeText(code), "none");
    EXPECT_GT(short_calls, 3);
    EXPECT_EQ(Jxl_RunStages(m.decoder, 5), 0u);  // past the final point: at once
    JxlHandle h = JxlDecoder_Handle(m.decoder);
    ASSERT_EQ(Jxl_DecodeAndRender(h), 1);
    EXPECT_EQ(Jxl_DecodeAndRender(h), 0);  // rendered once
    const JxlPlane &out = m.decoder->output;
    Rgba got;
    got.width = out.width / 4;
    got.height = out.height;
    for (i32 y = 0; y < out.height; y += 1) {
      got.pixels.insert(got.pixels.end(), out.pixels + (i64)y * out.stride, out.pixels + (i64)y * out.stride + out.width);
    }
    EXPECT_EQ(MaxDifference(got, whole.image), 0);
  }
  // A cut file stays short; the same file whole is not needed to see a real error as fatal.
  MemoryDecoder cut(ReadFixture("ll_order_big.jxl").substr(0, 700));
  EXPECT_EQ(CodeText(Jxl_RunStages(cut.decoder, 5)), "shrt");
  EXPECT_EQ(cut.decoder->error_origin, 5u);
  EXPECT_EQ(Jxl_DecodeAndRender(JxlDecoder_Handle(cut.decoder)), 0);
  JxlHandle dead = {};
  EXPECT_EQ(Jxl_DecodeAndRender(dead), 0);
}

TEST(JxlCompose, LfGroupTable) {
  MemoryDecoder m(std::string(16, '\0'));
  JxlState s = m.State();
  struct Case {
    i32 width, height, log_group_dim;
    i64 index;
    JxlLfGroup expect;
  } cases[] = {
      // 1100 x 40 in 128-pixel groups: two LF groups of 1024, the second 76 wide.
      {1100, 40, 7, 1, {1, 1024, 0, 76, 40, 10, 5, 2, 1, 8, 1, 1, 9, 0}},
      // 2049 x 2100 in 256-pixel groups: 2 x 2 LF groups of 2048; the last is 1 x 52.
      {2049, 2100, 8, 3, {3, 2048, 2048, 1, 52, 1, 7, 1, 1, 8 * 9 + 8, 1, 1, 9, 0}},
      {2049, 2100, 8, 2, {2, 0, 2048, 2048, 52, 256, 7, 32, 1, 8 * 9, 1, 8, 9, 0}},
  };
  for (const Case &c : cases) {
    JxlFrameHeader fh = {};
    fh.width = c.width;
    fh.height = c.height;
    fh.log_group_dim = c.log_group_dim;
    i64 g = 1ll << c.log_group_dim;
    fh.groups_per_row = (i32)((c.width + g - 1) / g);
    fh.lf_groups_per_row = (i32)((c.width + 8 * g - 1) / (8 * g));
    fh.lf_group_rows = (i32)((c.height + 8 * g - 1) / (8 * g));
    fh.num_lf_groups = (i64)fh.lf_groups_per_row * fh.lf_group_rows;
    JxlLfGroupTable table = {};
    ASSERT_EQ(Jxl_BuildLfGroups(&s, &fh, &table), 0u);
    ASSERT_EQ(table.count, fh.num_lf_groups);
    const JxlLfGroup &a = table.groups[c.index], &e = c.expect;
    EXPECT_EQ(a.index, e.index);
    EXPECT_EQ(a.x, e.x);
    EXPECT_EQ(a.y, e.y);
    EXPECT_EQ(a.width, e.width);
    EXPECT_EQ(a.height, e.height);
    EXPECT_EQ(a.width_blocks, e.width_blocks);
    EXPECT_EQ(a.height_blocks, e.height_blocks);
    EXPECT_EQ(a.width_tiles, e.width_tiles);
    EXPECT_EQ(a.height_tiles, e.height_tiles);
    EXPECT_EQ(a.first_group, e.first_group);
    EXPECT_EQ(a.group_rows, e.group_rows);
    EXPECT_EQ(a.group_columns, e.group_columns);
    EXPECT_EQ(a.groups_per_row, e.groups_per_row);
    Jxl_FreeLfGroups(&table);
    EXPECT_EQ(table.groups, nullptr);
  }
}


// compose_streams.py: layered stills, refused blend modes, patches at the frame edge, from an
// unsaved slot and around the area cap, and a frame lying far outside the image.
TEST(JxlCompose, HandBuiltFramesAndPatches) {
  std::istringstream facts(ReadFixture("compose_streams.txt"));
  std::string name, expect;
  i32 n = 0;
  while (facts >> name >> expect) {
    SCOPED_TRACE(name);
    n += 1;
    Decoded d = DecodeFile(ReadFixture("compose_" + name + ".jxl"));
    EXPECT_EQ(CodeText(d.code), expect);
    if (expect != "none") continue;
    Rgba ref = ReferencePng("compose_" + name + ".png");
    // Alpha blending rounds once more than djxl (to the sample, then to 8 bits).
    EXPECT_LE(MaxDifference(d.image, ref), name.rfind("layered_blend", 0) == 0 ? 1 : 0);
    EXPECT_EQ(d.frames, 2);
  }
  EXPECT_EQ(n, 10);
}

// Damaged multi-frame and patch files: every truncation and bit flips end in a code or a
// picture, with no sanitizer report.
TEST(JxlCompose, DamagedFilesFailCleanly) {
  for (const char *name : {"compose_anim_over", "compose_patches_e7", "compose_patches_edge", "compose_layered_add",
                           "compose_anim_over_xyb", "compose_patches_xyb", "compose_anim_over_vd",
                           "compose_patches_vd"}) {
    SCOPED_TRACE(name);
    std::string bytes = ReadFixture(std::string(name) + ".jxl");
    for (size_t n = 0; n < bytes.size(); n += bytes.size() / 97 + 1) {
      MemoryDecoder m(bytes.substr(0, n));
      JxlPlane out = {};
      EXPECT_NE(JxlDecoder_DecodeRgba8(m.decoder, 0, &out), 0u) << n;
      JxlPlane_Free(&out);
      EXPECT_LE(m.decoder->memory_in_use, (u64)m.decoder->input.capacity + 4096) << n;
    }
    u32 seed = 777;
    for (i32 i = 0; i < 150; i += 1) {
      seed = seed * 1103515245u + 12345u;
      std::string flipped = bytes;
      size_t at = (seed >> 8) % bytes.size();
      flipped[at] = (char)(flipped[at] ^ (1 << ((seed >> 4) & 7)));
      MemoryDecoder m(flipped);
      JxlPlane out = {};
      JxlDecoder_DecodeRgba8(m.decoder, 0, &out);
      JxlPlane_Free(&out);
      EXPECT_LE(m.decoder->memory_in_use, (u64)m.decoder->input.capacity + 4096);
    }
  }
}

// The cancel word, set by the source while the third section is read, ends the decode before
// the next section starts.
struct CancellingSource {
  const std::string *bytes;
  volatile u32 cancel = 0;
  i32 reads = 0;
};

i32 CancellingRead(void *dst, i64 pos, i64 count, i64 *out_read, void *user) {
  CancellingSource *src = (CancellingSource *)user;
  memcpy(dst, src->bytes->data() + pos, (size_t)count);
  *out_read = count;
  if (++src->reads == 4) src->cancel = 1;  // the main buffer, LfGlobal, two sections
  return 0;
}

TEST(JxlCompose, CancelWithinOneSection) {
  std::string bytes = ReadFixture("ll_order_big.jxl");
  CancellingSource user = {&bytes};
  JxlSource source = JxlSource_Memory((const u8 *)bytes.data(), (i64)bytes.size());
  source.read = CancellingRead;
  source.user = &user;
  JxlDecoder *d = JxlDecoder_Create(source, 0);
  JxlPlane out = {};
  EXPECT_EQ(CodeText(JxlDecoder_DecodeRgba8(d, &user.cancel, &out)), "cncl");
  ASSERT_NE(d->stages, nullptr);
  EXPECT_EQ(d->stages->sections_decoded, 2);  // of seven
  EXPECT_EQ(out.pixels, nullptr);
  JxlDecoder_Free(d);
}


f64 Psnr(const Rgba &a, const Rgba &b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 0;
  f64 sum = 0;
  for (size_t i = 0; i < a.pixels.size(); i += 1) {
    f64 d = (f64)a.pixels[i] - (f64)b.pixels[i];
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * log10(255.0 * 255.0 / (sum / (f64)a.pixels.size()));
}

// Lossy modular (cjxl -m 1): colours kept in XYB (quantised Y, X, B - Y). Written out as R, G, B
// they show false colours; dequantised with the LF factors and converted they match djxl (exactly
// on this machine; one level of float rounding allowed). With cjxl's default filters on, which are
// not built, a calibrated bound (35.2 dB measured).
TEST(JxlCompose, LossyModularColoursMatchDjxl) {
  struct Case {
    const char *name;
    f64 min_psnr;
    i32 max_difference;
    b32 patches;
  } cases[] = {
      {"xyb_d1", 48, 1, 0}, {"xyb_d2", 48, 1, 0}, {"xyb_rgba_d1", 48, 1, 0}, {"xyb_rgba_d2", 48, 1, 0},
      {"xyb_default", 33, 255, 0},
      // Patches added to the quantised integers, or after the conversion, give wrong glyphs
      // (15 dB measured for the integer domain): they are added to the float X, Y, B samples.
      {"patches_xyb", 48, 1, 1},
      // Lossy animations: blended as sRGB-encoded floats without clamping (clamped 8-bit
      // samples gave 15 levels off where a lossy overlay dips below 0; linear light, 63).
      {"anim_replace_xyb", 48, 1, 0},
      {"anim_over_xyb", 48, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = DecodeFile(ReadFixture(std::string("compose_") + c.name + ".jxl"));
    ASSERT_EQ(CodeText(d.code), "none");
    Rgba ref = ReferencePng(std::string("compose_") + c.name + ".png");
    f64 psnr = Psnr(d.image, ref);
    printf("%s: %.1f dB, max difference %d\n", c.name, psnr, MaxDifference(d.image, ref));
    EXPECT_GE(psnr, c.min_psnr);
    EXPECT_LE(MaxDifference(d.image, ref), c.max_difference);
    EXPECT_EQ(d.patches > 0, (bool)c.patches);
  }
}

// VarDCT frames of XYB images keep float X, Y, B planes through patches and blending and are
// converted to sRGB at the composite stage, as lossy modular frames are; within the VarDCT
// fixtures' bound against djxl (2 levels, 55 dB).
TEST(JxlCompose, LossyVarDctPatchesAndAnimationMatchDjxl) {
  struct Case {
    const char *name;
    i32 frames;
    b32 patches;
  } cases[] = {
      // Glyphs from a reference frame saved before the colour transform (XYB floats), added to
      // the VarDCT page. Patches added after the conversion to sRGB (slot converted too) give
      // visibly wrong glyphs: 20.3 dB, 101 levels off (measured).
      {"patches_vd", 2, 1},
      // Cropped frames at offsets blended over the canvas with their alpha.
      {"anim_over_vd", 4, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = DecodeFile(ReadFixture(std::string("compose_") + c.name + ".jxl"));
    ASSERT_EQ(CodeText(d.code), "none");
    Rgba ref = ReferencePng(std::string("compose_") + c.name + ".png");
    f64 psnr = Psnr(d.image, ref);
    printf("%s: %.1f dB, max difference %d\n", c.name, psnr, MaxDifference(d.image, ref));
    EXPECT_GE(psnr, 55);
    EXPECT_LE(MaxDifference(d.image, ref), 2);
    EXPECT_EQ(d.frames, c.frames);
    if (c.patches) {
      EXPECT_GT(d.patches, 10);
    } else {
      EXPECT_EQ(d.patches, 0);
    }
  }
}


// Under any budget a multi-frame decode either gives the same picture or stops with "!mem"
// (the canvas and reference copies are counted when each frame header is read), and never
// holds more than the budget.
TEST(JxlCompose, BudgetsAcrossFrames) {
  for (const char *name : {"compose_anim_replace.jxl", "compose_patches_e7.jxl"}) {
    SCOPED_TRACE(name);
    std::string bytes = ReadFixture(name);
    Decoded whole = DecodeFile(bytes);
    i32 refused = 0, decoded = 0;
    for (u64 budget = 100000; budget < 1600000; budget += 50000) {
      MemoryDecoder m(bytes, budget);
      JxlPlane out = {};
      u32 code = JxlDecoder_DecodeRgba8(m.decoder, 0, &out);
      EXPECT_LE(m.decoder->memory_peak, budget);
      if (code == 0) {
        decoded += 1;
        EXPECT_EQ(out.width / 4, whole.image.width);
      } else {
        refused += 1;
        EXPECT_EQ(CodeText(code), "!mem") << budget;
      }
      JxlPlane_Free(&out);
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(decoded, 0);
  }
}

}  // namespace
