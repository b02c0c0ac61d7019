// Style stacks: every property a box takes when it is built comes from the top of a typed stack.
// Push and pop around any number of boxes, or set a value for the next box only; the stacks
// and the tag-phrase stack with its tag-set keys are reset at every frame begin.
#pragma once

#include "tw_ui/ui_box.h"

// The stacks in state order: name, field name, value type, default. Auto-pop walks them in this order.
#define UI_STACK_LIST(X) \
  X(Parent, parent, UI_Box *, &UI_NilBox) \
  X(ChildLayoutAxis, child_layout_axis, u32, 0) \
  X(FixedX, fixed_x, f32, 0) \
  X(FixedY, fixed_y, f32, 0) \
  X(FixedWidth, fixed_width, f32, 0) \
  X(FixedHeight, fixed_height, f32, 0) \
  X(PrefWidth, pref_width, UI_Size, (UI_Size{UI_SizeKind_Pixels, 250, 1})) \
  X(PrefHeight, pref_height, UI_Size, (UI_Size{UI_SizeKind_Pixels, 32, 1})) \
  X(MinWidth, min_width, f32, 0) \
  X(MinHeight, min_height, f32, 0) \
  X(EventMask, event_mask, u32, 0xFFFFFFFFu) \
  X(Flags, flags, UI_BoxFlags, 0) \
  X(OmitFlags, omit_flags, UI_BoxFlags, 0) \
  X(FocusHot, focus_hot, u32, 0) \
  X(FocusActive, focus_active, u32, 0) \
  X(HighlightCodePoint, highlight_code_point, u32, 0) \
  X(DropGroup, drop_group, u64, 0) \
  X(Transparency, transparency, f32, 0) \
  X(Tags, tags, Str8, (Str8{0, 0})) \
  X(BackgroundColor, background_color, Vec4F32, (Vec4F32{0, 0, 0, 0})) \
  X(BorderColor, border_color, Vec4F32, (Vec4F32{0, 0, 0, 0})) \
  X(TextColor, text_color, Vec4F32, (Vec4F32{0, 0, 0, 0})) \
  X(FillColor, fill_color, Vec4F32, (Vec4F32{0.3f, 0.7f, 0.9f, 0.4f})) \
  X(ScaleDown, scale_down, f32, 0) \
  X(HoverCursor, hover_cursor, u32, 0) \
  X(HitMargin, hit_margin, f32, 0) \
  X(Font, font, FNT_Key, (FNT_Key{0, 0})) \
  X(FontSize, font_size, f32, 16) \
  X(TextRasterFlags, text_raster_flags, u32, 3) \
  X(TabWidth, tab_width, f32, 96) \
  X(BorderThickness, border_thickness, f32, 1) \
  X(EdgeSoftness, edge_softness, f32, 0) \
  X(CornerRadius0, corner_radius_0, f32, 0) \
  X(CornerRadius1, corner_radius_1, f32, 0) \
  X(CornerRadius2, corner_radius_2, f32, 0) \
  X(CornerRadius3, corner_radius_3, f32, 0) \
  X(BlurSize, blur_size, f32, 0) \
  X(TextPadding, text_padding, f32, 0) \
  X(TextAlignment, text_alignment, u32, 0) \
  X(TextAlignmentY, text_alignment_y, u32, 0)

// Focus stack values.
enum : u32 {
  UI_Focus_None = 0,
  UI_Focus_Off = 1,
  UI_Focus_On = 2,
  UI_Focus_Barrier = 3,
};

#define UI_STACK_RECORDS(name, field, type, default_value) \
  struct UI_##name##Node { \
    UI_##name##Node *next; \
    type value; \
  }; \
  struct UI_##name##Stack { \
    UI_##name##Node *top; \
    type root_value; /* the first value pushed this frame; the default until then */ \
    UI_##name##Node *free; \
    u64 generation; \
    u32 auto_pop; \
  };
UI_STACK_LIST(UI_STACK_RECORDS)
#undef UI_STACK_RECORDS

// Tag-set keys, kept in step with the Tags stack.
struct UI_TagKeyNode {
  UI_TagKeyNode *next;
  u64 key;
};

// One tag-set key with the phrases it inherits, innermost first, ending before the nearest ".".
struct UI_TagKeyEntry {
  UI_TagKeyEntry *next;
  u64 key;
  Str8 *phrases;
  u64 phrase_count;
};

struct UI_TagKeySlot {
  UI_TagKeyEntry *first;
  UI_TagKeyEntry *last;
};

#define UI_TAG_KEY_SLOT_COUNT 512

////////////////////////////////
// Operations. Push returns the previous top, pop the popped value (the default when empty),
// set-next the previous top.

