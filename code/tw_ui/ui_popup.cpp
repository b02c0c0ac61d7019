// Modal, glass, popup placement, the frame end's popup fitting, tooltips and the toolbar.
#include "tw_ui/ui_popup.h"

#include <math.h>

#include "tw_gpu/gpu.h"
#include "tw_ui/ui_box_text.h"
#include "tw_ui/ui_ctx_menu.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"

static b32 UI_LightChrome(void) { return gpu_adapter_is_software || gpu_prefer_light_chrome; }

////////////////////////////////
// Modal

void UI_ModalOpenFrom(UI_Key key, Rect2F32 source) {
  UI_State *ui = ui_state;
  if (!ui || UI_BoxIsNil(ui->modal_root)) return;
  UI_ModalState *m = &ui->modal;
  m->requested = 1;
  m->fade = 0;
  m->key = key;
  m->built_this_frame = 1;
  m->source_valid = source.x1 > source.x0 && source.y1 > source.y0;
  m->source = source;
  m->content = &UI_NilBox;
  ui->modal_root->focus_active_key = ui->modal_root->next_focus_active_key = 0;
}

u32 UI_ModalIsActive(UI_Key key) {
  UI_State *ui = ui_state;
  return ui && ui->modal_active && ui->modal.key == key;
}

static void UI_Spacer(u32 axis, UI_Size size) {
  if (axis == UI_Axis_X) UI_SetNextPrefWidth(size);
  else UI_SetNextPrefHeight(size);
  UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
}

Vec4F32 UI_ModalScrimColor(f32 fade) {
  Vec4F32 color = UI_ColorFromTagString(Str8Lit("drop_shadow"));
  if (color.w > 0) {
    color.w = Max(color.w, 0.72f);
  } else {
    color = UI_ColorFromTagString(Str8Lit("surface_0"));
    color.w = 0.72f;
  }
  color.w *= fade < 0 ? 0 : (fade > 1 ? 1 : fade);
  return color;
}

u32 UI_Modal(UI_Key key) {
  UI_State *ui = UI_S();
  UI_ModalState *m = &ui->modal;
  UI_PushParent(ui->root);
  UI_PushParent(ui->modal_root);
  UI_PushFocusHot(UI_Focus_Barrier);
  UI_PushFocusActive(UI_Focus_Barrier);
  UI_PushTags(Str8Lit("."));
  if (key != m->key || !(ui->modal_active || m->fade > 0.01f)) return 0;

  m->built_this_frame = 1;
  ui->modal_root->flags |= UI_BoxFlags_FocusScopeAny;
  UI_PushPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_PushPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});

  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *host = UI_BoxFromStringF(UI_BoxFlag_LayoutOnly, "###modal_host_%llx", (unsigned long long)key);

  Rect2F32 client = UI_WindowClientRect(ui->window);
  UI_SetNextFixedX(0);
  UI_SetNextFixedY(0);
  UI_SetNextFixedWidth(client.x1 - client.x0);
  UI_SetNextFixedHeight(client.y1 - client.y0);
  UI_SetNextBlurSize(28);
  UI_SetNextBackgroundColor(UI_ModalScrimColor(m->fade));
  m->scrim = UI_BoxFromStringF(UI_BoxFlag_DrawBackgroundBlur | UI_BoxFlag_DrawBackground | UI_BoxFlags_Clickable |
                                   UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY,
                               "###modal_scrim_%llx", (unsigned long long)key);

  UI_PushParent(host);
  UI_Spacer(UI_Axis_Y, UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  m->centre = UI_BoxFromStringF(0, "###modal_center_%llx", (unsigned long long)key);
  UI_PushParent(m->centre);
  // No height of its own, so the row is as tall as the panel.
  UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, 0, 0});
  UI_Spacer(UI_Axis_X, UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_PopPrefHeight();
  // The content sizes to its children unless it says otherwise.
  UI_PushPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_PushPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  m->body_open = 1;
  return 1;
}

