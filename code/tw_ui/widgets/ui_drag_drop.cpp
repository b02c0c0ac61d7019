// In-window drag and drop: the payload slots of the UI state, the ghost that follows the
// pointer, the drop-site look, the insertion line and where a dragged list row lands.
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_widgets_internal.h"

////////////////////////////////
// Payloads

static UI_DragPayload *UI_DragPayloadOf(u32 source_id) {
  // The other payload functions find their slot here. A missing UI state gives null like an
  // unknown source does, so a non-null result also proves that the state exists.
  UI_State *ui = UI_StateGet();
  if (!ui) return 0;
  for (u32 i = 0; i < UI_DRAG_PAYLOAD_COUNT; i += 1) {
    UI_DragPayload *p = &ui->drag_payloads[i];
    if (p->active && p->source_id == source_id) return p;
  }
  return 0;
}

// Writes to the slot the source already holds, else to the first free one, so a source has at most
// one payload. Returns 0 and changes nothing without a UI state, for a kind above 63 or when the
// slots are full. Updating a held slot leaves its release and drop target fields as they were.
i32 UI_DragPayloadSet(u32 source_id, u32 kind, u64 value, Str8 label, Str8 data) {
  UI_State *ui = UI_StateGet();
  if (!ui || kind > 63) return 0;
  UI_DragPayload *slot = UI_DragPayloadOf(source_id);
  for (u32 i = 0; !slot && i < UI_DRAG_PAYLOAD_COUNT; i += 1) {
    if (!ui->drag_payloads[i].active) slot = &ui->drag_payloads[i];
  }
  if (!slot) return 0;
  slot->active = 1;
  slot->source_id = source_id;
  slot->kind = kind;
  slot->value = value;
  // Longer input is cut to one byte less than the slot's array, and the call still returns 1.
  u64 label_size = Min(label.size, (u64)UI_DRAG_PAYLOAD_LABEL_CAP - 1);
  u64 data_size = Min(data.size, (u64)UI_DRAG_PAYLOAD_DATA_CAP - 1);
  // MemoryCopy moves: a caller may pass the slot's own label or data back in.
  MemoryCopy(slot->label_bytes, label.str, label_size);
  MemoryCopy(slot->data_bytes, data.str, data_size);
  // Both strings point into the slot itself, so a copied slot would still refer to the original's
  // bytes.
  slot->label = Str8Make(slot->label_bytes, label_size);
  slot->data = Str8Make(slot->data_bytes, data_size);
  return 1;
}

// The slot's index in the state's array, or -1 when the source has no active payload.
i32 UI_DragPayloadSlot(u32 source_id) {
  UI_DragPayload *p = UI_DragPayloadOf(source_id);
  return p ? (i32)(p - UI_StateGet()->drag_payloads) : -1;
}

u32 UI_DragPayloadActive(u32 source_id) { return UI_DragPayloadOf(source_id) != 0; }

u32 UI_DragPayloadKind(u32 source_id) {
  UI_DragPayload *p = UI_DragPayloadOf(source_id);
  return p ? p->kind : 0;
}

// The result is a view of the slot's bytes: a later set or clear for this source changes what it
// shows. Copy it to keep it longer.
Str8 UI_DragPayloadLabel(Str8 *out, u32 source_id) {
  UI_DragPayload *p = UI_DragPayloadOf(source_id);
  Str8 result = p ? p->label : Str8Zero();
  if (out) *out = result;
  return result;
}

Str8 UI_DragPayloadData(Str8 *out, u32 source_id) {
  UI_DragPayload *p = UI_DragPayloadOf(source_id);
  Str8 result = p ? p->data : Str8Zero();
  if (out) *out = result;
  return result;
}

// Returns 0 both without a payload and while the drag is still going on, and then leaves *out
// untouched.
b32 UI_DragPayloadReleasedAt(u32 source_id, Vec2F32 *out) {
  UI_DragPayload *p = UI_DragPayloadOf(source_id);
  if (!p || !p->released) return 0;
  if (out) *out = p->release_position;
  return 1;
}

// Zeroing drops the active mark, which frees the slot, and also the release and target state, so
// the next drag starts from nothing.
void UI_DragPayloadClear(u32 source_id) {
  UI_DragPayload *p = UI_DragPayloadOf(source_id);
  if (p) MemoryZeroStruct(p);
}

