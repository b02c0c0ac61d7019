// Per-box signals: presses, clicks and their counts, hold, scroll notches and content
// scrolling, hot tracking, drop sites and focus on click; hit tests, occluders, the scroll
// target and focus queries.
#include "tw_ui/ui_events.h"

#include <math.h>

#include "tw_ui/ui_ctx_menu.h"
#include "tw_ui/ui_internal.h"

////////////////////////////////
// Hit tests and occluders

static b32 UI_PointInRect(Rect2F32 r, Vec2F32 p) { return p.x >= r.x0 && p.x < r.x1 && p.y >= r.y0 && p.y < r.y1; }

static b32 UI_BoxIsInside(UI_Box *box, UI_Box *root) {
  if (UI_BoxIsNil(root)) return 0;
  for (UI_Box *b = box; !UI_BoxIsNil(b); b = b->parent) {
    if (b == root) return 1;
  }
  return 0;
}

static b32 UI_CtxMenuShownOrFading(UI_State *ui) {
  return ui->ctx_menu_open || ui->ctx_menu_fade > 0.01f || ui->ctx_menu_transition != 0;
}

Rect2F32 UI_OccluderRect(UI_Box *box) {
  UI_State *ui = ui_state;
  Rect2F32 result = {};
  if (!ui) return result;
  b32 in_ctx_menu = UI_BoxIsInside(box, ui->ctx_menu_root);
  b32 in_modal = UI_BoxIsInside(box, ui->modal_root);
  b32 in_tooltip = UI_BoxIsInside(box, ui->tooltip_root);
  if (!in_ctx_menu && UI_CtxMenuShownOrFading(ui) && !UI_BoxIsNil(ui->ctx_menu_root)) result = ui->ctx_menu_root->rect;
  if (ui->modal_active && !in_ctx_menu && !in_modal && !in_tooltip) {
    Rect2F32 modal = UI_BoxIsNil(ui->modal_root) ? Rect2F32{} : ui->modal_root->rect;
    if (modal.x1 <= modal.x0 || modal.y1 <= modal.y0) modal = UI_WindowClientRect(ui->window);
    b32 empty = result.x1 <= result.x0 || result.y1 <= result.y0;
    if (empty) {
      result = modal;
    } else {
      result.x0 = Min(result.x0, modal.x0);
      result.y0 = Min(result.y0, modal.y0);
      result.x1 = Max(result.x1, modal.x1);
      result.y1 = Max(result.y1, modal.y1);
    }
  }
  return result;
}

b32 UI_BoxHitTest(UI_Box *box, Vec2F32 point) {
  if (UI_BoxIsNil(box)) return 0;
  return UI_PointInRect(UI_BoxClipRect(box), point) && !UI_PointInRect(UI_OccluderRect(box), point);
}

b32 UI_PointInRectUnoccluded(Rect2F32 rect, Vec2F32 point) {
  return UI_PointInRect(rect, point) && !UI_PointInRect(UI_OccluderRect(&UI_NilBox), point);
}

Vec2F32 UI_MousePosition(void) {
  UI_State *ui = ui_state;
  if (!ui) return Vec2F32{};
  if (ui->window && OS_WindowIsActive(ui->window)) return OS_MouseFromWindowNow(ui->window);
  return ui->mouse;
}

static b32 UI_BoxIsNewThisFrame(UI_State *ui, UI_Box *box) {
  return box->created_frame == box->touched_frame && box->touched_frame == ui->frame_index;
}

void UI_HoverBoxUpdate(void) {
  UI_State *ui = UI_S();
  if (ui->hover_scroll_computed) return;
  ui->hover_scroll_computed = 1;
  UI_Key target = 0;
  u64 best_depth = 0;
  for (u64 s = 0; s < ui->box_slot_count; s += 1) {
    for (UI_Box *box = ui->box_slots[s].first; box; box = box->hash_next) {
      if (!(box->flags & UI_BoxFlags_HoverScroll)) continue;
      if ((box->flags & UI_BoxFlags_ContentScroll) && UI_BoxIsNewThisFrame(ui, box)) continue;
      if (box->touched_frame + 2 < ui->frame_index) continue;
      if (!UI_PointInRect(UI_BoxClipRect(box), ui->mouse) || UI_PointInRect(UI_OccluderRect(box), ui->mouse)) continue;
      u64 depth = 0;
      for (UI_Box *a = box->parent; !UI_BoxIsNil(a); a = a->parent) depth += 1;
      if (depth >= best_depth) {
        target = box->key;
        best_depth = depth;
      }
    }
  }
  ui->hover_scroll_key = target;
}

