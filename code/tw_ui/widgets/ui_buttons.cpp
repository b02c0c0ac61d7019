// Bar metrics, buttons and their hover fill, bar buttons, the default field size, the check box.
#include <math.h>

#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_widgets_internal.h"

////////////////////////////////
// Shared helpers

void UI_WGap(u32 axis, UI_Size size) {
  // Only the size along the given axis is set here. The other one comes from what the caller has
  // pushed, which is why UI_BarButton pushes a width before its vertical gaps. An axis other than
  // UI_Axis_X counts as vertical.
  if (axis == UI_Axis_X) UI_SetNextPrefWidth(size);
  else UI_SetNextPrefHeight(size);
  UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
}

// Gives the direction in which the current parent lays out its children, so the answer changes
// with each push or pop of a parent.
u32 UI_WParentAxis(void) { return UI_TopParent()->child_layout_axis; }

// DR_Rect takes a single radius, so the rectangle is made with radius 0 and the four corners are
// then written into the returned instance. DR_Rect can return null, and then there is nothing to
// write to.
void UI_WRectRadii(Rect2F32 rect, Vec4F32 color, const f32 radii[4], f32 softness) {
  DR_RectInstance *inst = DR_Rect(&rect, &color, 0, 0, softness);
  if (inst) {
    for (u32 i = 0; i < 4; i += 1) inst->corner_radii[i] = radii[i];
  }
}

////////////////////////////////
// Bar metrics

f32 UI_BarUnit(f32 font_size, f32 scale) {
  // Bars use a slightly smaller unit than the text around them, but never less than 10.666667.
  // With scale 1 a font size of 16 gives 14, while 12 would give 10 and is raised to 10.666667.
  // The Min matters only for a negative scale, where the reduced size would be larger than the
  // font size.
  f32 reduced = font_size - 2 * scale;
  return reduced < 10.666667f ? 10.666667f : Min(font_size, reduced);
}

// Unlike UI_BarHeight this is not rounded down: font size 16 at scale 1 gives 2.725 * 14 = 38.15.
f32 UI_WindowBarHeight(f32 font_size, f32 scale) { return 2.725f * UI_BarUnit(font_size, scale); }

static f32 UI_BarS(void) { return UI_BarUnit(UI_TopFontSize(), 1); }

f32 UI_BarHeight(void) {
  f32 s = UI_BarS();
  // Rounded down to whole pixels. At font size 16 the unit is 14, and 2.05 * 14 = 28.7 becomes 28.
  return floorf(1.35f * s + 0.35f * s + 0.35f * s);
}

// The padding uses the full font size and not the reduced bar unit, so at 16 the result is 28 +
// 11.2 = 39.2, a fraction of a pixel included.
f32 UI_BarHeightPadded(void) { return UI_BarHeight() + 0.7f * UI_TopFontSize(); }

// The button is as high as a normal bar unless the available height, less a margin of 0.6 units,
// is smaller. At font size 16, 50 pixels give the full 28, 30 give 30 - 8.4 = 21.6 and so 21, and
// 5 give the lower limit of 1. The sum for the bar must stay equal to the one in UI_BarHeight.
f32 UI_BarButtonHeight(f32 available) {
  f32 s = UI_BarS();
  f32 bar = floorf(1.35f * s + 0.35f * s + 0.35f * s);
  return floorf(Min(bar, Max(1.f, available - 0.6f * s)));
}

// Follows the bar unit but stops at 22: font size 16 gives 1.35 * 14 - 2 = 16.9, so 16.
f32 UI_BarGlyphSize(void) { return floorf(Max(10.f, Min(22.f, 1.35f * UI_BarS() - 2))); }

