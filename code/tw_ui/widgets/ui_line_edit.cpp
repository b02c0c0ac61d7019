// The one-line text field: a label while idle, an edit box of the caller's buffer while focused,
// with pointer selection, clipboard actions, horizontal scrolling to the caret and its drawing.
#include <math.h>

#include "tw_os/os_clipboard.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_widgets_internal.h"

// True when a 1 (off) lies on the focus stack above the nearest 3 (barrier).
template <class Stack, class Node>
static b32 UI_LineEditStackOff(Stack *stack, Node *nil) {
  for (Node *n = stack->top; n != nil; n = n->next) {
    if (n->value == UI_Focus_Barrier) return 0;
    if (n->value == UI_Focus_Off) return 1;
  }
  return 0;
}

static i64 UI_LineEditClamp(i64 v, i64 lo, i64 hi) { return v < lo ? lo : v > hi ? hi : v; }

static UI_Key UI_LineEditPartKey(UI_Key field_key, const char *part) { return UI_KeyFromString(field_key, Str8C(part)); }

b32 UI_LineEditOwnsKey(UI_Key key, UI_Key field_key) {
  return key != 0 && (key == field_key || key == UI_LineEditPartKey(field_key, "_editstr") ||
                      key == UI_LineEditPartKey(field_key, "_label"));
}

static f32 UI_LineEditDistance(Vec2F32 a, Vec2F32 b) {
  f32 dx = a.x - b.x, dy = a.y - b.y;
  return sqrtf(dx * dx + dy * dy);
}

void UI_LineEditMultiClick(UI_Signal *signal, UI_Key field_key) {
  if (!(signal->flags & (UI_SignalFlag_Pressed | UI_SignalFlag_KeyboardPressed))) return;
  UI_State *ui = UI_S();
  u64 *t = ui->press_time[0];
  UI_Key *k = ui->press_key[0];
  Vec2F32 *p = ui->press_position[0];
  u64 double_us = (u64)(OS_DoubleClickTime() * 1e6f);
  // Recomputed over the field's own boxes and with the distance limit, which the core's press
  // count leaves out.
  signal->flags &= ~(u32)(UI_SignalFlag_DoublePressed | UI_SignalFlag_TriplePressed);
  b32 near[3] = {};
  for (u32 i = 0; i < 3; i += 1) {
    near[i] = UI_LineEditOwnsKey(k[i], field_key) && UI_LineEditOwnsKey(k[i + 1], field_key) &&
              t[i] - t[i + 1] <= double_us && UI_LineEditDistance(p[i], p[i + 1]) < 10;
  }
  if (near[0] && near[1] && near[2]) {
    // A fourth quick press counts as a first one again: the presses before it are forgotten.
    for (u32 i = 1; i < UI_PRESS_HISTORY_COUNT; i += 1) {
      k[i] = 0;
      t[i] = 0;
    }
    return;
  }
  if (near[0]) signal->flags |= UI_SignalFlag_DoublePressed;
  if (near[0] && near[1]) signal->flags |= UI_SignalFlag_TriplePressed;
}

// Cut to at most capacity bytes, never inside a UTF-8 sequence.
static u64 UI_Utf8CutSize(Str8 text, u64 capacity) {
  if (text.size <= capacity) return text.size;
  u64 size = capacity;
  while (size > 0 && (text.str[size] & 0xC0) == 0x80) size -= 1;
  return size;
}

static void UI_LineEditStore(u8 *buffer, u64 capacity, u64 *edit_size, Str8 text) {
  u64 size = UI_Utf8CutSize(text, capacity);
  if (size) MemoryCopy(buffer, text.str, size);
  *edit_size = size;
}

static f32 UI_LineEditTextWidth(Str8 text) {
  UI_State *ui = UI_S();
  return FNT_RunNode(ui->font_stack.top->value, UI_TopFontSize(), 0, ui->tab_width_stack.top->value,
                     ui->text_raster_flags_stack.top->value, text)
      .width;
}

static u32 UI_LineEditSelectMode(u32 flags) {
  if (flags & UI_SignalFlag_TriplePressed) return UI_TextSelectMode_Line;
  if (flags & UI_SignalFlag_DoublePressed) return UI_TextSelectMode_Word;
  return 0;
}

