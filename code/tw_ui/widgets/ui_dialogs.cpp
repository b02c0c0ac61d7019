// Dialog frames with title strip and close button, the button row, the divider line, the fill
// bar drawing and the progress bar.
#include <math.h>

#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_widgets_internal.h"

// Builds a dialog frame, its button row, a divider and a progress bar as boxes on the UI's parent
// stack. UI_Dialog returns with the dialog still the current parent, so content and a nested
// UI_DialogButtonsBegin/End pair go in before UI_DialogEnd closes it. The close button's signal
// lands in this one global, which UI_Dialog zeroes first, so it speaks for the dialog begun last
// and must be read before another begins. UI_ProgressBar hands its box to UI_FillBarAttach, which
// sets UI_FillBarDraw as the draw callback.
UI_Signal ui_dialog_close;

UI_Box *UI_Dialog(Str8 title, Str8 string) {
  UI_State *ui = UI_S();
  f32 s = UI_TopFontSize();
  MemoryZeroStruct(&ui_dialog_close);
  UI_BoxFlags glass = UI_SetNextGlassStyle();
  UI_SetNextCornerRadius(0.25f * s);
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  // The default width yields to a one-shot width the caller has set. At a 16-pixel font it is 21 *
  // 16 = 336 pixels.
  if (!ui->pref_width_stack.auto_pop) UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 21 * s, 1});
  UI_Box *dialog = UI_BoxFromString(UI_BoxFlag_Clip | UI_BoxFlag_ShareCornerRadii | glass, string);
  UI_PushParent(dialog);
  UI_WGap(UI_Axis_Y, UI_Size{UI_SizeKind_Pixels, s, 1});

  UI_PushPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  // The strip grows with the bar height so that the close button fits: at a 16-pixel font and a
  // bar height of 30, 30 + 11.2 = 41.2 beats 35.2.
  f32 h = Max(2.2f * s, UI_BarHeight() + 0.7f * s);
  UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, h, 1});
  UI_Row(Str8Zero());
  UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, s, 1});
  // The title asks for the whole width with 0 in the last field, so it gives way to the gaps and
  // the button, which hold 1 there.
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextTextAlignment(0);
  UI_SetNextTextAlignmentY(0);
  UI_Box *title_box = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  UI_BoxSetDisplayString(title_box, title);
  UI_BarButton(&ui_dialog_close, h, Str8Lit("\xEE\xAA\x89"), Str8Lit("ui_dialog_close"), UI_ButtonVariant_Outlined,
               UI_HoverTone_Bad);
  UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.5f * s, 1});
  UI_PopParent();
  UI_PopPrefHeight();
  UI_PopPrefWidth();

  UI_WGap(UI_Axis_Y, UI_Size{UI_SizeKind_Pixels, 0.5f * s, 1});
  // These three stay pushed on return so that the caller's content inherits them; UI_DialogEnd
  // pops them in reverse order.
  UI_PushPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_PushPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_PushTextPadding(0.5f * s);
  return dialog;
}

UI_Box *UI_DialogButtonsBegin(void) {
  f32 s = UI_TopFontSize();
  UI_WGap(UI_WParentAxis(), UI_Size{UI_SizeKind_Pixels, s, 1});
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * s, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  // The parent's child count keeps several rows in one dialog apart. The id therefore changes when
  // the number of boxes before the row changes.
  UI_Box *row = UI_BoxFromStringF(UI_BoxFlag_LayoutOnly, "%S%llu", Str8Lit("###ui_dialog_btns_"),
                                  (unsigned long long)UI_TopParent()->child_count);
  UI_PushParent(row);
  UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.5f * s, 1});
  return row;
}

UI_Signal *UI_DialogButtonsEnd(UI_Signal *out) {
  f32 s = UI_TopFontSize();
  UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.5f * s, 1});
  // Popped between the two gaps: the first belongs inside the row, the second follows it in the
  // outer parent, along that parent's axis.
  UI_Box *row = UI_PopParent();
  UI_WGap(UI_WParentAxis(), UI_Size{UI_SizeKind_Pixels, 0.5f * s, 1});
  *out = UI_SignalFromBox(row);
  return out;
}

UI_Signal *UI_DialogEnd(UI_Signal *out) {
  // Pops whatever is on top, so the content must have closed each parent and stack value it
  // opened.
  UI_PopTextPadding();
  UI_PopPrefHeight();
  UI_PopPrefWidth();
  UI_Box *dialog = UI_PopParent();
  *out = UI_SignalFromBox(dialog);
  return out;
}