////////////////////////////////
// Signals

static f32 UI_Distance(Vec2F32 a, Vec2F32 b) { return sqrtf((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); }

static UI_Box *UI_FocusScopeAbove(UI_Box *from) {
  for (UI_Box *b = from; !UI_BoxIsNil(b); b = b->parent) {
    if (b->flags & UI_BoxFlags_FocusScopeAny) return b;
  }
  return &UI_NilBox;
}

UI_Signal UI_SignalFromBox(UI_Box *box) {
  UI_State *ui = UI_S();
  UI_Signal sig = {};
  sig.box = box;
  if (OS_KeyIsDown(OS_Key_Ctrl)) sig.modifiers |= OS_Modifier_Ctrl;
  if (OS_KeyIsDown(OS_Key_Shift)) sig.modifiers |= OS_Modifier_Shift;
  if (OS_KeyIsDown(OS_Key_Alt)) sig.modifiers |= OS_Modifier_Alt;
  b32 focus_hot = (box->flags & (UI_BoxFlag_FocusHot | UI_BoxFlag_FocusHotDisabled)) == UI_BoxFlag_FocusHot;
  if (!(box->flags & UI_BoxFlags_AnyInteraction)) return sig;

  u64 double_click_us = (u64)(OS_DoubleClickTime() * 1000000.0);
  UI_Key key = box->key;
  Rect2F32 clip = UI_BoxClipRect(box);
  b32 in_ctx_menu = UI_BoxIsInside(box, ui->ctx_menu_root);
  b32 in_tooltip = UI_BoxIsInside(box, ui->tooltip_root);
  Rect2F32 occluder = UI_OccluderRect(box);
  b32 clickable = (box->flags & UI_BoxFlag_MouseClickable) != 0;
  b32 target_moved = 0;

  for (UI_Event *e = 0; UI_NextEvent(&e);) {
    b32 inside = UI_PointInRect(clip, e->position) && !UI_PointInRect(occluder, e->position);
    b32 is_button = e->key >= OS_Key_LeftMouseButton && e->key <= OS_Key_RightMouseButton;
    u32 b = is_button ? e->key - OS_Key_LeftMouseButton : 0;
    b32 used = 0;
    sig.modifiers |= e->modifiers;

    if (e->kind == UI_EventKind_Press && is_button && clickable && inside && !in_tooltip) {
      ui->hot_key = key;
      ui->active_key[b] = key;
      sig.flags |= UI_SignalFlagButton(UI_SignalFlag_Pressed, b);
      ui->drag_start = e->position;
      u64 now = e->timestamp;
      u64 *t = ui->press_time[b];
      UI_Key *k = ui->press_key[b];
      Vec2F32 *p = ui->press_position[b];
      b32 fourth = k[0] == key && k[1] == key && k[2] == key && now - t[0] <= double_click_us &&
                   t[0] - t[1] <= double_click_us && t[1] - t[2] <= double_click_us;
      if (!fourth) {
        if (k[0] == key && k[1] == key && now - t[0] <= double_click_us && t[0] - t[1] <= double_click_us) {
          sig.flags |= UI_SignalFlagButton(UI_SignalFlag_TriplePressed, b);
        } else if (k[0] == key && now - t[0] <= double_click_us) {
          sig.flags |= UI_SignalFlagButton(UI_SignalFlag_DoublePressed, b);
        }
      }
      for (u32 i = UI_PRESS_HISTORY_COUNT - 1; i > 0; i -= 1) {
        t[i] = t[i - 1];
        k[i] = k[i - 1];
        p[i] = p[i - 1];
      }
      t[0] = now;
      k[0] = key;
      p[0] = e->position;
      // After a fourth press the count starts afresh.
      if (fourth) {
        for (u32 i = 1; i < UI_PRESS_HISTORY_COUNT; i += 1) {
          k[i] = 0;
          t[i] = 0;
        }
      }
      used = 1;
    }
    if (e->kind == UI_EventKind_Release && is_button && clickable && ui->active_key[b] == key) {
      ui->active_key[b] = 0;
      for (u32 i = 0; b == 0 && i < UI_DRAG_PAYLOAD_COUNT; i += 1) {
        UI_DragPayload *payload = &ui->drag_payloads[i];
        if (!payload->active || payload->released) continue;
        payload->released = 1;
        payload->release_position = e->position;
      }
      if (ui->hot_key == key) ui->hot_key = 0;
      sig.flags |= UI_SignalFlagButton(UI_SignalFlag_Released, b);
      if (inside) sig.flags |= UI_SignalFlagButton(UI_SignalFlag_Clicked, b);
      used = 1;
    }
    if ((box->flags & UI_BoxFlag_KeyboardClickable) && focus_hot && e->kind == UI_EventKind_Press &&
        e->action == UI_EventAction_Accept) {
      sig.flags |= UI_SignalFlag_KeyboardPressed;
      used = 1;
    }
    if ((box->flags & (UI_BoxFlag_FocusActive | UI_BoxFlag_FocusActiveDisabled)) == UI_BoxFlag_FocusActive &&
        UI_FocusScopeAbove(box->parent)->focus_active_key == key &&
        (e->action_flags & (UI_EventActionFlag_Copy | UI_EventActionFlag_Delete)) == UI_EventActionFlag_Copy && key != 0) {
      ui->copy_target_key = key;
      used = 1;
    }
    b32 scroll_mods = (e->modifiers & ~(u32)OS_Modifier_Shift) == 0;
    b32 is_scroll = e->kind == UI_EventKind_Scroll && scroll_mods && inside;
    if (is_scroll && (box->flags & (UI_BoxFlag_Scroll | UI_BoxFlags_ContentScroll))) UI_HoverBoxUpdate();
    b32 scroll_target = is_scroll && key == ui->hover_scroll_key;
    f32 dx = e->scroll.x, dy = e->scroll.y;
    if (e->modifiers & OS_Modifier_Shift) {
      f32 swap = dx;
      dx = dy;
      dy = swap;
    }
    if ((box->flags & UI_BoxFlag_Scroll) && scroll_target) {
      i16 nx, ny;
      if (e->wheel) {
        sig.scroll_amount[0] -= dx;
        sig.scroll_amount[1] -= dy;
        if (ui->scroll_accumulator_key != key) {
          ui->scroll_accumulator_key = key;
          ui->scroll_accumulator[0] = ui->scroll_accumulator[1] = 0;
        }
        ui->scroll_accumulator[0] += dx;
        ui->scroll_accumulator[1] += dy;
        nx = (i16)(ui->scroll_accumulator[0] / UI_SCROLL_NOTCH_UNITS);
        ny = (i16)(ui->scroll_accumulator[1] / UI_SCROLL_NOTCH_UNITS);
        ui->scroll_accumulator[0] -= nx * UI_SCROLL_NOTCH_UNITS;
        ui->scroll_accumulator[1] -= ny * UI_SCROLL_NOTCH_UNITS;
      } else {
        nx = (i16)(dx / UI_SCROLL_NOTCH_UNITS);
        ny = (i16)(dy / UI_SCROLL_NOTCH_UNITS);
        if (nx == 0 && dx != 0) nx = dx > 0 ? 1 : -1;
        if (ny == 0 && dy != 0) ny = dy > 0 ? 1 : -1;
      }
      sig.scroll_notches[0] -= nx;
      sig.scroll_notches[1] -= ny;
      used = 1;
    }
    if ((box->flags & UI_BoxFlags_ContentScroll) && !UI_BoxIsNewThisFrame(ui, box) && scroll_target) {
      f32 sx = dx, sy = dy;
      if (!(box->flags & UI_BoxFlag_ScrollContentX)) {
        sy = dy != 0 ? dy : dx;
        sx = 0;
      }
      if (!(box->flags & UI_BoxFlag_ScrollContentY)) {
        sx = dx != 0 ? dx : dy;
        sy = 0;
      }
      box->scroll_offset_target[0] -= sx;
      box->scroll_offset_target[1] -= sy;
      target_moved = 1;
      used = 1;
    }
    // What a widget does on a press, a click or Return it does after building its boxes, which
    // still show the state before: the next frame shows the change. A click whose press and
    // release came together (a touchpad's tap) starts no animation that would ask for it.
    if (used && (e->kind == UI_EventKind_Press || e->kind == UI_EventKind_Release)) ui->frame_requested = 1;
    if (used) {
      // Go on from the event before the removed one (the list's start when there is none).
      UI_EventNode *prev = UI_EventNodeFromEvent(e)->prev;
      UI_EventRemove(e);
      e = prev ? &prev->event : 0;
    }
  }

  if (target_moved) {
    for (u32 axis = 0; axis < UI_Axis_COUNT; axis += 1) {
      UI_BoxFlags clamp = axis == UI_Axis_X ? UI_BoxFlag_ClampScrollX : UI_BoxFlag_ClampScrollY;
      if (!(box->flags & clamp)) continue;
      f32 *target = &box->scroll_offset_target[axis];
      f32 size = axis == UI_Axis_X ? box->rect.x1 - box->rect.x0 : box->rect.y1 - box->rect.y0;
      if (*target < 0) *target = 0;
      else *target = Min(*target, Max(0.f, box->content_size[axis] - size));
    }
  }

  if (clickable) {
    for (u32 b = 0; b < UI_MOUSE_BUTTON_COUNT; b += 1) {
      if (ui->active_key[b] == key || (sig.flags & UI_SignalFlagButton(UI_SignalFlag_Pressed, b))) {
        sig.flags |= UI_SignalFlagButton(UI_SignalFlag_Held, b);
      }
      if (!(sig.flags & UI_SignalFlagButton(UI_SignalFlag_Held, b))) continue;
      u64 *t = ui->press_time[b];
      UI_Key *k = ui->press_key[b];
      Vec2F32 *p = ui->press_position[b];
      if (k[0] == key && k[1] == key && t[0] - t[1] <= double_click_us && UI_Distance(p[0], p[1]) < 10) {
        sig.flags |= UI_SignalFlagButton(UI_SignalFlag_DoubleHeld, b);
        if (k[2] == key && t[1] - t[2] <= double_click_us && UI_Distance(p[1], p[2]) < 10) {
          sig.flags |= UI_SignalFlagButton(UI_SignalFlag_TripleHeld, b);
        }
      }
    }
  }

  b32 pointer_over = UI_PointInRect(clip, ui->mouse) && !UI_PointInRect(occluder, ui->mouse);
  if (pointer_over) sig.flags |= UI_SignalFlag_PointerOver;

  if (clickable) {
    b32 free_for_box = (ui->hot_key == 0 || ui->hot_key == key);
    for (u32 b = 0; b < UI_MOUSE_BUTTON_COUNT; b += 1) {
      free_for_box = free_for_box && (ui->active_key[b] == 0 || ui->active_key[b] == key);
    }
    if (!in_tooltip && pointer_over && free_for_box) {
      ui->hot_key = key;
      sig.flags |= UI_SignalFlag_Hot;
    } else if (!pointer_over && ui->hot_key == key) {
      ui->hot_key = 0;
    }
  }

  if (box->flags & UI_BoxFlag_DropSite) {
    // A released payload is tested where its button came up; the others where the pointer is.
    b32 any_active = 0;
    for (u32 i = 0; i < UI_DRAG_PAYLOAD_COUNT; i += 1) {
      UI_DragPayload *payload = &ui->drag_payloads[i];
      if (!payload->active) continue;
      any_active = 1;
      Vec2F32 at = payload->released ? payload->release_position : ui->mouse;
      b32 over = UI_PointInRect(clip, at) && !UI_PointInRect(occluder, at);
      b32 accepts = payload->kind < 64 && (box->accepted_drag_kinds & (1ull << payload->kind));
      if (over && accepts) payload->drop_target_key = key;
      else if (!over && payload->drop_target_key == key) payload->drop_target_key = 0;
    }
    if (!any_active) {
      if (pointer_over) ui->drop_hot_key = key;
      else if (ui->drop_hot_key == key) ui->drop_hot_key = 0;
    } else {
      for (u32 i = 0; i < UI_DRAG_PAYLOAD_COUNT; i += 1) {
        UI_DragPayload *payload = &ui->drag_payloads[i];
        if (!payload->active || payload->source_id != 0) continue;
        Vec2F32 at = payload->released ? payload->release_position : ui->mouse;
        b32 over = UI_PointInRect(clip, at) && !UI_PointInRect(occluder, at);
        if (over) ui->drop_hot_key = payload->drop_target_key;
        else if (ui->drop_hot_key == key) ui->drop_hot_key = 0;
        break;
      }
    }
  }

  u32 any_pressed = sig.flags & (UI_SignalFlag_Pressed * 0x7);
  // A press outside an open context menu closes it; the context-menu module owns the rest of
  // its state.
  if (UI_CtxMenuShownOrFading(ui) && !in_ctx_menu && any_pressed && ui->ctx_menu_open) UI_CtxMenuClose();

  if ((sig.flags & UI_SignalFlag_Pressed) && ui->number_entry_key != 0 && ui->number_entry_key != key) {
    UI_NumberEntryLeave(ui);
  }

  if ((box->flags & UI_BoxFlag_ClickToFocus) && (sig.flags & (UI_SignalFlag_Pressed | UI_SignalFlag_KeyboardPressed))) {
    UI_Box *scope = UI_FocusScopeAbove(UI_TopParent());
    if (!UI_BoxIsNil(scope)) {
      scope->next_focus_hot_key = key;
      if (scope->focus_active_key != key) scope->next_focus_active_key = 0;
    }
  }
  return sig;
}

////////////////////////////////
// Focus queries

UI_Box *UI_NearestFocusScope(void) {
  UI_State *ui = UI_S();
  UI_Box *scope = UI_FocusScopeAbove(UI_TopParent());
  if (!UI_BoxIsNil(scope)) return scope;
  if (UI_BoxIsNil(ui->root)) return &UI_NilBox;
  ui->root->flags |= UI_BoxFlags_FocusScopeAny | UI_BoxFlag_FocusRoot;
  ui->root_is_focus_scope = 1;
  if (ui->focus_scope_key == 0) {
    ui->focus_scope_key = ui->root->key;
    ui->focus_scope_fallback = 1;
  }
  return ui->root;
}

b32 UI_IsFocusActive(UI_Key key) {
  if (key == 0) return 0;
  for (UI_Box *b = UI_TopParent(); !UI_BoxIsNil(b); b = b->parent) {
    if ((b->flags & UI_BoxFlags_FocusScopeAny) && !(b->flags & UI_BoxFlag_FocusActiveDisabled) &&
        b->focus_active_key == key) {
      return 1;
    }
  }
  return 0;
}

void UI_TextFocusSet(UI_Key key) { UI_S()->text_focus_key = key; }

b32 UI_TextFieldHasFocus(void) {
  UI_State *ui = UI_StateGet();
  return ui && ui->text_focus_key != 0;
}

b32 UI_IsFocusHot(UI_Key key) {
  if (key == 0) return 0;
  for (UI_Box *b = UI_TopParent(); !UI_BoxIsNil(b); b = b->parent) {
    if ((b->flags & UI_BoxFlags_FocusScopeAny) &&
        !(b->flags & (UI_BoxFlag_FocusHotDisabled | UI_BoxFlag_FocusActiveDisabled)) &&
        (b->focus_hot_key == key || b->focus_active_key == key)) {
      return 1;
    }
  }
  return 0;
}
