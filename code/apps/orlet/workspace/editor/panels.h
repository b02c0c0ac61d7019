// The editor's inspectors and widget shells beyond what the editor frame calls: the navigator
// colours, the option rows, the resize handles, the Add widget menu, and the pure rules behind
// them (shell geometry, resize and move previews, where a new widget goes, saved names).
#pragma once

#include "apps/orlet/workspace/editor/editor.h"
#include "apps/orlet/workspace/model/params.h"

// "User" for "user", else "User " and the name less "user" and one '_' ("user_2" → "User 2").
Str8 WorkspaceEditor_UserTitle(Arena *arena, Str8 name);

// The navigator tint of a zoomable viewport: FNV-1a of its name picks one of eight hues (the
// row index n picks it for an unnamed widget); stored values in 0..1 override.
f32 WorkspaceEditor_NavDefaultHue(Str8 name, u32 index);
void WorkspaceEditor_NavHSV(WorkspaceWidget *widget, u32 index, f32 hsv[3]);
Vec4F32 WorkspaceEditor_NavColor(WorkspaceWidget *widget, u32 index);
// Writes the three "nav_*" values ("%.3f") into the widget's reused parameter buffer.
void WorkspaceEditor_SetNavColor(Workspace *ws, WorkspaceWidget *widget, f32 hue, f32 sat, f32 val);
void WorkspaceEditor_NavigatorColors(Workspace *ws, WorkspaceWidget *widget);

// What a kind menu's choice does to its pane: replaces all its widgets, or adds one.
enum WorkspaceKindMenu {
  WorkspaceKindMenu_SetsPane,
  WorkspaceKindMenu_AddsToPane,
};
// The widget kinds a pane can take, grouped under weak group names, as menu items keyed
// "<label>###<prefix><kind>"; a kind past the frame budget for that change is greyed. The chosen
// kind (all menus then close), else 0.
i32 WorkspaceEditor_KindMenuItems(Str8 id_prefix, Workspace *ws, WorkspacePane *pane, WorkspaceKindMenu use);
// A label in "weak text" sized to its text.
void WorkspaceEditor_WeakText(Str8 text);
// Unlinks a widget from its pane and lowers the pane's and the workspace's counts (not below 0).
void WorkspaceEditor_UnlinkWidget(Workspace *ws, WorkspacePane *pane, WorkspaceWidget *widget);
// The width sidebar text wraps at: the current parent's last width.
f32 WorkspaceEditor_WrapWidth(void);
// Option rows of the widget inspector.
void WorkspaceEditor_WidgetParams(Workspace *ws, WorkspaceWidget *widget, const WidgetParamOption *option);
u32 WorkspaceEditor_CheckRow(u32 checked, Str8 label);
// The label a fields-pane row shows for a "field_id": the table's label, else the id, else "field".
Str8 WorkspaceEditor_FieldRowLabel(Str8 id);
// The text an option's button shows for its value.
Str8 WorkspaceEditor_OptionButtonText(const WidgetParamOption *option, Str8 value);
// Sets one parameter of the widget, the new text in the workspace's arena.
void WorkspaceEditor_SetParam(Workspace *ws, WorkspaceWidget *widget, Str8 key, Str8 value);

// Widget shell geometry for a shell of w x h pixels at font size F.
struct WorkspaceShellGeometry {
  f32 t, r, L, i;
  f32 inner_w, inner_h;
  f32 edge_across, edge_down;
};
WorkspaceShellGeometry WorkspaceEditor_ShellGeometry(f32 w, f32 h, f32 font);
// The rectangle (x, y, w, h in cells) a resize from start gives after dx, dy whole cells moved
// on the given sides (before the overlap test).
void WorkspaceEditor_ResizeRect(const u16 start[4], i32 dx, i32 dy, u32 right, u32 left, u32 bottom, u32 top,
                                u16 out[4]);
// One resize handle keyed by the prefix and the widget's name; 1 while it is dragged.
u32 WorkspaceEditor_ResizeHandle(WorkspacePane *pane, WorkspaceWidget *widget, f32 x, f32 y, f32 width, f32 height,
                                 u32 cursor, Str8 id_prefix, u32 right, u32 left, u32 bottom, u32 top, u32 disabled);

// Default footprint in cells of a widget the Add widget menu adds.
void WorkspaceEditor_AddFootprint(i32 kind, u32 *w, u32 *h);
// Where the Add widget menu puts a widget of that footprint: the menu cell when it fits and is
// free, else the first free place, else the menu cell after all.
void WorkspaceEditor_AddWidgetPlace(WorkspacePane *pane, u32 menu_x, u32 menu_y, u32 fw, u32 fh, u32 *x, u32 *y);
void WorkspaceEditor_AddWidgetMenu(Workspace *ws);
