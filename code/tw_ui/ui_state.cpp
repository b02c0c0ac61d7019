// Creating the UI state and making it current for the calling thread.
#include "tw_ui/ui_internal.h"

thread_local UI_State *ui_state = 0;

UI_State *UI_StateAlloc(void) {
  Arena *arena = ArenaAllocDefault();
  UI_State *ui = PushStruct(arena, UI_State);
  ui->arena = arena;
  ui->external_interaction_key = UI_KeyFromString(0, Str8Lit("###external_interaction_key###"));
  ui->frame_arenas[0] = ArenaAllocDefault();
  ui->frame_arenas[1] = ArenaAllocDefault();
  ui->drag_arena = ArenaAllocDefault();
  ui->hover_panel_arena = ArenaAllocDefault();
  ui->box_slot_count = UI_BOX_SLOT_COUNT;
  ui->box_slots = PushArray(arena, UI_BoxSlot, UI_BOX_SLOT_COUNT);
  ui->anim_slot_count = UI_ANIM_SLOT_COUNT;
  ui->anim_slots = PushArray(arena, UI_AnimSlot, UI_ANIM_SLOT_COUNT);
  ui->color_slot_count = UI_COLOR_SLOT_COUNT;
  ui->color_slots = PushArray(arena, UI_ColorCacheSlot, UI_COLOR_SLOT_COUNT);
  ui->root = ui->tooltip_root = ui->ctx_menu_root = ui->modal_root = ui->toast_root = &UI_NilBox;
  ui->ctx_menu.park = &UI_NilBox;
  ui->modal.content = ui->modal.scrim = ui->modal.centre = &UI_NilBox;
  ui->rates = UI_AnimRatesAllOne();
  ui->app_message_slide_out = -1;
  ui->status_bar_visible = 1;
#define UI_STACK_DEFAULT(name, field, type, default_value) \
  ui->field##_nil.value = default_value; \
  ui->field##_stack.top = &ui->field##_nil; \
  ui->field##_stack.root_value = default_value;
  UI_STACK_LIST(UI_STACK_DEFAULT)
#undef UI_STACK_DEFAULT
  return ui;
}

void UI_StateSelect(UI_State *state) { ui_state = state; }
UI_State *UI_StateGet(void) { return ui_state; }

Arena *UI_FrameArena(void) {
  UI_State *ui = UI_S();
  return ui->frame_arenas[ui->frame_index & 1];
}
