// The program's built-in fonts: the body font kept in place in the program's data and the
// icon font unpacked from a compressed blob, with the shared packages as their fallback.
#pragma once

#include "tw_font_cache/font_cache.h"

struct App_Fonts {
  FNT_Key body;
  FNT_Key icon;
};

// Made by the font tool at build time.
extern const u8 orlet_body_fnto[];
extern const u64 orlet_body_fnto_size;
extern const u8 orlet_icon_fnto_blob[];
extern const u64 orlet_icon_fnto_blob_size;

// Registers the embedded fonts; a font that does not register is logged and taken from its
// shared package instead. Called once at start-up, after the font cache has started.
App_Fonts App_RegisterFonts(void);
// The same from given bytes: the body artifact registered in place (the record and its bytes
// must outlive the process's fonts) and the icon font's compressed blob.
App_Fonts App_RegisterFontsFrom(Str8 *body_fnto, Str8 icon_blob);