// Builds a column as wide as the square button and as high as its parent, with a flexible gap
// above and below the button so that it sits in the middle of the bar.
UI_Signal *UI_BarButton(UI_Signal *out, f32 bar_height, Str8 label, Str8 id, u32 variant, u32 hover_tone) {
  f32 h = UI_BarButtonHeight(bar_height);
  f32 g = UI_BarGlyphSize();
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, h, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Column(Str8Zero());
  // The pushed width serves both gaps, one on each side of the button. The button gets its own
  // width below.
  UI_PushPrefWidth(UI_Size{UI_SizeKind_Pixels, h, 1});
  UI_WGap(UI_Axis_Y, UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, h, 1});
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, h, 1});
  // The params below carry no icon, so UI_Button takes its plain text path. The icon font, glyph
  // size and alignment pending here then reach the very box that draws the label.
  UI_SetNextFont(UI_S()->icons.font);
  UI_SetNextFontSize(g);
  UI_SetNextTextAlignment(1);
  UI_SetNextTextAlignmentY(0);
  UI_SetNextTextRasterFlags(1);
  UI_ButtonParams params = {UI_ButtonKind_Standard, variant, hover_tone, 0, 0, 0};
  TempArena scratch = ScratchBegin(0, 0);
  // The label is the glyph to show, and the id after the ## keeps the strings of two buttons with
  // the same glyph apart.
  UI_Button(out, &params, PushStr8F(scratch.arena, "%S##ui_bar_%S", label, id));
  ScratchEnd(scratch);
  UI_WGap(UI_Axis_Y, UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_PopPrefWidth();
  // Closes the column opened above. The pushed width and the parent both have to be taken off
  // before returning, or the caller's later boxes would be built with them.
  UI_PopParent();
  return out;
}

// Call this just before building the field, since it sets sizes for the next box. A size the
// caller has already left pending is kept, separately for height and width. The default height is
// two font sizes, so 32 pixels at 16.
void UI_DefaultFieldSize(UI_Size width) {
  UI_State *ui = UI_S();
  if (!ui->pref_height_stack.auto_pop) UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * UI_TopFontSize(), 1});
  if (!ui->pref_width_stack.auto_pop) UI_SetNextPrefWidth(width);
}

////////////////////////////////
// Buttons

static const Str8 ui_hover_tone_tags[4] = {Str8Zero(), Str8Lit("hover_good"), Str8Lit("hover_warn"), Str8Lit("hover_bad")};

// Custom draw for the hover fill. The colour is looked up through the box's own tag set, so a
// hover tone pushed while the box was built changes it. Boxes that draw a background get no fill
// from here.
void UI_ButtonDrawHover(UI_Box *box, void *user) {
  if (box->flags & UI_BoxFlag_DrawBackground) return;
  // The user pointer carries the mode as a plain number and must not be dereferenced.
  u32 mode = (u32)(uintptr_t)user;
  // The base is the strength at rest, and hot_t adds up to 0.14 to it. Mode 0 therefore goes from
  // 0.04 to 0.18 of the colour's alpha, and mode 2 from 0.1 to 0.24. Mode 1 starts at zero, so it
  // draws nothing until the box warms up.
  f32 base = mode == 1 ? 0.f : (mode == 2 ? 0.1f : 0.04f);
  Vec4F32 color = UI_ColorFromTagStringForKey(box->tag_set_key, Str8Lit("hover"));
  color.w *= 0.14f * box->hot_t + base;
  if (color.w <= 0.001f) return;
  UI_WRectRadii(box->rect, color, box->corner_radii, 1);
}

// A hot text link is underlined in its own text colour.
static void UI_ButtonDrawUnderline(UI_Box *box, void *user) {
  (void)user;
  // A strip one pixel high along the bottom edge. The border colour used for it is the text
  // colour, which UI_Button stores there when it installs this callback.
  Rect2F32 line = {box->rect.x0, box->rect.y1 - 1, box->rect.x1, box->rect.y1};
  DR_Rect(&line, &box->border_color, 0, 0, 0);
}