// Applies this frame's text actions from the first event (from the list's start without one)
// to before the stop event (to its end without one) to the buffer, one on the result of the
// other.
static void UI_LineEditActions(UI_TextPoint *caret, UI_TextPoint *mark, u8 *buffer, u64 capacity, u64 *edit_size,
                               UI_Event *first, UI_Event *stop) {
  UI_State *ui = UI_S();
  TempArena scratch = ScratchBegin(0, 0);
  b32 started = first == 0;
  for (UI_Event *ev = 0; UI_NextEvent(&ev) && ev != stop;) {
    if (!started) {
      if (ev != first) continue;
      started = 1;
    }
    if (ev->kind == UI_EventKind_Text && Str8Match(ev->text, Str8Lit("\t"), 0)) {
      UI_EventRemove(ev);
      continue;
    }
    b32 text_action = ev->kind == UI_EventKind_Text || ev->kind == UI_EventKind_Navigate || ev->kind == UI_EventKind_Edit;
    if (!text_action || ev->delta[1] != 0) continue;
    Str8 text = Str8Make(buffer, *edit_size);
    UI_TextOp op = UI_SingleLineTextOp(scratch.arena, ev, text, *caret, *mark);
    if (!UI_TextPointMatch(op.range_start, op.range_end) || op.replacement.size > 0) {
      u64 a = Min((u64)Max(op.range_start.column - 1, (i64)0), text.size);
      u64 b = Min((u64)Max(op.range_end.column - 1, (i64)0), text.size);
      b = Max(a, b);
      Str8 parts[3] = {Str8Prefix(text, a), op.replacement, Str8Skip(text, b)};
      u64 total = parts[0].size + parts[1].size + parts[2].size;
      u8 *joined = PushStr8Buffer(scratch.arena, total);
      u64 at = 0;
      for (u32 i = 0; i < 3; i += 1) {
        if (parts[i].size) MemoryCopy(joined + at, parts[i].str, parts[i].size);
        at += parts[i].size;
      }
      UI_LineEditStore(buffer, capacity, edit_size, Str8Make(joined, total));
    }
    // A copy action is the widget's even when the selection is empty: the frame end must not
    // copy the whole field instead.
    if (ev->action_flags & UI_EventActionFlag_Copy) ui->copy_handled = 1;
    if (op.flags & UI_TextOpFlag_Copy) OS_ClipboardSetText(op.copy);
    i64 end = (i64)*edit_size + 1;
    *caret = UI_TextPoint{1, UI_LineEditClamp(op.caret.column, (i64)1, end)};
    *mark = UI_TextPoint{1, UI_LineEditClamp(op.mark.column, (i64)1, end)};
    UI_EventRemove(ev);
  }
  ScratchEnd(scratch);
}

