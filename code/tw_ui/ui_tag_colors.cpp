// Theme colours by tag phrase: the contrast table for text phrases, the best-matching rule for
// all others, cached per (tag-set key, phrase) in the colour cache that UI_AnimColor shares.
#include "tw_ui/ui_tag_colors.h"

#include <math.h>

#include "tw_ui/ui_internal.h"

UI_ColorCacheEntry *UI_ColorCacheInsert(u64 key);
void UI_ColorCacheStamp(UI_ColorCacheEntry *e);

u32 UI_TagColorWordIndex(Str8 word) {
  if (Str8Match(word, Str8Lit("standout"), 0)) return 1;
  if (Str8Match(word, Str8Lit("red"), 0) || Str8Match(word, Str8Lit("bad"), 0)) return 2;
  if (Str8Match(word, Str8Lit("orange"), 0)) return 3;
  if (Str8Match(word, Str8Lit("yellow"), 0) || Str8Match(word, Str8Lit("warning"), 0)) return 4;
  if (Str8Match(word, Str8Lit("green"), 0) || Str8Match(word, Str8Lit("good"), 0)) return 5;
  if (Str8Match(word, Str8Lit("purple"), 0)) return 6;
  return 7;
}

u32 UI_TagBackgroundLevel(Str8 *inherited, u64 inherited_count) {
  static const Str8 levels[] = {Str8Lit("background"), Str8Lit("accent background"), Str8Lit("lighter background"),
                                Str8Lit("lightest background")};
  u32 level = 0;
  for (u64 i = 0; i < inherited_count; i += 1) {
    for (u32 l = 0; l < ArrayCount(levels); l += 1) {
      if (Str8Match(inherited[i], levels[l], 0)) level = l;
    }
  }
  return level;
}

b32 UI_TagIsSlotNoun(Str8 word) {
  static const Str8 nouns[] = {
      Str8Lit("background"), Str8Lit("border"),   Str8Lit("hover"),         Str8Lit("active"),    Str8Lit("overlay"),
      Str8Lit("cursor"),     Str8Lit("selection"), Str8Lit("accent"),       Str8Lit("floating"),  Str8Lit("glass"),
      Str8Lit("panel"),      Str8Lit("implicit"), Str8Lit("scroll_bar"),    Str8Lit("window_border"),
      Str8Lit("drop_site"),  Str8Lit("focus"),    Str8Lit("swatch"),        Str8Lit("hex"),       Str8Lit("label")};
  for (u32 i = 0; i < ArrayCount(nouns); i += 1) {
    if (Str8Match(word, nouns[i], 0)) return 1;
  }
  return 0;
}

static Vec4F32 UI_LinearFromSrgb(Vec4F32 c) {
  f32 in[3] = {c.x, c.y, c.z}, out[3];
  for (u32 i = 0; i < 3; i += 1) {
    out[i] = in[i] < 0.040448237f ? in[i] / 12.92f : powf((in[i] + 0.055f) / 1.055f, 2.4f);
  }
  return Vec4F32{out[0], out[1], out[2], c.w};
}

b32 UI_TextColorFromTags(UI_Theme *theme, Str8 *inherited, u64 inherited_count, Str8 *words, u64 word_count,
                         Vec4F32 *out) {
  if (!theme || word_count == 0 || !out) return 0;
  for (u64 i = 0; i < word_count; i += 1) {
    u32 slot = UI_PaletteSlotFromName(words[i]);
    if (slot <= UI_PaletteSlot_Ink2 || (slot >= UI_PaletteSlot_Core1 && slot <= UI_PaletteSlot_Core3)) return 0;
  }
  b32 is_text = 0;
  u32 tone = 0;
  u32 group = 0;
  for (u64 i = 0; i < word_count; i += 1) {
    Str8 w = words[i];
    if (UI_TagIsSlotNoun(w)) return 0;
    if (Str8Match(w, Str8Lit("text"), 0)) {
      is_text = 1;
    } else if (Str8Match(w, Str8Lit("weak"), 0)) {
      is_text = 1;
      tone = 1;
    } else if (Str8Match(w, Str8Lit("strong"), 0)) {
      is_text = 1;
      tone = 2;
    } else {
      u32 index = UI_TagColorWordIndex(w);
      if (index < 7) group = index;
    }
  }
  b32 own_group = group != 0;
  for (u64 i = 0; i < inherited_count; i += 1) {
    Str8 p = inherited[i];
    if (Str8Match(p, Str8Lit("weak"), 0)) {
      if (tone == 0) tone = 1;
    } else if (Str8Match(p, Str8Lit("strong"), 0)) {
      tone = 2;
    } else if (!own_group) {
      u32 index = UI_TagColorWordIndex(p);
      if (index < 7) group = index;
    }
  }
  if (!is_text) return 0;
  u32 level = UI_TagBackgroundLevel(inherited, inherited_count);
  u32 slot = theme->contrast.slot[level][tone][group];
  if (slot >= UI_PaletteSlot_COUNT) slot = UI_PaletteSlot_Ink1;
  *out = UI_LinearFromSrgb(theme->srgb[slot]);
  return 1;
}

