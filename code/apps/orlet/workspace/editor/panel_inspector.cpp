// The panel inspector (rename, duplicate and delete the workspace; split, delete and size the
// selected pane) and the pane context menu of the live frame.
#include "apps/orlet/workspace/editor/panels.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/views/image_menu.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/workspace/workspaces.h"
#include "apps/orlet/workspace/model/grid.h"
#include "tw_base/fmt.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_widgets.h"

// Capacity in bytes, not characters: a name with multi-byte UTF-8 characters fits fewer of them.
#define WORKSPACE_EDITOR_RENAME_CAP 256

// The rename field's text and caret, kept for the run.
struct WorkspaceEditorRename {
  // The text is read through the size below, so nothing here relies on a closing zero.
  u8 buffer[WORKSPACE_EDITOR_RENAME_CAP];
  u64 size;
  UI_TextPoint caret;
  UI_TextPoint mark;
};
// One record serves whichever workspace is active, and its text outlives an edit. The text
// therefore counts as a pending name only while the field is being edited, which
// WorkspaceEditor_TitleBeingTyped checks.
static WorkspaceEditorRename workspace_editor_rename;
// The field is built and its editing state queried under this one id. If the two differed, typed
// names would not be noticed.
#define WORKSPACE_EDITOR_RENAME_ID "##oaw_ws_rename"

// The typed name when it would change the title: an empty or unchanged text changes nothing.
static Str8 WorkspaceEditor_NewTitle(Workspace *ws) {
  // The result is a view of the rename buffer, which further typing overwrites, so a caller that
  // keeps it must copy it. A missing workspace or arena also gives the empty string, so a
  // non-empty result means ws->arena can be used.
  WorkspaceEditorRename *rename = &workspace_editor_rename;
  Str8 text = Str8Make(rename->buffer, rename->size);
  if (!ws || !ws->arena || text.size == 0 || Str8Match(text, ws->title, 0)) return Str8Zero();
  return text;
}

// Both tests are needed: the buffer can hold old text after editing ended, and a field in use may
// hold an empty or unchanged name.
b32 WorkspaceEditor_TitleBeingTyped(Workspace *ws) {
  return UI_LineEditEditing(Str8Lit(WORKSPACE_EDITOR_RENAME_ID)) && WorkspaceEditor_NewTitle(ws).size > 0;
}

// Once taken, the typed text equals the title and no longer counts as new, so a second call
// changes nothing. A null workspace fails the test before it is dereferenced.
void WorkspaceEditor_TakeTypedTitle(Workspace *ws) {
  if (WorkspaceEditor_TitleBeingTyped(ws)) ws->title = PushStr8Copy(ws->arena, WorkspaceEditor_NewTitle(ws));
}

// The gap runs along the parent's layout axis: a horizontal space inside a row, a vertical one in
// the column of the inspector.
static void WorkspaceEditor_PanelSpace(f32 px) {
  UI_Size size = {UI_SizeKind_Pixels, px, 1};
  UI_Signal ignored = {};
  UI_Spacer(&ignored, &size);
}

// Fixed sizes a pane may not have (a sibling fixed on the same axis, no split of that axis)
// become 0; a pane left without one is fluid. The one pane of a workspace has no split to hold
// a size against and keeps what it was given (the palette strip's 48 px).
static void WorkspaceEditor_KeepFixedSizeValid(Workspace *ws, WorkspacePane *pane) {
  if (pane->size_mode != PaneSizeMode_Fixed) return;
  // The tree is refreshed before its root is read, since the call may follow a split made in the
  // same frame.
  LayoutTree_Refresh(ws);
  if (!ws->layout_root || !ws->layout_root->is_split) return;
  // The axes are checked separately. A pane with a width of 288 and no height, whose width may no
  // longer be fixed, ends with two zeros and becomes fluid below.
  if (!Pane_CanFixSize(ws, pane, 0)) pane->fixed_w = 0;
  if (!Pane_CanFixSize(ws, pane, 1)) pane->fixed_h = 0;
  if (pane->fixed_w == 0 && pane->fixed_h == 0) pane->size_mode = PaneSizeMode_Fluid;
}

