// The UI frame begin and end.
#include "tw_ui/ui_frame.h"

#include <math.h>

#include "tw_os/os_clipboard.h"
#include "tw_os/os_time.h"
#include "tw_ui/ui_box_text.h"
#include "tw_ui/ui_ctx_menu.h"
#include "tw_ui/ui_diag.h"
#include "tw_ui/ui_hover_text.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_layout.h"
#include "tw_ui/ui_popup.h"

b32 (*ui_mouse_button_is_down)(u32 key) = OS_KeyIsDown;

static Rect2F32 UI_OSWindowClientRect(OS_Window *window) { return window ? OS_WindowClientRect(window) : Rect2F32{}; }
Rect2F32 (*ui_window_client_rect)(OS_Window *window) = UI_OSWindowClientRect;

UI_CrossTextSelection UI_TextSelectionRecord;
u64 UI_FrameBeginMicroseconds;
u64 UI_BuildMicroseconds;
u64 UI_LayoutMicroseconds;

////////////////////////////////
// Keyboard focus navigation

static b32 UI_BoxIsFocusable(UI_Box *box) {
  return !UI_BoxIsNil(box) && (box->flags & UI_BoxFlags_Clickable) && !(box->flags & UI_BoxFlag_FocusNavSkip);
}

// One step of a walk inside the scope: the next box and the axis of the layout step it made,
// or UI_Axis_COUNT when the step counts none. Returns the nil box at the end of the scope.
static UI_Box *UI_FocusWalkStep(UI_Box *box, UI_Box *scope, b32 backward, u32 *step_axis) {
  *step_axis = UI_Axis_COUNT;
  if (!backward) {
    if (!UI_BoxIsNil(box->first)) {
      *step_axis = box->child_layout_axis;
      return box->first;
    }
    for (UI_Box *b = box; !UI_BoxIsNil(b) && b != scope; b = b->parent) {
      if (!UI_BoxIsNil(b->next)) {
        *step_axis = b->parent->child_layout_axis;
        return b->next;
      }
    }
    return &UI_NilBox;
  }
  if (box == scope) return &UI_NilBox;
  if (!UI_BoxIsNil(box->prev)) {
    *step_axis = box->parent->child_layout_axis;
    return box->prev;  // the caller descends to its last descendant
  }
  UI_Box *parent = box->parent;
  if (UI_BoxIsNil(parent) || parent == scope) return &UI_NilBox;
  *step_axis = parent->child_layout_axis;
  return parent;
}

