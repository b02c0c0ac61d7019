// Text cut off with an ellipsis shows whole in a glass panel at the pointer once the pointer has
// rested on it for half a second: the frame end captures the truncated text under the pointer
// and, from the frame the hold has lasted, builds the panel in the tooltip layer.
#pragma once

#include "tw_ui/ui_state.h"

// Frame end, before layout: the panel of the captured text when the hold has lasted.
void UI_TruncatedTextPanel(void);
// Frame end, after layout: records the truncated text under the pointer, or drops the record.
void UI_TruncatedTextCapture(void);
