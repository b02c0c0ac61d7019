// Parameter strings and widget parameter options.
#include "apps/orlet/workspace/model/params.h"

#include "tw_base/cmdline.h"

// One segment between ';' (empty ones included), split at its first '='.
struct ParamsSegment {
  // The whole segment, and like key and value a slice of the parameter string, so it is valid only
  // as long as that string is.
  Str8 text;
  Str8 key;
  Str8 value;
  // Tells "key=" with an empty value from a segment with no '=' at all; key and value are empty in
  // the latter.
  b32 has_pair;
};

static b32 Params_NextSegment(ParamString params, u64 *pos, ParamsSegment *out) {
  // The position ends at size + 1, so "a=1;" yields "a=1" and then one empty segment before the
  // walk stops. Callers start it at 0.
  if (*pos > params.size) return 0;
  u64 start = *pos;
  u64 end = start;
  while (end < params.size && params.str[end] != ';') end += 1;
  *pos = end + 1;
  out->text = Str8Substr(params, start, end);
  out->has_pair = 0;
  out->key = out->value = Str8Zero();
  for (u64 i = 0; i < out->text.size; i += 1) {
    if (out->text.str[i] == '=') {
      out->has_pair = 1;
      out->key = Str8Prefix(out->text, i);
      out->value = Str8Skip(out->text, i + 1);
      // Stopping at the first '=' leaves later ones in the value: "label=a=b" has the value "a=b".
      break;
    }
  }
  return 1;
}

// The first matching pair wins. A missing key and an empty value both give an empty string, so
// callers cannot tell them apart and use their fallback for both.
Str8 Params_Get(ParamString params, Str8 key) {
  if (key.size == 0 || params.size == 0) return Str8Zero();
  u64 pos = 0;
  ParamsSegment segment;
  while (Params_NextSegment(params, &pos, &segment)) {
    if (segment.has_pair && Str8Match(segment.key, key, 0)) return segment.value;
  }
  return Str8Zero();
}

// Rebuilds the string without any pair of this key, then appends the new pair, so a changed key
// moves to the end and duplicates vanish. Setting a to 3 in "a=1;b=2" gives "b=2;a=3". An empty
// value removes the key.
ParamString Params_Set(Arena *arena, ParamString params, Str8 key, Str8 value) {
  if (!arena || key.size == 0) return params;
  Str8List kept = {};
  TempArena scratch = ScratchBegin(&arena, 1);
  u64 pos = 0;
  ParamsSegment segment;
  while (params.size && Params_NextSegment(params, &pos, &segment)) {
    // Dropping empty segments here cleans up doubled and trailing separators. Segments without '='
    // are kept as they are.
    if (segment.text.size == 0) continue;
    if (segment.has_pair && Str8Match(segment.key, key, 0)) continue;
    Str8ListPush(scratch.arena, &kept, segment.text);
  }
  if (value.size)
    Str8ListPush(scratch.arena, &kept,
                 PushStr8Cat(scratch.arena, PushStr8Cat(scratch.arena, key, Str8Lit("=")), value));
  Str8JoinParams join = {Str8Zero(), Str8Lit(";"), Str8Zero()};
  // Joined onto the caller's arena before the scratch ends, since the list nodes and the new pair
  // live on the scratch.
  ParamString result = Str8ListJoin(arena, &kept, &join);
  ScratchEnd(scratch);
  return result;
}

b32 Params_GetBool(ParamString params, Str8 key, b32 fallback) {
  Str8 value = Params_Get(params, key);
  if (value.size == 0) return fallback;
  // Only "1" is true; other non-empty text, "true" included, is false and does not use the
  // fallback.
  return Str8Match(value, Str8Lit("1"), 0);
}

f32 Params_GetF32(ParamString params, Str8 key, f32 fallback) {
  Str8 value = Params_Get(params, key);
  if (value.size == 0) return fallback;
  return (f32)F64FromStr8(value);
}

