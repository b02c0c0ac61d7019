// The field cell: its natural width for the fields pane and its boxes, label and value on one
// line, or the value wrapped below the label when the cell is too narrow for both.
#include "apps/orlet/workspace/widgets/field_widget.h"

#include <math.h>

#include "apps/orlet/app_state.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

static FNT_Key FieldFont(void) { return UI_StateGet()->font_stack.top->value; }

f32 Field_TextWidth(Str8 text) {
  if (!text.size) return 0;
  UI_State *ui = UI_StateGet();
  FNT_Run run = FNT_RunNode(FieldFont(), UI_TopFontSize(), 0, ui->tab_width_stack.top->value, 0, text);
  return ceilf(run.width);
}

// The shown value and whether it is dim. The measure shows "—" also for a valid empty value.
struct FieldShown {
  Str8 text;
  u32 dim;
};

static FieldShown FieldShownValue(Str8 field_id, const FieldContext *context, b32 keep_empty) {
  FieldValue value =
      Field_FormatValue(field_id, UI_FrameArena(), context ? context->dpi : 96, context ? context->facts : 0);
  b32 shown = context && context->has_image && value.valid && (keep_empty || value.text.size);
  if (shown) return FieldShown{value.text, 0};
  return FieldShown{Str8Lit(FIELD_PLACEHOLDER), 1};
}

f32 Field_MeasureWidth(Str8 field_id, Str8 label_param, const FieldContext *context) {
  f32 s = UI_TopFontSize();
  Str8 label = Field_Label(label_param, field_id);
  FieldShown shown = FieldShownValue(field_id, context, 0);
  return Field_TextWidth(label) + Min(22 * s, Field_TextWidth(shown.text)) + s;
}

static UI_Box *FieldTextBox(Str8 text, UI_Size width, f32 height, b32 weak) {
  if (weak) UI_PushTags(Str8Lit("weak"));
  UI_SetNextPrefWidth(width);
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, height, 1});
  // Labels and values come from the workspace file and the image's metadata: shown whole,
  // "##" in them is no key marker.
  UI_Box *box = UI_BoxFromKey(UI_BoxFlag_DrawText | UI_BoxFlag_DisplayWholeString, 0);
  UI_BoxSetDisplayString(box, text);
  if (weak) UI_PopTags();
  return box;
}

static void FieldGap(f32 width, f32 height) {
  UI_Size gap = UI_Size{UI_SizeKind_Pixels, width, 1};
  UI_Signal ignored = {};
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, height, 1});
  UI_Spacer(&ignored, &gap);
}

void Field_Draw(Str8 name, Str8 field_id, Str8 label_param, const FieldContext *context) {
  if (!app_state) return;
  UI_State *ui = UI_StateGet();
  f32 s = UI_TopFontSize();
  Str8 label = Field_Label(label_param, field_id);
  FieldShown shown = FieldShownValue(field_id, context, 1);
  f32 available = (context ? context->field_width : 0) - 0.35f * s;
  if (available < 8) available = 0;

  UI_Size full = UI_Size{UI_SizeKind_ParentPercent, 1, 0};
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  if (!ui->pref_width_stack.auto_pop) UI_SetNextPrefWidth(full);
  if (!ui->pref_height_stack.auto_pop) UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Box *cell = UI_BoxFromStringF(0, "##oaw_fv_%S", name);
  UI_PushParent(cell);

  f32 label_width = Field_TextWidth(label);
  f32 room = available - label_width - 0.75f * s;
  f32 value_width = Field_TextWidth(shown.text);
  b32 one_line = available <= 0 || Max(0.f, room) + 0.5f >= value_width;
  FNT_FontMetrics metrics = FNT_Metrics(FieldFont(), s);
  f32 line_height = ceilf(metrics.ascent + metrics.descent);
  if (line_height < 1) line_height = s;

  UI_SetNextPrefWidth(full);
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, line_height, 1});
  UI_Row(Str8Zero());
  FieldGap(0.25f * s, line_height);
  UI_PushFlags(UI_BoxFlag_NoEllipsis);
  FieldTextBox(label, UI_Size{UI_SizeKind_TextContent, 0, 1}, line_height, 1);
  if (one_line) {
    FieldGap(0.25f * s, line_height);
    FieldTextBox(shown.text, full, line_height, shown.dim);
  }
  UI_PopFlags();
  UI_PopParent();

  if (!one_line) {
    // The value wraps at the cell's width as body text below the label.
    f32 wrap_width = available > 8 ? available : 8 * s;
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, wrap_width, 1});
    if (shown.dim) UI_PushTags(Str8Lit("weak"));
    UI_BodyTextParams params = {wrap_width, 1, 0};
    UI_Signal ignored = {};
    UI_BodyText(&ignored, 0, &params, shown.text);
    if (shown.dim) UI_PopTags();
  }
  UI_PopParent();
}
