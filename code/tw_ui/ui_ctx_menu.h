// Context menus: one menu per UI state with up to 8 drill-down levels that replace the menu's
// content in place, parked columns of inactive levels, closing on outside presses, measuring,
// aligned rows, scrolling to the focused item and the scroll thumb.
#pragma once

#include "tw_ui/ui_state.h"

// Opens the menu as its only level at offset from the anchor box's top-left.
void UI_CtxMenuOpen(UI_Key key, UI_Key anchor_key, Vec2F32 offset);
// A submenu above the current level; at most one level change per frame.
void UI_CtxMenuOpenSub(UI_Key key);
// Back to the parent level, where it was when the submenu opened.
void UI_CtxMenuPopLevel(void);
// Closes every level; the record stays until the fade has run out.
void UI_CtxMenuClose(void);
u32 UI_CtxMenuIsOpen(UI_Key key);
UI_Key UI_CtxMenuActiveKey(void);
u32 UI_CtxMenuIsOpenOrFading(void);
u32 UI_CtxMenuIsAnchor(UI_Key key);
// Where a menu opened at the pointer goes: the last right press recorded, else the pointer.
Vec2F32 UI_PointerAnchor(void);

// The body of one level: 1 and the level's column as the current parent when key is the shown
// menu's (a parked column when it is not the top level); close it with UI_ContextMenuEnd.
u32 UI_ContextMenu(UI_Key key);
void UI_ContextMenuEnd(void);
// Inside a body: the serial of its level's opening, new each time the level opens (as the menu
// or as a submenu) and kept while it stays open, the fade out included; 0 for the body of a
// level that is not open, which is built parked.
u64 UI_ContextMenuOpening(void);

// Helpers of the frame begin and end.
void UI_CtxMenuCloseOnOutsidePress(void);
u32 UI_CtxMenuContentFit(UI_Box *box, Vec2F32 *size);
u32 UI_CtxMenuMeasure(UI_Box *root, Vec2F32 *size, UI_Box **content);
void UI_CtxMenuLayoutRows(UI_Box *column, f32 width);
void UI_CtxMenuScrollToFocus(UI_Box *root);
void UI_CtxMenuShiftContentY(UI_Box *box, f32 dy);
void UI_CtxMenuPlaceScrollThumb(UI_Box *root);

// The level stack and parking, shared with the frame end.
void UI_CtxMenuPushEntry(UI_Key key, UI_Key anchor_key, Vec2F32 offset);
void UI_CtxMenuPopEntry(void);
void UI_CtxMenuSyncTop(void);
UI_Box *UI_CtxMenuParkedBox(UI_Key key);
void UI_CtxMenuPark(UI_Box *box);
void UI_CtxMenuUnpark(UI_Box *box);
void UI_CtxMenuScrollReset(void);