void UI_ModalEnd(void) {
  UI_State *ui = UI_S();
  UI_ModalState *m = &ui->modal;
  if (m->body_open) {
    UI_PopPrefHeight();
    UI_PopPrefWidth();
    UI_PopPrefHeight();
    UI_PopPrefWidth();
    UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, 0, 0});
    UI_Spacer(m->centre->child_layout_axis, UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_PopPrefHeight();
    m->content = &UI_NilBox;
    for (UI_Box *c = m->centre->first; !UI_BoxIsNil(c); c = c->next) {
      if (!(c->flags & UI_BoxFlag_LayoutOnly)) {
        m->content = c;
        break;
      }
    }
    UI_PopParent();  // centre row
    UI_PushPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Spacer(UI_Axis_Y, UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_PopPrefWidth();
    UI_PopParent();  // content host
    if (!UI_BoxIsNil(m->content)) {
      m->content->flags |= UI_BoxFlag_MouseClickable;
      UI_SignalFromBox(m->content);
    }
    m->scrim_signal = UI_SignalFromBox(m->scrim);
    m->body_open = 0;
  }
  UI_PopTags();
  UI_PopFocusActive();
  UI_PopFocusHot();
  UI_PopParent();
  UI_PopParent();
}

////////////////////////////////
// Glass and placement

void UI_BoxMakeGlass(UI_Box *box) {
  if (UI_BoxIsNil(box)) return;
  box->flags |= UI_BoxFlag_DrawDropShadow | UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder;
  box->background_color = UI_ColorFromTagString(Str8Lit("glass background"));
  box->border_color = UI_ColorFromTagString(Str8Lit("glass border"));
  if (!UI_LightChrome()) {
    box->flags |= UI_BoxFlag_DrawBackgroundBlur;
    box->blur_size = 12;
  } else {
    box->flags &= ~UI_BoxFlag_DrawBackgroundBlur;
    box->background_color.w = 1;
  }
}

UI_BoxFlags UI_SetNextGlassStyle(void) {
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("glass border")));
  Vec4F32 bg = UI_ColorFromTagString(Str8Lit("glass background"));
  UI_BoxFlags flags = UI_BoxFlag_DrawDropShadow | UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder;
  if (!UI_LightChrome()) {
    UI_SetNextBlurSize(12);
    flags |= UI_BoxFlag_DrawBackgroundBlur;
  } else {
    bg.w = 1;
  }
  UI_SetNextBackgroundColor(bg);
  return flags;
}

Vec2F32 UI_PopupPlace(Vec2F32 p, Vec2F32 size, Rect2F32 bounds, Vec2F32 a) {
  f32 w = size.x, h = size.y;
  auto overflow = [&](Vec2F32 c) {
    return Max(0.f, bounds.x0 - c.x) + Max(0.f, bounds.y0 - c.y) + Max(0.f, c.x + w - bounds.x1) + Max(0.f, c.y + h - bounds.y1);
  };
  f32 mx = 2 * a.x - p.x - w, my = 2 * a.y - p.y - h;
  Vec2F32 candidates[4] = {{p.x, p.y}, {mx, p.y}, {p.x, my}, {mx, my}};
  Vec2F32 best = candidates[0];
  f32 best_overflow = overflow(best);
  for (u32 i = 1; i < 4; i += 1) {
    f32 o = overflow(candidates[i]);
    if (o < best_overflow - 0.01f) {
      best = candidates[i];
      best_overflow = o;
    }
  }
  if (best.x < bounds.x0) best.x = bounds.x0;
  else if (best.x > bounds.x1 - w) best.x = Max(bounds.x0, bounds.x1 - w);
  if (best.y < bounds.y0) best.y = bounds.y0;
  else if (best.y > bounds.y1 - h) best.y = Max(bounds.y0, bounds.y1 - h);
  return best;
}

////////////////////////////////
// Popup fitting at the frame end

