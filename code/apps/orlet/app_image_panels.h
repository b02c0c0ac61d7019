// Small displays of the current image that workspace widgets place in panes: the palette strip,
// the file-name header and the image facts block. The strip and the facts are empty boxes of
// their size until the palette and facts displays exist.
#pragma once

#include "tw_base/base_core.h"

// The strip in the current parent, sized width x height when both exceed 1, else the parent's.
void App_PaletteStrip(f32 width, f32 height);
// A bar 2 font sizes high with the current image's file name (the text after the last '/' or '\').
void App_FileNameHeader(void);
void App_ImageFacts(f32 dpi);