f32 Params_GetUnitF32(ParamString params, Str8 key, f32 fallback) {
  Str8 value = Params_Get(params, key);
  if (value.size == 0) return fallback;
  f64 parsed = F64FromStr8(value);
  // Out-of-range values are replaced by the fallback, not clamped: "1.5" with fallback 0.5 gives
  // 0.5.
  if (!(parsed >= 0.0 && parsed <= 1.0)) return fallback;  // NaN falls back too
  return (f32)parsed;
}

// Written into new widgets by Pane_AddWidgetDefault. Kinds without a case start with an empty
// string.
ParamString Params_DefaultForKind(i32 kind) {
  switch (kind) {
    case WidgetKind_Field:
      return Str8Lit("field_id=width");
    case WidgetKind_Chart:
      return Str8Lit("chart_kind=rgb;show_x=1;show_y=1");
    case WidgetKind_Viewport:
    case WidgetKind_ViewportBasic:
      return Str8Lit("rulers=1;zoom=1;units=metric");
    default:
      return Str8Zero();
  }
}

// The exact text "0|1" is what ParamOption_IsToggle looks for, so rewording these choices changes
// how the option is classified.
static const WidgetParamOption widget_param_options_viewport[] = {
    {Str8Lit("rulers"), Str8Lit("Show rulers"), WidgetParamOptionType_Choice, Str8Lit("0|1")},
    {Str8Lit("zoom"), Str8Lit("Allow zoom"), WidgetParamOptionType_Choice, Str8Lit("0|1")},
    {Str8Lit("units"), Str8Lit("Units"), WidgetParamOptionType_Choice, Str8Lit("metric|imperial")},
    {Str8Lit("navigator"), Str8Lit("Show navigator"), WidgetParamOptionType_Choice, Str8Lit("0|1")},
};
static const WidgetParamOption widget_param_options_field[] = {
    {Str8Lit("field_id"), Str8Lit("Field"), WidgetParamOptionType_Field, {}},
    {Str8Lit("label"), Str8Lit("Label"), WidgetParamOptionType_Text, {}},
};
// The chart_kind row must stay first, since Widget_ParamApplies reads the known kinds from index
// 0. Its first choice, rgb, matches the fallback in Widget_ChartKind.
static const WidgetParamOption widget_param_options_chart[] = {
    {Str8Lit("chart_kind"), Str8Lit("Chart"), WidgetParamOptionType_Choice,
     Str8Lit("rgb|lightness|hue|chroma|hue_lightness|hue_chroma")},
    {Str8Lit("series"), Str8Lit("Series"), WidgetParamOptionType_Choice, Str8Lit("bins|line")},
    {Str8Lit("show_x"), Str8Lit("X axis"), WidgetParamOptionType_Choice, Str8Lit("0|1")},
    {Str8Lit("show_y"), Str8Lit("Y axis"), WidgetParamOptionType_Choice, Str8Lit("0|1")},
};

// The returned table is static, so the caller does not own it. An unlisted kind gives null and a
// count of 0.
const WidgetParamOption *WidgetParamOptions_ForKind(i32 kind, u32 *count_out) {
  const WidgetParamOption *options = 0;
  u32 count = 0;
  switch (kind) {
    case WidgetKind_Viewport:
    case WidgetKind_ViewportBasic:
      options = widget_param_options_viewport;
      count = ArrayCount(widget_param_options_viewport);
      break;
    case WidgetKind_Field:
      options = widget_param_options_field;
      count = ArrayCount(widget_param_options_field);
      break;
    case WidgetKind_Chart:
      options = widget_param_options_chart;
      count = ArrayCount(widget_param_options_chart);
      break;
    default:
      break;
  }
  if (count_out) *count_out = count;
  return options;
}

static Str8 Widget_ChartKind(WorkspaceWidget *widget) {
  Str8 kind = Params_Get(widget->params, Str8Lit("chart_kind"));
  return kind.size ? kind : Str8Lit("rgb");
}