// The inherited phrase holds the word: equal, or as its first or last blank-separated word.
static b32 UI_PhraseHoldsWord(Str8 phrase, Str8 word) {
  if (Str8Match(phrase, word, 0)) return 1;
  if (phrase.size > word.size) {
    if (phrase.str[word.size] == ' ' && Str8Match(Str8Prefix(phrase, word.size), word, 0)) return 1;
    Str8 tail = Str8Skip(phrase, phrase.size - word.size);
    if (phrase.str[phrase.size - word.size - 1] == ' ' && Str8Match(tail, word, 0)) return 1;
  }
  return 0;
}

UI_ThemeRule *UI_ThemeColorFromTags(UI_Theme *theme, Str8 *inherited, u64 inherited_count, Str8 *words,
                                    u64 word_count) {
  if (!theme || word_count == 0 || theme->rule_count == 0) return 0;
  UI_ThemeRule *best = 0;
  u64 best_own = 0, best_total = 0;
  Str8 last_word = words[word_count - 1];
  for (u64 r = 0; r < theme->rule_count; r += 1) {
    UI_ThemeRule *rule = &theme->rules[r];
    if (rule->word_count == 0) continue;
    u64 own = 0, total = 0;
    b32 all = 1, last_matched = 0, rule_last_in_words = 0;
    for (u64 k = 0; k < rule->word_count && all; k += 1) {
      Str8 rw = rule->words[k];
      b32 in_words = 0;
      for (u64 i = 0; i < word_count; i += 1) {
        if (Str8Match(words[i], rw, 0)) in_words = 1;
      }
      b32 found = in_words;
      if (!found) {
        for (u64 i = 0; i < inherited_count && !found; i += 1) found = UI_PhraseHoldsWord(inherited[i], rw);
      }
      if (!found) all = 0;
      own += in_words;
      total += found;
      if (Str8Match(last_word, rw, 0)) last_matched = 1;
      if (k == rule->word_count - 1 && in_words) rule_last_in_words = 1;
    }
    if (!all || !(last_matched || rule_last_in_words)) continue;
    if (!best || own > best_own || (own == best_own && total > best_total)) {
      best = rule;
      best_own = own;
      best_total = total;
    }
  }
  return best;
}

// Splits at blanks into the arena, dropping empty pieces.
static Str8 *UI_SplitWords(Arena *arena, Str8 phrase, u64 *count) {
  u64 n = 0;
  for (u64 i = 0; i < phrase.size;) {
    while (i < phrase.size && phrase.str[i] == ' ') i += 1;
    if (i < phrase.size) n += 1;
    while (i < phrase.size && phrase.str[i] != ' ') i += 1;
  }
  Str8 *words = PushArrayNoZero(arena, Str8, n ? n : 1);
  u64 k = 0;
  for (u64 i = 0; i < phrase.size;) {
    while (i < phrase.size && phrase.str[i] == ' ') i += 1;
    u64 start = i;
    while (i < phrase.size && phrase.str[i] != ' ') i += 1;
    if (i > start) words[k++] = Str8Substr(phrase, start, i);
  }
  *count = n;
  return words;
}

