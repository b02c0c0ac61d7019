// The run cache: texts laid out per font, rounded size and flags, kept until the cache is
// reset; caret offsets from x and line wrapping over cached runs.
#include <math.h>

#include "tw_base/checksum.h"
#include "tw_font_cache/fnt_internal.h"
#include "tw_os/os_time.h"

void FNT_ReleaseFrameTextures(void) {
  FNT_State *state = fnt_state;
  if (!state) return;
  // No face of this system delivers glyph bitmaps, so there are no atlas pages to release.
  state->cache_generation += 1;
  ArenaClear(state->cache_arena);
  state->node_slot_count = FNT_NODE_SLOT_COUNT;
  state->node_slots = PushArray(state->cache_arena, FNT_NodeSlot, FNT_NODE_SLOT_COUNT);
}

void FNT_BeginFrame(void) {
  FNT_State *state = fnt_state;
  if (!state) return;
  state->frame_index += 1;
  ArenaClear(state->frame_arena);
  if (state->stats_enabled) MemoryZeroStruct(&state->stats);
  // Runs handed out last frame are no longer held by anyone at this point, so this is where
  // a cache grown past its cap can be emptied safely.
  if (ArenaPos(state->cache_arena) > FNT_CACHE_ARENA_CAP) FNT_ReleaseFrameTextures();
}

static b32 FNT_IsSpace(u8 b) { return b == ' ' || (b >= 9 && b <= 13); }

// Converts a rounded f32 to u64 for hashing without undefined behaviour on NaN or range.
static u64 FNT_U64FromRounded(f32 value) {
  if (!(value >= 0.0f)) return 0;
  if (value >= 1.8e19f) return U64Max;
  return (u64)value;
}

static FNT_RunSizeNode *FNT_NodeFor(FNT_Key font, f32 rounded_size, u32 effective_flags) {
  FNT_State *state = fnt_state;
  struct {
    FNT_Key font;
    f64 size;
    u64 flags;
  } node_key = {font, (f64)rounded_size, effective_flags};
  static_assert(sizeof(node_key) == 32, "the node key is hashed as 32 bytes");
  u64 hash = HashXXH3_64(&node_key, sizeof(node_key), FNT_HASH_SEED);
  FNT_NodeSlot *slot = &state->node_slots[hash % state->node_slot_count];
  FNT_RunSizeNode *node = 0;
  for (FNT_RunSizeNode *n = slot->first; n; n = n->next) {
    if (n->hash == hash) node = n;
  }
  if (!node) {
    node = PushStruct(state->cache_arena, FNT_RunSizeNode);
    node->prev = slot->last;
    if (slot->last) {
      slot->last->next = node;
    } else {
      slot->first = node;
    }
    slot->last = node;
    node->hash = hash;
    FNT_FontMetrics metrics = FNT_Metrics(font, rounded_size);
    node->ascent = metrics.ascent;
    node->descent = metrics.descent;
  }
  if (!node->run_slots) {
    node->run_slot_count = FNT_RUN_SLOT_COUNT;
    node->run_slots = PushArray(state->cache_arena, FNT_RunSlot, FNT_RUN_SLOT_COUNT);
  }
  return node;
}

// A tab advances the pen to the next multiple of the tab width; without a positive width
// (fmod by 0 gives NaN) it does not advance.
static f32 FNT_TabAdvance(f32 pen_x, f32 tab_stop) {
  if (!(tab_stop >= 1.0f)) return 0.0f;
  return tab_stop - fmodf(floorf(pen_x), tab_stop);
}

