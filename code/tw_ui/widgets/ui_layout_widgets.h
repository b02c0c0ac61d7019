// Layout widgets of the widget library: the spacer, the draggable splitter strip with its two
// drag drivers (one pixel size between limits, or two shares of a split with a constant sum),
// and the scroll bar over an integer range with a fractional position.
#pragma once

#include "tw_ui/ui_box_text.h"
#include "tw_ui/ui_state.h"

////////////////////////////////
// Spacer and splitters

// An empty layout-only box of the size along the parent's layout axis; the signal holds only
// the box.
UI_Signal *UI_Spacer(UI_Signal *out, const UI_Size *size);
// A layout-only gap along the axis.
void UI_WGap(u32 axis, UI_Size size);
// The layout axis of the current parent.
u32 UI_WParentAxis(void);
// The 5-pixel strip between two panes: axis 0 is a vertical strip dragged left and right, axis 1
// a horizontal strip dragged up and down. It reacts 1.5 font sizes beyond each side.
UI_Box *UI_Splitter(u32 axis, Str8 name, u32 interactive);
// Moves *size by the drag along the axis (against it when measured from the far side), kept in
// [min, max]; Escape during the drag restores the size from the press.
UI_Signal *UI_SplitterDragSize(UI_Signal *out, u32 axis, u32 from_far_side, f32 *size, f32 min, f32 max, Str8 name);
// Moves the boundary between the shares *a and *b of a split extent pixels long to the pointer,
// keeping their sum and leaving each at least minimum pixels; Escape restores the pair.
UI_Signal *UI_SplitterDragPair(UI_Signal *out, u32 axis, f32 *a, f32 *b, f32 extent, f32 minimum, Str8 name);

////////////////////////////////
// Scroll area

// The shown position is index + fraction.
struct UI_ScrollPosition {
  i64 index;
  f32 fraction;
};

// A scroll range; unlike the byte ranges, max is inclusive.
struct Rng1S64 {
  i64 min;
  i64 max;
};

struct UI_ScrollResult {
  i32 steps;           // arrow presses and wheel steps this frame, signed
  i32 pages;           // track repeats this frame, signed
  i32 held_direction;  // 1 while the after-arrow is held, -1 the before-arrow, else 0
  u32 dragging;        // 1 while the thumb is held
};

// One scroll bar of thickness size across the axis (0 horizontal, 1 vertical) over the range,
// page range units visible at once. Returns out, which starts as a copy of *in; a step moves the
// index and moves the fraction back by as much, so the shown position changes only with the
// thumb. One parent holds at most one bar per axis.
UI_ScrollPosition *UI_ScrollArea(UI_ScrollPosition *out, u32 axis, UI_Size size, const UI_ScrollPosition *in,
                                 const Rng1S64 *range, i64 page, UI_ScrollResult *result);
// One arrow button of a bar: icon is a slot of the UI's icon set.
void UI_ScrollArrow(u32 axis, f32 thickness, f32 length, u32 icon, Str8 id, UI_Signal *out);
