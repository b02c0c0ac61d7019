// The viewport panel: what one viewport widget shows. The current image in the widget's own
// image view, or the hint text without an image; it publishes the pixel under the pointer and
// opens the image menu on a right press.
#pragma once

#include "apps/orlet/views/image_menu.h"
#include "tw_base/str8.h"

// The hint the panel shows without an image and without a status message.
#define APP_EMPTY_TEXT "Drop a file here, or use File / Open."

// Filled by the viewport widget from its parameters.
struct App_ViewportPanelOptions {
  u32 rulers;     // the bitmap inspector with rulers; 0: a bare bitmap view
  u32 zoom;       // the user may zoom and pan; 0: locked and always fitted
  u32 toolbar;    // the viewport toolbar (only together with zoom)
  u32 imperial;   // inches instead of centimetres
  u32 navigator;  // with zoom 0: outlines what the other views show
};

// Builds the panel inside the current parent (the widget's box); an empty name is "###ImageView".
void App_ViewportPanel(f32 ppi, Str8 name, const App_ViewportPanelOptions *options);