static FNT_Run FNT_LayoutOutline(FNT_RunSizeNode *node, FNT_Key font, f32 rounded_size, f32 start_x, f32 tab_width,
                                 Str8 text) {
  FNT_FaceHandle handle = FNT_FaceFromKey(font);
  FNT_OutlineFace *face = FNT_OutlineFaceFromHandle(handle);
  FNT_GlyphFromCodepointFn *glyph_from_codepoint = fnt_face_backend ? fnt_face_backend->glyph_from_codepoint : 0;
  FNT_KerningPairFn *kerning_pair = fnt_face_backend ? fnt_face_backend->kerning_pair : 0;
  f32 tab_stop = floorf(tab_width);
  f32 line_height = node->ascent + node->descent;
  i16 glyph_height = (i16)Min(Max(line_height, 0.0f), 32767.0f);

  FNT_Run run = {};
  run.glyphs = PushArrayNoZero(fnt_state->cache_arena, FNT_Glyph, text.size);
  f32 pen_x = start_x;
  u32 previous_glyph = 0;
  // Bytes that give no glyph (a zero, an invalid sequence) are counted into the next glyph,
  // or the last one at the end, so the byte counts of a run always add up to the text and
  // caret offsets after such bytes stay on the text's own positions.
  u64 glyphless_bytes = 0;
  for (u64 at = 0; at < text.size;) {
    UnicodeDecode decode = UTF8Decode(text.str + at, text.size - at, 0);
    at += decode.inc;
    u32 c = decode.codepoint;
    if (c == 0 || c == 0xFFFD) {
      previous_glyph = 0;
      glyphless_bytes += decode.inc;
      continue;
    }
    b32 is_tab = c == '\t';
    u32 glyph = 0;
    if (face && glyph_from_codepoint) glyph = glyph_from_codepoint(handle, is_tab ? ' ' : c);
    f32 advance = 0.0f;
    if (glyph != 0) {
      if (previous_glyph != 0 && !is_tab && kerning_pair) advance = kerning_pair(handle, previous_glyph, glyph) * rounded_size;
      if (glyph < face->glyph_count) advance += rounded_size * face->glyphs[glyph].advance;
    }
    previous_glyph = glyph;
    if (is_tab) {
      advance = FNT_TabAdvance(pen_x, tab_stop);
      previous_glyph = 0;
    }
    FNT_Glyph *out = &run.glyphs[run.glyph_count++];
    *out = FNT_Glyph{};
    out->y1 = glyph_height;
    out->offset_y = (i16)-glyph_height;
    out->advance = advance;
    out->byte_count = decode.inc + glyphless_bytes;
    glyphless_bytes = 0;
    pen_x += advance;
    run.width += advance;
    run.height = Max(run.height, line_height);
  }
  if (glyphless_bytes && run.glyph_count) {
    run.glyphs[run.glyph_count - 1].byte_count += glyphless_bytes;
  } else if (glyphless_bytes) {
    // A text of nothing but such bytes gets one glyph without advance to hold them.
    FNT_Glyph *out = &run.glyphs[run.glyph_count++];
    *out = FNT_Glyph{};
    out->y1 = glyph_height;
    out->offset_y = (i16)-glyph_height;
    out->byte_count = glyphless_bytes;
  }
  run.ascent = node->ascent;
  run.descent = node->descent;
  run.outline = 1;
  run.font = font;
  run.size = rounded_size;
  return run;
}

// Fonts without an outline face would take their glyphs from bitmaps in an atlas; no face of
// this system delivers bitmaps, so every character gets a glyph without advance.
static FNT_Run FNT_LayoutWithoutFace(FNT_RunSizeNode *node, f32 start_x, f32 tab_width, Str8 text, b32 *out_has_tab) {
  f32 tab_stop = floorf(tab_width);
  FNT_Run run = {};
  run.glyphs = PushArrayNoZero(fnt_state->cache_arena, FNT_Glyph, text.size);
  f32 pen_x = start_x;
  for (u64 at = 0; at < text.size;) {
    UnicodeDecode decode = UTF8Decode(text.str + at, text.size - at, 0);
    f32 advance = 0.0f;
    if (decode.inc == 1 && text.str[at] == '\t') {
      advance = FNT_TabAdvance(pen_x, tab_stop);
      *out_has_tab = 1;
    }
    at += decode.inc;
    FNT_Glyph *out = &run.glyphs[run.glyph_count++];
    *out = FNT_Glyph{};
    out->advance = advance;
    out->byte_count = decode.inc;
    pen_x += advance;
    run.width += advance;
  }
  run.ascent = node->ascent;
  run.descent = node->descent;
  return run;
}

FNT_Run FNT_RunNode(FNT_Key font, f32 size, f32 start_x, f32 tab_width, u32 flags, Str8 text) {
  FNT_State *state = fnt_state;
  if (!state) return FNT_Run{};
  if (!text.str) text.size = 0;
  u64 start_us = state->stats_enabled ? OS_NowMicroseconds() : 0;
  u32 effective_flags = flags | (FNT_HasAsyncLanes() ? 0u : FNT_RASTER_FLAG_NO_BATCH);
  f32 rounded_size = floorf(size + 0.5f);
  FNT_RunSizeNode *node = FNT_NodeFor(font, rounded_size, effective_flags);
  b32 outline = FNT_FontHasOutlineFace(font);

  f32 rounded_tab = floorf(tab_width + 0.5f);
  u64 slot_hash = HashXXH3_64(text.str, text.size, FNT_HASH_SEED) ^ (FNT_U64FromRounded(rounded_tab) * 0x85EBCA77ull);
  FNT_RunSlot *slot = &node->run_slots[slot_hash % node->run_slot_count];
  for (FNT_RunEntry *entry = slot->first; entry; entry = entry->next) {
    if (entry->tab_width == rounded_tab && entry->text.size == text.size &&
        (text.size == 0 || memcmp(entry->text.str, text.str, text.size) == 0) &&
        (outline || entry->generation == state->cache_generation)) {
      if (state->stats_enabled) {
        state->stats.hits += 1;
        state->stats.run_cache_microseconds += OS_NowMicroseconds() - start_us;
      }
      return entry->run;
    }
  }

  FNT_Run run = {};
  b32 cacheable = 1;
  if (outline) {
    run = FNT_LayoutOutline(node, font, rounded_size, start_x, tab_width, text);
  } else {
    b32 has_tab = 0;
    run = FNT_LayoutWithoutFace(node, start_x, tab_width, text, &has_tab);
    // A tab's advance depends on the start x, which a cached run does not record.
    cacheable = !has_tab;
  }
  if (cacheable) {
    FNT_RunEntry *entry = PushStruct(state->cache_arena, FNT_RunEntry);
    entry->text = PushStr8Copy(state->cache_arena, text);
    entry->tab_width = rounded_tab;
    entry->generation = state->cache_generation;
    if (outline) run.text = entry->text;
    entry->run = run;
    SLLQueuePush(slot->first, slot->last, entry);
  }
  if (state->stats_enabled) {
    state->stats.misses += 1;
    state->stats.run_cache_microseconds += OS_NowMicroseconds() - start_us;
  }
  return run;
}

