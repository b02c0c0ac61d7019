// Selectable read-only text: one box per source line set, or word-wrapped line boxes; keyboard
// navigation and copying, pointer selection, the tooltip of a cut label and the drawing of its
// selection.
#include <math.h>

#include "tw_os/os_clipboard.h"
#include "tw_ui/ui_diag.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_widgets_internal.h"

// Lays out, selects, copies and paints read-only text. UI_BodyText loads the caret and mark from
// the caller's selection when its key matches; UI_BodyTextLayout then applies key events through
// UI_TextActionApply, splits the text into UI_TextLine records, builds one box or a column of line
// boxes, and lets the pointer move caret and mark. The result goes into frame-arena data that
// UI_BodyTextDrawSelection reads at paint time. Caret and mark are 1-based line and column points
// in the source text while records hold byte offsets, so steps between screen and text go through
// offsets.
static i64 UI_BodyClamp(i64 v, i64 lo, i64 hi) { return v < lo ? lo : v > hi ? hi : v; }

////////////////////////////////
// Wrapping

UI_TextLine *UI_WrapTextLines(u64 *count_out, Arena *arena, Str8 text, const UI_WrapOptions *options) {
  u64 line_count = Str8LineCount(text);
  // The bound holds because a kept piece has at least one byte and an empty source line adds one
  // record: a 10-byte text of 2 lines gets room for 13.
  u64 cap = text.size + 1 + line_count;
  UI_TextLine *lines = PushArray(arena, UI_TextLine, cap);
  u64 count = 0;
  b32 wrap = options && options->wrap && options->width > 0;
  for (u64 n = 1; n <= line_count; n += 1) {
    u64 offset = 0;
    Str8 line = Str8Line(text, n, &offset);
    if (!wrap) {
      lines[count++] = UI_TextLine{n, offset, PushStr8Copy(arena, line)};
      continue;
    }
    // Naming the output arena as a conflict gives a scratch arena distinct from it, so ending the
    // scratch leaves the records intact.
    TempArena scratch = ScratchBegin(&arena, 1);
    Str8List pieces = {};
    FNT_WrapTextLines(&pieces, scratch.arena, options->font, options->font_size, 0, 96, line, options->width);
    u64 before = count;
    for (Str8Node *p = pieces.first; p && count < cap; p = p->next) {
      if (p->string.size == 0) continue;
      // The pieces are slices of line, so the pointer difference is the position in it; adding the
      // line's offset gives the place in the whole text.
      lines[count++] = UI_TextLine{n, offset + (u64)(p->string.str - line.str), PushStr8Copy(arena, p->string)};
    }
    ScratchEnd(scratch);
    // An empty source line still takes a record, so it keeps a row on screen and can hold the
    // caret.
    if (count == before) lines[count++] = UI_TextLine{n, offset, PushStr8Copy(arena, Str8Zero())};
  }
  // UI_BodyTextLayout writes lines[0] without a test and relies on there being at least one
  // record.
  if (count == 0) lines[count++] = UI_TextLine{1, 0, PushStr8Copy(arena, Str8Zero())};
  *count_out = count;
  return lines;
}

////////////////////////////////
// The multi-line operation