static void UI_InheritedFromKey(u64 key, Str8 **phrases, u64 *count) {
  *phrases = 0;
  *count = 0;
  if (key == 0 || !ui_state || !ui_state->tag_key_slots) return;
  UI_TagKeyEntry *entry = UI_TagKeyEntryFromKey(key);
  if (entry) {
    *phrases = entry->phrases;
    *count = entry->phrase_count;
  }
}

static b32 UI_AnswerFromTheme(UI_Theme *theme, Str8 *inherited, u64 inherited_count, Str8 *words, u64 word_count,
                              Vec4F32 *out) {
  if (UI_TextColorFromTags(theme, inherited, inherited_count, words, word_count, out)) return 1;
  UI_ThemeRule *rule = UI_ThemeColorFromTags(theme, inherited, inherited_count, words, word_count);
  if (rule) {
    *out = rule->color;
    return 1;
  }
  return 0;
}

Vec4F32 UI_ColorFromTagKeys(u64 key, Str8 *words, u64 word_count) {
  UI_State *ui = ui_state;
  if (!ui || !ui->color_slots || word_count == 0) return Vec4F32{};
  u64 h = key;
  for (u64 i = 0; i < word_count; i += 1) h = UI_KeyFromString(h, words[i]);
  UI_ColorCacheEntry *e = UI_ColorCacheFind(h);
  if (e && e->touched_frame >= ui->frame_index && !e->stale) return e->current;

  Str8 *inherited = 0;
  u64 inherited_count = 0;
  UI_InheritedFromKey(key, &inherited, &inherited_count);
  Vec4F32 answer = {};
  b32 has_answer = UI_AnswerFromTheme(ui->theme, inherited, inherited_count, words, word_count, &answer);
  b32 is_new = e == 0;
  if (!e) e = UI_ColorCacheInsert(h);
  e->stale = 0;
  if (has_answer) {
    e->target = answer;
    if (is_new) e->current = answer;
  }
  UI_ColorCacheStamp(e);
  return e->current;
}

static Vec4F32 UI_ColorFromPhraseKey(u64 key, Str8 phrase) {
  if (phrase.size == 0) return Vec4F32{};
  TempArena scratch = ScratchBegin(0, 0);
  u64 count = 0;
  Str8 *words = UI_SplitWords(scratch.arena, phrase, &count);
  Vec4F32 result = UI_ColorFromTagKeys(key, words, count);
  ScratchEnd(scratch);
  return result;
}

Vec4F32 UI_ColorFromTagString(Str8 phrase) {
  return UI_ColorFromPhraseKey(ui_state ? UI_TopTagKey() : 0, phrase);
}
Vec4F32 UI_ColorFromTagStringForKey(u64 key, Str8 phrase) { return UI_ColorFromPhraseKey(key, phrase); }
Vec4F32 UI_ColorFromTagStringAbsolute(Str8 phrase) { return UI_ColorFromPhraseKey(0, phrase); }

Vec4F32 UI_ThemeColorFromPhrase(UI_Theme *theme, Str8 phrase) {
  if (!theme || phrase.size == 0) return Vec4F32{};
  TempArena scratch = ScratchBegin(0, 0);
  u64 count = 0;
  Str8 *words = UI_SplitWords(scratch.arena, phrase, &count);
  Vec4F32 out = {};
  UI_AnswerFromTheme(theme, 0, 0, words, count, &out);
  ScratchEnd(scratch);
  return out;
}

Vec4F32 UI_PaletteShade(u32 slot) {
  UI_State *ui = ui_state;
  if (slot >= UI_PaletteSlot_COUNT || !ui || !ui->theme) return Vec4F32{};
  Vec4F32 out = {};
  UI_AnimColor(&out, UI_KeyFromStringF(0, "##palette_shade_%u", slot), ui->theme->linear[slot]);
  return out;
}

Vec4F32 UI_AccentColor(u32 index) {
  static const Str8 words[] = {Str8Lit("purple"), Str8Lit("red"), Str8Lit("orange"), Str8Lit("yellow"),
                               Str8Lit("green")};
  Str8 word = words[index % 5];
  Vec4F32 c = UI_ColorFromTagString(word);
  if (c.w <= 0) c = UI_ThemeColorFromPhrase(ui_state ? ui_state->theme : 0, word);
  c.w = 1;
  return c;
}
