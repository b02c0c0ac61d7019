// Theme colours by tag phrase ("weak text", "floating border"), under the tag phrases the
// enclosing boxes pushed: text phrases from the theme's contrast table against the background
// the tags name, all others from the best-matching theme rule. Answers are cached per
// (tag-set key, phrase) and ease towards new answers. (0, 0, 0, 0) means no answer.
#pragma once

#include "tw_base/str8.h"
#include "tw_gpu/gpu_pass.h"
#include "tw_ui/theme/theme.h"

// Under the current tag-set key.
Vec4F32 UI_ColorFromTagString(Str8 phrase);
Vec4F32 UI_ColorFromTagStringForKey(u64 key, Str8 phrase);
// With no inherited phrases.
Vec4F32 UI_ColorFromTagStringAbsolute(Str8 phrase);
// The cached, animated colour of the words under the key.
Vec4F32 UI_ColorFromTagKeys(u64 key, Str8 *words, u64 word_count);

// Inherited phrases: innermost first.
b32 UI_TextColorFromTags(UI_Theme *theme, Str8 *inherited, u64 inherited_count, Str8 *words, u64 word_count,
                         Vec4F32 *out);
UI_ThemeRule *UI_ThemeColorFromTags(UI_Theme *theme, Str8 *inherited, u64 inherited_count, Str8 *words,
                                    u64 word_count);
// Not cached, no inherited phrases.
Vec4F32 UI_ThemeColorFromPhrase(UI_Theme *theme, Str8 phrase);

// The current theme's linear colour of a slot, animated; zero for slots from 16 on.
Vec4F32 UI_PaletteShade(u32 slot);
// Accent words by index mod 5 (purple, red, orange, yellow, green), always opaque.
Vec4F32 UI_AccentColor(u32 index);

u32 UI_TagColorWordIndex(Str8 word);
u32 UI_TagBackgroundLevel(Str8 *inherited, u64 inherited_count);
b32 UI_TagIsSlotNoun(Str8 word);