u64 FNT_RunOffsetFromX(FNT_Key font, f32 size, f32 start_x, f32 tab_width, Str8 text, f32 x) {
  FNT_Run run = FNT_RunNode(font, size, start_x, tab_width, 0, text);
  f32 best_distance = INFINITY;
  u64 best_offset = 0;
  f32 glyph_x = 0.0f;
  u64 offset = 0;
  for (u64 i = 0; i <= run.glyph_count; i += 1) {
    f32 distance = fabsf(glyph_x - x);
    if (distance < best_distance) {
      best_distance = distance;
      best_offset = offset;
    }
    if (i < run.glyph_count) {
      glyph_x += run.glyphs[i].advance;
      offset += run.glyphs[i].byte_count;
    }
  }
  return Min(best_offset, text.size);
}

static void FNT_WrapEmit(Str8List *out, Arena *arena, Str8 text, u64 min, u64 max) {
  while (min < max && FNT_IsSpace(text.str[min])) min += 1;
  while (max > min && FNT_IsSpace(text.str[max - 1])) max -= 1;
  if (max > min) Str8ListPush(arena, out, Str8Substr(text, min, max));
}

void FNT_WrapTextLines(Str8List *out, Arena *arena, FNT_Key font, f32 size, f32 start_x, f32 tab_width, Str8 text,
                       f32 max_width) {
  if (!out || !arena || !text.str || text.size == 0) return;
  FNT_Run run = FNT_RunNode(font, size, start_x, tab_width, 0, text);
  u64 line_start = 0;
  u64 break_at = 0;
  f32 x = 0.0f;
  f32 word_start_x = 0.0f;
  b32 in_word = 0;
  u64 word_start = 0;
  u64 word_start_glyph = 0;
  u64 cursor = 0;
  for (u64 glyph_index = 0; glyph_index <= run.glyph_count;) {
    b32 past_end = glyph_index == run.glyph_count;
    f32 advance = past_end ? 0.0f : run.glyphs[glyph_index].advance;
    u64 byte_count = past_end ? 0 : run.glyphs[glyph_index].byte_count;
    // Only the end of the text reads as 0; a zero byte inside it is an ordinary word byte.
    u8 b = cursor < text.size ? Max(text.str[cursor], (u8)1) : 0;
    b32 candidate = 0;
    if (!in_word) {
      if (b != 0 && !FNT_IsSpace(b)) {
        in_word = 1;
        word_start = cursor;
        word_start_glyph = glyph_index;
        word_start_x = x;
      }
    } else if (b == 0 || FNT_IsSpace(b)) {
      in_word = 0;
      candidate = 1;
      if (x < max_width) break_at = cursor;
    }
    if (x + advance >= max_width && word_start_x == 0.0f) {
      // The word is the first thing on its line and still does not fit: break inside it.
      FNT_WrapEmit(out, arena, text, line_start, cursor);
      line_start = break_at = word_start = cursor;
      word_start_glyph = glyph_index;
      x = advance;
      word_start_x = 0.0f;
      cursor += byte_count;
      glyph_index += 1;
      continue;
    }
    if (candidate && (x >= max_width || b == 0)) {
      FNT_WrapEmit(out, arena, text, line_start, break_at);
      line_start = break_at;
      if (b == 0 && x < max_width) break;
      if (x >= max_width && word_start_x > 0.0f) {
        // The word that overflowed moves to the next line.
        cursor = word_start;
        glyph_index = word_start_glyph;
        x = 0.0f;
        word_start_x = 0.0f;
        in_word = 0;
        continue;
      }
      x = 0.0f;
    }
    x += advance;
    cursor += byte_count;
    glyph_index += 1;
  }
  if (line_start < text.size) FNT_WrapEmit(out, arena, text, line_start, text.size);
}