static Vec2F32 UI_RectCentre(Rect2F32 r) { return Vec2F32{(r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f}; }

// The choice among the candidates of a pass, made as they are met: without an axis the first that
// is not the current box; with one, the nearest centre across the axis (the first of equals).
struct UI_FocusCandidates {
  UI_Box *current;
  u32 axis;
  Vec2F32 from;
  f32 best;
  b32 found;
  UI_Box *chosen;
};

static UI_FocusCandidates UI_FocusCandidatesMake(UI_Box *current, u32 axis) {
  UI_FocusCandidates c = {};
  c.current = current;
  c.axis = axis;
  c.from = UI_RectCentre(UI_BoxIsNil(current) ? Rect2F32{} : current->rect);
  c.best = 1000000.f;
  c.chosen = current;
  return c;
}

static void UI_FocusCandidatePush(UI_FocusCandidates *c, UI_Box *box) {
  if (box == c->current) return;
  if (c->axis == UI_Axis_COUNT) {
    if (!c->found) c->chosen = box;
    c->found = 1;
    return;
  }
  Vec2F32 at = UI_RectCentre(UI_BoxIsNil(box) ? Rect2F32{} : box->rect);
  f32 d = c->axis == UI_Axis_Y ? fabsf(at.x - c->from.x) : fabsf(at.y - c->from.y);
  if (d < c->best) {
    c->best = d;
    c->chosen = box;
  }
}

// Walks from the current box (none: the scope's start or end) and collects candidates.
static void UI_FocusWalk(UI_Box *scope, UI_Box *current, b32 backward, u32 axis, UI_FocusCandidates *out) {
  u32 steps = 0;
  UI_Box *box = current;
  b32 descend_last = 0;
  if (UI_BoxIsNil(current)) {
    box = scope;
    descend_last = backward;
  }
  for (;;) {
    u32 step_axis = UI_Axis_COUNT;
    UI_Box *next = &UI_NilBox;
    if (descend_last) {
      // Backward from the scope itself: to its last descendant.
      descend_last = 0;
      if (UI_BoxIsNil(box->last)) break;
      step_axis = box->child_layout_axis;
      next = box->last;
    } else {
      next = UI_FocusWalkStep(box, scope, backward, &step_axis);
    }
    if (UI_BoxIsNil(next)) break;
    if (step_axis == axis) steps += 1;
    // Moving backward onto a previous sibling continues to its last descendant.
    if (backward && next != box->parent) {
      while (!UI_BoxIsNil(next->last)) {
        if (next->child_layout_axis == axis) steps += 1;
        next = next->last;
      }
    }
    box = next;
    if (!UI_BoxIsFocusable(box)) continue;
    if (axis == UI_Axis_COUNT) {
      UI_FocusCandidatePush(out, box);
      return;
    }
    if (steps >= 1) UI_FocusCandidatePush(out, box);
    if (steps >= 2) return;
  }
  UI_FocusCandidatePush(out, &UI_NilBox);
}

static void UI_FocusNavigate(UI_State *ui) {
  UI_Box *scope = UI_BoxFromKeyLookup(ui->focus_scope_key);
  if (ui->focus_scope_key == 0 || UI_BoxIsNil(scope)) return;

  if (scope->focus_active_key == 0) {
    for (;;) {
      UI_Box *current = UI_BoxFromKeyLookup(scope->next_focus_hot_key);
      b32 forward = UI_ConsumeKeyPressWithMods(0, OS_Key_Tab);
      b32 backward = UI_ConsumeKeyPressWithMods(OS_Modifier_Shift, OS_Key_Tab);
      u32 axis = UI_Axis_COUNT;
      for (UI_EventNode *n = ui->events ? ui->events->first : 0, *next = 0; n; n = next) {
        next = n->next;
        UI_Event *ev = &n->event;
        if (ev->action == UI_EventAction_Edit || (ev->delta[0] == 0 && ev->delta[1] == 0)) continue;
        i32 dx = ev->delta[0], dy = ev->delta[1];
        b32 request = 0;
        if (scope->flags & UI_BoxFlag_FocusNavX) {
          if (dx > 0 && dy == 0) forward = request = 1;
          if (dx < 0 && dy == 0) backward = request = 1;
        }
        if (scope->flags & UI_BoxFlag_FocusNavY) {
          if (dx == 0 && dy > 0) forward = request = 1;
          if (dx == 0 && dy < 0) backward = request = 1;
        }
        if (ev->action_flags & UI_EventActionFlag_Action) axis = dx == 0 ? UI_Axis_Y : UI_Axis_X;
        if (request) UI_EventRemove(ev);
      }
      if (!forward && !backward) break;

      // Forward candidates come before backward ones.
      UI_FocusCandidates candidates = UI_FocusCandidatesMake(current, axis);
      if (forward) UI_FocusWalk(scope, current, 0, axis, &candidates);
      if (backward) UI_FocusWalk(scope, current, 1, axis, &candidates);
      UI_Box *chosen = candidates.chosen;
      scope->next_focus_hot_key = UI_BoxIsNil(chosen) ? 0 : chosen->key;
    }
    return;
  }

  // A box of the scope is operated by keyboard: Escape backs out one level of the chain.
  while (UI_ConsumeKeyPress(UI_EventAction_Cancel)) {
    UI_Box *before = scope;
    UI_Box *b = scope;
    for (u32 guard = 0; guard < 64; guard += 1) {
      UI_Box *next = UI_BoxFromKeyLookup(b->focus_active_key);
      if (b->focus_active_key == 0 || UI_BoxIsNil(next)) {
        if (b != scope) {
          before->next_focus_active_key = 0;
          ui->focus_cancel_key = b->key;
        }
        break;
      }
      before = b;
      b = next;
    }
  }
  UI_Event *tab = 0;
  for (UI_Event *ev = 0; !tab && UI_NextEvent(&ev);) {
    b32 plain_or_shift = ev->modifiers == 0 || ev->modifiers == OS_Modifier_Shift;
    if (ev->kind == UI_EventKind_Press && ev->key == OS_Key_Tab && plain_or_shift) tab = ev;
  }
  if (!tab) return;
  b32 forward = tab->modifiers == 0;
  // The Tab's own text goes with it; what follows is typed into the box the focus moves to.
  UI_Event *after = tab;
  for (UI_Event *ev = tab; UI_NextEvent(&ev);) {
    if (ev->kind == UI_EventKind_Text && Str8Match(ev->text, Str8Lit("\t"), 0)) {
      UI_EventRemove(ev);
      break;
    }
  }
  UI_NextEvent(&after);
  ui->focus_tab_next = after != tab ? after : 0;
  ui->focus_tab_from_key = scope->focus_active_key;
  UI_EventRemove(tab);
  UI_Box *start = UI_BoxFromKeyLookup(scope->focus_active_key);
  if (UI_BoxIsNil(start)) start = scope;
  UI_Box *from = start == scope ? &UI_NilBox : start;
  UI_FocusCandidates candidates = UI_FocusCandidatesMake(from, UI_Axis_COUNT);
  UI_FocusWalk(scope, from, !forward, UI_Axis_COUNT, &candidates);
  UI_Box *chosen = candidates.found ? candidates.chosen : &UI_NilBox;
  UI_Key key = UI_BoxIsNil(chosen) ? 0 : chosen->key;
  scope->next_focus_hot_key = key;
  scope->next_focus_active_key = key;
}

////////////////////////////////
// Frame begin

static Vec2F32 UI_WindowClientSize(OS_Window *window) {
  Rect2F32 r = UI_WindowClientRect(window);
  return Vec2F32{Max(0.f, r.x1 - r.x0), Max(0.f, r.y1 - r.y0)};
}

static UI_Size UI_ChildrenSum(void) { return UI_Size{UI_SizeKind_ChildrenSum, 0, 1}; }

void UI_BeginFrame(OS_Window *window, UI_EventList *events, UI_IconSet *icons, UI_Theme *theme, UI_AnimRates rates,
                   f32 raw_dt, f32 clamped_dt) {
  UI_State *ui = UI_S();
  u64 window_id = (u64)(uintptr_t)window;

  // 1-3. Frame memory, style stacks, tag tables and the per-frame fields.
  ArenaClear(UI_FrameArena());
  UI_StacksReset();
  ui->tooltip.shown = 0;
  ui->tooltip.anchor_key = 0;
  ui->tooltip.anchor_side = 0;
  ui->tooltip.placement_off = 0;
  ui->next_tooltip = Str8Zero();
  ui->next_tooltip_set = 0;
  ui->ctx_menu.built_this_frame = 0;
  MemoryZero(ui->ctx_menu.body_layout, sizeof(ui->ctx_menu.body_layout));
  ui->modal.built_this_frame = 0;
  ui->modal.content = &UI_NilBox;
  ui->caption_boxes = 0;
  ui->modal.frame_record = 0;
  ui->hover_scroll_key = 0;
  ui->hover_scroll_computed = 0;
  ui->copy_target_key = 0;
  ui->copy_handled = 0;
  ui->frame_requested = 0;
  ui->timed_frames = 0;
  ui->frame_due_us = 0;
  ui->boxes_built_last_frame = ui->boxes_built;
  ui->boxes_built = 0;
  ui->root = &UI_NilBox;
  ui->drag_root = &UI_NilBox;

  // 4. Message slots nobody posted in this or the last frame go; the others keep their order.
  u64 kept = 0;
  for (u64 i = 0; i < ui->app_message_count && i < UI_APP_MESSAGE_SLOT_COUNT; i += 1) {
    UI_AppMessage *slot = &ui->app_messages[i];
    if (slot->live && slot->posted_frame + 1 < ui->frame_index) continue;
    if (kept != i) ui->app_messages[kept] = *slot;
    kept += 1;
  }
  for (u64 i = kept; i < ui->app_message_count && i < UI_APP_MESSAGE_SLOT_COUNT; i += 1) {
    MemoryZeroStruct(&ui->app_messages[i]);
  }
  ui->app_message_count = kept;

  // 6-7. Time stamp and cache eviction.
  u64 now = OS_NowMicroseconds();
  UI_FrameBeginMicroseconds = now;
  if (UI_TextSelectionRecord.active) UI_TextSelectionRecord.geometry_count = 0;
  UI_AnimCachesEvict();

  // 8. Pointer moves.
  if (events) {
    for (UI_EventNode *n = events->first; n; n = n->next) {
      if (n->event.kind == UI_EventKind_MouseMove) ui->last_mouse_move_us = now;
    }
  }

  // 9. A button held down outside the interface keeps the hot key but activates nothing.
  for (u32 b = 0; b < UI_MOUSE_BUTTON_COUNT; b += 1) {
    b32 down = ui_mouse_button_is_down(OS_Key_LeftMouseButton + b);
    if (ui->active_key[b] == 0 && down) ui->active_key[b] = ui->external_interaction_key;
    else if (ui->active_key[b] == ui->external_interaction_key && !down) ui->active_key[b] = 0;
  }

  // 10-11. Icons and theme.
  if (icons && FNT_KeyIsZero(icons->font)) UI_IconsGet(icons);
  if (theme != ui->last_theme) {
    UI_ColorCacheClear();
    ui->last_theme = theme;
  }
  ui->theme = theme;
  ui->events = events;
  ui->window = window;

  // 12. The pointer; parked away from everything while the window is in the background.
  Vec2F32 mouse = window ? OS_MouseFromWindow(window) : ui->mouse;
  Vec2F32 client = UI_WindowClientSize(window);
  b32 inside = mouse.x >= 0 && mouse.y >= 0 && mouse.x < client.x && mouse.y < client.y;
  b32 active = window && OS_WindowIsActive(window);
  if (!active && !inside && now != 0 && now - ui->last_mouse_move_us > 500000) mouse = Vec2F32{-100, -100};
  ui->mouse = mouse;

  // 13-14. Time step, the frame's icon set and rates.
  ui->dt = clamped_dt;
  ui->animation_dt = raw_dt > 0 ? raw_dt : clamped_dt;
  ui->icons.font = FNT_KeyZero();
  if (icons) {
    ui->icons.font = icons->font;
    for (u32 i = 0; i < UI_ICON_SLOT_COUNT; i += 1) {
      u8 *buffer = PushStr8Buffer(UI_FrameArena(), icons->glyphs[i].size);
      MemoryCopy(buffer, icons->glyphs[i].str, icons->glyphs[i].size);
      ui->icons.glyphs[i] = Str8Make(buffer, icons->glyphs[i].size);
    }
  }
  ui->rates = rates;

  // 15-16. Focus navigation, then the next focus keys become the current ones.
  ui->focus_cancel_key = 0;
  ui->focus_tab_from_key = 0;
  ui->focus_tab_next = 0;
  UI_FocusNavigate(ui);
  ui->focus_scope_key = 0;
  ui->focus_scope_fallback = 0;
  ui->line_edit_word = 0;
  ui->text_focus_key = 0;
  for (u64 s = 0; s < ui->box_slot_count; s += 1) {
    for (UI_Box *box = ui->box_slots[s].first; box; box = box->hash_next) {
      box->focus_hot_key = box->next_focus_hot_key;
      box->focus_active_key = box->next_focus_active_key;
    }
  }

  // 17. The window root.
  UI_SetNextFixedWidth(client.x);
  UI_SetNextFixedHeight(client.y);
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  ui->building_root = 1;
  UI_BoxFlags root_flags = ui->root_is_focus_scope ? (UI_BoxFlags_FocusScopeAny | UI_BoxFlag_FocusRoot) : 0;
  ui->root = UI_BoxFromStringF(root_flags, "###%llx", window_id);
  ui->building_root = 0;
  ui->root->rect = Rect2F32{0, 0, client.x, client.y};
  UI_PushParent(ui->root);

  // 18. Tooltip layer, at the pointer; the frame end places it again.
  UI_PushFixedX(mouse.x + 15);
  UI_PushFixedY(mouse.y + 15);
  UI_PushPrefWidth(UI_ChildrenSum());
  UI_PushPrefHeight(UI_ChildrenSum());
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  ui->tooltip_root = UI_BoxFromStringF(0, "###tooltip_%llx", window_id);
  UI_PopPrefHeight();
  UI_PopPrefWidth();
  UI_PopFixedY();
  UI_PopFixedX();

  // 19. Context-menu layer.
  {
    UI_CtxMenuState *m = &ui->ctx_menu;
    m->level_changed = 0;
    m->park_count = 0;
    m->park_stamp = ui->frame_index;
    m->park = &UI_NilBox;
    m->opened_this_frame = 0;
    m->nesting = 0;
    m->root_scope_pushed = 0;
    m->body_open = 0;
    b32 shown = ui->ctx_menu_open || ui->ctx_menu_fade > 0.01f;
    m->shown_this_frame = shown;
    if (fabsf((ui->ctx_menu_open ? 1.f : 0.f) - ui->ctx_menu_fade) > 0.01f) ui->frame_requested = 1;
    if (ui->ctx_menu_open) m->anchor_key = m->live_anchor_key;
    Vec2F32 pos = {-10000, -10000};
    if (shown && m->anchor_key != 0) {
      UI_Box *anchor = UI_BoxFromKeyLookup(m->anchor_key);
      if (!UI_BoxIsNil(anchor)) m->anchor_origin = Vec2F32{anchor->rect.x0, anchor->rect.y0};
      pos = Vec2F32{m->anchor_origin.x + m->offset.x, m->anchor_origin.y + m->offset.y};
    }
    if (shown && m->position_valid) pos = m->position;
    if (shown) UI_SetNextTransparency(m->fresh ? 1.f : 1.f - ui->ctx_menu_fade);
    UI_PushFixedX(pos.x);
    UI_PushFixedY(pos.y);
    UI_PushPrefWidth(UI_ChildrenSum());
    UI_PushPrefHeight(UI_ChildrenSum());
    UI_PushFocusHot(UI_Focus_On);
    UI_PushFocusActive(UI_Focus_On);
    UI_SetNextChildLayoutAxis(UI_Axis_Y);
    UI_BoxFlags flags = ui->ctx_menu_open ? (UI_BoxFlags_Clickable | UI_BoxFlag_FocusNavY) : 0;
    ui->ctx_menu_root = UI_BoxFromStringF(flags, "###ctx_menu_%llx", window_id);
    UI_PopFocusActive();
    UI_PopFocusHot();
    UI_PopPrefHeight();
    UI_PopPrefWidth();
    UI_PopFixedY();
    UI_PopFixedX();
  }

  // 20. Park for closed submenu levels.
  UI_PushFixedX(-10000);
  UI_PushFixedY(-10000);
  UI_PushPrefWidth(UI_ChildrenSum());
  UI_PushPrefHeight(UI_ChildrenSum());
  ui->ctx_menu.park = UI_BoxFromStringF(0, "###ctx_menu_park_%llx", window_id);
  UI_PopPrefHeight();
  UI_PopPrefWidth();
  UI_PopFixedY();
  UI_PopFixedX();

  // 21. Modal layer.
  ui->modal_active = ui->modal.requested;
  client = UI_WindowClientSize(window);
  UI_PushFixedX(0);
  UI_PushFixedY(0);
  UI_PushPrefWidth(UI_Size{UI_SizeKind_Pixels, client.x, 1});
  UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, client.y, 1});
  UI_PushFocusHot(UI_Focus_On);
  UI_PushFocusActive(UI_Focus_On);
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_BoxFlags modal_flags = ui->modal_active ? (UI_BoxFlags)UI_BoxFlags_FocusScopeAny : 0;
  ui->modal_root = UI_BoxFromStringF(modal_flags, "###modal_%llx", window_id);
  UI_PopFocusActive();
  UI_PopFocusHot();
  UI_PopPrefHeight();
  UI_PopPrefWidth();
  UI_PopFixedY();
  UI_PopFixedX();

  // 22. Toast layer.
  UI_PushFixedX(0);
  UI_PushFixedY(0);
  UI_PushPrefWidth(UI_ChildrenSum());
  UI_PushPrefHeight(UI_ChildrenSum());
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  ui->toast_root = UI_BoxFromStringF(0, "###toast_%llx", window_id);
  UI_PopPrefHeight();
  UI_PopPrefWidth();
  UI_PopFixedY();
  UI_PopFixedX();

  // 23. Hot and active keys.
  b32 any_active = 0;
  for (u32 b = 0; b < UI_MOUSE_BUTTON_COUNT; b += 1) any_active |= ui->active_key[b] != 0;
  if (!any_active) ui->hot_key = 0;
  ui->drop_hot_key = 0;
  for (u32 i = 0; i < UI_DRAG_PAYLOAD_COUNT; i += 1) ui->drag_payloads[i].drop_target_key = 0;
  for (u32 b = 0; b < UI_MOUSE_BUTTON_COUNT; b += 1) {
    UI_Box *box = UI_BoxFromKeyLookup(ui->active_key[b]);
    if (!UI_BoxIsNil(box) && (box->flags & UI_BoxFlag_Disabled)) ui->active_key[b] = 0;
    if (ui->active_key[b] == 0 || UI_BoxIsNil(UI_BoxFromKeyLookup(ui->active_key[b]))) ui->active_key[b] = 0;
  }

  // 24. Escape: the context menu, then the modal, then a drag.
  if (UI_InteractionActive() && UI_ConsumeKeyPress(UI_EventAction_Cancel)) {
    if (ui->ctx_menu.depth > 1) UI_CtxMenuPopLevel();
    else UI_CtxMenuClose();
  }
  if (ui->modal_active && UI_ConsumeKeyPress(UI_EventAction_Cancel)) ui->modal.requested = 0;
  b32 dragging = 0;
  for (u32 i = 0; i < UI_DRAG_PAYLOAD_COUNT; i += 1) dragging |= ui->drag_payloads[i].active != 0;
  if (dragging && UI_ConsumeKeyPress(UI_EventAction_Cancel)) {
    for (u32 i = 0; i < UI_DRAG_PAYLOAD_COUNT; i += 1) MemoryZeroStruct(&ui->drag_payloads[i]);
  }
}

