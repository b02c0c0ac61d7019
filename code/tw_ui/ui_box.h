// Keys, sizes, box flags and the box record of the immediate-mode UI; finding or creating a box
// by key each frame, clipping rectangles, shifting and re-parenting.
#pragma once

#include "tw_base/fmt.h"
#include "tw_base/str8.h"
#include "tw_draw/draw.h"
#include "tw_draw/draw_styled.h"

typedef u64 UI_Key;

enum UI_Axis : u32 {
  UI_Axis_X = 0,
  UI_Axis_Y = 1,
  UI_Axis_COUNT = 2,
};

enum UI_SizeKind : u32 {
  UI_SizeKind_Null = 0,
  UI_SizeKind_Pixels = 1,
  UI_SizeKind_TextContent = 2,
  UI_SizeKind_ParentPercent = 3,
  UI_SizeKind_ParentFill = 4,
  UI_SizeKind_ChildrenSum = 5,
  UI_SizeKind_COUNT,
};

// Strictness 1: the size may not shrink when the parent is too small; 0: it may shrink to 0.
struct UI_Size {
  u32 kind;
  f32 value;
  f32 strictness;
};

// The names the layout diagnostics print.
Str8 UI_SizeKindName(u32 kind);

typedef u64 UI_BoxFlags;
enum : u64 {
  UI_BoxFlag_MouseClickable = 1ull << 0,
  UI_BoxFlag_KeyboardClickable = 1ull << 1,
  UI_BoxFlag_DropSite = 1ull << 2,
  UI_BoxFlag_ClickToFocus = 1ull << 3,
  UI_BoxFlag_Scroll = 1ull << 4,
  UI_BoxFlag_ScrollContentX = 1ull << 5,
  UI_BoxFlag_ScrollContentY = 1ull << 6,
  UI_BoxFlag_ClampScrollX = 1ull << 7,
  UI_BoxFlag_ClampScrollY = 1ull << 8,
  UI_BoxFlag_FocusHot = 1ull << 9,
  UI_BoxFlag_FocusActive = 1ull << 10,
  UI_BoxFlag_FocusHotDisabled = 1ull << 11,
  UI_BoxFlag_FocusActiveDisabled = 1ull << 12,
  UI_BoxFlag_FocusNavX = 1ull << 13,
  UI_BoxFlag_FocusNavY = 1ull << 14,
  UI_BoxFlag_FocusScope = 1ull << 15,
  UI_BoxFlag_FocusNavSkip = 1ull << 16,
  UI_BoxFlag_NoTruncationPanel = 1ull << 17,
  UI_BoxFlag_Disabled = 1ull << 18,
  UI_BoxFlag_FloatingX = 1ull << 19,
  UI_BoxFlag_FloatingY = 1ull << 20,
  UI_BoxFlag_FixedWidth = 1ull << 21,
  UI_BoxFlag_FixedHeight = 1ull << 22,
  UI_BoxFlag_AllowOverflowX = 1ull << 23,
  UI_BoxFlag_AllowOverflowY = 1ull << 24,
  UI_BoxFlag_SkipScrollOffsetX = 1ull << 25,
  UI_BoxFlag_SkipScrollOffsetY = 1ull << 26,
  UI_BoxFlag_DrawDropShadow = 1ull << 27,
  UI_BoxFlag_DrawBackgroundBlur = 1ull << 28,
  UI_BoxFlag_DrawBackground = 1ull << 29,
  UI_BoxFlag_DrawBorder = 1ull << 30,
  UI_BoxFlag_DrawSideBorders = 0xFull << 31,
  UI_BoxFlag_DrawText = 1ull << 35,
  UI_BoxFlag_DrawHotEffects = 1ull << 38,
  UI_BoxFlag_DrawActiveEffects = 1ull << 39,
  UI_BoxFlag_Clip = 1ull << 42,
  UI_BoxFlag_NoEllipsis = 1ull << 45,
  UI_BoxFlag_DisplayWholeString = 1ull << 46,
  UI_BoxFlag_FocusRoot = 1ull << 48,
  UI_BoxFlag_HasTextRuns = 1ull << 49,
  UI_BoxFlag_ShareCornerRadii = 1ull << 51,
  UI_BoxFlag_LayoutOnly = 1ull << 54,
  UI_BoxFlag_CustomDrawFreshPointer = 1ull << 56,

  // Combinations used by name.
  UI_BoxFlags_AnyInteraction = 0x77,
  UI_BoxFlags_HoverScroll = 0x70,
  UI_BoxFlags_ContentScroll = 0x60,
  UI_BoxFlags_Clickable = 0x3,
  UI_BoxFlags_FocusScopeAny = 0xE000,
  UI_BoxFlags_AnyBorder = UI_BoxFlag_DrawBorder | UI_BoxFlag_DrawSideBorders,
};

struct UI_Box;
typedef void UI_BoxCustomDrawFn(UI_Box *box, void *user);

struct UI_Box {
  // Links within the box's slot of the box table; only keyed boxes are in the table.
  UI_Box *hash_next;
  UI_Box *hash_prev;
  // Tree links; the nil box stands for a missing box in every link.
  UI_Box *first;
  UI_Box *last;
  UI_Box *next;
  UI_Box *prev;
  UI_Box *parent;
  u64 child_count;