void UI_DragPayloadClearAll(void) {
  UI_State *ui = UI_StateGet();
  if (!ui) return;
  for (u32 i = 0; i < UI_DRAG_PAYLOAD_COUNT; i += 1) MemoryZeroStruct(&ui->drag_payloads[i]);
}

UI_Box *UI_DragLayer(void) {
  UI_State *ui = UI_StateGet();
  if (!ui || UI_BoxIsNil(ui->root)) return &UI_NilBox;
  // Built on first need and then shared until drag_root is nil again. The root is pushed as parent
  // so that the layer does not end up inside whatever box the caller has open.
  if (UI_BoxIsNil(ui->drag_root)) {
    UI_PushParent(ui->root);
    UI_SetNextFixedX(0);
    UI_SetNextFixedY(0);
    UI_SetNextFixedWidth(ui->root->rect.x1 - ui->root->rect.x0);
    UI_SetNextFixedHeight(ui->root->rect.y1 - ui->root->rect.y0);
    ui->drag_root = UI_BoxFromString(0, Str8Lit("###ui_drag_layer"));
    UI_PopParent();
  }
  return ui->drag_root;
}

////////////////////////////////
// Ghost, drop site and insertion line

void UI_DragDropGhost(u32 source_id) {
  UI_State *ui = UI_StateGet();
  UI_DragPayload *p = UI_DragPayloadOf(source_id);
  // The payload test must come first: it also covers a null ui, which the second test reads
  // through.
  if (!p || UI_BoxIsNil(ui->tooltip_root)) return;
  Str8 text = p->label.size ? p->label : Str8Lit("Moving\xE2\x80\xA6");

  // Shown at once and placed at the pointer, as no box owns it.
  ui->tooltip.placement_off = 0;
  ui->tooltip.fade = 1;
  ui->tooltip.anchor_key = 0;
  UI_TooltipBegin();
  f32 s = UI_TopFontSize();
  UI_Size sum = {UI_SizeKind_ChildrenSum, 0, 1};
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_PushFixedX(0);
  UI_PushFixedY(0);
  UI_PushPrefWidth(sum);
  UI_PushPrefHeight(sum);
  // This fills four corner stacks at once, which is why four separate pops follow.
  UI_PushCornerRadius(0.25f * s);
  UI_SetNextBackgroundColor(Vec4F32{0, 0, 0, 0.82f});
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("core_1")));
  UI_Box *ghost = UI_BoxFromStringF(UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_FloatingX |
                                        UI_BoxFlag_FloatingY,
                                    "###ui_dnd_ghost_%u", source_id);
  // Popped before the content: under a pushed fixed position the content would float and the
  // ghost would sum no children.
  UI_PopCornerRadius0();
  UI_PopCornerRadius1();
  UI_PopCornerRadius2();
  UI_PopCornerRadius3();
  UI_PopPrefHeight();
  UI_PopPrefWidth();
  UI_PopFixedY();
  UI_PopFixedX();
  UI_PushParent(ghost);

  UI_Size gap = {UI_SizeKind_Pixels, 0.5f * s, 1};
  UI_Size line = {UI_SizeKind_Pixels, 1.7f * s, 1};
  // The pushed width serves the blank boxes on both sides of the label, which sets its own. At a
  // 16-pixel font they are 8 wide and the line is 27.2 high.
  UI_PushPrefWidth(gap);
  UI_PushPrefHeight(line);
  UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  UI_PushTags(Str8Lit("standout text"));
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0.5f * s, 1});
  UI_SetNextPrefHeight(line);
  UI_Box *label = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  UI_BoxSetDisplayString(label, text);
  UI_PopTags();
  UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  UI_PopPrefHeight();
  UI_PopPrefWidth();

  UI_PopParent();
  // The tooltip layer's scope as UI_TooltipBegin opened it; UI_TooltipEnd closes a panel too.
  UI_PopTags();
  // These pops mirror the pushes of UI_TooltipBegin, so a change there has to be matched here.
  UI_PopTags();
  UI_PopFontSize();
  UI_PopTextRasterFlags();
  UI_PopFlags();
  UI_PopParent();
  UI_PopParent();
}

