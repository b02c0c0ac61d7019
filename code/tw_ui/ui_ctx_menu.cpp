// Context menus.
#include "tw_ui/ui_ctx_menu.h"

#include <math.h>

#include "tw_ui/ui_box_text.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_popup.h"
#include "tw_ui/ui_tag_colors.h"

static b32 UI_CtxMenuFading(UI_State *ui) { return ui->ctx_menu_fade > 0.01f; }

// The serials of level openings: one count for the process, so that a serial never comes back,
// not even from another UI state.
static u64 ui_ctx_menu_openings;

////////////////////////////////
// Level stack and parking

void UI_CtxMenuSyncTop(void) {
  UI_CtxMenuState *m = &UI_S()->ctx_menu;
  if (m->depth == 0) return;
  UI_CtxMenuLevel *top = &m->levels[m->depth - 1];
  m->current_key = m->closing_key = top->key;
  m->live_anchor_key = m->anchor_key = top->anchor_key;
  m->offset = top->offset;
}

void UI_CtxMenuPushEntry(UI_Key key, UI_Key anchor_key, Vec2F32 offset) {
  UI_CtxMenuState *m = &UI_S()->ctx_menu;
  if (m->depth >= UI_CTX_MENU_LEVEL_CAP) return;
  UI_CtxMenuLevel *level = &m->levels[m->depth];
  MemoryZeroStruct(level);
  level->key = key;
  level->anchor_key = anchor_key;
  level->offset = offset;
  ui_ctx_menu_openings += 1;
  level->opening = ui_ctx_menu_openings;
  m->depth += 1;
  UI_CtxMenuSyncTop();
}

void UI_CtxMenuPopEntry(void) {
  UI_CtxMenuState *m = &UI_S()->ctx_menu;
  if (m->depth == 0) return;
  m->depth -= 1;
  if (m->depth > 0) UI_CtxMenuSyncTop();
}

UI_Box *UI_CtxMenuParkedBox(UI_Key key) {
  UI_State *ui = UI_S();
  UI_CtxMenuState *m = &ui->ctx_menu;
  if (m->park_stamp != ui->frame_index) return &UI_NilBox;
  for (u32 i = 0; i < m->park_count && i < UI_CTX_MENU_PARK_CAP; i += 1) {
    if (m->park_list[i].key == key) return m->park_list[i].column;
  }
  return &UI_NilBox;
}

void UI_CtxMenuPark(UI_Box *box) {
  UI_State *ui = UI_S();
  if (UI_BoxIsNil(box) || UI_BoxIsNil(ui->ctx_menu.park)) return;
  UI_BoxReparent(box, ui->ctx_menu.park);
  box->flags |= UI_BoxFlag_FocusNavSkip | UI_BoxFlag_Disabled;
  box->transparency = 1;
}

void UI_CtxMenuUnpark(UI_Box *box) {
  UI_State *ui = UI_S();
  if (UI_BoxIsNil(box) || UI_BoxIsNil(ui->ctx_menu_root)) return;
  box->flags &= ~(UI_BoxFlag_FocusNavSkip | UI_BoxFlag_Disabled);
  box->transparency = 0;
  UI_BoxReparent(box, ui->ctx_menu_root);
}

void UI_CtxMenuScrollReset(void) {
  UI_Box *root = UI_S()->ctx_menu_root;
  if (UI_BoxIsNil(root)) return;
  for (u32 a = 0; a < UI_Axis_COUNT; a += 1) root->scroll_offset[a] = root->scroll_offset_target[a] = 0;
}

////////////////////////////////
// Operations