UI_TextOp UI_TextActionApply(Arena *arena, const UI_Event *event, Str8 text, UI_TextPoint caret, UI_TextPoint mark) {
  // Computes the new caret and mark for one event and leaves the text alone. The order is fixed:
  // translate the unit into a line or column delta, move, clamp, then apply the side, copy and
  // mark flags.
  UI_TextOp op = {};
  op.caret = caret;
  op.mark = mark;
  op.range_start = op.range_end = caret;
  i64 lines = (i64)Str8LineCount(text);
  auto len = [&](i64 line) { return (i64)Str8LineLength(text, (u64)UI_BodyClamp(line, 1, lines)); };
  caret.line = UI_BodyClamp(caret.line, 1, lines);
  i64 dx = event->delta[0], dy = event->delta[1];
  i64 event_dx = dx;
  u32 unit = event->unit;
  u32 flags = event->action_flags;
  // An extreme character or word delta is handled as a move to the start or end of the line.
  if ((unit == UI_EventUnit_Char || unit == UI_EventUnit_Word) && (dx == INT32_MIN || dx == INT32_MAX)) {
    unit = UI_EventUnit_Line;
  }
  Str8 line = Str8Line(text, (u64)caret.line, 0);
  b32 skip_move = 0;
  if (unit == UI_EventUnit_Word && dx != 0) {
    // The boundary becomes a relative column delta. A result of 0, with no boundary left on this
    // line, makes the move step cross to the neighbouring line.
    dx = UI_WordBoundaryStep(line, caret.column, dx >= 1 ? 1 : -1) - caret.column;
  } else if (unit == UI_EventUnit_Line) {
    i64 f = UI_FirstSolidColumn(line);
    // Towards the start the caret goes to the first solid column, or to column 1 when it is
    // already there: with that column at 3, column 5 goes to 3 and column 3 to 1. Towards the end
    // it goes one past the last byte.
    dx = dx < 1 ? (caret.column == f ? 1 : f) - caret.column : (i64)line.size - caret.column + 1;
  } else if (unit == UI_EventUnit_Page) {
    dy *= 8;
  } else if (unit == UI_EventUnit_Whole) {
    if (dx > 0 || dy > 0) {
      // The caret lands at the start of the text and the mark at its end, or the other way round
      // with KeepMark.
      b32 keep = (flags & UI_EventActionFlag_KeepMark) != 0;
      UI_TextPoint start = {1, 1}, end = {lines, len(lines) + 1};
      op.caret = keep ? end : start;
      op.mark = keep ? start : end;
    }
    dx = dy = 0;
    skip_move = 1;
  }
  // With a selection present such an event does not move the caret; the PickSide step further down
  // can still choose one of its ends.
  if (!UI_TextPointMatch(caret, mark) && (flags & UI_EventActionFlag_ZeroDeltaOnSelection)) {
    dx = dy = 0;
    skip_move = 1;
  }

  if (!skip_move) {
    UI_TextPoint p = caret;
    // Vertical character moves wait until after the horizontal step and go one line per event,
    // whatever the size of dy.
    if (!(unit == UI_EventUnit_Char && dy != 0)) p.line += dy;
    p.line = UI_BodyClamp(p.line, 1, lines);
    if (unit == UI_EventUnit_Word && dx == 0 && event_dx != 0) {
      if (event_dx < 0 && p.line > 1) p = UI_TextPoint{p.line - 1, len(p.line - 1) + 1};
      else if (event_dx > 0 && p.line < lines) p = UI_TextPoint{p.line + 1, 1};
    } else if (unit == UI_EventUnit_Char && dx != 0) {
      Str8 here = Str8Line(text, (u64)p.line, 0);
      i64 column = UI_BodyClamp(p.column, 1, (i64)here.size + 1);
      // At either end of a line a character step crosses the line break, and at the ends of the
      // text it stays put. Elsewhere it advances by a codepoint, so the column does not stop
      // inside a multi-byte character.
      if (dx < 0 && column == 1) {
        if (p.line > 1) p = UI_TextPoint{p.line - 1, len(p.line - 1) + 1};
      } else if (dx > 0 && column == (i64)here.size + 1) {
        if (p.line < lines) p = UI_TextPoint{p.line + 1, 1};
      } else {
        p.column = (i64)Str8StepCodepoint(here, (u64)column, dx > 0 ? 1 : -1);
      }
    } else {
      p.column += dx;
    }
    if (unit == UI_EventUnit_Char && dy != 0) {
      if (dy < 0 && p.line >= 2) p.line -= 1;
      else if (dy > 0 && p.line < lines) p.line += 1;
      // Coming from a longer line, the column shrinks to one past the new line's end; the former
      // column is not remembered.
      p.column = Min(p.column, len(p.line) + 1);
    }
    op.caret = p;
  }
  op.caret.line = UI_BodyClamp(op.caret.line, 1, lines);
  // Columns run from 1 to the line's length plus one, the last being the place after the final
  // byte.
  op.caret.column = UI_BodyClamp(op.caret.column, 1, len(op.caret.line) + 1);

  if (!UI_TextPointMatch(caret, mark) && (flags & UI_EventActionFlag_PickSide)) {
    // Reads the event's own delta, because dx and dy may have been zeroed above.
    i32 ex = event->delta[0], ey = event->delta[1];
    if (ex < 0 || ey < 0) op.caret = op.mark = UI_TextPointMin(caret, mark);
    else if (ex > 0 || ey > 0) op.caret = op.mark = UI_TextPointMax(caret, mark);
  }
  if (flags & UI_EventActionFlag_Copy) {
    // The copy is cut from the selection as it came in, not from the moved caret; an empty one
    // sets no flag.
    u64 a = UI_TextOffsetFromPoint(text, UI_TextPointMin(caret, mark));
    u64 b = UI_TextOffsetFromPoint(text, UI_TextPointMax(caret, mark));
    if (b > a) {
      op.flags |= UI_TextOpFlag_Copy;
      op.copy = PushStr8Copy(arena, Str8Substr(text, a, b));
    }
  }
  // Without KeepMark the selection collapses onto the caret. A whole-text event is exempt, since
  // it has just set its own mark.
  if (!(flags & UI_EventActionFlag_KeepMark) && unit != UI_EventUnit_Whole) op.mark = op.caret;
  // Typing and deleting do not apply to read-only text; the flag makes UI_BodyTextLayout leave the
  // event in the queue.
  if (event->text.size > 0 || (flags & UI_EventActionFlag_Delete)) op.flags |= UI_TextOpFlag_Invalid;
  op.range_start = op.range_end = op.caret;
  return op;
}