// The size is the whole slot along the parent's axis, not the line's thickness: 10 pixels in a
// vertical parent give a full-width slot 10 high holding a 1-pixel line.
void UI_Divider(UI_Size size) {
  u32 axis = UI_WParentAxis();
  UI_Size across = UI_Size{UI_SizeKind_ParentPercent, 1, 0};
  UI_SetNextPrefWidth(axis == UI_Axis_X ? size : across);
  UI_SetNextPrefHeight(axis == UI_Axis_X ? across : size);
  UI_SetNextChildLayoutAxis(axis);
  UI_Box *divider = UI_BoxFromStringF(0, "###ui_divider_%llu", (unsigned long long)UI_TopParent()->child_count);
  UI_PushParent(divider);
  UI_Size one = UI_Size{UI_SizeKind_Pixels, 1, 1};
  UI_SetNextPrefWidth(axis == UI_Axis_X ? one : across);
  UI_SetNextPrefHeight(axis == UI_Axis_X ? across : one);
  UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_BoxFromString(UI_BoxFlag_DrawBackground, Str8Lit("line"));
  UI_PopParent();
}

void UI_FillBarDraw(UI_Box *box, void *user) {
  UI_FillBarParams *p = (UI_FillBarParams *)user;
  if (!p) return;
  Vec4F32 track = p->track;
  // An alpha of 0 stands for a track colour that was not set.
  if (track.w <= 0) track = UI_ColorFromTagStringForKey(box->tag_set_key, Str8Lit("surface_0"));
  Rect2F32 r = box->rect;
  UI_WRectRadii(r, track, box->corner_radii, 1);
  // The comparison is false for NaN, which draws as empty; 1.5 draws as full.
  f32 f = p->fraction > 0 ? Min(p->fraction, 1.f) : 0;
  if (f > 0) {
    // At 0.25 a box from x 100 to 300 is filled from 100 to 150.
    Rect2F32 fill = {r.x0, r.y0, r.x0 + f * (r.x1 - r.x0), r.y1};
    UI_WRectRadii(fill, p->fill, box->corner_radii, 0);
  }
  if (box->hot_t > 0.001f) {
    Vec4F32 hover = UI_ColorFromTagStringForKey(box->tag_set_key, Str8Lit("hover"));
    hover.w *= box->hot_t * 0.1f;
    UI_WRectRadii(r, hover, box->corner_radii, 0);
  }
}

void UI_FillBarAttach(UI_Box *box, f32 fraction) {
  UI_State *ui = UI_S();
  // The callback reads this after the function has returned, so it cannot live on the stack. It
  // lasts for the frame only, hence a fresh attach per build.
  UI_FillBarParams *params = PushArray(UI_FrameArena(), UI_FillBarParams, 1);
  params->fraction = fraction;
  params->track = UI_ColorFromTagStringForKey(box->tag_set_key, Str8Lit("surface_0"));
  // A fill colour pushed by the caller wins. Otherwise the theme is asked under the box's tags,
  // then without them, and the stack's default is the last resort.
  if (ui->fill_color_stack.top != &ui->fill_color_nil) {
    params->fill = UI_TopFillColor();
  } else {
    params->fill = UI_ColorFromTagStringForKey(box->tag_set_key, Str8Lit("core_2"));
    if (params->fill.w == 0) params->fill = UI_ColorFromTagStringAbsolute(Str8Lit("core_2"));
    if (params->fill.w == 0) params->fill = UI_TopFillColor();
  }
  box->custom_draw = UI_FillBarDraw;
  box->custom_draw_user = params;
  box->custom_draw_order = 1;
}

UI_Signal *UI_ProgressBar(UI_Signal *out, f32 fraction, Str8 label) {
  f32 s = UI_TopFontSize();
  // NaN counts as empty.
  f32 f = fraction > 0 ? (fraction < 1 ? fraction : 1) : 0;
  // A label that starts with "##" is all id and gets no caption, while "Load##a" at 0.42 reads
  // "Load (42%)".
  b32 caption = !(label.size >= 2 && label.str[0] == '#' && label.str[1] == '#');
  UI_DefaultFieldSize(UI_Size{UI_SizeKind_Pixels, 17 * s, 1});
  UI_SetNextCornerRadius(0.125f * s);
  UI_Box *bar = UI_BoxFromString(UI_BoxFlag_DrawBorder, label);

  UI_FillBarAttach(bar, f);

  if (caption) {
    TempArena scratch = ScratchBegin(0, 0);
    // From the label's shown part: after a "##" id the percentage would be hidden too.
    Str8 shown = Str8Prefix(label, Str8FindNeedle(label, 0, Str8Lit("##"), 0));
    Str8 text = PushStr8F(scratch.arena, "%S (%.0f%%)", shown, (f64)(f * 100));
    UI_PushParent(bar);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextTextAlignment(1);
    UI_Box *text_box = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
    UI_BoxSetDisplayString(text_box, text);
    UI_PopParent();
    ScratchEnd(scratch);
  }
  *out = UI_SignalFromBox(bar);
  return out;
}
