// Test helpers for the font cache: the fixed-pitch test font made with the FNTO writer, and a
// fixture that starts the font cache with a log the tests can read.
#pragma once

#include <gtest/gtest.h>

#include "tools/font_tool/fnto_writer.h"
#include "tw_base/log.h"
#include "tw_base/thread_ctx.h"
#include "tw_font_cache/font_cache.h"

// Test font: 1000 units per em, ascent 800, descent 200, line gap 100. Glyph 0 is missing,
// 1 the space (0.5 em), then 'a' to 'z' (1 em each, so 10 px letters and 5 px spaces at 10 px)
// and 'o' with a square outline. Kerning: 'a' then 'v' is -0.1 em.
#define TEST_FONT_GLYPH_COUNT 28

inline FNT_OutlineFace TestFont_Face(Arena *arena) {
  FntoGlyphOutline *glyphs = PushArray(arena, FntoGlyphOutline, TEST_FONT_GLYPH_COUNT);
  FNT_CharMapEntry *char_map = PushArray(arena, FNT_CharMapEntry, TEST_FONT_GLYPH_COUNT - 1);
  glyphs[1].advance = 0.5f;
  char_map[0] = FNT_CharMapEntry{' ', 1};
  for (u32 i = 0; i < 26; i += 1) {
    glyphs[2 + i].advance = 1.0f;
    char_map[1 + i] = FNT_CharMapEntry{'a' + i, 2 + i};
  }
  FntoGlyphOutline *o = &glyphs[2 + ('o' - 'a')];
  o->curves = PushArray(arena, FntoCurve, 4);
  o->contour_ends = PushArray(arena, u32, 1);
  FntoPoint corners[4] = {{0.1f, -0.7f}, {0.9f, -0.7f}, {0.9f, 0.0f}, {0.1f, 0.0f}};
  for (u32 i = 0; i < 4; i += 1) {
    FntoPoint a = corners[i], b = corners[(i + 1) % 4];
    o->curves[i] = FntoCurve{a, {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}, b};
  }
  o->curve_count = 4;
  o->contour_ends[0] = 4;
  o->contour_count = 1;
  FNT_KerningEntry *kerning = PushArray(arena, FNT_KerningEntry, 1);
  kerning[0] = FNT_KerningEntry{2 + ('a' - 'a'), 2 + ('v' - 'a'), -0.1f};
  FntoFaceInfo info = {1000.0f, 800.0f, 200.0f, 100.0f, 800.0f, Str8Lit("Test Fixed")};
  return Fnto_FaceFromOutlines(arena, info, glyphs, TEST_FONT_GLYPH_COUNT, char_map, TEST_FONT_GLYPH_COUNT - 1, kerning,
                               1);
}

inline Str8 TestFont_Bytes(Arena *arena) {
  FNT_OutlineFace face = TestFont_Face(arena);
  return Fnto_Write(arena, &face);
}

// Number of log records on the thread's log whose message is exactly text.
inline u64 Log_CountMessages(Log *log, Str8 text) {
  u64 count = 0;
  for (LogRecord *record = log->first; record; record = record->next) {
    if (Str8Match(record->message, text, 0)) count += 1;
  }
  return count;
}

struct FontCacheTest : testing::Test {
  Arena *arena = 0;
  Log *log = 0;
  void SetUp() override {
    arena = ArenaAllocDefault();
    log = LogAlloc();
    ThreadLog_Set(log);
    FNT_Init();
  }
  void TearDown() override {
    FNT_Shutdown();
    ThreadLog_Set(0);
    LogRelease(log);
    ArenaRelease(arena);
  }
};
