// Style stacks: one push, one pop and one set-next for every typed stack, the tag-phrase stack
// with its tag-set keys, auto-pop after each box and the frame's reset.
#include "tw_ui/ui_stacks.h"

#include "tw_ui/ui_internal.h"

////////////////////////////////
// The node logic shared by every stack

// Nodes come from the stack's free list, else from the frame arena; they are never freed one
// by one because the frame begin drops the whole arena two frames later.
template <class Stack, class Node, class T>
static T UI_StackPush(Stack *stack, Node *nil, T value, b32 set_next) {
  Node *node = stack->free;
  if (node) {
    stack->free = node->next;
  } else {
    node = PushArrayNoZero(UI_FrameArena(), Node, 1);
  }
  T previous = stack->top->value;
  node->value = value;
  node->next = stack->top;
  stack->top = node;
  if (!set_next && node->next == nil) stack->root_value = value;
  stack->auto_pop = set_next ? 1 : 0;
  stack->generation += 1;
  return previous;
}

template <class Stack, class Node>
static decltype(Node::value) UI_StackPop(Stack *stack, Node *nil) {
  Node *node = stack->top;
  if (node == nil) return nil->value;
  stack->top = node->next;
  node->next = stack->free;
  stack->free = node;
  stack->auto_pop = 0;
  stack->generation += 1;
  return node->value;
}

#define UI_PUSH(field, v) UI_StackPush(&UI_S()->field##_stack, &UI_S()->field##_nil, v, 0)
#define UI_SET_NEXT(field, v) UI_StackPush(&UI_S()->field##_stack, &UI_S()->field##_nil, v, 1)
#define UI_POP(field) UI_StackPop(&UI_S()->field##_stack, &UI_S()->field##_nil)