////////////////////////////////
// Pointer positions

static f32 UI_BodyLineHeight(void) {
  UI_State *ui = UI_S();
  f32 fs = UI_TopFontSize();
  FNT_FontMetrics m = FNT_Metrics(ui->font_stack.top->value, fs);
  // The factor 1.5 is a floor, 24 pixels at a size of 16; a font with taller metrics gets its full
  // height.
  return Max(1.5f * fs, m.ascent + m.descent + m.line_gap);
}

// Byte offset within the record under x, measured in the line box's font.
static u64 UI_TextLineOffsetFromX(UI_Box *line_box, UI_Box *column, const UI_TextLine *record, f32 x) {
  if (record->text.size == 0) return 0;
  UI_State *ui = UI_S();
  // Prefers the line's own box, then the column, then the current style stacks. In the last case
  // there is no origin to subtract, so x counts as relative to the text start.
  UI_Box *from = !UI_BoxIsNil(line_box) ? line_box : column;
  if (UI_BoxIsNil(from)) {
    return FNT_RunOffsetFromX(ui->font_stack.top->value, UI_TopFontSize(), 0, ui->tab_width_stack.top->value, record->text, x);
  }
  f32 origin = !UI_BoxIsNil(line_box) ? UI_BoxTextPosition(line_box).x : column->rect.x0 + column->text_padding;
  u64 offset = FNT_RunOffsetFromX(from->font, from->font_size, 0, from->tab_width, record->text, x - origin);
  return Min(offset, record->text.size);
}

static UI_TextPoint UI_BodyTextPointFromPos(Str8 text, const UI_TextLine *lines, u64 count, UI_Box *column,
                                            UI_Box **line_boxes, f32 line_height, Vec2F32 pos) {
  if (text.size == 0 || count == 0 || UI_BoxIsNil(column)) return UI_TextPoint{1, 1};
  i64 index = -1;
  for (u64 i = 0; i < count; i += 1) {
    UI_Box *b = line_boxes ? line_boxes[i] : &UI_NilBox;
    if (UI_BoxIsNil(b)) continue;
    // The span is half-open, so a point on the edge shared by two rows belongs to the lower one.
    if (b->rect.y0 <= pos.y && pos.y < b->rect.y1) {
      index = (i64)i;
      break;
    }
  }
  // When no box is hit the row is estimated from the line height: 45 pixels below the column top
  // at a height of 20 gives index 2. Clamping sends points above to the first row and points below
  // to the last.
  if (index < 0) {
    f32 lh = line_height > 0 ? line_height : UI_TopFontSize();
    index = (i64)floorf((pos.y - column->rect.y0) / lh);
    index = UI_BodyClamp(index, 0, (i64)count - 1);
  }
  const UI_TextLine *record = &lines[index];
  if (record->text.size == 0) return UI_TextPointFromOffset(text, record->offset);
  UI_Box *lb = line_boxes ? line_boxes[index] : &UI_NilBox;
  u64 offset = record->offset + UI_TextLineOffsetFromX(lb, column, record, pos.x);
  return UI_TextPointFromOffset(text, Min(offset, text.size));
}

