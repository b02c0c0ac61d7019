// Palette splotches: a square card in one built-in palette's background shade with five soft blobs
// in two of its accent shades, drifting with a phase the caller advances.
#pragma once

#include "tw_ui/theme/theme.h"
#include "tw_ui/ui_box.h"

#define UI_SPLOTCH_BLOBS 5

struct PaletteSplotch {
  u64 scheme;  // built-in palette 0..31; the whole value seeds the blob generator
  f32 phase;   // turns
  f32 stir;    // the caller's hover animation, kept with the data
};

// One blob of a splotch within a w x h rectangle at (x0, y0).
struct UI_SplotchBlob {
  Vec2F32 centre;
  f32 radius;
  Vec4F32 color;  // linear
};

// Slot 0..15 of a built-in palette as linear RGBA.
Vec4F32 UI_PaletteSlotColor(u64 scheme, u32 slot);
// The generator's outputs of a scheme (bits 16..31 of each step over 65535), count of them.
void UI_SplotchGeneratorValues(u64 scheme, f32 *out, u32 count);
// The five blobs of a scheme at a phase.
void UI_SplotchBlobs(UI_SplotchBlob out[UI_SPLOTCH_BLOBS], u64 scheme, f32 phase, Rect2F32 rect);
// A clipping box keyed by the label ("##" labels show no text) with the splotch as its custom draw.
UI_Box *UI_PaletteSplotchBox(u64 scheme, f32 size, Str8 label, f32 phase, f32 stir);
void UI_PaletteSplotchDraw(UI_Box *box, void *splotch);

// The palette picker: sixteen cards, one per palette family, in a 4 x 4 grid. Hovering a card
// previews its palette on the whole interface, clicking commits it and closes the context menu,
// leaving the menu and the grid restores the committed palette. Nothing without settings.
void UI_StatusPaletteGrid(UI_AppearanceSettings *settings);
