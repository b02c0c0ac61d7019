// Layout: per axis, sizes from each box's requested size, shrinking of children that do not
// fit, fill children sized from what is left, and positions relative to the parent.
#pragma once

#include "tw_ui/ui_box.h"

// Lays out root's subtree (root included) on one axis; the frame end runs x, then y.
void UI_LayoutAxis(UI_Box *root, u32 axis);
// Shrinks children that do not fit their parent on the axis.
void UI_LayoutEnforceConstraints(UI_Box *root, u32 axis);
// Places every child relative to its parent and records the parents' content sizes.
void UI_LayoutPositions(UI_Box *root, u32 axis);