// The word around the point within its displayed line.
static void UI_WrappedWordRange(Str8 text, const UI_TextLine *lines, u64 count, UI_TextPoint point, UI_TextPoint *start,
                                UI_TextPoint *end) {
  u64 offset = UI_TextOffsetFromPoint(text, point);
  Str8 search = Str8Zero();
  u64 base = 0;
  for (u64 i = 0; i < count; i += 1) {
    // The end is inclusive, so an offset that ends one record and starts the next goes to the
    // earlier one.
    if (lines[i].offset <= offset && offset <= lines[i].offset + lines[i].text.size) {
      search = Str8Substr(text, lines[i].offset, lines[i].offset + lines[i].text.size);
      base = lines[i].offset;
      break;
    }
  }
  if (!search.str) search = Str8Line(text, (u64)UI_BodyClamp(point.line, 1, (i64)Str8LineCount(text)), &base);
  i64 a = 1, b = 1;
  // The search uses 1-based columns of the displayed line, and base turns them back into text
  // offsets: with base 20, offset 25 is column 6.
  UI_TextWordRange(search, (i64)(offset - base) + 1, &a, &b);
  *start = UI_TextPointFromOffset(text, base + (u64)(a - 1));
  *end = UI_TextPointFromOffset(text, base + (u64)(b - 1));
}

static void UI_BodyTextPointSelect(Str8 text, const UI_TextLine *lines, u64 count, b32 wrap, UI_TextPoint point,
                                   u32 mode, UI_TextPoint *caret, UI_TextPoint *mark) {
  // Line selection and unwrapped text take the general path, while a word in wrapped text stops at
  // the ends of its displayed line. For such a word the caret receives the start and the mark the
  // end.
  if (!wrap || count == 0 || (mode & UI_TextSelectMode_Line)) {
    UI_TextPointSelect(text, point, *mark, mode, caret, mark);
  } else if (mode & UI_TextSelectMode_Word) {
    UI_WrappedWordRange(text, lines, count, point, caret, mark);
  } else {
    UI_TextPoint keep = *mark;
    *caret = point;
    *mark = (mode & UI_TextSelectMode_KeepMark) ? keep : point;
  }
}

static void UI_BodyTextPointerSelect(UI_Key key, Str8 text, const UI_TextLine *lines, u64 count, b32 wrap, UI_Signal sig,
                                     UI_TextPoint point, UI_TextPoint *caret, UI_TextPoint *mark) {
  UI_State *ui = UI_S();
  b32 shift = (sig.modifiers & OS_Modifier_Shift) != 0;
  if (sig.flags & (UI_SignalFlag_Pressed | UI_SignalFlag_KeyboardPressed)) {
    UI_Box *scope = UI_NearestFocusScope();
    scope->next_focus_hot_key = key;
    scope->next_focus_active_key = key;
  }
  if (sig.flags & UI_SignalFlag_Pressed) {
    // Triple is tested first so that it wins if a press carries both flags.
    u32 mode = (sig.flags & UI_SignalFlag_TriplePressed)  ? (u32)UI_TextSelectMode_Line
               : (sig.flags & UI_SignalFlag_DoublePressed) ? (u32)UI_TextSelectMode_Word
                                                           : 0;
    if (shift) mode |= UI_TextSelectMode_KeepMark;
    UI_BodyTextPointSelect(text, lines, count, wrap, point, mode, caret, mark);
  }
  b32 multi_press = (sig.flags & UI_SignalFlag_Pressed) &&
                    (sig.flags & (UI_SignalFlag_DoublePressed | UI_SignalFlag_TriplePressed));
  // A double or triple press has just set its selection; going on would collapse the mark onto the
  // point.
  if (!(sig.flags & UI_SignalFlag_Held) || multi_press) return;
  if (sig.flags & UI_SignalFlag_Pressed) {
    if (!shift) *mark = point;
    UI_NearestFocusScope()->next_focus_active_key = key;
    return;
  }
  Vec2F32 d = {ui->mouse.x - ui->drag_start.x, ui->mouse.y - ui->drag_start.y};
  // The selection follows once the pointer is more than 2 pixels from the press, so a small tremor
  // changes nothing: (1, 1) gives 2 and is ignored, (2, 1) gives 5 and counts.
  if (!(d.x * d.x + d.y * d.y > 4.0f)) return;
  // Dragging after a triple press extends by source lines, after a double press by words. The mark
  // stays while the caret goes to the far side of the line or word in the direction of the drag.
  if (sig.flags & (UI_SignalFlag_DoubleHeld | UI_SignalFlag_TripleHeld)) {
    if (count == 0) return;
    if (sig.flags & UI_SignalFlag_TripleHeld) {
      u64 offset = UI_TextOffsetFromPoint(text, point);
      u64 from = UI_TextOffsetFromPoint(text, UI_TextPointMin(*caret, *mark));
      i64 length = (i64)Str8LineLength(text, (u64)point.line);
      *caret = offset >= from ? UI_TextPoint{point.line, length + 1} : UI_TextPoint{point.line, 1};
    } else {
      UI_TextPoint start = {}, end = {};
      UI_WrappedWordRange(text, lines, count, point, &start, &end);
      *caret = UI_TextPointLess(point, *mark) ? start : end;
    }
    return;
  }
  *caret = point;
}

