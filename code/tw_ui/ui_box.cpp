// Keys and boxes: the key of a label, finding or creating a box by key each frame, its style from
// the stacks, clipping rectangles, shifting and re-parenting.
#include "tw_ui/ui_box.h"

#include "tw_base/checksum.h"
#include "tw_ui/ui_box_text.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"

// Only the seven links are named; every other field is zero.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
UI_Box UI_NilBox = {.hash_next = &UI_NilBox,
                    .hash_prev = &UI_NilBox,
                    .first = &UI_NilBox,
                    .last = &UI_NilBox,
                    .next = &UI_NilBox,
                    .prev = &UI_NilBox,
                    .parent = &UI_NilBox};
#pragma GCC diagnostic pop

Str8 UI_SizeKindName(u32 kind) {
  static const Str8 names[] = {Str8Lit("Null"),          Str8Lit("Pixels"),     Str8Lit("TextContent"),
                               Str8Lit("ParentPercent"), Str8Lit("ParentFill"), Str8Lit("ChildrenSum")};
  return kind < ArrayCount(names) ? names[kind] : Str8Zero();
}

UI_Key UI_KeyFromString(UI_Key seed, Str8 string) {
  if (string.size == 0) return 0;
  // Only the part from the first "###" on names the box, so the text before it may change.
  u64 id_start = Str8FindNeedle(string, 0, Str8Lit("###"), 0);
  Str8 hashed = id_start < string.size ? Str8Skip(string, id_start) : string;
  return HashXXH3_64(hashed.str, hashed.size, seed);
}

UI_Box *UI_BoxFromKeyLookup(UI_Key key) {
  UI_State *ui = UI_S();
  if (key == 0) return &UI_NilBox;
  UI_BoxSlot *slot = &ui->box_slots[key % ui->box_slot_count];
  for (UI_Box *box = slot->first; box; box = box->hash_next) {
    if (box->key == key) return box;
  }
  return &UI_NilBox;
}

// True when a 1 (off) lies on the focus stack above the nearest 3 (barrier).
template <class Stack, class Node>
static b32 UI_FocusStackOff(Stack *stack, Node *nil) {
  for (Node *n = stack->top; n != nil; n = n->next) {
    if (n->value == UI_Focus_Barrier) return 0;
    if (n->value == UI_Focus_Off) return 1;
  }
  return 0;
}

