// Helpers shared by the widget library's sources.
#pragma once

#include "tw_ui/ui_box.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

// One rectangle with four corner radii.
void UI_WRectRadii(Rect2F32 rect, Vec4F32 color, const f32 radii[4], f32 softness);

// The 1-based column of a line's first byte that is not blank; 1 for a blank or empty line.
i64 UI_FirstSolidColumn(Str8 line);

// The unlit dot of the meter strip and bars: 0.55 of the surface colour, or a fixed dark grey
// when the surface is transparent.
Vec4F32 UI_WMeterUnlitColor(u64 tag_key);