// Axis 0 puts the new pane beside the old one, axis 1 below it. When the split yields no pane, the
// selection stays where it was.
static void WorkspaceEditor_SplitAndSelect(Workspace *ws, WorkspacePane *pane, u32 axis) {
  WorkspacePane *added = Workspace_SplitPane(ws, pane, axis);
  if (added) WorkspaceEditor_SelectPane(added->name);
}

// The pane's parent split divides this axis.
static b32 WorkspaceEditor_ParentSplitsAxis(Workspace *ws, WorkspacePane *pane, u32 axis) {
  // Looks at the immediate parent only: a split of this axis higher up the tree does not count. A
  // lone pane has no parent and gives 0.
  LayoutTree_Refresh(ws);
  LayoutNode *leaf = LayoutTree_FindPaneLeaf(ws->layout_root, pane);
  LayoutNode *parent = leaf ? LayoutTree_FindParent(ws->layout_root, leaf) : 0;
  return parent && parent->is_split && parent->axis == axis;
}

// Edits one axis of the pane's fixed size in place. The caller decides whether the axis may be
// fixed; if not, a disabled button gives the reason and the stored size is left alone.
static void WorkspaceEditor_FixedSizeRow(Workspace *ws, WorkspacePane *pane, u32 axis, b32 allowed) {
  TempArena scratch = ScratchBegin(0, 0);
  f32 font = UI_TopFontSize();
  // The container draws its own label, above the control, so the control has the whole width.
  UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, 1.5f * font, 1});
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Column(axis ? Str8Lit("Height px###oaw_pane_fh_row") : Str8Lit("Width px###oaw_pane_fw_row"));
  UI_PopPrefHeight();
  u16 *size = axis ? &pane->fixed_h : &pane->fixed_w;
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * font, 1});
  if (allowed) {
    // The slider works on a float, so the size is copied out, edited and written back in the same
    // frame.
    f32 value = (f32)*size;
    f32 step = 8;
    UI_Signal slider = {};
    UI_Slider(&slider, &value, Vec2F32{0, 640}, &step,
              axis ? Str8Lit("px###oaw_pane_fh") : Str8Lit("px###oaw_pane_fw"));
    // Clamped before the cast, so the value fits the u16. Adding 0.5 rounds to the nearest pixel:
    // 287.6 becomes 288. Since the write happens on each draw, a stored size above 640 becomes 640
    // once this row is shown.
    value = Max(0.f, Min(value, 640.f));
    *size = (u16)(value + 0.5f);
  } else {
    // Tells the two refusals apart: if the parent does split this axis, a sibling's fixed size is
    // in the way, otherwise there is no split to hold a size against.
    b32 sibling = WorkspaceEditor_ParentSplitsAxis(ws, pane, axis);
    Str8 text = sibling ? PushStr8F(scratch.arena, "off (sibling fixed)###oaw_pane_%s_off", axis ? "fh" : "fw")
                        : PushStr8F(scratch.arena, "n/a (no %s split)###oaw_pane_%s_off", axis ? "height" : "width",
                                    axis ? "fh" : "fw");
    UI_ButtonParams params = {};
    params.disabled = 1;
    UI_Signal ignored = {};
    UI_Button(&ignored, &params, text);
  }
  UI_PopParent();
  ScratchEnd(scratch);
}