void UI_CtxMenuOpen(UI_Key key, UI_Key anchor_key, Vec2F32 offset) {
  UI_State *ui = ui_state;
  if (!ui) return;
  UI_CtxMenuState *m = &ui->ctx_menu;
  offset = Vec2F32{truncf(offset.x), truncf(offset.y)};
  b32 same = ui->ctx_menu_open && (m->shown_this_frame || UI_CtxMenuFading(ui)) && m->current_key == key;
  m->depth = 0;
  m->position_valid = 0;
  if (!same) {
    ui->ctx_menu_fade = 0;
    m->fresh = 1;
  }
  UI_CtxMenuPushEntry(key, anchor_key, offset);
  UI_CtxMenuScrollReset();
  m->shown_this_frame = ui->ctx_menu_open = m->opened_this_frame = 1;
  m->built_this_frame = 1;
  UI_Box *anchor = UI_BoxFromKeyLookup(anchor_key);
  UI_Box *root = ui->ctx_menu_root;
  if (!UI_BoxIsNil(anchor) && !UI_BoxIsNil(root)) {
    m->position = Vec2F32{anchor->rect.x0 + offset.x, anchor->rect.y0 + offset.y};
    m->position_valid = 1;
    f32 w = root->rect.x1 - root->rect.x0, h = root->rect.y1 - root->rect.y0;
    root->fixed_position[0] = m->position.x;
    root->fixed_position[1] = m->position.y;
    root->rect = Rect2F32{m->position.x, m->position.y, m->position.x + w, m->position.y + h};
    m->anchor_origin = Vec2F32{anchor->rect.x0, anchor->rect.y0};
  }
  if (!same && !UI_BoxIsNil(root)) {
    root->fixed_size[0] = root->fixed_size[1] = 0;
    root->rect.x1 = root->rect.x0;
    root->rect.y1 = root->rect.y0;
    root->focus_active_key = root->next_focus_active_key = 0;
  }
}

void UI_CtxMenuOpenSub(UI_Key key) {
  UI_State *ui = ui_state;
  if (!ui) return;
  UI_CtxMenuState *m = &ui->ctx_menu;
  if (m->level_changed || m->depth == 0 || m->depth >= UI_CTX_MENU_LEVEL_CAP || key == 0) return;
  UI_CtxMenuLevel *top = &m->levels[m->depth - 1];
  UI_Key parent_key = top->key;
  if (!UI_BoxIsNil(ui->ctx_menu_root)) {
    top->saved_rect = ui->ctx_menu_root->rect;
    top->rect_saved = 1;
  }
  m->level_changed = 1;
  UI_CtxMenuPushEntry(key, top->anchor_key, top->offset);
  UI_CtxMenuScrollReset();
  UI_CtxMenuPark(UI_CtxMenuParkedBox(parent_key));
  UI_CtxMenuUnpark(UI_CtxMenuParkedBox(key));
  ui->ctx_menu_open = m->opened_this_frame = m->built_this_frame = 1;
}

void UI_CtxMenuPopLevel(void) {
  UI_State *ui = ui_state;
  if (!ui) return;
  UI_CtxMenuState *m = &ui->ctx_menu;
  if (m->level_changed || m->depth < 2) return;
  UI_CtxMenuLevel *parent = &m->levels[m->depth - 2];
  UI_Key popped = m->levels[m->depth - 1].key;
  if (parent->rect_saved) {
    m->position = Vec2F32{parent->saved_rect.x0, parent->saved_rect.y0};
    m->position_valid = 1;
  }
  m->level_changed = 1;
  UI_CtxMenuPopEntry();
  UI_CtxMenuScrollReset();
  UI_CtxMenuPark(UI_CtxMenuParkedBox(popped));
  UI_CtxMenuUnpark(UI_CtxMenuParkedBox(m->levels[m->depth - 1].key));
  ui->ctx_menu_open = m->opened_this_frame = m->built_this_frame = 1;
}

void UI_CtxMenuClose(void) {
  UI_State *ui = ui_state;
  if (!ui) return;
  UI_CtxMenuState *m = &ui->ctx_menu;
  ui->ctx_menu_open = 0;
  m->fresh = 0;
  if (m->depth > 0) m->closing_key = m->levels[m->depth - 1].key;
  if (UI_CtxMenuFading(ui)) ui->frame_requested = 1;
}

u32 UI_CtxMenuIsOpenOrFading(void) {
  UI_State *ui = ui_state;
  return ui && (ui->ctx_menu_open || UI_CtxMenuFading(ui));
}

UI_Key UI_CtxMenuActiveKey(void) {
  UI_State *ui = ui_state;
  if (!ui) return 0;
  UI_CtxMenuState *m = &ui->ctx_menu;
  if (m->depth > 0 && m->levels[m->depth - 1].key != 0) return m->levels[m->depth - 1].key;
  if (ui->ctx_menu_open || UI_CtxMenuFading(ui)) return m->closing_key;
  return 0;
}

