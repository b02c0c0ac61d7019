// Widget parameter strings ("k=v;k=v": first match wins, an empty value means the default)
// and the per-kind option tables the widget inspector shows.
#pragma once

#include "apps/orlet/workspace/model/workspace.h"

enum WidgetParamOptionType : u32 {
  WidgetParamOptionType_Text = 0,
  WidgetParamOptionType_Field = 1,
  WidgetParamOptionType_Choice = 2,
};

struct WidgetParamOption {
  Str8 key;
  Str8 label;
  u32 type;      // WidgetParamOptionType
  Str8 choices;  // for choices: values joined by '|', the first the fallback default
};

// The value of the first segment with the key; empty when absent. Points into params.
Str8 Params_Get(ParamString params, Str8 key);
// A new text on the arena without the key's segments and empty segments, with "key=value"
// appended when the value is not empty.
ParamString Params_Set(Arena *arena, ParamString params, Str8 key, Str8 value);
b32 Params_GetBool(ParamString params, Str8 key, b32 fallback);
f32 Params_GetF32(ParamString params, Str8 key, f32 fallback);
// As Params_GetF32, but a value outside 0..1 gives the fallback.
f32 Params_GetUnitF32(ParamString params, Str8 key, f32 fallback);
// The parameters a new widget of the kind starts with.
ParamString Params_DefaultForKind(i32 kind);

const WidgetParamOption *WidgetParamOptions_ForKind(i32 kind, u32 *count_out);
Str8 Widget_ParamEffectiveValue(WorkspaceWidget *widget, const WidgetParamOption *option);
b32 Widget_ParamApplies(WorkspaceWidget *widget, Str8 key);
b32 ParamOption_IsToggle(const WidgetParamOption *option);
b32 Widget_AllowsZoom(WorkspaceWidget *widget);