// The pane can be split or deleted halfway through this function, so the pointer taken at the
// start is cleared on deletion, and the panel controls after that point run only while it is set.
void WorkspaceEditor_PanelInspector(Workspace *ws, WorkspaceHostParams *params) {
  AppState *state = app_state;
  if (!ws || !params || !state) return;
  WorkspaceEditorRename *rename = &workspace_editor_rename;
  // This can change the selection: when no pane matches the stored name, the first one becomes
  // selected.
  WorkspacePane *pane = WorkspaceEditor_SelectedPane(ws);
  f32 font = UI_TopFontSize();

  WorkspaceEditor_SectionHeading(Str8Lit("Workspace"));
  WorkspaceEditor_PanelSpace(0.25f * font);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Signal edit = {};
  UI_LineEdit(&edit, &rename->caret, &rename->mark, rename->buffer, sizeof(rename->buffer), &rename->size, ws->title,
              Str8Lit(WORKSPACE_EDITOR_RENAME_ID));
  UI_TooltipOnHover(edit, Str8Lit("Workspace name"), 0);
  Str8 title = WorkspaceEditor_NewTitle(ws);
  // Copied into the workspace arena because the name is a view of the rename buffer. Committing an
  // empty or unchanged name leaves the title as it is.
  if ((edit.flags & UI_SIGNAL_COMMITTED) && title.size) ws->title = PushStr8Copy(ws->arena, title);

  WorkspaceEditor_PanelSpace(0.25f * font);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * font, 1});
  UI_Row(Str8Lit("###oaw_ws_actions"));
  UI_Signal duplicate = {};
  UI_Button(&duplicate, 0, Str8Lit("Duplicate###oaw_ws_dup"));
  UI_TooltipOnHover(duplicate, Str8Lit("Duplicate this workspace"), 0);
  UI_Signal remove = {};
  // The workspace named "default" gets no delete button. The signal stays zero then, so the click
  // test after the row fails by itself.
  if (!Str8Match(ws->name, Str8Lit("default"), 0)) {
    WorkspaceEditor_PanelSpace(0.25f * font);
    UI_Button(&remove, 0, Str8Lit("Delete###oaw_ws_del"));
    UI_TooltipOnHover(remove, Str8Lit("Delete this workspace"), 0);
  }
  UI_PopParent();
  // Both only queue a switch: this frame goes on with the workspace it began with.
  if (UI_SignalClicked(&duplicate)) App_DuplicateActiveWorkspace();
  if (UI_SignalClicked(&remove)) App_DeleteActiveWorkspace();

  WorkspaceEditor_PanelSpace(0.5f * font);
  WorkspaceEditor_SectionHeading(Str8Lit("Panel"));
  WorkspaceEditor_PanelSpace(0.25f * font);
  f32 bar = UI_BarHeight();
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, bar + 0.7f * font, 1});
  UI_Row(Str8Lit("###oaw_side_pane_row"));
  if (!pane) {
    WorkspaceEditor_WeakText(Str8Lit("No panel selected"));
    UI_PopParent();
  } else {
    // Zeroed so that a button that is not built reads as not clicked, as the trash button does
    // when the workspace has a single pane.
    UI_Signal beside = {}, below = {}, trash = {};
    UI_BarButton(&beside, bar + 0.7f * font, Str8Lit("\xEE\xAD\xB9"), Str8Lit("oaw_side_sc"), 0, 0);
    UI_TooltipOnHover(beside, Str8Lit("Split this pane horizontally"), 0);
    WorkspaceEditor_PanelSpace(0.25f * font);
    UI_BarButton(&below, bar + 0.7f * font, Str8Lit("\xEE\xAD\xBA"), Str8Lit("oaw_side_sr"), 0, 0);
    UI_TooltipOnHover(below, Str8Lit("Split this pane vertically"), 0);
    if (ws->pane_count >= 2) {
      WorkspaceEditor_PanelSpace(0.25f * font);
      UI_BarButton(&trash, bar + 0.7f * font, Str8Lit("\xEE\xB2\x91"), Str8Lit("oaw_side_tr"), 0, 3);
      UI_TooltipOnHover(trash, Str8Lit("Delete panel"), 0);
    }
    UI_PopParent();
    // At most one of the three acts in a frame, so the pane pointer is still good for the one that
    // does.
    if (UI_SignalClicked(&beside)) {
      // The new pane becomes the selected one, but the rest of this frame still shows the old
      // pane; the inspector follows on the next frame.
      WorkspaceEditor_SplitAndSelect(ws, pane, 0);
    } else if (UI_SignalClicked(&below)) {
      WorkspaceEditor_SplitAndSelect(ws, pane, 1);
    } else if (UI_SignalClicked(&trash) && Workspace_DeletePane(ws, pane)) {
      // The deleted pane must not be touched again. Clearing the pointer leads to the early return
      // below, and the call after it selects a replacement for the next frame.
      pane = 0;
      WorkspaceEditor_SelectedPane(ws);
    }
  }
  WorkspaceEditor_PanelSpace(0.25f * font);
  UI_PushTags(Str8Lit("weak text"));
  UI_BodyTextParams body = {WorkspaceEditor_WrapWidth(), 1, 0};
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Signal ignored = {};
  UI_BodyText(&ignored, 0, &body, Str8Lit("Workspace edges (+): add a pane at that side."));
  UI_PopTags();
  if (!pane) return;

  // Runs after a possible split and before the controls, so they do not offer a size that the
  // layout no longer permits.
  WorkspaceEditor_KeepFixedSizeValid(ws, pane);

  if (state->preferences->pref.experimental) {
    WorkspaceEditor_PanelSpace(0.5f * font);
    WorkspaceEditor_WeakLabel(Str8Lit("Layout"));
    WorkspaceEditor_PanelSpace(0.25f * font);
    UI_Signal lattice = {};
    UI_Checkbox(&lattice, pane->kind == PaneKind_Lattice, 0, Str8Lit("Lattice###oaw_pane_lattice"));
    if (UI_SignalClicked(&lattice)) {
      if (pane->kind != PaneKind_Lattice) {
        pane->kind = PaneKind_Lattice;
      } else if (pane->widget_count < 2) {
        // Leaving the lattice needs fewer than two widgets; with more, the click changes nothing.
        // A lone field widget makes it a fields pane, anything else, including an empty pane, a
        // fill pane.
        b32 field = pane->first_widget && pane->first_widget->kind == WidgetKind_Field;
        pane->kind = field ? PaneKind_Fields : PaneKind_Fill;
      }
    }
  }

  WorkspaceEditor_PanelSpace(0.5f * font);
  WorkspaceEditor_WeakLabel(Str8Lit("Size"));
  WorkspaceEditor_PanelSpace(0.25f * font);
  b32 can_w = Pane_CanFixSize(ws, pane, 0);
  b32 can_h = Pane_CanFixSize(ws, pane, 1);
  // Read before the click is handled, so the button's text shows the old mode for the frame of the
  // click.
  b32 fixed = pane->size_mode == PaneSizeMode_Fixed;
  UI_Signal mode = {};
  UI_Button(&mode, 0, fixed ? Str8Lit("Fixed px###oaw_pane_size_mode") : Str8Lit("Fluid###oaw_pane_size_mode"));
  UI_TooltipOnHover(mode, Str8Lit("Toggle fluid and fixed size"), 0);
  if (UI_SignalClicked(&mode)) {
    if (fixed) {
      // Both sizes are cleared with the mode, so switching back to fixed starts from the defaults
      // below, not from the last sizes.
      pane->size_mode = PaneSizeMode_Fluid;
      pane->fixed_w = pane->fixed_h = 0;
    } else if (pane->fixed_w || pane->fixed_h || can_w || can_h) {
      // A starting size is needed because two zeros would mean fluid again. Width is preferred:
      // 288 px if it can be fixed, otherwise a height of 200 px. With no stored size and no axis
      // that can be fixed, the click does nothing.
      if (pane->fixed_w == 0 && pane->fixed_h == 0) {
        if (can_w) pane->fixed_w = 288;
        else pane->fixed_h = 200;
      }
      pane->size_mode = PaneSizeMode_Fixed;
      WorkspaceEditor_KeepFixedSizeValid(ws, pane);
    }
  }
  // The mode is read afresh, not from the earlier flag, so the rows appear or vanish in the frame
  // of the click.
  if (pane->size_mode == PaneSizeMode_Fixed) {
    WorkspaceEditor_PanelSpace(0.25f * font);
    WorkspaceEditor_FixedSizeRow(ws, pane, 0, can_w);
    WorkspaceEditor_FixedSizeRow(ws, pane, 1, can_h);
    // Sliding both axes to 0 switches the pane back to fluid.
    if (pane->fixed_w == 0 && pane->fixed_h == 0) pane->size_mode = PaneSizeMode_Fluid;
    WorkspaceEditor_WeakText(Str8Lit("0 = fluid on that axis \xC2\xB7 step 8px"));
  }
}