////////////////////////////////
// Frame end

static void UI_MoveToFront(UI_Box *parent, UI_Box *box) {
  if (UI_BoxIsNil(box) || box->parent != parent || parent->first == box) return;
  if (!UI_BoxIsNil(box->prev)) box->prev->next = box->next;
  if (!UI_BoxIsNil(box->next)) box->next->prev = box->prev;
  if (parent->last == box) parent->last = box->prev;
  box->prev = &UI_NilBox;
  box->next = parent->first;
  parent->first->prev = box;
  parent->first = box;
}

static void UI_ShareCornerRadii(UI_Box *box) {
  f32 x0 = floorf(box->rect.x0), y0 = floorf(box->rect.y0), x1 = floorf(box->rect.x1), y1 = floorf(box->rect.y1);
  // Corner order: top-left, bottom-left, top-right, bottom-right.
  for (UI_Box *d = box->first; !UI_BoxIsNil(d); d = UI_BoxPreOrderNext(d, box)) {
    f32 dx0 = floorf(d->rect.x0), dy0 = floorf(d->rect.y0), dx1 = floorf(d->rect.x1), dy1 = floorf(d->rect.y1);
    if (dx0 <= x0 && dy0 <= y0) d->corner_radii[0] = box->corner_radii[0];
    if (dx0 <= x0 && dy1 >= y1) d->corner_radii[1] = box->corner_radii[1];
    if (dx1 >= x1 && dy0 <= y0) d->corner_radii[2] = box->corner_radii[2];
    if (dx1 >= x1 && dy1 >= y1) d->corner_radii[3] = box->corner_radii[3];
  }
  box->first->corner_radii[0] = box->corner_radii[0];
  box->first->corner_radii[2] = box->corner_radii[2];
  box->last->corner_radii[1] = box->corner_radii[1];
  box->last->corner_radii[3] = box->corner_radii[3];
}