u32 UI_CtxMenuIsOpen(UI_Key key) {
  UI_State *ui = ui_state;
  if (!ui || !(ui->ctx_menu_open || UI_CtxMenuFading(ui))) return 0;
  UI_CtxMenuState *m = &ui->ctx_menu;
  UI_Key compared = (m->depth > 0 && m->levels[m->depth - 1].key != 0) ? m->levels[m->depth - 1].key : m->closing_key;
  return compared == key;
}

u32 UI_CtxMenuIsAnchor(UI_Key key) {
  UI_State *ui = ui_state;
  if (!ui || !(ui->ctx_menu.shown_this_frame || ui->ctx_menu_open)) return 0;
  return key == ui->ctx_menu.anchor_key || key == ui->ctx_menu.live_anchor_key;
}

Vec2F32 UI_PointerAnchor(void) {
  UI_State *ui = ui_state;
  if (!ui) return Vec2F32{};
  u32 right = OS_Key_RightMouseButton - OS_Key_LeftMouseButton;
  if (ui->press_time[right][0] != 0) return ui->press_position[right][0];
  return ui->mouse;
}

////////////////////////////////
// Menu bodies

u32 UI_ContextMenu(UI_Key key) {
  UI_State *ui = ui_state;
  if (!ui || !ui->ctx_menu.shown_this_frame || key == 0) return 0;
  UI_CtxMenuState *m = &ui->ctx_menu;
  m->built_this_frame = 1;
  UI_PushTransparency(1 - ui->ctx_menu_fade);
  UI_Box *root = ui->ctx_menu_root;
  f32 s = UI_TopFontSize();
  if (!m->root_scope_pushed) {
    UI_PushParent(ui->root);
    UI_PushParent(root);
    UI_PushFocusHot(UI_Focus_Barrier);
    UI_PushFocusActive(UI_Focus_Barrier);
    UI_PushTags(Str8Lit("."));
    UI_BoxMakeGlass(root);
    root->flags |= UI_BoxFlags_Clickable | UI_BoxFlag_ScrollContentY | UI_BoxFlag_ClampScrollY | UI_BoxFlag_Clip |
                   UI_BoxFlag_FocusRoot | UI_BoxFlag_ShareCornerRadii;
    for (u32 i = 0; i < 4; i += 1) root->corner_radii[i] = 0.25f * s;
    root->text_color = UI_ColorFromTagString(Str8Lit("text"));
    Vec4F32 thumb_color = UI_ColorFromTagString(Str8Lit("text"));
    thumb_color.w *= 0.45f;
    UI_SetNextBackgroundColor(thumb_color);
    UI_SetNextCornerRadius(0.125f * s);
    UI_SetNextFixedX(0);
    UI_SetNextFixedY(0);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 0, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 0, 1});
    UI_BoxFromString(UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY | UI_BoxFlag_SkipScrollOffsetY | UI_BoxFlag_DrawBackground,
                     Str8Lit("###ctx_menu_vscroll"));
    m->root_scope_pushed = 1;
  }
  UI_PushParent(root);
  m->nesting += 1;
  UI_PushTags(Str8Lit("context"));
  UI_PushTags(Str8Lit("menu"));
  TempArena scratch = ScratchBegin(0, 0);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Box *column = UI_Column(PushStr8F(scratch.arena, "###ctx_menu_level_%llx", (unsigned long long)key));
  ScratchEnd(scratch);
  if (m->park_stamp != ui->frame_index) {
    m->park_stamp = ui->frame_index;
    m->park_count = 0;
  }
  if (m->park_count < UI_CTX_MENU_PARK_CAP) m->park_list[m->park_count++] = UI_CtxMenuParkEntry{key, column};
  if (key != UI_CtxMenuActiveKey()) {
    UI_BoxReparent(column, m->park);
    column->flags |= UI_BoxFlag_FocusNavSkip | UI_BoxFlag_Disabled;
    column->transparency = 1;
  }
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 10 * s, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 1, 1});
  UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 0.35f * s, 1});
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 0, 0});
  UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  UI_PushPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * s, 1});
  UI_PushTextAlignment(0);
  UI_PushTextPadding(0.5f * s);
  m->body_open = 1;
  m->body_key = key;
  return 1;
}

