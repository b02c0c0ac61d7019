// The palette location markers: while the pointer rests on the palette strip, a small square in
// each palette colour marks its representative pixel over every image view drawn this frame; the
// swatch under the pointer has the larger marker.
#pragma once

#include "tw_base/base_core.h"
#include "tw_ui/widgets/ui_image_view_state.h"

#define APP_MARKER_HALF 6
#define APP_MARKER_FILL_HALF 5
#define APP_MARKER_HIGHLIGHT_HALF 9
#define APP_MARKER_HIGHLIGHT_FILL_HALF 7

// Draws the markers over the image as the view shows it in r (screen pixels): white frames
// first, then the colour squares, all clipped to r.
void View_DrawPaletteMarkers(const ImageViewState *state, Rect2F32 r);
// After layout: markers shown and the highlighted marker from the pointer over the strip's
// swatches (none while the title bar claims the pointer, as the frame says).
void App_UpdatePaletteHover(b32 title_bar_claims_pointer);
// After the interface is drawn: the markers over every view drawn this frame, else over the
// current view in the image area.
void App_DrawPaletteMarkersOverViews(void);
