// Developer tools over the laid-out box tree: layout diagnostics of a scrolling page (small or
// stretched text, cramped rows, overlapping neighbours, uneven or off-scale spacing, misaligned
// left edges, nested scrolling, the page column's size kind) and the "UILD" snapshot of the
// whole tree. Both run only while their two switches are set; nothing in the system sets them.
#pragma once

#include "tw_ui/ui_state.h"

struct UI_LayoutDiagnostics {
  u64 small_text;
  u64 missing_icons;
  u64 stretched_text;
  u64 cramped_rows;
  u64 overlapping_neighbours;
  u64 nested_scrolling;
  u64 popup_open;
  f32 scroller_content_height;
  f32 page_column_height;
  f32 page_column_width;
  Str8 size_kind_name;
  u32 column_fixed_height;
  u32 page_too_wide;
  u64 clickable_count;
  u64 text_count;
  u64 uneven_spacing;
  u64 off_scale_gaps;
  u64 misaligned_left_edges;
  u64 line_edit_value;
  u32 verdict;  // 1: the page passed
};

// The process-wide record of the last diagnostics run.
extern UI_LayoutDiagnostics UI_LayoutDiagnosticsRecord;

// Developer switches, all 0 at start: the diagnostics run at the frame end while both of the
// first pair are set, the dump while both of the second pair are.
extern u32 UI_DiagSwitch;
extern u32 UI_DiagSwitchArmed;
extern u32 UI_DumpSwitch;
extern u32 UI_DumpSwitchArmed;
// The latest snapshot the frame end kept (empty until the dump switches run once).
extern Str8 UI_LayoutDumpLatest;

u64 UI_DiagnoseTree(UI_Box *root, UI_LayoutDiagnostics *out);
b32 UI_DiagTextBoxInside(UI_Box *box, Rect2F32 page);
void UI_DiagSpacing(UI_Box *box, UI_LayoutDiagnostics *out);
UI_Box *UI_DiagPageColumn(UI_Box *scroller, UI_Box *root);

#define UI_LAYOUT_DUMP_DIAGNOSTICS 2u
#define UI_LAYOUT_DUMP_ATTACHMENT 1u
#define UI_LAYOUT_DUMP_BOX_RECORD_SIZE 160
#define UI_LAYOUT_DUMP_BODY_TEXT_SIZE 88
#define UI_LAYOUT_DUMP_BODY_TEXT_CAP 128

// What a body text records of itself for the snapshot while the dump switches are on.
struct UI_DiagBodyText {
  UI_Key key;
  UI_Key focus_active_key;  // of the nearest focus scope
  UI_Key focus_hot_key;
  i64 caret[2];  // line, column
  i64 mark[2];
  i32 values[4];  // wrap, fit, actions accepted, selection shown
  f32 width;      // of the text box, as last laid out
  f32 height;
  u64 text_length;
};

// Keeps the entry for this frame's snapshot (at most UI_LAYOUT_DUMP_BODY_TEXT_CAP a frame);
// nothing unless both dump switches are set.
void UI_DiagBodyTextRecord(const UI_DiagBodyText *entry);

// The snapshot of the current tree in the arena; empty without an arena, state or root.
Str8 UI_LayoutDump(Arena *arena, u32 options);

// Frame end: runs what the switches ask for.
void UI_DiagFrameEnd(void);