// Sizes, text alignment and cursor the caller left pending take precedence over the defaults,
// apart from the width of a link without an icon. Corner radii and, outside links, edge softness
// are set regardless. The order is fixed: styles and tags first, then the box, then its signal,
// which decides the underline and the tooltip.
UI_Signal *UI_Button(UI_Signal *out, const UI_ButtonParams *params, Str8 string) {
  UI_State *ui = UI_S();
  // Null params mean all fields zero, and a kind beyond the last known one falls back to the
  // standard button.
  UI_ButtonParams p = params ? *params : UI_ButtonParams{};
  u32 kind = p.kind <= UI_ButtonKind_TextLink ? p.kind : UI_ButtonKind_Standard;
  f32 s = UI_TopFontSize();
  // Icon 0 means no icon. A number past the table is treated the same way, which keeps the glyph
  // lookup below in range.
  b32 has_icon = p.icon != 0 && p.icon < UI_ICON_SLOT_COUNT;
  u32 tags_pushed = 0;

  // Tones outside 1 to 3 push no tag. Each push is counted, so that the end of the function pops
  // exactly as many.
  if (p.hover_tone >= 1 && p.hover_tone <= 3) {
    UI_PushTags(ui_hover_tone_tags[p.hover_tone]);
    tags_pushed += 1;
  }
  if (!ui->hover_cursor_stack.auto_pop) {
    UI_SetNextHoverCursor(p.disabled ? OS_CursorKind_NotAllowed : OS_CursorKind_Hand);
  }
  // Read before the switch, because a default set there would itself count as pending.
  b32 width_pending = ui->pref_width_stack.auto_pop;
  b32 height_pending = ui->pref_height_stack.auto_pop;
  b32 align_pending = ui->text_alignment_stack.auto_pop;
  UI_BoxFlags flags = UI_BoxFlags_Clickable;
  switch (kind) {
    case UI_ButtonKind_Standard: {
      UI_SetNextCornerRadius(0.125f * s);
      UI_SetNextEdgeSoftness(1);
      if (!has_icon && !width_pending) UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 1.7f * s, 1});
      if (!align_pending) UI_SetNextTextAlignment(1);
      flags |= UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_DrawHotEffects | UI_BoxFlag_DrawActiveEffects;
    } break;
    case UI_ButtonKind_Toolbar:
    case UI_ButtonKind_Tab: {
      if (kind == UI_ButtonKind_Tab) {
        UI_SetNextCornerRadius0(0.25f * s);
        UI_SetNextCornerRadius2(0.25f * s);
        UI_SetNextCornerRadius1(0);
        UI_SetNextCornerRadius3(0);
        if (p.standout) flags |= UI_BoxFlag_DrawBackground;
      } else {
        UI_SetNextCornerRadius(0.25f * s);
      }
      UI_SetNextEdgeSoftness(1);
      if (!ui->text_padding_stack.auto_pop) UI_SetNextTextPadding(0.5f * s);
      // Toolbar buttons and tabs fill the height of the bar they stand in, unless the caller chose
      // a height.
      if (!height_pending) UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
      if (!has_icon && !width_pending) UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0.5f * s, 1});
      if (!align_pending) UI_SetNextTextAlignment(1);
      if (p.standout) {
        UI_PushTags(Str8Lit("standout"));
        tags_pushed += 1;
      }
    } break;
    case UI_ButtonKind_TextLink: {
      UI_SetNextCornerRadius(0.125f * s);
      if (!height_pending) UI_SetNextPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
      if (!has_icon) {
        // The link always takes its text's width, also over a width the caller set.
        if (width_pending) UI_PopPrefWidth();
        UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
      }
    } break;
  }
  // The variant overrides what the kind asked for. Flat drops background and border, filled drops
  // only the border, and anything else drops the background and adds a border. Filled adds no
  // background itself: a standard button has one to keep, a tab only when it stands out, and a
  // toolbar button none.
  if (kind != UI_ButtonKind_TextLink) {
    if (p.variant == UI_ButtonVariant_Flat) {
      flags &= ~(UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder);
    } else if (p.variant == UI_ButtonVariant_Filled) {
      flags &= ~UI_BoxFlag_DrawBorder;
      flags |= UI_BoxFlag_DrawHotEffects | UI_BoxFlag_DrawActiveEffects;
    } else {
      flags &= ~UI_BoxFlag_DrawBackground;
      flags |= UI_BoxFlag_DrawBorder;
    }
  }
  if (p.variant == UI_ButtonVariant_Filled) {
    UI_PushTags(Str8Lit("standout text"));
    tags_pushed += 1;
  }
  if (p.disabled) flags |= UI_BoxFlag_Disabled;

  UI_Box *box = &UI_NilBox;
  if (!has_icon) {
    box = UI_BoxFromString(flags | UI_BoxFlag_DrawText, string);
  } else {
    // With an icon the box draws no text itself. It becomes a row of lead, glyph, gap, text and
    // lead, and by default is as wide as their sum. A standard button at font size 16 has leads of
    // 13.6 and a gap of 5.6 pixels.
    if (!ui->pref_width_stack.auto_pop) UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
    UI_SetNextChildLayoutAxis(UI_Axis_X);
    box = UI_BoxFromString(flags, string);
    Str8 display = UI_BoxDisplayString(box);
    UI_PushParent(box);
    UI_PushTextAlignment(1);
    // A box whose height is the sum of its children cannot also give them a share of that height,
    // so in that case they take the height of their text.
    b32 text_height = box->pref_size[UI_Axis_Y].kind == UI_SizeKind_ChildrenSum;
    UI_PushPrefHeight(text_height ? UI_Size{UI_SizeKind_TextContent, 0, 1} : UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    f32 lead = (kind == UI_ButtonKind_Standard ? 0.85f : 0.5f) * s;
    UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, lead, 1});
    UI_SetNextFont(ui->icons.font);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
    UI_Box *icon = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
    UI_BoxSetDisplayString(icon, ui->icons.glyphs[p.icon]);
    // Without a visible label the gap is left out too, so the glyph stays centred between two
    // equal leads.
    if (display.size) {
      UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.35f * s, 1});
      UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
      UI_Box *text = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
      UI_BoxSetDisplayString(text, display);
    }
    UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, lead, 1});
    UI_PopPrefHeight();
    UI_PopTextAlignment();
    UI_PopParent();
  }

  // A tab that stands out goes without the hover fill, unless its variant is flat or filled.
  b32 tab_standout = kind == UI_ButtonKind_Tab && p.standout;
  b32 hover_fill = ((kind == UI_ButtonKind_Toolbar || kind == UI_ButtonKind_Tab) && !tab_standout) ||
                   (kind == UI_ButtonKind_TextLink && has_icon) || p.variant == UI_ButtonVariant_Flat ||
                   p.variant == UI_ButtonVariant_Filled;
  if (hover_fill) {
    u32 mode = 0;
    // For these two variants the variant's number is itself the mode, and it goes before the
    // choices by kind and standout.
    if (p.variant == UI_ButtonVariant_Flat || p.variant == UI_ButtonVariant_Filled) mode = p.variant;
    else if (kind == UI_ButtonKind_Tab) mode = 1;
    else if (p.standout) mode = 2;
    box->custom_draw = UI_ButtonDrawHover;
    box->custom_draw_user = (void *)(uintptr_t)mode;
  }

  *out = UI_SignalFromBox(box);
  // This needs the signal of this frame, so it comes after the box is built. It replaces a hover
  // fill installed above, so a flat or filled link without an icon shows only the underline while
  // hot.
  if (kind == UI_ButtonKind_TextLink && !has_icon && (out->flags & UI_SignalFlag_Hot) && !p.disabled) {
    box->border_color = box->text_color;
    box->custom_draw = UI_ButtonDrawUnderline;
    box->custom_draw_user = 0;
  }
  // A pending tooltip belongs to one button. Clearing it here keeps the next button from showing
  // it as well.
  if (ui->next_tooltip_set) {
    UI_TooltipOnHover(*out, ui->next_tooltip, UI_TooltipSide_BelowLeft);
    ui->next_tooltip = Str8Zero();
    ui->next_tooltip_set = 0;
  }
  for (u32 i = 0; i < tags_pushed; i += 1) UI_PopTags();
  return out;
}