static void UI_ServeCopy(UI_State *ui) {
  UI_Box *target = UI_BoxFromKeyLookup(ui->copy_target_key);
  if (ui->copy_target_key == 0 || UI_BoxIsNil(target) || ui->copy_handled) return;
  TempArena scratch = ScratchBegin(0, 0);
  Str8List texts = {};
  for (UI_Box *b = target; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, target)) {
    UI_BoxFlags need = UI_BoxFlag_DrawText | UI_BoxFlag_HasTextRuns;
    if ((b->flags & need) != need) continue;
    if (!FNT_KeyIsZero(ui->icons.font) && FNT_KeyMatch(b->font, ui->icons.font)) continue;
    Str8ListPush(scratch.arena, &texts, UI_BoxDisplayString(b));
  }
  if (texts.node_count) {
    Str8JoinParams join = {Str8Zero(), Str8Lit(" "), Str8Zero()};
    OS_ClipboardSetText(Str8ListJoin(scratch.arena, &texts, &join));
  }
  ScratchEnd(scratch);
}

void UI_CaptionExclude(UI_Box *box) {
  UI_State *ui = UI_S();
  if (UI_BoxIsNil(box)) return;
  UI_CaptionBox *node = PushStruct(UI_FrameArena(), UI_CaptionBox);
  node->box = box;
  node->next = ui->caption_boxes;
  ui->caption_boxes = node;
}