// Moves the popup root to position with size, and its subtree by the distance from base.
static void UI_PopupApply(UI_Box *root, Vec2F32 pos, Vec2F32 size, Vec2F32 base) {
  root->fixed_position[0] = pos.x;
  root->fixed_position[1] = pos.y;
  root->fixed_size[0] = size.x;
  root->fixed_size[1] = size.y;
  root->rect = Rect2F32{pos.x, pos.y, pos.x + size.x, pos.y + size.y};
  f32 dx = pos.x - base.x, dy = pos.y - base.y;
  for (UI_Box *d = root->first; !UI_BoxIsNil(d); d = UI_BoxPreOrderNext(d, root)) {
    d->rect.x0 += dx, d->rect.x1 += dx, d->rect.y0 += dy, d->rect.y1 += dy;
    if (d->flags & UI_BoxFlag_FloatingX) d->fixed_position[0] = d->rect.x0 - pos.x;
    if (d->flags & UI_BoxFlag_FloatingY) d->fixed_position[1] = d->rect.y0 - pos.y;
  }
}

static f32 UI_Extent(UI_Box *b, u32 axis) {
  f32 r = axis == 0 ? b->rect.x1 - b->rect.x0 : b->rect.y1 - b->rect.y0;
  return Max(b->fixed_size[axis], r);
}

static void UI_TooltipFit(UI_State *ui, Rect2F32 client, Rect2F32 bounds, Vec2F32 request, Vec2F32 anchor_point,
                          UI_Box *anchor, b32 anchor_lost) {
  UI_Box *root = ui->tooltip_root;
  if (UI_BoxIsNil(root) || ui->tooltip.placement_off || !ui->tooltip.shown) return;
  UI_Box *content = &UI_NilBox;
  f32 w = 0, h = 0;
  for (UI_Box *c = root->first; !UI_BoxIsNil(c); c = c->next) {
    f32 cw = UI_Extent(c, 0), ch = UI_Extent(c, 1);
    if (cw > w || ch > h) content = c;
    w = Max(w, cw);
    h = Max(h, ch);
  }
  if (w < 1 || h < 1) return;
  f32 W = client.x1 - client.x0, H = client.y1 - client.y0;
  if (w > 0.9f * W || h > 0.5f * H) {
    f32 tw = 0, th = 0;
    for (UI_Box *d = root->first; !UI_BoxIsNil(d); d = UI_BoxPreOrderNext(d, root)) {
      if (!(d->flags & UI_BoxFlag_DrawText)) continue;
      tw = Max(tw, d->fixed_size[0] >= 1 ? d->fixed_size[0] : d->rect.x1 - d->rect.x0);
      th = Max(th, d->fixed_size[1] >= 1 ? d->fixed_size[1] : d->rect.y1 - d->rect.y0);
    }
    if (tw > 1 && th > 1) {
      w = Min(tw + 32, W);
      h = Min(th + 32, H);
    } else {
      w = Min(w, W);
      h = Min(h, Max(48.f, 0.25f * H));
    }
  }
  w = Min(w, bounds.x1 - bounds.x0);
  h = Min(h, bounds.y1 - bounds.y0);
  if (!UI_BoxIsNil(anchor)) {
    Rect2F32 a = anchor->rect;
    f32 g = Max(7.5f, 0.5f * anchor->font_size);
    switch (ui->tooltip.anchor_side) {
      case UI_TooltipSide_BelowRight: request = Vec2F32{a.x1 - w, a.y1 + g}; break;
      case UI_TooltipSide_AboveLeft: request = Vec2F32{a.x0, a.y0 - g - h}; break;
      case UI_TooltipSide_AboveRight: request = Vec2F32{a.x1 - w, a.y0 - g - h}; break;
      case UI_TooltipSide_Right: request = Vec2F32{a.x1 + g, a.y0}; break;
      default: request = Vec2F32{a.x0, a.y1 + g}; break;
    }
    anchor_point = Vec2F32{(a.x0 + a.x1) * 0.5f, (a.y0 + a.y1) * 0.5f};
  }
  // A lost anchor keeps the far-away request: placing it would pull it back into the window.
  Vec2F32 pos = anchor_lost ? request : UI_PopupPlace(request, Vec2F32{w, h}, bounds, anchor_point);
  Vec2F32 base = (content->rect.x1 - content->rect.x0) > 1 ? Vec2F32{content->rect.x0, content->rect.y0}
                                                             : Vec2F32{root->rect.x0, root->rect.y0};
  UI_PopupApply(root, pos, Vec2F32{w, h}, base);
  if (!UI_BoxIsNil(content)) {
    content->fixed_size[0] = w;
    content->fixed_size[1] = h;
    content->fixed_position[0] = content->fixed_position[1] = 0;
    content->rect = root->rect;
  }
}

