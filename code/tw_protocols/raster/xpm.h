// X pixmaps (XPM): a palette image written as a C array of strings (values, colours, rows).
#pragma once

#include "tw_protocols/raster/raster_formats.h"

// XPM_Probe and XPM_Decode are declared with the other format entry points.

// The next double-quoted string from *io_pos (a backslash escapes the next character and stays
// in the string), copied zero-terminated onto the arena. 0 at a '}' before it, without a
// closing quote, or at the end.
b32 XPM_NextString(Str8 text, u64 *io_pos, Arena *arena, Str8 *out);
// Whole-token, letter-case-ignoring comparison.
b32 XPM_NameEquals(Str8 token, const char *name);
// A named colour of the small table, or '#' with 3, 4, 6, 8 or 12 hexadecimal digits, as RGBA
// bytes; 0 when the token is no colour.
b32 XPM_ColorFromName(Str8 token, u8 out_rgba[4]);
b32 XPM_ColorFromHex(Str8 token, u8 out_rgba[4]);
