// An FNTO font artifact as a shared font package hands it to the font cache: the reader behind
// registration, then the face look-ups and the run cache's layout, caret and wrapping over a
// face it accepted, whose advances, kerning values and metrics are the file's. The payload's
// CRC-32C is stamped on a copy first, so that mutations get past the check and reach the
// sections. The font cache starts and stops per input, and its faces are closed by hand, since
// the cache keeps every registered face for the life of the process.
#include "fuzz_driver.h"

#include "tw_base/checksum.h"
#include "tw_font_cache/fnt_internal.h"

static void Fuzz_StampCrc(u8 *copy, u64 size) {
  if (size < FNTO_HEADER_SIZE) return;
  u64 payload_size = 0;
  memcpy(&payload_size, copy + 16, 8);
  if (payload_size > size - FNTO_HEADER_SIZE) return;
  u32 crc = HashCrc32C(copy + FNTO_HEADER_SIZE, payload_size);
  memcpy(copy + 24, &crc, 4);
}

// Lays the text out and checks what every caller relies on: the glyphs' byte counts add up to
// the text, and a caret offset lies inside it.
static void Fuzz_Layout(Arena *arena, FNT_Key font, f32 size, Str8 text) {
  FNT_Run run = FNT_RunNode(font, size, 3.0f, 24.0f, 0, text);
  u64 bytes = 0;
  for (u64 i = 0; i < run.glyph_count; i += 1) bytes += run.glyphs[i].byte_count;
  Assert(bytes == text.size);
  f32 xs[] = {-1.0f, 0.0f, 7.5f, run.width * 0.5f, run.width + 1.0f};
  for (f32 x : xs) Assert(FNT_RunOffsetFromX(font, size, 0.0f, 24.0f, text, x) <= text.size);
  Str8List lines = {};
  FNT_WrapTextLines(&lines, arena, font, size, 0.0f, 24.0f, text, 40.0f);
  for (Str8Node *line = lines.first; line; line = line->next) {
    Assert(line->string.str >= text.str && line->string.str + line->string.size <= text.str + text.size);
  }
}

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  u8 *copy = (u8 *)malloc(bytes.size ? bytes.size : 1);
  if (bytes.size) memcpy(copy, bytes.str, bytes.size);
  Fuzz_StampCrc(copy, bytes.size);
  FNT_Init();
  FNT_Key font = FNT_FontFromArtifactCopy(Str8Make(copy, bytes.size));
  if (!FNT_KeyIsZero(font)) {
    FNT_FaceHandle face = FNT_FaceFromKey(font);
    FNT_FontMetrics metrics = FNT_Metrics(font, 13.0f);
    (void)metrics;
    FNT_FaceHasGlyphForText(face, Str8Lit("A"));
    Str8 texts[] = {
        Str8Lit("AVAVa io. o"),
        Str8Lit("word\tafter a tab, and more words to wrap"),
        Str8Lit("a\xFF\xC3" "b\x00" "c\xE2\x82\xAC"),
        Str8Lit("\xF0\x9F\x98\x80"),
    };
    f32 sizes[] = {13.0f, 0.4f, 300.0f};
    for (f32 size : sizes) {
      for (Str8 text : texts) Fuzz_Layout(arena, font, size, text);
    }
  }
  // Also a face that opened but is not usable (no units per em) is registered.
  for (u64 i = 0; i < fnt_state->font_slot_count; i += 1) {
    for (FNT_FontEntry *entry = fnt_state->font_slots[i].first; entry; entry = entry->next) {
      FNT_OutlineFaceClose(entry->face);
    }
  }
  FNT_Shutdown();
  free(copy);
}
