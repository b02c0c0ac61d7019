// A fixed table of colours for the three phrases boxes ask for when they are built, answering
// until the theme resolves phrases from its palette and rules.
#include "tw_ui/ui_tag_colors.h"

Vec4F32 UI_ColorFromTagString(Str8 phrase) {
  struct Entry {
    Str8 phrase;
    Vec4F32 color;
  };
  static const Entry table[] = {
      {Str8Lit("background"), Vec4F32{0.02f, 0.025f, 0.035f, 1.f}},
      {Str8Lit("border"), Vec4F32{0.2f, 0.22f, 0.26f, 1.f}},
      {Str8Lit("text"), Vec4F32{0.85f, 0.87f, 0.9f, 1.f}},
  };
  for (u64 i = 0; i < ArrayCount(table); i += 1) {
    if (Str8Match(table[i].phrase, phrase, 0)) return table[i].color;
  }
  return Vec4F32{0, 0, 0, 0};
}