UI_Signal *UI_LineEdit(UI_Signal *out, UI_TextPoint *caret, UI_TextPoint *mark, u8 *buffer, u64 capacity,
                       u64 *edit_size, Str8 pre_edit_value, Str8 id) {
  UI_State *ui = UI_S();
  f32 fs = UI_TopFontSize();
  UI_Key key = UI_KeyFromString(0, id);

  // Focus state.
  UI_Box *scope_above = &UI_NilBox;
  for (UI_Box *b = UI_TopParent(); !UI_BoxIsNil(b); b = b->parent) {
    if (b->flags & UI_BoxFlags_FocusScopeAny) {
      scope_above = b;
      break;
    }
  }
  if (UI_BoxIsNil(scope_above) || scope_above == ui->root) {
    ui->line_edit_word += 1;
    ui->root_is_focus_scope = 1;
  }
  b32 hot = UI_IsFocusHot(key);
  b32 active = UI_IsFocusActive(key);
  UI_PushFocusHot(hot ? UI_Focus_On : UI_Focus_None);
  UI_PushFocusActive(active ? UI_Focus_On : UI_Focus_None);
  b32 focus_hot = ui->focus_hot_stack.top->value == UI_Focus_On && !UI_LineEditStackOff(&ui->focus_hot_stack, &ui->focus_hot_nil);
  b32 active_off = UI_LineEditStackOff(&ui->focus_active_stack, &ui->focus_active_nil);
  b32 active_top = ui->focus_active_stack.top->value == UI_Focus_On;
  b32 editing = active_top && !active_off;
  b32 active_disabled = active_top && active_off;

  // The edit box is in the table only when the last frame built it: the field edited then.
  b32 was_editing = !UI_BoxIsNil(UI_BoxFromKeyLookup(UI_LineEditPartKey(key, "_editstr")));
  // The accept key or a press outside the field ends the editing in this frame, after the text
  // typed before it: the field shows its value again and the typing is committed at once, so
  // what the press reaches later in the frame (a Save) finds it in the value.
  UI_Event *end_event = 0;
  if (editing) {
    Rect2F32 area = UI_BoxClipRect(UI_BoxFromKeyLookup(key));
    for (UI_Event *ev = 0; !end_event && UI_NextEvent(&ev);) {
      if (ev->kind != UI_EventKind_Press) continue;
      b32 button = ev->key >= OS_Key_LeftMouseButton && ev->key <= OS_Key_RightMouseButton;
      b32 inside = ev->position.x >= area.x0 && ev->position.x < area.x1 && ev->position.y >= area.y0 &&
                   ev->position.y < area.y1;
      if (ev->action == UI_EventAction_Accept || (button && !inside)) end_event = ev;
    }
  }
  if (editing && (caret->line < 1 || caret->column < 1 || mark->line < 1 || mark->column < 1)) {
    *caret = UI_TextPoint{1, (i64)*edit_size + 1};
    *mark = UI_TextPoint{1, 1};
  }

  // The outer box.
  UI_DefaultFieldSize(UI_Size{UI_SizeKind_Pixels, 17 * fs, 1});
  UI_SetNextHoverCursor(editing ? OS_CursorKind_IBeam : OS_CursorKind_Arrow);
  UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("accent background")));
  UI_SetNextCornerRadius(0.125f * fs);
  UI_SetNextTextPadding(0.5f * fs);
  UI_BoxFlags flags = UI_BoxFlag_MouseClickable | UI_BoxFlag_ClickToFocus | UI_BoxFlag_DrawBackground |
                      UI_BoxFlag_DrawBorder | UI_BoxFlag_DrawHotEffects;
  if (hot || active) flags |= UI_BoxFlag_KeyboardClickable;
  if (editing || active_disabled) {
    flags |= UI_BoxFlag_ClampScrollX | UI_BoxFlag_ClampScrollY | UI_BoxFlag_AllowOverflowX | UI_BoxFlag_AllowOverflowY |
             UI_BoxFlag_Clip;
  }
  UI_Box *box = UI_BoxFromKey(flags, key);

  b32 committed = 0;
  if (editing) {
    // Tab brought the focus here from another box: what was typed before the Tab was that box's.
    b32 tabbed_in = ui->focus_tab_from_key != 0 && ui->focus_tab_from_key != key;
    if (!tabbed_in || ui->focus_tab_next) {
      UI_LineEditActions(caret, mark, buffer, capacity, edit_size, tabbed_in ? ui->focus_tab_next : 0, end_event);
    }
    if (end_event) {
      // The press stays for the box it reached; the accept key was the field's.
      if (end_event->action == UI_EventAction_Accept) UI_EventConsume(end_event);
      UI_Box *scope = UI_NearestFocusScope();
      // A field the same press started editing keeps the focus it took.
      if (scope->next_focus_active_key == key) scope->next_focus_active_key = 0;
      committed = 1;
      editing = 0;
    } else {
      // Copy and paste belong to the field while it edits, not to the application.
      UI_TextFocusSet(key);
    }
  } else if (was_editing && !active_disabled && ui->focus_cancel_key != key) {
    // The focus went elsewhere (Tab, a click on another field): the typing is the value. Only
    // Escape throws it away. Text typed before a Tab in the same frame is still this field's.
    if (ui->focus_tab_from_key == key) UI_LineEditActions(caret, mark, buffer, capacity, edit_size, 0, ui->focus_tab_next);
    committed = 1;
  }

  // Children.
  Str8 edit_text = Str8Make(buffer, *edit_size);
  i64 pointer_column = 0;  // 0: unknown
  f32 caret_offset = 0;
  UI_PushParent(box);
  if (!editing && !active_disabled) {
    // The frame of a commit shows the committed text: the caller takes it into its value after.
    Str8 value = committed && *edit_size ? edit_text : pre_edit_value;
    Str8 shown = value.size ? value : Str8Prefix(id, Str8FindNeedle(id, 0, Str8Lit("##"), 0));
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextTextAlignment(0);
    UI_SetNextTextAlignmentY(0);
    UI_SetNextTextPadding(0.5f * fs);
    UI_Box *label = UI_BoxFromKey(UI_BoxFlag_DrawText | UI_BoxFlag_NoEllipsis, UI_LineEditPartKey(key, "_label"));
    // The shown text may hold "##" of its own: it is displayed whole.
    label->flags |= UI_BoxFlag_DisplayWholeString;
    UI_BoxSetDisplayString(label, shown);
    if (shown.size || *edit_size) pointer_column = (i64)UI_BoxCharIndexFromX(label, ui->mouse) + 1;
  } else {
    f32 width = UI_LineEditTextWidth(edit_text);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, width + 5 * fs, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextTextAlignmentY(0);
    UI_SetNextTextPadding(0.5f * fs);
    UI_Box *edit = UI_BoxFromKey(UI_BoxFlag_DrawText | UI_BoxFlag_NoEllipsis | UI_BoxFlag_DisplayWholeString,
                                 UI_LineEditPartKey(key, "_editstr"));
    UI_BoxSetDisplayString(edit, edit_text);
    UI_LineEditDrawData *data = PushStruct(UI_FrameArena(), UI_LineEditDrawData);
    data->text = PushStr8Copy(UI_FrameArena(), edit_text);
    data->caret = *caret;
    data->mark = *mark;
    data->trail = 1;
    edit->custom_draw = UI_LineEditDraw;
    edit->custom_draw_user = data;
    edit->custom_draw_order = 1;
    pointer_column = (i64)UI_BoxCharIndexFromX(edit, ui->mouse) + 1;
    caret_offset = UI_LineEditTextWidth(Str8Prefix(edit_text, (u64)Max(caret->column - 1, (i64)0)));
  }
  UI_PopParent();

  // Signal and pointer.
  UI_Signal sig = UI_SignalFromBox(box);
  UI_LineEditMultiClick(&sig, key);
  b32 shift = (sig.modifiers & OS_Modifier_Shift) != 0;
  if (committed) sig.flags |= UI_SIGNAL_COMMITTED;
  if (editing) {
    if (sig.flags & UI_SignalFlag_Pressed) {
      u32 mode = UI_LineEditSelectMode(sig.flags) | (shift ? (u32)UI_TextSelectMode_KeepMark : 0u);
      UI_TextPointSelect(edit_text, UI_TextPoint{1, pointer_column}, *mark, mode, caret, mark);
    }
    b32 multi_press = (sig.flags & UI_SignalFlag_Pressed) &&
                      (sig.flags & (UI_SignalFlag_DoublePressed | UI_SignalFlag_TriplePressed));
    if ((sig.flags & UI_SignalFlag_Held) && !multi_press) {
      i64 column = UI_LineEditClamp(pointer_column, (i64)1, (i64)edit_text.size + 1);
      if (sig.flags & UI_SignalFlag_Pressed) {
        if (!shift) *mark = UI_TextPoint{1, column};
      } else {
        Vec2F32 d = {ui->mouse.x - ui->drag_start.x, ui->mouse.y - ui->drag_start.y};
        if (d.x * d.x + d.y * d.y > 4.0f) {
          // A triple-held press is double-held too: the line wins.
          if (sig.flags & UI_SignalFlag_TripleHeld) {
            caret->column = column < mark->column ? 1 : (i64)edit_text.size + 1;
          } else if (sig.flags & UI_SignalFlag_DoubleHeld) {
            i64 start = 1, end = 1;
            UI_TextWordRange(edit_text, column, &start, &end);
            caret->column = column < mark->column ? start : end;
          } else {
            caret->column = column;
          }
          caret->line = 1;
        }
      }
    }
  } else if (!end_event) {
    b32 start = (sig.flags & (UI_SignalFlag_Pressed | UI_SignalFlag_DoublePressed | UI_SignalFlag_KeyboardPressed)) != 0;
    if (!start && focus_hot) {
      for (UI_Event *ev = 0; UI_NextEvent(&ev);) {
        if (ev->text.size > 0) {
          start = 1;
          break;
        }
      }
      if (!start) start = UI_ConsumeKeyPressWithMods(0, OS_Key_F2);
    }
    if (start) {
      UI_LineEditStore(buffer, capacity, edit_size, pre_edit_value);
      UI_NearestFocusScope()->next_focus_active_key = key;
      for (u32 b = 0; b < UI_MOUSE_BUTTON_COUNT; b += 1) ui->active_key[b] = 0;
      u32 by_pointer = UI_SignalFlag_Pressed | UI_SignalFlag_DoublePressed | UI_SignalFlag_TriplePressed |
                       UI_SignalFlag_KeyboardPressed;
      if ((sig.flags & by_pointer) && pointer_column > 0) {
        Str8 value = Str8Make(buffer, *edit_size);
        i64 column = UI_LineEditClamp(pointer_column, (i64)1, (i64)value.size + 1);
        UI_TextPointSelect(value, UI_TextPoint{1, column}, *mark, UI_LineEditSelectMode(sig.flags), caret, mark);
      } else {
        *caret = UI_TextPoint{1, (i64)*edit_size + 1};
        *mark = UI_TextPoint{1, 1};
      }
    }
  }

  // Keep the caret in view.
  f32 lo = Max(0.f, 0.5f * fs + caret_offset - 2 * fs), hi = Max(0.f, 0.5f * fs + caret_offset + 2 * fs);
  f32 v = box->scroll_offset_target[UI_Axis_X];
  f32 w = Max(0.f, box->rect.x1 - box->rect.x0);
  box->scroll_offset_target[UI_Axis_X] = v + Min(0.f, lo - v) + Max(0.f, hi - (v + w));

  UI_PopFocusActive();
  UI_PopFocusHot();
  *out = sig;
  return out;
}