static void UI_CtxMenuFit(UI_State *ui, Rect2F32 bounds, Vec2F32 anchor_point) {
  UI_CtxMenuState *m = &ui->ctx_menu;
  UI_Box *root = ui->ctx_menu_root;
  if (UI_BoxIsNil(root) || !(m->shown_this_frame || ui->ctx_menu_fade > 0.01f)) return;
  Vec2F32 size = {};
  UI_Box *column = &UI_NilBox;
  if (!UI_CtxMenuMeasure(root, &size, &column)) return;
  size.x = Min(size.x, bounds.x1 - bounds.x0);
  size.y = Min(size.y, bounds.y1 - bounds.y0);
  Vec2F32 placed = UI_PopupPlace(anchor_point, size, bounds, anchor_point);
  UI_Box *anchor = UI_BoxFromKeyLookup(m->anchor_key);
  Vec2F32 pos = placed;
  b32 push_inside = 1;
  if (m->position_valid) pos = m->position;
  else if (m->anchor_key != 0 && !UI_BoxIsNil(anchor)) pos = Vec2F32{anchor->rect.x0 + m->offset.x, anchor->rect.y0 + m->offset.y};
  else push_inside = 0;
  if (push_inside) {
    if (pos.x + size.x > bounds.x1) pos.x -= pos.x + size.x - bounds.x1;
    if (pos.y + size.y > bounds.y1) pos.y -= pos.y + size.y - bounds.y1;
    pos.x = Max(pos.x, bounds.x0);
    pos.y = Max(pos.y, bounds.y0);
  }
  m->position = pos;
  m->position_valid = 1;
  UI_PopupApply(root, pos, size, Vec2F32{root->rect.x0, root->rect.y0});
  // The column keeps its natural height; the root shows part of it and scrolls.
  root->content_size[1] = Max(column->fixed_size[1], column->rect.y1 - column->rect.y0);
  if (m->shown_this_frame) {
    UI_CtxMenuScrollToFocus(root);
    UI_CtxMenuPlaceScrollThumb(root);
    if (m->depth > 0) {
      m->levels[m->depth - 1].saved_rect = root->rect;
      m->levels[m->depth - 1].rect_saved = 1;
    }
    m->fresh = 0;
  }
}

