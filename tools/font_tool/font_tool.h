// The build-time font tool: the body font from a TrueType file and the drawn icon font.
#pragma once

#include "tools/font_tool/fnto_writer.h"

#define FONT_TOOL_ICON_COUNT 32
extern const u32 font_tool_icon_codepoints[FONT_TOOL_ICON_COUNT];

// The icon's outline in em units; advance 1 em.
FntoGlyphOutline FontTool_IconOutline(Arena *arena, u32 codepoint);