////////////////////////////////
// Layout

UI_Key UI_BodyTextKey(void) {
  // The key has to be known before the box exists, because the focus tests need it. It combines
  // the nearest keyed ancestor with the number of children built so far, so adding a sibling
  // before this text changes the key, and a stored selection no longer matches.
  UI_Box *parent = UI_TopParent();
  UI_Key seed = UI_NilBox.key;
  for (UI_Box *b = parent; !UI_BoxIsNil(b); b = b->parent) {
    if (b->key != 0) {
      seed = b->key;
      break;
    }
  }
  TempArena scratch = ScratchBegin(0, 0);
  UI_Key key = UI_KeyFromString(seed, PushStr8F(scratch.arena, "###ui_body_text_%llu", (unsigned long long)parent->child_count));
  ScratchEnd(scratch);
  return key;
}

// The width the caller set for the next box, else all of the parent.
static UI_Size UI_BodyTextEnclosingWidth(void) {
  UI_State *ui = UI_S();
  if (ui->pref_width_stack.auto_pop || ui->pref_width_stack.top != &ui->pref_width_nil) return ui->pref_width_stack.top->value;
  return UI_Size{UI_SizeKind_ParentPercent, 1, 0};
}

UI_Signal *UI_BodyTextLayout(UI_Signal *out, UI_Key key, const UI_BodyTextParams *params, UI_TextPoint *caret,
                             UI_TextPoint *mark, Str8 text, b32 accept_actions, b32 draw_selection) {
  UI_State *ui = UI_S();
  UI_BodyTextParams p = params ? *params : UI_BodyTextParams{};
  b32 focus_hot = UI_IsFocusHot(key), focus_active = UI_IsFocusActive(key);
  UI_PushFocusHot(focus_hot ? UI_Focus_On : UI_Focus_None);
  UI_PushFocusActive(focus_active ? UI_Focus_On : UI_Focus_None);

  // Key events are handled before the layout, so this frame's selection already shows the moved
  // caret.
  if (accept_actions && focus_active) {
    // With a selection, Ctrl+C copies it rather than whatever the application copies.
    if (!UI_TextPointMatch(*caret, *mark)) UI_TextFocusSet(key);
    TempArena scratch = ScratchBegin(0, 0);
    for (UI_Event *ev = 0; UI_NextEvent(&ev);) {
      b32 nav = ev->kind == UI_EventKind_Navigate;
      b32 copy = ev->kind == UI_EventKind_Edit && (ev->action_flags & UI_EventActionFlag_Copy);
      if (!nav && !copy) continue;
      UI_TextOp op = UI_TextActionApply(scratch.arena, ev, text, *caret, *mark);
      if (op.flags & UI_TextOpFlag_Invalid) continue;
      *caret = op.caret;
      *mark = op.mark;
      // Even an empty copy is this widget's: the frame end must not copy the whole text.
      if (copy) ui->copy_handled = 1;
      // The copied text lives on the scratch arena, so it is handed over before the scratch ends.
      if (op.flags & UI_TextOpFlag_Copy) OS_ClipboardSetText(op.copy);
      UI_EventRemove(ev);
    }
    ScratchEnd(scratch);
  }

  f32 lh = UI_BodyLineHeight();
  Arena *frame = UI_FrameArena();
  UI_WrapOptions wo = {p.wrap, p.width, ui->font_stack.top->value, UI_TopFontSize(), ui->text_raster_flags_stack.top->value};
  u64 count = 0;
  UI_TextLine *lines = UI_WrapTextLines(&count, frame, text, &wo);
  // The draw data refers to the text after this call has returned, so it needs a copy that lasts
  // the frame.
  Str8 copy = PushStr8Copy(frame, text);
  UI_SetNextHoverCursor(OS_CursorKind_IBeam);

  UI_Box *box = 0;
  UI_Box **line_boxes = 0;
  UI_TextPoint point = {1, 1};
  if (!p.wrap) {
    // A fixed width wins. Otherwise fit takes the enclosing width and allows an ellipsis, and
    // without fit the box is as wide as its text.
    if (p.width > 0) UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, p.width, 0});
    else if (p.fit) UI_SetNextPrefWidth(UI_BodyTextEnclosingWidth());
    else UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, lh, 1});
    UI_BoxFlags flags = UI_BoxFlag_MouseClickable | UI_BoxFlag_ClickToFocus | UI_BoxFlag_NoTruncationPanel |
                        UI_BoxFlag_AllowOverflowY | UI_BoxFlag_DrawText | UI_BoxFlag_DisplayWholeString;
    if (focus_active) flags |= UI_BoxFlag_KeyboardClickable;
    if (!p.fit) flags |= UI_BoxFlag_NoEllipsis;
    box = UI_BoxFromKey(flags, key);
    UI_BoxSetDisplayString(box, copy);
    // One box shows the whole text, so the per-line records give way to a single one at offset 0,
    // and offsets in the box equal offsets in the text.
    lines[0] = UI_TextLine{1, 0, copy};
    count = 1;
    // Outside the box the nearest byte is taken, as the wrapped lines do.
    f32 x = ui->mouse.x - UI_BoxTextPosition(box).x;
    u64 offset = FNT_RunOffsetFromX(box->font, box->font_size, 0, box->tab_width, copy, x);
    point = UI_TextPointFromOffset(copy, Min(offset, copy.size));
  } else {
    UI_SetNextPrefWidth(p.width > 0 ? UI_Size{UI_SizeKind_Pixels, p.width, 0} : UI_BodyTextEnclosingWidth());
    FNT_FontMetrics m = FNT_Metrics(wo.font, wo.font_size);
    // Five rows at a line height of 24 with a line gap of 2 make 122 pixels.
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, (f32)count * lh + m.line_gap, 1});
    UI_SetNextChildLayoutAxis(UI_Axis_Y);
    UI_BoxFlags flags = UI_BoxFlag_MouseClickable | UI_BoxFlag_ClickToFocus | UI_BoxFlag_AllowOverflowY;
    if (focus_active) flags |= UI_BoxFlag_KeyboardClickable;
    box = UI_BoxFromKey(flags, key);
    line_boxes = PushArray(frame, UI_Box *, count);
    UI_PushParent(box);
    TempArena scratch = ScratchBegin(0, 0);
    for (u64 i = 0; i < count; i += 1) {
      if (p.width > 0) UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, p.width, 1});
      else UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
      UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, lh, 1});
      UI_BoxFlags lf = UI_BoxFlag_NoTruncationPanel | UI_BoxFlag_AllowOverflowY | UI_BoxFlag_DrawText | UI_BoxFlag_Clip |
                       UI_BoxFlag_NoEllipsis | UI_BoxFlag_DisplayWholeString;
      // The key comes from the row index, so a row keeps its box between frames even when its text
      // changes.
      line_boxes[i] = UI_BoxFromKey(lf, UI_KeyFromString(key, PushStr8F(scratch.arena, "_line_%llu", (unsigned long long)i)));
      UI_BoxSetDisplayString(line_boxes[i], lines[i].text);
    }
    ScratchEnd(scratch);
    UI_PopParent();
    point = UI_BodyTextPointFromPos(copy, lines, count, box, line_boxes, lh, ui->mouse);
  }

  UI_Signal sig = UI_SignalFromBox(box);
  // Double and triple clicks as the line edit counts them: within 10 pixels, afresh after three.
  UI_LineEditMultiClick(&sig, key);
  // Runs after the multi-click call, which is handed the signal and may change the press flags
  // read here.
  UI_BodyTextPointerSelect(key, copy, lines, count, p.wrap, sig, point, caret, mark);

  // A snapshot for the draw pass: caret and mark are stored by value once keyboard and pointer
  // have been applied, and the tag key is taken while the caller's tags are in force.
  UI_BodyTextDrawData *data = PushStruct(frame, UI_BodyTextDrawData);
  data->text = copy;
  data->lines = lines;
  data->line_boxes = line_boxes;
  data->line_count = count;
  data->caret = *caret;
  data->mark = *mark;
  data->tag_key = UI_TopTagKey();
  data->selection_visible = draw_selection && !UI_TextPointMatch(*caret, *mark);
  box->custom_draw = UI_BodyTextDrawSelection;
  box->custom_draw_user = data;
  box->custom_draw_order = 1;

  // Records diagnostics; the layout does not depend on them. The scope is the nearest focus-scope
  // ancestor, or the root if there is none.
  if (UI_DumpSwitch && UI_DumpSwitchArmed) {
    UI_Box *scope = ui->root;
    for (UI_Box *b = box->parent; !UI_BoxIsNil(b); b = b->parent) {
      if (b->flags & UI_BoxFlags_FocusScopeAny) {
        scope = b;
        break;
      }
    }
    UI_DiagBodyText e = {};
    e.key = key;
    e.focus_active_key = UI_BoxIsNil(scope) ? 0 : scope->focus_active_key;
    e.focus_hot_key = UI_BoxIsNil(scope) ? 0 : scope->focus_hot_key;
    e.caret[0] = caret->line;
    e.caret[1] = caret->column;
    e.mark[0] = mark->line;
    e.mark[1] = mark->column;
    e.values[0] = (i32)(p.wrap != 0);
    e.values[1] = (i32)(p.fit != 0);
    e.values[2] = (i32)(accept_actions != 0);
    e.values[3] = (i32)data->selection_visible;
    e.width = box->rect.x1 - box->rect.x0;
    e.height = box->rect.y1 - box->rect.y0;
    e.text_length = text.size;
    UI_DiagBodyTextRecord(&e);
  }

  UI_PopFocusActive();
  UI_PopFocusHot();
  *out = sig;
  return out;
}