void UI_PopupsFit(void) {
  UI_State *ui = UI_S();
  Rect2F32 client = UI_WindowClientRect(ui->window);
  Rect2F32 bounds = {client.x0 + 12, client.y0 + 12, client.x1 - 12, client.y1 - 12};
  if (bounds.x1 < bounds.x0 + 1) bounds.x0 = client.x0, bounds.x1 = client.x1;
  if (bounds.y1 < bounds.y0 + 1) bounds.y0 = client.y0, bounds.y1 = client.y1;

  Vec2F32 request = {ui->mouse.x + 15, ui->mouse.y + 15};
  Vec2F32 anchor_point = ui->mouse;
  UI_Box *anchor = &UI_NilBox;
  b32 anchor_lost = 0;
  if (ui->tooltip.anchor_key != 0) {
    anchor = UI_BoxFromKeyLookup(ui->tooltip.anchor_key);
    if (UI_BoxIsNil(anchor) && !UI_BoxIsNil(ui->tooltip_root)) {
      request = anchor_point = Vec2F32{10000, 10000};
      anchor_lost = 1;
    }
  }
  UI_TooltipFit(ui, client, bounds, request, anchor_point, anchor, anchor_lost);

  UI_CtxMenuState *m = &ui->ctx_menu;
  UI_Box *menu_root = ui->ctx_menu_root;
  if (!UI_BoxIsNil(menu_root)) {
    Vec2F32 menu_anchor = {menu_root->rect.x0, menu_root->rect.y0};
    UI_Box *menu_anchor_box = UI_BoxFromKeyLookup(m->anchor_key);
    if (m->anchor_key != 0 && !UI_BoxIsNil(menu_anchor_box)) {
      menu_anchor = Vec2F32{menu_anchor_box->rect.x0 + m->offset.x, menu_anchor_box->rect.y0 + m->offset.y};
    }
    UI_CtxMenuFit(ui, bounds, menu_anchor);
    if (m->shown_this_frame && m->fresh && menu_root->rect.x1 - menu_root->rect.x0 > 1 &&
        menu_root->rect.y1 - menu_root->rect.y0 > 1) {
      m->fresh = 0;
    }
  }
}

////////////////////////////////
// Tooltips

#define UI_TOOLTIP_SUPPRESS_FLAGS 0x1008005u

void UI_TooltipOnHover(UI_Signal signal, Str8 text, u32 side) {
  UI_State *ui = ui_state;
  if (text.size == 0 || !ui || ui->tooltip.off || UI_BoxIsNil(signal.box)) return;
  UI_TooltipState *t = &ui->tooltip;
  UI_Key k = signal.box->key;
  b32 hot = (signal.flags & UI_SignalFlag_Hot) != 0;
  if ((signal.flags & UI_TOOLTIP_SUPPRESS_FLAGS) || UI_CtxMenuIsAnchor(k)) t->suppressed_key = k;
  if (t->suppressed_key == k) {
    if (hot) {
      t->hovered_this_frame = 1;
    } else {
      UI_CtxMenuState *m = &ui->ctx_menu;
      b32 menu_up = m->shown_this_frame || ui->ctx_menu_open;
      if (!(menu_up && (k == m->anchor_key || k == m->live_anchor_key))) t->suppressed_key = 0;
    }
    return;
  }
  if (!hot) return;
  t->hovered_this_frame = 1;
  if (t->hover_key != k) {
    t->hover_key = k;
    t->hover_time = t->armed ? UI_TOOLTIP_DELAY : 0;
  }
  if (!t->armed) {
    t->hover_time += Max(0.f, ui->animation_dt);
    t->counting_this_frame = 1;
  }
  if (t->hover_time >= UI_TOOLTIP_DELAY) {
    t->hover_time = UI_TOOLTIP_DELAY;
    t->armed = 1;
    t->anchor_key = k;
    t->anchor_side = side;
    UI_TooltipPanel();
    UI_LabelText(text);
    UI_TooltipEnd();
  }
}

void UI_TooltipBegin(void) {
  UI_State *ui = UI_S();
  ui->tooltip.shown = 1;
  UI_PushParent(ui->root);
  UI_PushParent(ui->tooltip_root);
  UI_PushFlags(0);
  UI_PushTextRasterFlags(ui->text_raster_flags_stack.root_value);
  UI_PushFontSize(ui->font_size_stack.root_value);
  UI_PushTags(Str8Lit("."));
  UI_PushTags(Str8Lit("floating"));
}

UI_Box *UI_PanelBegin(UI_BoxFlags flags, Str8 key, f32 corner_radius) {
  UI_Size sum = {UI_SizeKind_ChildrenSum, 0, 1};
  UI_PushFixedX(0);
  UI_PushFixedY(0);
  UI_PushPrefWidth(sum);
  UI_PushPrefHeight(sum);
  UI_PushCornerRadius(corner_radius);
  UI_Box *panel = UI_BoxFromString(flags, key);
  UI_PushParent(panel);
  UI_PopCornerRadius0();
  UI_PopCornerRadius1();
  UI_PopCornerRadius2();
  UI_PopCornerRadius3();
  UI_PopPrefHeight();
  UI_PopPrefWidth();
  UI_PopFixedY();
  UI_PopFixedX();
  return panel;
}