// Resolves what an option amounts to when the string does not set it: a stored value first, then
// the per-key defaults, then the first choice. Stored values are returned without a check against
// the choices, and unset field or text options stay empty.
Str8 Widget_ParamEffectiveValue(WorkspaceWidget *widget, const WidgetParamOption *option) {
  if (!widget || !option) return Str8Zero();
  Str8 value = Params_Get(widget->params, option->key);
  if (value.size) return value;
  if (option->type != WidgetParamOptionType_Choice) return Str8Zero();
  Str8 key = option->key;
  if (Str8Match(key, Str8Lit("rulers"), 0) || Str8Match(key, Str8Lit("zoom"), 0) ||
      Str8Match(key, Str8Lit("navigator"), 0) || Str8Match(key, Str8Lit("show_x"), 0) ||
      Str8Match(key, Str8Lit("show_y"), 0)) {
    return Str8Lit("1");
  }
  if (Str8Match(key, Str8Lit("units"), 0)) return Str8Lit("metric");
  if (Str8Match(key, Str8Lit("series"), 0)) {
    // The default series depends on the chart: line for rgb, which is also the kind assumed when
    // none is set, and bins for the others.
    return Str8Match(Widget_ChartKind(widget), Str8Lit("rgb"), 0) ? Str8Lit("line") : Str8Lit("bins");
  }
  // For chart_kind, the text up to the first bar is "rgb". Without a bar the whole choice string
  // is returned.
  u64 bar = 0;
  while (bar < option->choices.size && option->choices.str[bar] != '|') bar += 1;
  return Str8Prefix(option->choices, bar);
}

b32 Widget_ParamApplies(WorkspaceWidget *widget, Str8 key) {
  if (!widget) return 0;
  if (Str8Match(key, Str8Lit("units"), 0)) {
    // A missing rulers value counts as on, in line with its effective value of "1", so only an
    // explicit "0" rules units out.
    return !Str8Match(Params_Get(widget->params, Str8Lit("rulers")), Str8Lit("0"), 0);
  }
  if (Str8Match(key, Str8Lit("navigator"), 0)) {
    // The navigator applies only with zoom explicitly "0"; a missing zoom value counts as allowed,
    // as in Widget_AllowsZoom.
    return Str8Match(Params_Get(widget->params, Str8Lit("zoom")), Str8Lit("0"), 0);
  }
  b32 is_series = Str8Match(key, Str8Lit("series"), 0);
  if (is_series || Str8Match(key, Str8Lit("show_x"), 0) || Str8Match(key, Str8Lit("show_y"), 0)) {
    Str8 chart_kind = Widget_ChartKind(widget);
    Str8 kinds = widget_param_options_chart[0].choices;
    b32 known = 0;
    u64 pos = 0;
    // Compares whole choices between bars, so "hue" matches its own entry and not the start of
    // "hue_lightness". The "<=" lets the walk finish the last choice, which has no bar after it.
    while (pos <= kinds.size && !known) {
      u64 end = pos;
      while (end < kinds.size && kinds.str[end] != '|') end += 1;
      known = Str8Match(Str8Substr(kinds, pos, end), chart_kind, 0);
      pos = end + 1;
    }
    // An unknown chart kind, such as one read from a file, gets neither the series nor the axis
    // options.
    if (!known) return 0;
    // The two paired kinds keep their axis options but have no series choice.
    if (is_series &&
        (Str8Match(chart_kind, Str8Lit("hue_lightness"), 0) || Str8Match(chart_kind, Str8Lit("hue_chroma"), 0))) {
      return 0;
    }
    return 1;
  }
  // Keys without a rule above apply to any widget, whatever its kind.
  return 1;
}

b32 ParamOption_IsToggle(const WidgetParamOption *option) {
  if (!option || option->type != WidgetParamOptionType_Choice) return 0;
  Str8 c = option->choices;
  return Str8Match(c, Str8Lit("0|1"), 0) || Str8Match(c, Str8Lit("1|0"), 0);
}

b32 Widget_AllowsZoom(WorkspaceWidget *widget) {
  // Kinds other than the two viewports refuse zoom even if their string holds "zoom=1".
  if (!widget || (widget->kind != WidgetKind_Viewport && widget->kind != WidgetKind_ViewportBasic)) return 0;
  return !Str8Match(Params_Get(widget->params, Str8Lit("zoom")), Str8Lit("0"), 0);
}