void UI_DropSiteHighlight(UI_Box *box) {
  UI_State *ui = UI_StateGet();
  // Boxes without a key are refused, since an active payload with no target yet holds 0 and would
  // match them.
  if (!ui || UI_BoxIsNil(box) || box->key == 0) return;
  b32 target = 0;
  for (u32 i = 0; i < UI_DRAG_PAYLOAD_COUNT; i += 1) {
    target |= ui->drag_payloads[i].active && ui->drag_payloads[i].drop_target_key == box->key;
  }
  if (!target) return;
  box->flags |= UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_DrawHotEffects;
  // The colours go straight into the box because it is already built; a one-shot colour would
  // reach the next box instead.
  box->background_color = UI_ColorFromTagStringForKey(box->tag_set_key, Str8Lit("drop_site background"));
  box->border_color = UI_ColorFromTagStringForKey(box->tag_set_key, Str8Lit("drop_site border"));
}

void UI_DragInsertMarker(Rect2F32 rect, i32 edge) {
  // The edge codes are 0 for the rect's top, 2 for no marker, and otherwise the bottom.
  if (edge == 2) return;
  f32 s = UI_TopFontSize();
  f32 y = edge == 0 ? rect.y0 : rect.y1;
  // At least 3 pixels, centred on the edge: at a 16-pixel font an edge at y 100 gives a line from
  // 98.5 to 101.5.
  f32 t = Max(3.f, 0.14f * s);
  Rect2F32 r = {rect.x0, y - t / 2, rect.x1, y + t / 2};
  UI_Box *parent = UI_TopParent();
  if (!UI_BoxIsNil(parent)) {
    // Turns window coordinates into the parent's scrolled content space: y 300 under a parent at
    // 100 scrolled by 40 becomes 240. Without it the line would be offset twice.
    f32 dx = parent->scroll_offset[0] - parent->rect.x0;
    f32 dy = parent->scroll_offset[1] - parent->rect.y0;
    r = Rect2F32{r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy};
  }
  UI_PushTags(Str8Lit("standout"));
  // Set, not left to the box's fallback: under "standout" the theme's best rule for
  // "background" is the page's own background, which would hide the line.
  Vec4F32 standout = UI_ColorFromTagString(Str8Lit("standout"));
  UI_SetNextBackgroundColor(standout);
  UI_SetNextBorderColor(standout);
  UI_PushRect(r);
  UI_BoxFromString(UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY,
                   Str8Lit("###ui_dnd_insert"));
  // UI_PushRect filled four stacks, so each is popped here.
  UI_PopFixedHeight();
  UI_PopFixedWidth();
  UI_PopFixedY();
  UI_PopFixedX();
  UI_PopTags();
}

////////////////////////////////
// List drop position

UI_ListDropResult *UI_ListDropTarget(UI_ListDropResult *out, const Rect2F32 *rows, u32 count, f32 pointer_y,
                                     u32 dragged_index) {
  // Zeroed first, so the early returns below report an invalid result.
  MemoryZeroStruct(out);
  if (!rows || count == 0) return out;
  for (u32 i = 0; i < count; i += 1) {
    // One row without real height, as before its first layout, rejects the whole list, because its
    // centre would mean nothing.
    if (rows[i].y0 + 0.5f >= rows[i].y1) return out;
  }
  // The insertion slot: one past the last row whose centre is at or above the pointer.
  u32 k = 0;
  for (u32 i = 0; i < count; i += 1) {
    if ((rows[i].y0 + rows[i].y1) / 2 <= pointer_y) k = i + 1;
  }
  // The marker goes under the row before the slot; slot 0 has none, so it goes on top of row 0.
  out->marker_row = k > 0 ? k - 1 : 0;
  out->marker_edge = k > 0 ? 1 : 0;
  if (dragged_index < count) {
    // Taking the dragged row out moves later slots up by one. With 20-pixel rows from y 0 and the
    // pointer at 55, k is 3: row 0 lands at index 2, while rows 2 and 3 stay where they are.
    out->target_index = dragged_index < k ? k - 1 : k;
    out->changed = out->target_index != dragged_index;
  } else {
    // An index outside the list means an item from elsewhere: nothing is taken out, so the slot
    // needs no shift and the drop is a change.
    out->target_index = k;
    out->changed = 1;
  }
  out->valid = 1;
  return out;
}