static void UI_Gap(u32 axis, f32 size) { UI_Spacer(axis, UI_Size{UI_SizeKind_Pixels, size, 1}); }

void UI_TooltipPanel(void) {
  UI_State *ui = UI_S();
  UI_TooltipBegin();
  f32 s = UI_TopFontSize();
  UI_SetNextTransparency(1 - ui->tooltip.fade);
  UI_BoxFlags flags = UI_SetNextGlassStyle() | UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY;
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Size sum = {UI_SizeKind_ChildrenSum, 0, 1};
  UI_PanelBegin(flags, Str8Lit("###tooltip_panel"), 0.25f * s);

  UI_PushPrefWidth(UI_Size{UI_SizeKind_Pixels, 0, 1});
  UI_Gap(UI_Axis_Y, s);
  UI_PopPrefWidth();
  UI_PushPrefWidth(sum);
  UI_PushPrefHeight(sum);
  UI_Row(Str8Zero());
  UI_PopPrefHeight();
  UI_PopPrefWidth();
  UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, 0, 1});
  UI_Gap(UI_Axis_X, s);
  UI_PopPrefHeight();
  UI_PushPrefWidth(sum);
  UI_PushPrefHeight(sum);
  UI_Column(Str8Zero());
  UI_PopPrefHeight();
  UI_PopPrefWidth();
  UI_PushPrefWidth(UI_Size{UI_SizeKind_TextContent, 0.5f * s, 1});
  UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * s, 1});
  UI_PushTextAlignment(0);
}

void UI_TooltipEnd(void) {
  f32 s = UI_TopFontSize();
  UI_PopTextAlignment();
  UI_PopPrefWidth();
  UI_PopPrefHeight();
  UI_SignalFromBox(UI_PopParent());  // column
  UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, 0, 1});
  UI_Gap(UI_Axis_X, s);
  UI_PopPrefHeight();
  UI_SignalFromBox(UI_PopParent());  // row
  UI_PushPrefWidth(UI_Size{UI_SizeKind_Pixels, 0, 1});
  UI_Gap(UI_Axis_Y, s);
  UI_PopPrefWidth();
  UI_PopParent();  // panel
  UI_PopTags();
  UI_PopTags();
  UI_PopFontSize();
  UI_PopTextRasterFlags();
  UI_PopFlags();
  UI_PopParent();
  UI_PopParent();
}

////////////////////////////////
// Toolbar

// The caller closes it: UI_PopPrefWidth, UI_PopPrefHeight, UI_PopTextPadding, a right gap of
// 0.35 × font size along x, UI_PopParent (the row), a bottom gap along y, UI_PopParent (the
// toolbar), UI_PopTags, then the toolbar's signal.
UI_Box *UI_Toolbar(Str8 *key) {
  UI_State *ui = UI_S();
  f32 s = UI_TopFontSize();
  if (!ui->pref_height_stack.auto_pop) UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * s, 1});
  if (!ui->pref_width_stack.auto_pop) UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_PushTags(Str8Lit("lighter background"));
  UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("background")));
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  if (key->size == 0) {
    *key = PushStr8F(UI_FrameArena(), "%S%llu", Str8Lit("###ui_toolbar_"), (unsigned long long)UI_TopParent()->child_count);
  }
  UI_Box *toolbar = UI_BoxFromString(UI_BoxFlag_DrawBackground, *key);
  UI_PushParent(toolbar);
  UI_Gap(UI_Axis_Y, 0.35f * s);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_Box *row = UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  UI_PushParent(row);
  UI_Gap(UI_Axis_X, 0.35f * s);
  UI_PushPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_PushPrefWidth(UI_Size{UI_SizeKind_TextContent, s, 1});
  UI_PushTextPadding(0.5f * s);
  return toolbar;
}