UI_Box *UI_BoxFromKey(UI_BoxFlags flags, UI_Key key) {
  UI_State *ui = UI_S();
  ui->boxes_built += 1;
  UI_Box *parent = ui->parent_stack.top->value;

  // Find the persistent record; a key already built this frame is dropped and the call goes on
  // as for a keyless box, so the first box keeps the key.
  UI_Box *box = 0;
  b32 is_new = 1;
  UI_BoxFlags previous_flags = 0;
  if (key != 0) {
    UI_Box *found = UI_BoxFromKeyLookup(key);
    if (!UI_BoxIsNil(found)) {
      if (found->touched_frame != ui->frame_index) {
        box = found;
        is_new = 0;
        previous_flags = found->flags;
      } else {
        key = 0;
      }
    }
  }
  if (is_new) {
    if (key != 0) ui->frame_requested = 1;
    if (key != 0 && ui->free_box) {
      box = ui->free_box;
      ui->free_box = box->next;
    } else {
      box = PushArrayNoZero(key != 0 ? ui->arena : UI_FrameArena(), UI_Box, 1);
    }
    MemoryZeroStruct(box);
  }

  box->first = box->last = box->next = box->prev = box->parent = &UI_NilBox;
  box->child_count = 0;
  box->flags = 0;
  box->hover_cursor = 0;
  box->pref_size[UI_Axis_X] = UI_Size{};
  box->pref_size[UI_Axis_Y] = UI_Size{};
  // Text lives in the frame arena: a box kept from an earlier frame must not point into it.
  // The last text extent stays (layout measures a box that did not set its text again).
  box->string = Str8Zero();
  box->styled_strings = DR_StyledStringList{};
  box->runs.first = box->runs.last = 0;
  box->runs.count = 0;

  if (is_new && key != 0) {
    UI_BoxSlot *slot = &ui->box_slots[key % ui->box_slot_count];
    box->hash_prev = slot->last;
    if (slot->last) slot->last->hash_next = box;
    else slot->first = box;
    slot->last = box;
  }

  if (!UI_BoxIsNil(parent)) {
    box->prev = parent->last;
    if (UI_BoxIsNil(parent->last)) parent->first = box;
    else parent->last->next = box;
    parent->last = box;
    parent->child_count += 1;
    box->parent = parent;
  }

  box->key = key;
  box->flags = (flags | ui->flags_stack.top->value) & ~ui->omit_flags_stack.top->value;
  box->highlight_code_point = ui->highlight_code_point_stack.top->value;
  box->drop_group = ui->drop_group_stack.top->value;
  box->accepted_drag_kinds = 0;
  if (ui->next_accepted_drag_kinds_set) {
    box->accepted_drag_kinds = ui->next_accepted_drag_kinds;
    ui->next_accepted_drag_kinds_set = 0;
  }

  b32 disabled = (box->flags & UI_BoxFlag_Disabled) != 0;
  if (is_new) {
    box->created_frame = ui->frame_index;
    box->disabled_t = disabled ? 1.f : 0.f;
  }
  box->touched_frame = ui->frame_index;
  if (disabled && (is_new || !(previous_flags & UI_BoxFlag_Disabled))) box->disabled_since_frame = ui->frame_index;

  // Position and size.
  if (ui->fixed_x_stack.top != &ui->fixed_x_nil) {
    box->flags |= UI_BoxFlag_FloatingX;
    box->fixed_position[UI_Axis_X] = ui->fixed_x_stack.top->value;
  }
  if (ui->fixed_y_stack.top != &ui->fixed_y_nil) {
    box->flags |= UI_BoxFlag_FloatingY;
    box->fixed_position[UI_Axis_Y] = ui->fixed_y_stack.top->value;
  }
  if (ui->fixed_width_stack.top != &ui->fixed_width_nil) {
    box->flags |= UI_BoxFlag_FixedWidth;
    box->fixed_size[UI_Axis_X] = ui->fixed_width_stack.top->value;
  } else {
    box->pref_size[UI_Axis_X] = ui->pref_width_stack.top->value;
  }
  if (ui->fixed_height_stack.top != &ui->fixed_height_nil) {
    box->flags |= UI_BoxFlag_FixedHeight;
    box->fixed_size[UI_Axis_Y] = ui->fixed_height_stack.top->value;
  } else {
    box->pref_size[UI_Axis_Y] = ui->pref_height_stack.top->value;
  }
  if (box->flags & UI_BoxFlag_DrawText) {
    for (u32 axis = 0; axis < UI_Axis_COUNT; axis += 1) {
      if (box->pref_size[axis].kind == UI_SizeKind_ChildrenSum) box->pref_size[axis] = UI_Size{UI_SizeKind_TextContent, 0, 1};
    }
  }
  box->min_size[UI_Axis_X] = ui->min_width_stack.top->value;
  box->min_size[UI_Axis_Y] = ui->min_height_stack.top->value;

  // A box that an enclosing focus scope names as its focus key is focus-active or focus-hot.
  if (key != 0) {
    for (UI_Box *scope = parent; !UI_BoxIsNil(scope); scope = scope->parent) {
      if ((scope->flags & UI_BoxFlags_FocusScopeAny) && !(scope->flags & UI_BoxFlag_FocusActiveDisabled) &&
          scope->focus_active_key == key) {
        UI_FocusActiveSetNext(UI_Focus_On);
        break;
      }
    }
    for (UI_Box *scope = parent; !UI_BoxIsNil(scope); scope = scope->parent) {
      if ((scope->flags & UI_BoxFlags_FocusScopeAny) &&
          !(scope->flags & (UI_BoxFlag_FocusHotDisabled | UI_BoxFlag_FocusActiveDisabled)) &&
          (scope->focus_hot_key == key || scope->focus_active_key == key)) {
        UI_FocusHotSetNext(UI_Focus_On);
        break;
      }
    }
  }
  u32 focus_hot_top = ui->focus_hot_stack.top->value;
  u32 focus_active_top = ui->focus_active_stack.top->value;
  b32 focus_hot_off = UI_FocusStackOff(&ui->focus_hot_stack, &ui->focus_hot_nil);
  b32 focus_active_off = UI_FocusStackOff(&ui->focus_active_stack, &ui->focus_active_nil);
  if (focus_hot_top == UI_Focus_On) box->flags |= UI_BoxFlag_FocusHot;
  if (focus_active_top == UI_Focus_On) box->flags |= UI_BoxFlag_FocusActive;
  if ((box->flags & UI_BoxFlag_FocusHot) && (focus_hot_top != UI_Focus_On || focus_hot_off)) {
    box->flags |= UI_BoxFlag_FocusHotDisabled;
  }
  if ((box->flags & UI_BoxFlag_FocusActive) && (focus_active_top != UI_Focus_On || focus_active_off)) {
    box->flags |= UI_BoxFlag_FocusActiveDisabled;
  }
  if (box->flags & UI_BoxFlags_FocusScopeAny) {
    if (focus_active_off) box->flags |= UI_BoxFlag_FocusActiveDisabled;
    if (focus_hot_off) box->flags |= UI_BoxFlag_FocusHotDisabled;
    if (!(box->flags & UI_BoxFlag_FocusActiveDisabled)) {
      b32 root_like = ui->building_root || box == ui->root;
      if (ui->focus_scope_key == 0 || (ui->focus_scope_fallback && !root_like)) {
        ui->focus_scope_key = box->key;
        ui->focus_scope_fallback = root_like && ui->root_is_focus_scope;
      }
    }
  }

  box->text_align = ui->text_alignment_stack.top->value;
  box->text_align_y = ui->text_alignment_y_stack.top->value;
  box->child_layout_axis = ui->child_layout_axis_stack.top->value;
  box->font = ui->font_stack.top->value;
  box->font_size = ui->font_size_stack.top->value;
  box->tab_width = ui->tab_width_stack.top->value;
  box->text_raster_flags = ui->text_raster_flags_stack.top->value;
  box->corner_radii[0] = ui->corner_radius_0_stack.top->value;
  box->corner_radii[1] = ui->corner_radius_1_stack.top->value;
  box->corner_radii[2] = ui->corner_radius_2_stack.top->value;
  box->corner_radii[3] = ui->corner_radius_3_stack.top->value;
  box->border_thickness = ui->border_thickness_stack.top->value;
  box->edge_softness = ui->edge_softness_stack.top->value;
  box->blur_size = ui->blur_size_stack.top->value;
  box->transparency = ui->transparency_stack.top->value;
  box->scale_down = ui->scale_down_stack.top->value;
  box->text_padding = ui->text_padding_stack.top->value;
  box->hover_cursor = ui->hover_cursor_stack.top->value;
  box->hit_margin = ui->hit_margin_stack.top->value;
  box->custom_draw = 0;
  box->custom_draw_user = 0;
  box->tag_set_key = UI_TopTagKey();

  // Colours that were not pushed come from the theme under the current tags.
  if (box->flags & UI_BoxFlag_DrawBackground) {
    box->background_color = ui->background_color_stack.top != &ui->background_color_nil
                                ? ui->background_color_stack.top->value
                                : UI_ColorFromTagString(Str8Lit("background"));
  }
  if (box->flags & UI_BoxFlags_AnyBorder) {
    box->border_color = ui->border_color_stack.top != &ui->border_color_nil ? ui->border_color_stack.top->value
                                                                            : UI_ColorFromTagString(Str8Lit("border"));
  }
  if (box->flags & UI_BoxFlag_DrawText) {
    box->text_color = ui->text_color_stack.top != &ui->text_color_nil ? ui->text_color_stack.top->value
                                                                      : UI_ColorFromTagString(Str8Lit("text"));
  }

  UI_StacksAutoPop();
  return box;
}