u64 UI_ContextMenuOpening(void) {
  UI_State *ui = ui_state;
  if (!ui || !ui->ctx_menu.body_open) return 0;
  UI_CtxMenuState *m = &ui->ctx_menu;
  for (u32 i = 0; i < m->depth && i < UI_CTX_MENU_LEVEL_CAP; i += 1) {
    if (m->levels[i].key == m->body_key) return m->levels[i].opening;
  }
  return 0;
}

void UI_ContextMenuEnd(void) {
  UI_State *ui = ui_state;
  if (!ui) return;
  UI_CtxMenuState *m = &ui->ctx_menu;
  if (m->body_open) {
    UI_PopTextPadding();
    UI_PopTextAlignment();
    UI_PopPrefHeight();
    UI_PopPrefWidth();
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 0, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 0.35f * UI_TopFontSize(), 1});
    UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
    UI_Box *column = UI_PopParent();
    UI_SignalFromBox(column);
    UI_PopTags();
    UI_PopTags();
    UI_PopTransparency();
    m->body_open = 0;
    m->body_key = 0;
  }
  if (m->nesting > 0) {
    m->nesting -= 1;
    UI_PopParent();
  }
  if (m->nesting == 0) {
    if (m->root_scope_pushed) {
      UI_PopTags();
      UI_PopFocusActive();
      UI_PopFocusHot();
      UI_PopParent();
      UI_PopParent();
      m->root_scope_pushed = 0;
    }
    // The menu counts as built for the frame end; what ends here is only the body's scope.
  }
}

////////////////////////////////
// Frame helpers

static b32 UI_PointIn(Rect2F32 r, Vec2F32 p) { return p.x >= r.x0 && p.x < r.x1 && p.y >= r.y0 && p.y < r.y1; }

void UI_CtxMenuCloseOnOutsidePress(void) {
  UI_State *ui = ui_state;
  if (!ui) return;
  UI_CtxMenuState *m = &ui->ctx_menu;
  if (m->opened_this_frame || !(ui->ctx_menu_open || UI_CtxMenuFading(ui)) || UI_BoxIsNil(ui->ctx_menu_root)) return;
  Rect2F32 root = ui->ctx_menu_root->rect;
  UI_Box *anchor = UI_BoxFromKeyLookup(m->anchor_key);
  for (UI_Event *ev = 0; UI_NextEvent(&ev);) {
    if (ev->kind != UI_EventKind_Press) continue;
    if (ev->key != OS_Key_LeftMouseButton && ev->key != OS_Key_RightMouseButton) continue;
    if (UI_PointIn(root, ev->position)) continue;
    if (!UI_BoxIsNil(anchor) && UI_PointIn(anchor->rect, ev->position)) continue;
    UI_CtxMenuClose();
    break;
  }
}

u32 UI_CtxMenuContentFit(UI_Box *box, Vec2F32 *size) {
  *size = Vec2F32{0, 0};
  if (UI_BoxIsNil(box)) return 0;
  UI_State *ui = UI_S();
  Rect2F32 client = UI_WindowClientRect(ui->window);
  f32 cw = client.x1 - client.x0, ch = client.y1 - client.y0;
  f32 cap_w = 0.9f * cw, cap_h = Max(48.f, 0.9f * ch);
  f32 w_sum = 0, h_sum = 0;
  for (UI_Box *c = box->first; !UI_BoxIsNil(c); c = c->next) {
    if (c->flags & UI_BoxFlag_FloatingY) continue;
    f32 w = Max(c->fixed_size[0], c->rect.x1 - c->rect.x0);
    f32 h = Max(c->fixed_size[1], c->rect.y1 - c->rect.y0);
    if (w < 1 && h < 1) continue;
    if (cap_w > 1) w = Min(w, cap_w);
    h = Min(h, cap_h);
    w_sum = Max(w_sum, w);
    h_sum += h;
  }
  // The summed height is capped as a whole too, so a long menu scrolls.
  h_sum = Min(h_sum, cap_h);
  *size = Vec2F32{w_sum, h_sum};
  return w_sum >= 1 && h_sum >= 1;
}