////////////////////////////////
// Check box

UI_Signal *UI_Checkbox(UI_Signal *out, u32 ticked, u32 mixed, Str8 label) {
  UI_State *ui = UI_S();
  f32 s = UI_TopFontSize();
  // The square's side in whole pixels: font size 16 gives 13.6, so 13.
  f32 q = floorf(0.85f * s);
  // With no height pending, a pixel height from the stack is kept only if it exceeds the font
  // size. At font size 16, 24 pixels stay 24, while 12 pixels or a size of another kind become 16.
  if (!ui->pref_height_stack.auto_pop) {
    UI_Size current = ui->pref_height_stack.top->value;
    if (current.kind == UI_SizeKind_Pixels && current.value > s) UI_SetNextPrefHeight(current);
    else UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, s, 1});
  }
  if (!ui->hover_cursor_stack.auto_pop) UI_SetNextHoverCursor(OS_CursorKind_Hand);
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_SetNextCornerRadius(0.125f * s);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  // The whole row is the clickable box, so a click on the label counts like one on the square. The
  // ticked and mixed states are only read; the caller changes its own state from the returned
  // signal.
  UI_Box *row_box = UI_BoxFromString(UI_BoxFlags_Clickable, label);
  Str8 display = UI_BoxDisplayString(row_box);
  Vec4F32 background = ui->background_color_stack.top->value;
  Vec4F32 overlay = UI_TopFillColor();

  UI_PushParent(row_box);
  // Full height for the row and its column, so that the flexible gaps around the square can centre
  // it vertically.
  UI_PushPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Row(Str8Zero());
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, q, 1});
  UI_Column(Str8Zero());
  UI_WGap(UI_Axis_Y, UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, q, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, q, 1});
  UI_SetNextCornerRadius(0.125f * s);
  UI_BoxFlags square_flags = UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_NoEllipsis;
  // Mixed wins over ticked: with both set, the bar is drawn and not the tick.
  b32 check = ticked && !mixed;
  if (!check) {
    UI_SetNextBackgroundColor(background);
  } else {
    // A ticked square swaps the colours: it is filled with the overlay colour and the tick is
    // drawn in the surrounding background colour.
    UI_SetNextTextColor(background);
    UI_SetNextBackgroundColor(overlay);
    UI_SetNextBorderColor(overlay);
    UI_SetNextFont(ui->icons.font);
    UI_SetNextFontSize(floorf(0.72f * q));
    UI_SetNextTextAlignment(1);
    square_flags |= UI_BoxFlag_DrawText;
  }
  UI_Box *square = UI_BoxFromString(square_flags, Str8Lit("##ui_check_square"));
  if (check) UI_BoxSetDisplayString(square, ui->icons.glyphs[10]);
  // A column around a row, each with flexible gaps at both ends, centres the bar both ways. At
  // font size 16 the square is 13, so the bar is 7.15 wide and max(2, 1.56) = 2 high.
  if (mixed) {
    UI_PushParent(square);
    UI_PushPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Column(Str8Zero());
    UI_WGap(UI_Axis_Y, UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, Max(0.125f * s, 0.12f * q), 1});
    UI_Row(Str8Zero());
    UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 0.55f * q, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, Max(0.125f * s, 0.12f * q), 1});
    UI_SetNextBackgroundColor(overlay);
    UI_BoxFromString(UI_BoxFlag_DrawBackground, Str8Lit("##ui_check_mixed"));
    UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    // The pops mirror the pushes: the inner row, the column, the width, then the square. A missed
    // one would put the label inside the square.
    UI_PopParent();
    UI_WGap(UI_Axis_Y, UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_PopParent();
    UI_PopPrefWidth();
    UI_PopParent();
  }
  UI_WGap(UI_Axis_Y, UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_PopParent();  // column
  UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.5f * s, 1});
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_SetNextTextAlignment(0);
  UI_SetNextTextAlignmentY(0);
  UI_Box *text = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  UI_BoxSetDisplayString(text, display);
  UI_PopParent();  // row
  UI_PopPrefHeight();
  UI_PopParent();  // row box
  *out = UI_SignalFromBox(row_box);
  return out;
}