void WorkspaceEditor_PaneContextMenus(Workspace *ws) {
  AppState *state = app_state;
  if (!ws || !state) return;
  // These strings must match the ones used to open the menus; WorkspaceEditor_OpenPaneMenu opens
  // the first.
  UI_Key pane_menu = UI_KeyFromString(0, Str8Lit("###oaw_pane_ctx_menu"));
  UI_Key widget_menu = UI_KeyFromString(0, Str8Lit("###oaw_pane_widget_ctx_menu"));
  if (!UI_CtxMenuIsOpen(pane_menu) && !UI_CtxMenuIsOpen(widget_menu)) {
    // A closing menu is still drawn while it fades. Clearing the target then would make its
    // contents jump to the selected pane, so the target is kept until neither menu is open or
    // fading.
    UI_Key fading = UI_CtxMenuActiveKey();
    b32 ours_fading = UI_CtxMenuIsOpenOrFading() && (fading == pane_menu || fading == widget_menu);
    if (!ours_fading) WorkspaceEditor_ClearMenuTarget();
  }
  WorkspacePane *pane = WorkspaceEditor_MenuPane(ws);
  // Counted before the items run, so splitting a single pane does not make the delete item appear
  // halfway through the same menu: the count here stays 1 while the workspace already has 2.
  u32 pane_count = ws->pane_count;
  if (UI_ContextMenu(pane_menu)) {
    if (pane) {
      UI_Signal add = {};
      UI_SubmenuItem(&add, Str8Lit("Add widget###oaw_pane_ctx_add"), 0);
      if (UI_SignalClicked(&add)) UI_CtxMenuOpenSub(widget_menu);
      UI_MenuSeparator();
      UI_Signal below = {}, beside = {};
      UI_MenuItemHotkey(&below, 0, Str8Zero(), Str8Lit("Split panel horizontal"));
      UI_MenuItemHotkey(&beside, 0, Str8Zero(), Str8Lit("Split panel vertical"));
      b32 done = 0;
      if (UI_SignalClicked(&below) || UI_SignalClicked(&beside)) {
        // Either item may have been clicked; below wins and splits axis 1, otherwise axis 0.
        WorkspaceEditor_SplitAndSelect(ws, pane, UI_SignalClicked(&below) ? 1 : 0);
        done = 1;
      }
      if (pane_count > 1) {
        UI_MenuSeparator();
        UI_PushTags(Str8Lit("bad text"));
        UI_Signal remove = {};
        UI_MenuItemHotkey(&remove, 0, Str8Zero(), Str8Lit("Delete panel"));
        UI_PopTags();
        // Skipped after a split, so one frame makes at most one change to the layout.
        if (!done && UI_SignalClicked(&remove)) {
          if (Workspace_DeletePane(ws, pane)) WorkspaceEditor_SelectedPane(ws);
          done = 1;
        }
      }
      if (done) {
        // The stored target goes together with the menu, since its pane may just have been
        // deleted.
        WorkspaceEditor_ClearMenuTarget();
        UI_CtxMenuClose();
      }
    } else {
      UI_Signal none = {};
      UI_MenuItemHotkey(&none, 0, Str8Zero(), Str8Lit("No pane"));
    }
    UI_MenuSeparator();
    App_ImageContextMenu();
    UI_ContextMenuEnd();
  }
  // Called outside the pane menu's block, so the widget menu does not depend on that menu being
  // built in this frame.
  WorkspaceEditor_AddWidgetMenu(ws);
}