UI_Signal *UI_BodyText(UI_Signal *out, UI_TextSelection *selection, const UI_BodyTextParams *params, Str8 text) {
  UI_State *ui = UI_S();
  UI_Key key = UI_BodyTextKey();
  UI_TextPoint caret = {1, 1}, mark = {1, 1};
  // One selection object can serve several texts: it applies to the text whose key it holds, and
  // the others start with an empty selection at the first character.
  if (selection && selection->key == key) {
    caret = selection->caret;
    mark = selection->mark;
  }
  b32 active = UI_IsFocusActive(key), hot = UI_IsFocusHot(key);
  UI_Signal sig = {};
  UI_BodyTextLayout(&sig, key, params, &caret, &mark, text, active, 1);
  const u32 touched = UI_SignalFlag_Pressed | UI_SignalFlag_Held | UI_SignalFlag_KeyboardPressed;
  // The selection is claimed when this text is pressed, held or focused; without the test an idle
  // text would overwrite another one's selection.
  if (selection && ((sig.flags & touched) || active || hot)) {
    selection->key = key;
    selection->caret = caret;
    selection->mark = mark;
  }

  UI_BodyTextParams p = params ? *params : UI_BodyTextParams{};
  b32 has_selection = !UI_TextPointMatch(caret, mark);
  b32 hovered = (sig.flags & UI_SignalFlag_Hot) != 0;
  b32 held = (sig.flags & UI_SignalFlag_Held) != 0;
  // A fitted single-line label shows its text wrapped in a tooltip on hover, and keeps it up while
  // a selection in it is held or focused.
  if (p.fit && !p.wrap && !UI_BoxIsNil(sig.box) && !UI_BoxIsNil(ui->tooltip_root) &&
      (hovered || (has_selection && (held || active || hot)))) {
    f32 fs = UI_TopFontSize();
    // At least 12 font sizes wide, 192 pixels at a size of 16, even for a narrower label.
    f32 width = Max(p.width > 0 ? p.width : 12 * fs, 12 * fs);
    ui->tooltip.anchor_key = sig.box->key;
    UI_TooltipPanel();
    UI_PushPrefWidth(UI_Size{UI_SizeKind_Pixels, width, 1});
    UI_PushTextAlignment(0);
    UI_BodyTextParams wrapped = {width, 1, 0};
    // The tooltip works on copies and takes no key events, so selecting in it leaves the caller's
    // selection alone and no event is applied twice.
    UI_TextPoint tc = caret, tm = has_selection ? mark : caret;
    UI_Signal inner = {};
    UI_BodyTextLayout(&inner, UI_KeyFromString(sig.box->key, Str8Lit("_tooltip")), &wrapped, &tc, &tm, text, 0, 1);
    UI_PopTextAlignment();
    UI_PopPrefWidth();
    UI_TooltipEnd();
  }
  *out = sig;
  return out;
}

