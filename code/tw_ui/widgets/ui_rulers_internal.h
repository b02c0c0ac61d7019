// Helpers shared by the ruler sources.
#pragma once

#include "tw_ui/widgets/ui_rulers.h"

// Width and line height of a text in the font; zero for an empty text or no font.
Vec2F32 UI_RulerTextSize(FNT_Key font, f32 s, Str8 text);
