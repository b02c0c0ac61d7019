// Drawing of the rose's four dials: a track, an illustration of what the dial sets and a knob at
// its value, in theme colours, during the UI draw.
#pragma once

#include "tw_base/base_core.h"
#include "tw_base/str8.h"

struct UI_Box;

// Angles in turns, 0 pointing right and growing clockwise on screen. Per dial (right, left,
// bottom, top) a first and a second angle; positions are each value's place in its range, -1 for
// an absent dial.
struct RoseDialsDraw {
  Vec2F32 centre;
  f32 radius;
  f32 angles[4][2];
  f32 band;
  f32 positions[4];
};

// Custom draw of the dial box; nothing without dials or with a radius below 2.
void Rose_DrawDials(UI_Box *box, RoseDialsDraw *dials);
// The knob's angle of a dial at its position.
f32 RoseDial_KnobAngle(const RoseDialsDraw *dials, u32 dial);