////////////////////////////////
// Drawing the selection

static f32 UI_BodyTextFade(UI_Box *box) {
  // The nearest box with enabled active focus supplies the fade, starting with the box itself;
  // with none the value is 1.
  for (UI_Box *b = box; !UI_BoxIsNil(b); b = b->parent) {
    if ((b->flags & UI_BoxFlag_FocusActive) && !(b->flags & UI_BoxFlag_FocusActiveDisabled)) return b->focus_active_t;
  }
  return 1;
}

// The selection rectangle of one displayed line, or 0 when the line holds none of [start, end).
static b32 UI_TextLineSelectionRect(const UI_TextLine *record, UI_Box *line_box, UI_Box *column, u64 start, u64 end,
                                    b32 continues, Rect2F32 *out) {
  u64 a = record->offset, b = record->offset + record->text.size;
  // Ranges that merely touch pass this test, so an empty line inside the selection still gets a
  // rectangle.
  if (end < a || start > b || (start == end)) return 0;
  // A final non-empty line that the selection reaches at its first byte has nothing selected.
  if (!continues && end == a && record->text.size > 0) return 0;
  auto width_to = [&](u64 offset) {
    // Offsets before the record count as 0 and those past it as its full size. For a record at
    // offset 10 with 5 bytes and a selection from 12 to 20, the edges are the widths of 2 and of 5
    // bytes.
    u64 n = Min(offset > a ? offset - a : 0, record->text.size);
    return FNT_RunNode(line_box->font, line_box->font_size, 0, line_box->tab_width, line_box->text_raster_flags,
                       Str8Prefix(record->text, n))
        .width;
  };
  f32 x = UI_BoxTextPosition(line_box).x;
  f32 x0 = x + width_to(start), x1 = x + width_to(end);
  // The rectangle overhangs the text by th on both sides, 2 pixels when both font sizes are 16.
  // The limits below let it stick out of the boxes by that amount and no more.
  f32 th = Max(0.125f * UI_TopFontSize(), floorf(line_box->font_size / 6));
  Rect2F32 r = {Max(x0 - th, line_box->rect.x0 - th), line_box->rect.y0, Min(x1 + th, line_box->rect.x1 + th), 0};
  if (!UI_BoxIsNil(column)) {
    r.x0 = Max(r.x0, column->rect.x0 - th);
    r.x1 = Min(r.x1, column->rect.x1 + th);
  }
  // A line followed by more selection is filled to its bottom, while the last one ends at the
  // text's own extent, or at the box bottom if that would leave under 4 pixels. The unsigned
  // subtractions stay in range, since end is at least a here and Min caps the start.
  f32 bottom = continues ? line_box->rect.y1 : UI_BoxTextRangeVerticalExtent(line_box, start - Min(start, a), end - a).y;
  if (bottom < line_box->rect.y0 + 4) bottom = line_box->rect.y1;
  r.y1 = bottom;
  if (r.x0 >= r.x1 || r.y0 >= r.y1) return 0;
  *out = r;
  return 1;
}