UI_Box *UI_BoxFromString(UI_BoxFlags flags, Str8 string) {
  UI_Key seed = 0;
  for (UI_Box *b = UI_TopParent(); !UI_BoxIsNil(b); b = b->parent) {
    if (b->key != 0) {
      seed = b->key;
      break;
    }
  }
  UI_Box *box = UI_BoxFromKey(flags, UI_KeyFromString(seed, string));
  // Every box keeps its string: menus find their hotkey slots by it, the dump records it.
  if (flags & UI_BoxFlag_DrawText) UI_BoxSetDisplayString(box, string);
  else box->string = PushStr8Copy(UI_FrameArena(), string);
  return box;
}

Rect2F32 UI_BoxClipRect(UI_Box *box) {
  f32 m = box->hit_margin;
  Rect2F32 r = {box->rect.x0 - m, box->rect.y0 - m, box->rect.x1 + m, box->rect.y1 + m};
  for (UI_Box *a = box->parent; !UI_BoxIsNil(a); a = a->parent) {
    if (!(a->flags & UI_BoxFlag_Clip)) continue;
    r.x0 = Max(r.x0, a->rect.x0);
    r.y0 = Max(r.y0, a->rect.y0);
    r.x1 = Min(r.x1, a->rect.x1);
    r.y1 = Min(r.y1, a->rect.y1);
  }
  return r;
}

static void UI_BoxShift(UI_Box *box, u32 axis, f32 d) {
  if (UI_BoxIsNil(box) || d == 0) return;
  for (UI_Box *b = box; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, box)) {
    if (axis == UI_Axis_X) {
      b->rect.x0 += d;
      b->rect.x1 += d;
    } else {
      b->rect.y0 += d;
      b->rect.y1 += d;
    }
    b->fixed_position[axis] += d;
  }
}

void UI_BoxShiftX(UI_Box *box, f32 dx) { UI_BoxShift(box, UI_Axis_X, dx); }
void UI_BoxShiftY(UI_Box *box, f32 dy) { UI_BoxShift(box, UI_Axis_Y, dy); }

void UI_BoxReparent(UI_Box *box, UI_Box *new_parent) {
  if (UI_BoxIsNil(box) || UI_BoxIsNil(new_parent) || box->parent == new_parent) return;
  UI_Box *old = box->parent;
  if (!UI_BoxIsNil(old)) {
    if (old->first == box) old->first = box->next;
    if (old->last == box) old->last = box->prev;
    if (!UI_BoxIsNil(box->prev)) box->prev->next = box->next;
    if (!UI_BoxIsNil(box->next)) box->next->prev = box->prev;
    if (old->child_count > 0) old->child_count -= 1;
  }
  box->next = &UI_NilBox;
  box->prev = new_parent->last;
  if (UI_BoxIsNil(new_parent->last)) new_parent->first = box;
  else new_parent->last->next = box;
  new_parent->last = box;
  new_parent->child_count += 1;
  box->parent = new_parent;
}
