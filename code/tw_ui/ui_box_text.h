// Box text: the shown part of a box's string, its styled pieces laid out into runs that layout
// measures, where the text sits in the box and which character lies under a pointer x; labels
// and the generic column and row containers.
#pragma once

#include "tw_ui/ui_events.h"

// The string up to its first "##" (all of it with DisplayWholeString or without "##").
Str8 UI_BoxDisplayString(UI_Box *box);
// Copies the string into the frame arena and, for a text box, lays out its run.
void UI_BoxSetDisplayString(UI_Box *box, Str8 string);
// Styled text (several fonts or colours) instead of a plain string.
void UI_BoxSetTextRuns(UI_Box *box, DR_StyledStringList *strings);
// Where the box's text is drawn: x of its start, y of the bottom of its line.
Vec2F32 UI_BoxTextPosition(UI_Box *box);
// Byte offset in the display string nearest to point.x.
u64 UI_BoxCharIndexFromX(UI_Box *box, Vec2F32 point);

// A keyless text box showing the text whole ("##" is no key marker here), and its signal.
UI_Signal UI_LabelText(Str8 text);
template <class... A>
inline UI_Signal UI_LabelF(FmtArg<A...> fmt, A... args) {
  TempArena scratch = ScratchBegin(0, 0);
  UI_Signal signal = UI_LabelText(PushStr8F(scratch.arena, fmt, args...));
  ScratchEnd(scratch);
  return signal;
}

// Open a container on the parent stack; the caller closes it with UI_PopParent.
UI_Box *UI_Column(Str8 label);
UI_Box *UI_Row(Str8 label);