  UI_Key key;
  UI_BoxFlags flags;
  u64 tag_set_key;
  Str8 string;  // display part and id part, in the frame arena
  u32 text_align;    // 0 left, 1 centre, 2 right
  u32 text_align_y;  // 0 centre, 1 top, 2 bottom, 3 baseline of the parent's centred line

  // FixedX/FixedY and FixedWidth/FixedHeight when pushed; layout writes every box's position
  // relative to its parent and its computed size here.
  f32 fixed_position[UI_Axis_COUNT];
  f32 fixed_size[UI_Axis_COUNT];
  f32 min_size[UI_Axis_COUNT];
  UI_Size pref_size[UI_Axis_COUNT];
  u32 child_layout_axis;
  u32 hover_cursor;
  u32 highlight_code_point;
  u64 drop_group;
  u64 accepted_drag_kinds;  // bit k: accepts drag payloads of kind k

  UI_BoxCustomDrawFn *custom_draw;
  void *custom_draw_user;
  u32 custom_draw_order;

  Vec4F32 background_color;
  Vec4F32 border_color;
  Vec4F32 text_color;

  FNT_Key font;
  f32 font_size;
  f32 tab_width;
  u32 text_raster_flags;

  f32 corner_radii[4];
  f32 border_thickness;
  f32 edge_softness;
  f32 blur_size;
  f32 transparency;  // 0 opaque, 1 invisible
  f32 scale_down;
  f32 text_padding;
  f32 hit_margin;

  // The box's text: its styled pieces, and those laid out; the run list's width and height
  // are the text extent that layout measures.
  DR_StyledStringList styled_strings;
  DR_StyledRunList runs;

  Rect2F32 rect;  // screen pixels; min inclusive, max exclusive
  f32 position_delta[UI_Axis_COUNT];

  u64 created_frame;
  u64 touched_frame;
  u64 disabled_since_frame;

  // Animation values, 0 to 1, stepped once per frame by the frame end.
  f32 hot_t;
  f32 active_t;
  f32 disabled_t;
  f32 focus_hot_t;
  f32 focus_active_t;
  f32 focus_active_disabled_t;

  f32 scroll_offset[UI_Axis_COUNT];
  f32 scroll_offset_target[UI_Axis_COUNT];
  f32 content_size[UI_Axis_COUNT];

  // Of a focus scope: the current focus keys and those of the next frame.
  UI_Key focus_hot_key;
  UI_Key focus_active_key;
  UI_Key next_focus_hot_key;
  UI_Key next_focus_active_key;

  // Selection-colour rectangles the widgets' text selection fills for this frame; the draw pass
  // hands them to the draw context while it draws the box's text, then clears them.
  DR_HighlightRegion *selection_regions;
  u64 selection_region_count;
  // The text selection's rectangle eased toward its target, and the UI frame it was last eased.
  Rect2F32 selection_rect;
  u64 selection_rect_frame;

  // What the draw pass pushed on entering the box, popped when it leaves it.
  u32 draw_clip_pushed;
  u32 draw_unclip_pushed;
  u32 draw_transform_pushed;
};

// Stands for a missing box everywhere; its links point to itself and nothing writes it.
extern UI_Box UI_NilBox;
inline b32 UI_BoxIsNil(const UI_Box *box) { return box == 0 || box == &UI_NilBox; }

UI_Key UI_KeyFromString(UI_Key seed, Str8 string);
template <class... A>
inline UI_Key UI_KeyFromStringF(UI_Key seed, FmtArg<A...> fmt, A... args) {
  TempArena scratch = ScratchBegin(0, 0);
  UI_Key key = UI_KeyFromString(seed, PushStr8F(scratch.arena, fmt, args...));
  ScratchEnd(scratch);
  return key;
}

// Finds or creates the box of the key, links it under the top of the parent stack and styles it
// from the stacks. Never the nil box.
UI_Box *UI_BoxFromKey(UI_BoxFlags flags, UI_Key key);
// The box of the key in the table, or the nil box; never creates.
UI_Box *UI_BoxFromKeyLookup(UI_Key key);
// Key from the string seeded by the nearest keyed ancestor; with DrawText also sets the text.
UI_Box *UI_BoxFromString(UI_BoxFlags flags, Str8 string);
template <class... A>
inline UI_Box *UI_BoxFromStringF(UI_BoxFlags flags, FmtArg<A...> fmt, A... args) {
  TempArena scratch = ScratchBegin(0, 0);
  UI_Box *box = UI_BoxFromString(flags, PushStr8F(scratch.arena, fmt, args...));
  ScratchEnd(scratch);
  return box;
}

// The hit rectangle (grown by the hit margin) clipped by every clipping ancestor; may be empty.
Rect2F32 UI_BoxClipRect(UI_Box *box);
void UI_BoxShiftX(UI_Box *box, f32 dx);
void UI_BoxShiftY(UI_Box *box, f32 dy);
// Moves the box to the end of the new parent's children.
void UI_BoxReparent(UI_Box *box, UI_Box *new_parent);