b32 UI_LineEditEditing(Str8 id) {
  UI_State *ui = UI_StateGet();
  if (!ui) return 0;
  UI_Key key = UI_KeyFromString(0, id);
  UI_Box *edit = UI_BoxFromKeyLookup(UI_LineEditPartKey(key, "_editstr"));
  if (UI_BoxIsNil(edit)) return 0;
  // Once the field is built in this frame, last frame's edit box (kept until the frame ends)
  // no longer counts.
  UI_Box *field = UI_BoxFromKeyLookup(key);
  return field->touched_frame != ui->frame_index || edit->touched_frame == ui->frame_index;
}

////////////////////////////////
// Drawing

static f32 UI_LineEditFade(UI_Box *box) {
  for (UI_Box *b = box->parent; !UI_BoxIsNil(b); b = b->parent) {
    if ((b->flags & UI_BoxFlag_FocusActive) && !(b->flags & UI_BoxFlag_FocusActiveDisabled)) return b->focus_active_t;
  }
  return 1;
}

void UI_LineEditDraw(UI_Box *box, void *user) {
  UI_LineEditDrawData *data = (UI_LineEditDrawData *)user;
  if (!data) return;
  UI_State *ui = UI_S();
  f32 t = UI_LineEditFade(box);
  Vec4F32 caret_color = UI_ColorFromTagStringForKey(box->tag_set_key, Str8Lit("cursor"));
  caret_color.w *= t;
  Vec2F32 p = UI_BoxTextPosition(box);
  Str8 text = data->text;
  auto width_to = [&](i64 column) {
    Str8 prefix = Str8Prefix(text, (u64)Max(column - 1, (i64)0));
    return FNT_RunNode(box->font, box->font_size, 0, box->tab_width, box->text_raster_flags, prefix).width;
  };
  f32 cw = width_to(data->caret.column);
  f32 mw = width_to(data->mark.column);
  UI_AnimParams params = {};
  params.initial = 0;
  params.target = cw;
  params.rate = ui->rates.hot;
  params.epsilon = 0.5f;
  f32 a = UI_AnimValue(UI_KeyFromString(box->key, Str8Lit("cursor_off_px")), &params);
  f32 th = Max(0.125f * UI_TopFontSize(), floorf(box->font_size / 6));

  u64 lo = (u64)Max(Min(data->caret.column, data->mark.column) - 1, (i64)0);
  u64 hi = (u64)Max(Max(data->caret.column, data->mark.column) - 1, (i64)0);
  Vec2F32 extent = UI_BoxTextRangeVerticalExtent(box, lo, hi);
  f32 bottom = extent.y;
  if (bottom < box->rect.y0 + 4) bottom = box->rect.y1;
  f32 top = box->rect.y0;

  if (!UI_TextPointMatch(data->caret, data->mark)) {
    Rect2F32 r = {Min(p.x + cw, p.x + mw - th), top, Max(p.x + cw, p.x + mw) + th, bottom};
    UI_DrawTextSelection(UI_FrameArena(), box->tag_set_key, t, &box, &r, 0, 0);
  }
  Rect2F32 caret_rect = {p.x + cw, top, p.x + cw + th, bottom};
  f32 sharp[4] = {};
  UI_WRectRadii(caret_rect, caret_color, sharp, 0);
  if (data->trail) {
    Rect2F32 trail = {p.x + Min(a, cw), top, p.x + Max(a, cw), bottom};
    if (trail.x1 > trail.x0) {
      Vec4F32 c = caret_color;
      c.w *= 0.25f;
      DR_RectInstance *inst = DR_Rect(&trail, &c, 0.2f * UI_TopFontSize(), 0, 1);
      if (inst) {
        // The trailing end fades out: corners top-left, bottom-left, top-right, bottom-right.
        u32 first = cw > a ? 0 : 2;
        for (u32 i = 0; i < 4; i += 1) inst->colors[i] = c;
        inst->colors[first].w *= 0.1f;
        inst->colors[first + 1].w *= 0.1f;
      }
    }
  }
}