u32 UI_CtxMenuMeasure(UI_Box *root, Vec2F32 *size, UI_Box **content) {
  *size = Vec2F32{0, 0};
  *content = &UI_NilBox;
  if (UI_BoxIsNil(root)) return 0;
  UI_Box *column = &UI_NilBox;
  for (UI_Box *c = root->first; !UI_BoxIsNil(c); c = c->next) {
    if (!(c->flags & (UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY))) {
      column = c;
      break;
    }
  }
  if (UI_BoxIsNil(column) || !UI_CtxMenuContentFit(column, size)) return 0;
  if (size->x < 1 || size->y < 1) return 0;
  *content = column;
  return 1;
}

static b32 UI_StringHas(UI_Box *box, const char *needle) {
  Str8 n = Str8C(needle);
  return Str8FindNeedle(box->string, 0, n, 0) < box->string.size;
}

static b32 UI_SizeIsParentRelative(UI_Size s) { return s.kind == UI_SizeKind_ParentPercent || s.kind == UI_SizeKind_ParentFill; }

static void UI_BoxMoveX(UI_Box *box, f32 x) {
  f32 dx = x - box->rect.x0;
  if (dx != 0) UI_BoxShiftX(box, dx);
}

void UI_CtxMenuLayoutRows(UI_Box *column, f32 width) {
  if (UI_BoxIsNil(column)) return;
  UI_State *ui = UI_S();
  f32 W = width;
  if (W <= 0) W = column->fixed_size[0];
  if (W <= 0) {
    Rect2F32 client = UI_WindowClientRect(ui->window);
    W = column->rect.x1 - column->rect.x0;
    if (W > 0.9f * (client.x1 - client.x0)) return;
  }
  f32 H = 0;
  for (UI_Box *row = column->first; !UI_BoxIsNil(row); row = row->next) {
    for (UI_Box *c = row->first; !UI_BoxIsNil(c); c = c->next) {
      if (UI_StringHas(c, "##menu_hotkey_slot")) H = Max(H, c->fixed_size[0]);
    }
  }
  for (UI_Box *row = column->first; !UI_BoxIsNil(row); row = row->next) {
    row->rect.x1 = row->rect.x0 + W;
    row->fixed_size[0] = W;
    if (row->child_layout_axis == UI_Axis_Y) {
      for (UI_Box *c = row->first; !UI_BoxIsNil(c); c = c->next) {
        if (c->flags & UI_BoxFlag_FloatingX) continue;
        if (!UI_SizeIsParentRelative(c->pref_size[0])) continue;
        c->pref_size[0] = UI_Size{UI_SizeKind_Pixels, W, 1};
        c->fixed_size[0] = W;
        UI_BoxMoveX(c, row->rect.x0);
        c->rect.x1 = c->rect.x0 + W;
        c->fixed_position[0] = 0;
      }
      continue;
    }
    UI_Box *fill = &UI_NilBox, *slot = &UI_NilBox;
    b32 fill_by_name = 0;
    f32 used = 0;
    for (UI_Box *c = row->first; !UI_BoxIsNil(c); c = c->next) {
      if (c->flags & UI_BoxFlag_FloatingX) continue;
      if (UI_StringHas(c, "##menu_item_fill")) {
        fill = c;
        fill_by_name = 1;
      } else if (UI_StringHas(c, "##menu_hotkey_slot")) {
        slot = c;
        used += H > 0 ? H : c->fixed_size[0];
      } else if (!fill_by_name && UI_BoxIsNil(fill) && UI_SizeIsParentRelative(c->pref_size[0])) {
        fill = c;
      } else {
        used += c->fixed_size[0];
      }
    }
    if (!UI_BoxIsNil(slot) && H > 0) {
      slot->pref_size[0] = UI_Size{UI_SizeKind_Pixels, H, 1};
      slot->fixed_size[0] = H;
    }
    if (UI_BoxIsNil(fill)) continue;
    // A child counted as "other" before the named fill was found does not count twice.
    used = 0;
    for (UI_Box *c = row->first; !UI_BoxIsNil(c); c = c->next) {
      if ((c->flags & UI_BoxFlag_FloatingX) || c == fill) continue;
      used += c->fixed_size[0];
    }
    f32 fw = Max(0.f, W - used);
    fill->pref_size[0] = UI_Size{UI_SizeKind_Pixels, fw, 1};
    fill->fixed_size[0] = fw;
    f32 x = row->rect.x0;
    for (UI_Box *c = row->first; !UI_BoxIsNil(c); c = c->next) {
      if (c->flags & UI_BoxFlag_FloatingX) continue;
      UI_BoxMoveX(c, x);
      c->fixed_position[0] = x - row->rect.x0;
      c->rect.x1 = x + c->fixed_size[0];
      x += c->fixed_size[0];
    }
  }
}