UI_Box *UI_PushParent(UI_Box *box) { return UI_PUSH(parent, box); }
UI_Box *UI_PopParent(void) { return UI_POP(parent); }
u32 UI_SetNextChildLayoutAxis(u32 axis) { return UI_SET_NEXT(child_layout_axis, axis); }
f32 UI_PushFixedX(f32 v) { return UI_PUSH(fixed_x, v); }
f32 UI_PopFixedX(void) { return UI_POP(fixed_x); }
f32 UI_SetNextFixedX(f32 v) { return UI_SET_NEXT(fixed_x, v); }
f32 UI_PushFixedY(f32 v) { return UI_PUSH(fixed_y, v); }
f32 UI_PopFixedY(void) { return UI_POP(fixed_y); }
f32 UI_SetNextFixedY(f32 v) { return UI_SET_NEXT(fixed_y, v); }
f32 UI_PopFixedWidth(void) { return UI_POP(fixed_width); }
f32 UI_SetNextFixedWidth(f32 v) { return UI_SET_NEXT(fixed_width, v); }
f32 UI_PopFixedHeight(void) { return UI_POP(fixed_height); }
f32 UI_SetNextFixedHeight(f32 v) { return UI_SET_NEXT(fixed_height, v); }
UI_Size UI_PushPrefWidth(UI_Size size) { return UI_PUSH(pref_width, size); }
UI_Size UI_PopPrefWidth(void) { return UI_POP(pref_width); }
UI_Size UI_SetNextPrefWidth(UI_Size size) { return UI_SET_NEXT(pref_width, size); }
UI_Size UI_PushPrefHeight(UI_Size size) { return UI_PUSH(pref_height, size); }
UI_Size UI_PopPrefHeight(void) { return UI_POP(pref_height); }
UI_Size UI_SetNextPrefHeight(UI_Size size) { return UI_SET_NEXT(pref_height, size); }
UI_BoxFlags UI_PushFlags(UI_BoxFlags flags) { return UI_PUSH(flags, flags); }
UI_BoxFlags UI_PopFlags(void) { return UI_POP(flags); }
UI_BoxFlags UI_SetNextFlags(UI_BoxFlags flags) { return UI_SET_NEXT(flags, flags); }
u32 UI_PushFocusHot(u32 v) { return UI_PUSH(focus_hot, v); }
u32 UI_PopFocusHot(void) { return UI_POP(focus_hot); }
u32 UI_FocusHotSetNext(u32 v) { return UI_SET_NEXT(focus_hot, v); }
u32 UI_FocusActiveSetNext(u32 v) { return UI_SET_NEXT(focus_active, v); }
u32 UI_PushFocusActive(u32 v) { return UI_PUSH(focus_active, v); }
u32 UI_PopFocusActive(void) { return UI_POP(focus_active); }
f32 UI_PushTransparency(f32 v) { return UI_PUSH(transparency, v); }
f32 UI_PopTransparency(void) { return UI_POP(transparency); }
f32 UI_SetNextTransparency(f32 v) { return UI_SET_NEXT(transparency, v); }
Vec4F32 UI_PushBackgroundColor(Vec4F32 color) { return UI_PUSH(background_color, color); }
Vec4F32 UI_PopBackgroundColor(void) { return UI_POP(background_color); }
Vec4F32 UI_PushTextColor(Vec4F32 color) { return UI_PUSH(text_color, color); }
Vec4F32 UI_PopTextColor(void) { return UI_POP(text_color); }
Vec4F32 UI_SetNextBackgroundColor(Vec4F32 color) { return UI_SET_NEXT(background_color, color); }
Vec4F32 UI_SetNextBorderColor(Vec4F32 color) { return UI_SET_NEXT(border_color, color); }
Vec4F32 UI_SetNextTextColor(Vec4F32 color) { return UI_SET_NEXT(text_color, color); }
u32 UI_SetNextHoverCursor(u32 cursor) { return UI_SET_NEXT(hover_cursor, cursor); }
FNT_Key UI_PushFont(FNT_Key font) { return UI_PUSH(font, font); }
FNT_Key UI_PopFont(void) { return UI_POP(font); }
FNT_Key UI_SetNextFont(FNT_Key font) { return UI_SET_NEXT(font, font); }
f32 UI_PushFontSize(f32 v) { return UI_PUSH(font_size, v); }
f32 UI_PopFontSize(void) { return UI_POP(font_size); }
f32 UI_SetNextFontSize(f32 v) { return UI_SET_NEXT(font_size, v); }
u32 UI_PushTextRasterFlags(u32 v) { return UI_PUSH(text_raster_flags, v); }
u32 UI_PopTextRasterFlags(void) { return UI_POP(text_raster_flags); }
u32 UI_SetNextTextRasterFlags(u32 v) { return UI_SET_NEXT(text_raster_flags, v); }
f32 UI_SetNextBorderThickness(f32 v) { return UI_SET_NEXT(border_thickness, v); }
f32 UI_SetNextEdgeSoftness(f32 v) { return UI_SET_NEXT(edge_softness, v); }
f32 UI_PopCornerRadius0(void) { return UI_POP(corner_radius_0); }
f32 UI_PopCornerRadius1(void) { return UI_POP(corner_radius_1); }
f32 UI_PopCornerRadius2(void) { return UI_POP(corner_radius_2); }
f32 UI_PopCornerRadius3(void) { return UI_POP(corner_radius_3); }
f32 UI_SetNextCornerRadius0(f32 v) { return UI_SET_NEXT(corner_radius_0, v); }
f32 UI_SetNextCornerRadius1(f32 v) { return UI_SET_NEXT(corner_radius_1, v); }
f32 UI_SetNextCornerRadius2(f32 v) { return UI_SET_NEXT(corner_radius_2, v); }
f32 UI_SetNextCornerRadius3(f32 v) { return UI_SET_NEXT(corner_radius_3, v); }
f32 UI_SetNextBlurSize(f32 v) { return UI_SET_NEXT(blur_size, v); }
f32 UI_PushTextPadding(f32 v) { return UI_PUSH(text_padding, v); }
f32 UI_PopTextPadding(void) { return UI_POP(text_padding); }
f32 UI_SetNextTextPadding(f32 v) { return UI_SET_NEXT(text_padding, v); }
u32 UI_PushTextAlignment(u32 v) { return UI_PUSH(text_alignment, v); }
u32 UI_PopTextAlignment(void) { return UI_POP(text_alignment); }
u32 UI_SetNextTextAlignment(u32 v) { return UI_SET_NEXT(text_alignment, v); }
u32 UI_PushTextAlignmentY(u32 v) { return UI_PUSH(text_alignment_y, v); }
u32 UI_PopTextAlignmentY(void) { return UI_POP(text_alignment_y); }
u32 UI_SetNextTextAlignmentY(u32 v) { return UI_SET_NEXT(text_alignment_y, v); }

void UI_PushCornerRadius(f32 radius) {
  UI_PUSH(corner_radius_0, radius);
  UI_PUSH(corner_radius_1, radius);
  UI_PUSH(corner_radius_2, radius);
  UI_PUSH(corner_radius_3, radius);
}

void UI_SetNextCornerRadius(f32 radius) {
  UI_SetNextCornerRadius0(radius);
  UI_SetNextCornerRadius1(radius);
  UI_SetNextCornerRadius2(radius);
  UI_SetNextCornerRadius3(radius);
}

Rect2F32 UI_PushRect(Rect2F32 rect) {
  f32 x = UI_PUSH(fixed_x, rect.x0);
  f32 y = UI_PUSH(fixed_y, rect.y0);
  f32 w = UI_PUSH(fixed_width, Max(rect.x1 - rect.x0, 0.f));
  f32 h = UI_PUSH(fixed_height, Max(rect.y1 - rect.y0, 0.f));
  return Rect2F32{x, y, x + w, y + h};
}

void UI_SetNextTooltip(Str8 text) {
  if (!ui_state || text.size == 0) return;
  ui_state->next_tooltip = PushStr8Copy(UI_FrameArena(), text);
  ui_state->next_tooltip_set = 1;
}