void UI_EndFrame(void) {
  UI_State *ui = UI_S();

  // 1. Boxes not built this frame leave the table.
  for (u64 s = 0; s < ui->box_slot_count; s += 1) {
    UI_BoxSlot *slot = &ui->box_slots[s];
    for (UI_Box *box = slot->first, *next = 0; box; box = next) {
      next = box->hash_next;
      if (box->touched_frame >= ui->frame_index && box->key != 0) continue;
      if (box->hash_prev) box->hash_prev->hash_next = box->hash_next;
      else slot->first = box->hash_next;
      if (box->hash_next) box->hash_next->hash_prev = box->hash_prev;
      else slot->last = box->hash_prev;
      box->hash_next = box->hash_prev = 0;
      box->next = ui->free_box;
      ui->free_box = box;
    }
  }

  // 2. The whole text of a truncated label under the resting pointer.
  UI_TruncatedTextPanel();

  // 3. Layout.
  u64 layout_start = OS_NowMicroseconds();
  UI_BuildMicroseconds = layout_start - UI_FrameBeginMicroseconds;
  if (!UI_BoxIsNil(ui->root)) {
    UI_LayoutAxis(ui->root, UI_Axis_X);
    UI_LayoutAxis(ui->root, UI_Axis_Y);
  }
  UI_LayoutMicroseconds = OS_NowMicroseconds() - layout_start;

  // 4. The menu's rows share the width of the widest.
  {
    Vec2F32 size = {};
    UI_Box *column = &UI_NilBox;
    if (ui->ctx_menu.shown_this_frame && UI_CtxMenuMeasure(ui->ctx_menu_root, &size, &column)) {
      UI_CtxMenuLayoutRows(column, size.x);
    }
  }

  // 5-6. Menus and modals nobody built this frame close.
  if (UI_InteractionActive() && !ui->ctx_menu.built_this_frame) UI_CtxMenuClose();
  if (!ui->modal.built_this_frame) ui->modal.requested = 0;

  // 7. Tooltip and menu layers sized and placed inside the window.
  UI_PopupsFit();

  // 8. Layers: tooltip over menu over toast over modal over drags, all above the application's boxes.
  UI_Box *layers[] = {ui->drag_root, ui->modal_root, ui->toast_root, ui->ctx_menu_root, ui->tooltip_root};
  for (u32 i = 0; i < ArrayCount(layers); i += 1) UI_MoveToFront(ui->root, layers[i]);
  // A menu or a modal's panel over the window's caption strip takes its own presses there: the
  // window layer does not read them as a drag of the window.
  if (ui->window) {
    if (!UI_BoxIsNil(ui->modal.content)) OS_WindowCaptionExclude(ui->window, ui->modal.content->rect);
    if (ui->ctx_menu.shown_this_frame && !UI_BoxIsNil(ui->ctx_menu_root)) {
      OS_WindowCaptionExclude(ui->window, ui->ctx_menu_root->rect);
    }
    for (UI_CaptionBox *node = ui->caption_boxes; node; node = node->next) {
      OS_WindowCaptionExclude(ui->window, node->box->rect);
    }
  }

  // 9. Shared corner radii.
  for (u64 s = 0; s < ui->box_slot_count; s += 1) {
    for (UI_Box *box = ui->box_slots[s].first; box; box = box->hash_next) {
      if ((box->flags & UI_BoxFlag_ShareCornerRadii) && !UI_BoxIsNil(box->first)) UI_ShareCornerRadii(box);
    }
  }

  // 10. A press outside the menu closes it.
  UI_CtxMenuCloseOnOutsidePress();

  // 11. Animation.
  UI_AnimStep();

  // 12. A wheel-scrolled menu jumps to its scroll target, its items and thumb with it.
  if (UI_CtxMenuIsOpenOrFading() && !UI_BoxIsNil(ui->ctx_menu_root)) {
    UI_Box *menu = ui->ctx_menu_root;
    UI_SignalFromBox(menu);
    f32 offset = menu->scroll_offset[UI_Axis_Y], target = menu->scroll_offset_target[UI_Axis_Y];
    if (fabsf(target - offset) > 0.5f) {
      menu->scroll_offset[UI_Axis_Y] = target;
      UI_CtxMenuShiftContentY(menu, target - offset);
      UI_CtxMenuPlaceScrollThumb(menu);
    }
  }

  // 13. Cursor: the pressed box's, else the hot box's; no-entry over a disabled clickable box.
  UI_Box *cursor_box = &UI_NilBox;
  UI_Key order[] = {ui->active_key[0], ui->active_key[2], ui->active_key[1], ui->hot_key};
  for (u32 i = 0; i < ArrayCount(order) && UI_BoxIsNil(cursor_box); i += 1) cursor_box = UI_BoxFromKeyLookup(order[i]);
  u32 cursor = cursor_box->hover_cursor;
  if ((cursor_box->flags & UI_BoxFlag_Disabled) && (cursor_box->flags & UI_BoxFlags_Clickable)) {
    cursor = OS_CursorKind_NotAllowed;
  }
  ui->cursor_kind = cursor;
  OS_SetCursor(cursor);

  // 14. Copy request.
  UI_ServeCopy(ui);

  // 15. Capture of the truncated text under the pointer.
  UI_TruncatedTextCapture();

  // 16. Developer switches: layout diagnostics and the snapshot.
  UI_DiagFrameEnd();

  // 17. Text-selection anchor.
  UI_CrossTextSelection *selection = &UI_TextSelectionRecord;
  if (selection->active && selection->geometry_count != 0) {
    UI_Box *anchor = UI_BoxFromKeyLookup(selection->anchor_key);
    if (!UI_BoxIsNil(anchor)) selection->anchor_rect = anchor->rect;
  }

  // 18. Frame advance.
  ui->frame_index += 1;
}

void UI_RequestFrameAt(u64 due_us) {
  UI_State *ui = ui_state;
  if (!ui || due_us == 0) return;
  if (ui->frame_due_us == 0 || due_us < ui->frame_due_us) ui->frame_due_us = due_us;
}
