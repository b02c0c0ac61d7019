// The final lightness order of palette entries and the SC_STAGE diagnostic dump.
#pragma once

#include "tw_color/palette_extract.h"

// Lightness descending, then chroma, then hue descending; differences up to 1e-6 count as equal.
void PaletteEntries_SortByLightness(PaletteEntry *entries, u64 n);
// With SC_STAGE set (and not starting with '0'), appends one line with the list's colours to
// tmp/c_sc_stage.txt in the private state folder.
void PaletteExtract_StageDump(const char *stage, const PaletteCandidate *list, u64 n);
// Starts a new dump file with a ready line (the selection's summary), under the same test.
void PaletteExtract_StageDumpStart(Str8 line);