static b32 UI_BoxIsUnder(UI_Box *box, UI_Box *ancestor) {
  for (UI_Box *b = box->parent; !UI_BoxIsNil(b); b = b->parent) {
    if (b == ancestor) return 1;
  }
  return 0;
}

void UI_CtxMenuShiftContentY(UI_Box *box, f32 dy) {
  if (UI_BoxIsNil(box) || fabsf(dy) < 0.5f) return;
  for (UI_Box *d = box->first; !UI_BoxIsNil(d); d = UI_BoxPreOrderNext(d, box)) {
    if (d->flags & UI_BoxFlag_SkipScrollOffsetY) continue;
    d->rect.y0 -= dy;
    d->rect.y1 -= dy;
  }
}

void UI_CtxMenuScrollToFocus(UI_Box *root) {
  if (UI_BoxIsNil(root)) return;
  UI_Key k = root->focus_active_key;
  UI_Box *b = UI_BoxFromKeyLookup(k);
  if (k == 0 || UI_BoxIsNil(b) || !UI_BoxIsUnder(b, root)) return;
  f32 h = root->rect.y1 - root->rect.y0;
  f32 max_scroll = Max(0.f, root->content_size[1] - h);
  if (max_scroll < 1) return;
  f32 d = 0;
  f32 bh = b->rect.y1 - b->rect.y0;
  if (bh > h - 0.5f) {
    d = root->rect.y0 > b->rect.y0 ? b->rect.y0 - root->rect.y0 : 0;
  } else if (root->rect.y0 > b->rect.y0) {
    d = b->rect.y0 - root->rect.y0;
  } else if (b->rect.y1 > root->rect.y1) {
    d = b->rect.y1 - root->rect.y1;
  }
  if (fabsf(d) < 0.5f) return;
  f32 s = root->scroll_offset[1];
  f32 s2 = Min(Max(s + d, 0.f), max_scroll);
  if (fabsf(s2 - s) < 0.5f) return;
  root->scroll_offset[1] = root->scroll_offset_target[1] = s2;
  UI_CtxMenuShiftContentY(root, s2 - s);
}

void UI_CtxMenuPlaceScrollThumb(UI_Box *root) {
  if (UI_BoxIsNil(root)) return;
  UI_Box *thumb = &UI_NilBox;
  for (UI_Box *c = root->first; !UI_BoxIsNil(c); c = c->next) {
    if ((c->flags & (UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY)) && (c->flags & UI_BoxFlag_SkipScrollOffsetY)) {
      thumb = c;
      break;
    }
  }
  if (UI_BoxIsNil(thumb)) return;
  f32 h = root->rect.y1 - root->rect.y0, H = root->content_size[1];
  if (h < 1 || H - h < 1) {
    thumb->rect = Rect2F32{root->rect.x0, root->rect.y0, root->rect.x0, root->rect.y0};
    thumb->fixed_size[0] = 0;
    return;
  }
  f32 f = root->font_size < 8 ? 16.f : root->font_size;
  f32 L = Min(h, Max(1.25f * f, h / H * h));
  f32 s = root->scroll_offset[1];
  f32 frac = Min(Max(s / (H - h), 0.f), 1.f);
  f32 top = root->rect.y0 + frac * Max(1.f, h - L);
  f32 right = root->rect.x1 - Max(2.f, 0.2f * f);
  f32 left = right - Max(2.f, 0.22f * f);
  thumb->rect = Rect2F32{left, top, right, top + L};
  thumb->fixed_size[0] = right - left;
  thumb->fixed_size[1] = L;
  thumb->fixed_position[0] = left - root->rect.x0;
  thumb->fixed_position[1] = top - root->rect.y0;
}