UI_Box *UI_TopParent(void) { return UI_S()->parent_stack.top->value; }
f32 UI_TopFontSize(void) { return UI_S()->font_size_stack.top->value; }
u32 UI_TopEventMask(void) { return UI_S()->event_mask_stack.top->value; }
Vec4F32 UI_TopFillColor(void) { return UI_S()->fill_color_stack.top->value; }
Vec4F32 UI_PushFillColor(Vec4F32 color) { return UI_PUSH(fill_color, color); }
Vec4F32 UI_PopFillColor(void) { return UI_POP(fill_color); }
u64 UI_TopTagKey(void) {
  UI_TagKeyNode *top = UI_S()->tag_key_top;
  return top ? top->key : 0;
}

////////////////////////////////
// Tags

UI_TagKeyEntry *UI_TagKeyEntryFromKey(u64 key) {
  UI_State *ui = UI_S();
  if (!ui->tag_key_slots || ui->tag_key_slot_count == 0) return 0;
  UI_TagKeySlot *slot = &ui->tag_key_slots[key % ui->tag_key_slot_count];
  for (UI_TagKeyEntry *entry = slot->first; entry; entry = entry->next) {
    if (entry->key == key) return entry;
  }
  return 0;
}

void UI_TagKeyPush(Str8 phrase) {
  UI_State *ui = UI_S();
  Arena *frame_arena = UI_FrameArena();
  b32 reset = Str8Match(phrase, Str8Lit("."), 0);
  u64 key = 0;
  if (!reset) {
    key = ui->tag_key_top ? ui->tag_key_top->key : 0;
    if (phrase.size) key = UI_KeyFromString(key, phrase);
  }

  UI_TagKeyNode *node = ui->tag_key_free;
  if (node) {
    ui->tag_key_free = node->next;
    MemoryZeroStruct(node);
  } else {
    node = PushStruct(frame_arena, UI_TagKeyNode);
  }
  node->key = key;
  node->next = ui->tag_key_top;
  ui->tag_key_top = node;

  if (reset || !ui->tag_key_slots || UI_TagKeyEntryFromKey(key)) return;

  // The phrases the key inherits: the new one, then the Tags stack from the top down until the
  // nearest reset.
  TempArena scratch = ScratchBegin(&frame_arena, 1);
  Str8List phrases = {};
  if (phrase.size) Str8ListPush(scratch.arena, &phrases, phrase);
  for (UI_TagsNode *n = ui->tags_stack.top; n != &ui->tags_nil; n = n->next) {
    if (n->value.size == 0) continue;
    if (Str8Match(n->value, Str8Lit("."), 0)) break;
    Str8ListPush(scratch.arena, &phrases, n->value);
  }
  UI_TagKeyEntry *entry = PushStruct(frame_arena, UI_TagKeyEntry);
  entry->key = key;
  entry->phrase_count = phrases.node_count;
  entry->phrases = PushArray(frame_arena, Str8, phrases.node_count);
  u64 i = 0;
  for (Str8Node *n = phrases.first; n; n = n->next) entry->phrases[i++] = PushStr8Copy(frame_arena, n->string);
  ScratchEnd(scratch);
  UI_TagKeySlot *slot = &ui->tag_key_slots[key % ui->tag_key_slot_count];
  SLLQueuePush(slot->first, slot->last, entry);
}

Str8 UI_PushTags(Str8 phrase) {
  UI_TagKeyPush(phrase);
  return UI_PUSH(tags, PushStr8Copy(UI_FrameArena(), phrase));
}

static void UI_TagKeyPop(void) {
  UI_State *ui = UI_S();
  UI_TagKeyNode *node = ui->tag_key_top;
  if (!node) return;
  ui->tag_key_top = node->next;
  node->next = ui->tag_key_free;
  ui->tag_key_free = node;
}

Str8 UI_PopTags(void) {
  UI_TagKeyPop();
  return UI_POP(tags);
}

////////////////////////////////
// Auto-pop and reset

void UI_StacksAutoPop(void) {
  UI_State *ui = UI_S();
#define UI_STACK_AUTO_POP(name, field, type, default_value) \
  if (ui->field##_stack.auto_pop) { \
    if ((const void *)&ui->field##_stack == (const void *)&ui->tags_stack) UI_TagKeyPop(); \
    UI_POP(field); \
    ui->field##_stack.auto_pop = 0; \
  }
  UI_STACK_LIST(UI_STACK_AUTO_POP)
#undef UI_STACK_AUTO_POP
}

void UI_StacksReset(void) {
  UI_State *ui = UI_S();
#define UI_STACK_RESET(name, field, type, default_value) \
  ui->field##_stack.top = &ui->field##_nil; \
  ui->field##_stack.root_value = ui->field##_nil.value; \
  ui->field##_stack.free = 0; \
  ui->field##_stack.auto_pop = 0;
  UI_STACK_LIST(UI_STACK_RESET)
#undef UI_STACK_RESET
  ui->tag_key_top = 0;
  ui->tag_key_free = 0;
  ui->tag_key_slot_count = UI_TAG_KEY_SLOT_COUNT;
  ui->tag_key_slots = PushArray(UI_FrameArena(), UI_TagKeySlot, UI_TAG_KEY_SLOT_COUNT);
}