void UI_BodyTextDrawSelection(UI_Box *box, void *user) {
  UI_BodyTextDrawData *data = (UI_BodyTextDrawData *)user;
  if (!data || !data->selection_visible) return;
  // The rectangles overhang the box, so its clip is removed first; clearing the flag records that
  // it is gone.
  if (box->draw_clip_pushed) {
    DR_PopClip();
    box->draw_clip_pushed = 0;
  }
  f32 t = UI_BodyTextFade(box);
  u64 start = UI_TextOffsetFromPoint(data->text, UI_TextPointMin(data->caret, data->mark));
  u64 end = UI_TextOffsetFromPoint(data->text, UI_TextPointMax(data->caret, data->mark));
  Arena *arena = UI_FrameArena();
  u64 n = data->line_count;
  UI_Box **boxes = PushArray(arena, UI_Box *, n);
  Rect2F32 *rects = PushArray(arena, Rect2F32, n);
  u64 used = 0;
  // Records meeting the range, in order.
  u64 last_index = 0;
  // Finds the last record the range touches, which decides the lines that continue. For "ab\ncd"
  // wrapped into two records, with 0 to 3 selected, it is the second one at offset 3: the first
  // line is filled to its bottom and the second yields no rectangle.
  for (u64 i = 0; i < n; i += 1) {
    const UI_TextLine *r = &data->lines[i];
    if (r->offset <= end && start <= r->offset + r->text.size) last_index = i;
  }
  for (u64 i = 0; i < n; i += 1) {
    // Unwrapped text has no line boxes, so the widget's own box stands for its single record.
    UI_Box *lb = data->line_boxes ? data->line_boxes[i] : box;
    if (UI_BoxIsNil(lb)) continue;
    Rect2F32 r = {};
    UI_Box *column = data->line_boxes ? box : &UI_NilBox;
    if (!UI_TextLineSelectionRect(&data->lines[i], lb, column, start, end, i < last_index, &r)) continue;
    boxes[used] = lb;
    rects[used] = r;
    used += 1;
  }
  // The test also keeps the unsigned used - 1 from wrapping when no line has a rectangle.
  if (used) UI_DrawTextSelection(arena, data->tag_key, t, boxes, rects, 0, used - 1);
}