UI_Box *UI_PushParent(UI_Box *box);
UI_Box *UI_PopParent(void);
u32 UI_SetNextChildLayoutAxis(u32 axis);
f32 UI_PushFixedX(f32 v);
f32 UI_PopFixedX(void);
f32 UI_SetNextFixedX(f32 v);
f32 UI_PushFixedY(f32 v);
f32 UI_PopFixedY(void);
f32 UI_SetNextFixedY(f32 v);
f32 UI_PopFixedWidth(void);
f32 UI_SetNextFixedWidth(f32 v);
f32 UI_PopFixedHeight(void);
f32 UI_SetNextFixedHeight(f32 v);
UI_Size UI_PushPrefWidth(UI_Size size);
UI_Size UI_PopPrefWidth(void);
UI_Size UI_SetNextPrefWidth(UI_Size size);
UI_Size UI_PushPrefHeight(UI_Size size);
UI_Size UI_PopPrefHeight(void);
UI_Size UI_SetNextPrefHeight(UI_Size size);
UI_BoxFlags UI_PushFlags(UI_BoxFlags flags);
UI_BoxFlags UI_PopFlags(void);
UI_BoxFlags UI_SetNextFlags(UI_BoxFlags flags);
u32 UI_PushFocusHot(u32 v);
u32 UI_PopFocusHot(void);
u32 UI_PushFocusActive(u32 v);
u32 UI_PopFocusActive(void);
f32 UI_PushTransparency(f32 v);
f32 UI_PopTransparency(void);
f32 UI_SetNextTransparency(f32 v);
Str8 UI_PushTags(Str8 phrase);
template <class... A>
inline Str8 UI_PushTagsF(FmtArg<A...> fmt, A... args) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 result = UI_PushTags(PushStr8F(scratch.arena, fmt, args...));
  ScratchEnd(scratch);
  return result;
}
Str8 UI_PopTags(void);
void UI_TagKeyPush(Str8 phrase);
Vec4F32 UI_PushBackgroundColor(Vec4F32 color);
Vec4F32 UI_PopBackgroundColor(void);
Vec4F32 UI_PushTextColor(Vec4F32 color);
Vec4F32 UI_PopTextColor(void);
Vec4F32 UI_SetNextBackgroundColor(Vec4F32 color);
Vec4F32 UI_SetNextBorderColor(Vec4F32 color);
Vec4F32 UI_SetNextTextColor(Vec4F32 color);
u32 UI_SetNextHoverCursor(u32 cursor);
FNT_Key UI_PushFont(FNT_Key font);
FNT_Key UI_PopFont(void);
FNT_Key UI_SetNextFont(FNT_Key font);
f32 UI_PushFontSize(f32 v);
f32 UI_PopFontSize(void);
f32 UI_SetNextFontSize(f32 v);
u32 UI_PushTextRasterFlags(u32 v);
u32 UI_PopTextRasterFlags(void);
u32 UI_SetNextTextRasterFlags(u32 v);
f32 UI_SetNextBorderThickness(f32 v);
f32 UI_SetNextEdgeSoftness(f32 v);
f32 UI_PopCornerRadius0(void);
f32 UI_PopCornerRadius1(void);
f32 UI_PopCornerRadius2(void);
f32 UI_PopCornerRadius3(void);
f32 UI_SetNextCornerRadius0(f32 v);
f32 UI_SetNextCornerRadius1(f32 v);
f32 UI_SetNextCornerRadius2(f32 v);
f32 UI_SetNextCornerRadius3(f32 v);
void UI_PushCornerRadius(f32 radius);
void UI_SetNextCornerRadius(f32 radius);
f32 UI_SetNextBlurSize(f32 v);
f32 UI_PushTextPadding(f32 v);
f32 UI_PopTextPadding(void);
f32 UI_SetNextTextPadding(f32 v);
u32 UI_PushTextAlignment(u32 v);
u32 UI_PopTextAlignment(void);
u32 UI_SetNextTextAlignment(u32 v);
u32 UI_PushTextAlignmentY(u32 v);
u32 UI_PopTextAlignmentY(void);
u32 UI_SetNextTextAlignmentY(u32 v);
// Pushes FixedX, FixedY, FixedWidth and FixedHeight (sizes never below 0); callers pop the four.
Rect2F32 UI_PushRect(Rect2F32 rect);
// The next button takes this text as its tooltip; nothing for an empty text.
void UI_SetNextTooltip(Str8 text);

// Top values read by the core and the widgets.
UI_Box *UI_TopParent(void);
f32 UI_TopFontSize(void);
u32 UI_TopEventMask(void);
Vec4F32 UI_TopFillColor(void);
// The overlay colour of check marks and fill bars.
Vec4F32 UI_PushFillColor(Vec4F32 color);
Vec4F32 UI_PopFillColor(void);
u64 UI_TopTagKey(void);

// Frame begin: every stack back to its default and the tag-set keys to none, with an empty
// tag-key table on the current frame arena.
void UI_StacksReset(void);
// Pops every stack whose set-next is pending (the end of UI_BoxFromKey).
void UI_StacksAutoPop(void);
// The phrases a tag-set key inherits, or null when the key was not entered this frame.
UI_TagKeyEntry *UI_TagKeyEntryFromKey(u64 key);
