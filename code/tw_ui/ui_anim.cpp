// Animated values and colours by key: two hashed caches with use lists for eviction and free
// lists for reuse, so a steady frame makes no new nodes; the frame end's stepping of caches,
// popup fades and per-box values.
#include "tw_ui/ui_anim.h"

#include <math.h>

#include "tw_ui/ui_ctx_menu.h"
#include "tw_ui/ui_internal.h"

////////////////////////////////
// Value cache

static void UI_AnimLruUnlink(UI_State *ui, UI_AnimNode *node) {
  // At either end of the list the neighbour is missing, so the list's own first or last pointer
  // takes its place. The node's links are cleared for the next append.
  if (node->lru_prev) node->lru_prev->lru_next = node->lru_next;
  else ui->anim_lru_first = node->lru_next;
  if (node->lru_next) node->lru_next->lru_prev = node->lru_prev;
  else ui->anim_lru_last = node->lru_prev;
  node->lru_next = node->lru_prev = 0;
}

// The tail is the most recently used end. Eviction reads from the head and stops at the first
// recent node, so a node must be appended with its current frame stamp.
static void UI_AnimLruAppend(UI_State *ui, UI_AnimNode *node) {
  node->lru_next = 0;
  node->lru_prev = ui->anim_lru_last;
  if (ui->anim_lru_last) ui->anim_lru_last->lru_next = node;
  else ui->anim_lru_first = node;
  ui->anim_lru_last = node;
}

f32 UI_AnimValue(UI_Key key, const UI_AnimParams *params) {
  UI_State *ui = ui_state;
  if (!ui || !ui->anim_slots) return 0;
  UI_AnimSlot *slot = &ui->anim_slots[key % ui->anim_slot_count];
  UI_AnimNode *node = 0;
  // Key 0 is never looked up, so each call with it takes a new node that starts from its initial
  // value and keeps no state between calls.
  if (key != 0) {
    for (UI_AnimNode *n = slot->first; n; n = n->hash_next) {
      if (n->key == key) {
        node = n;
        break;
      }
    }
  }
  if (!node) {
    // Free nodes are chained through hash_next, so the head must be popped before the zeroing
    // below wipes that link. The arena is used when the free list is empty.
    node = ui->anim_free;
    if (node) ui->anim_free = node->hash_next;
    else node = PushArrayNoZero(ui->arena, UI_AnimNode, 1);
    MemoryZeroStruct(node);
    node->created_frame = ui->frame_index;
    node->key = key;
    node->params = *params;
    // A new key shows its initial value in its first frame and moves at the frame end, unless the
    // rate is 1 or the target lies within epsilon.
    node->current = params->initial;
    node->hash_prev = slot->last;
    if (slot->last) slot->last->hash_next = node;
    else slot->first = node;
    slot->last = node;
  } else {
    // Taken out here and appended again below, a reused node moves to the recent end of the use
    // list.
    UI_AnimLruUnlink(ui, node);
  }
  node->touched_frame = ui->frame_index;
  UI_AnimLruAppend(ui, node);
  // The reset comes before the snapping below, so a reset with rate 1 still returns the target and
  // not the initial value.
  if (params->reset) node->current = params->initial;
  node->params = *params;
  // The default goes into the node's copy because UI_AnimStep reads epsilon from there when it
  // decides whether to ask for another frame.
  if (node->params.epsilon == 0) node->params.epsilon = 0.005f;
  // Rate 1 lands on the target within this call, without waiting for the frame end. Other rates
  // snap once close: with target 1 and epsilon 0.005, a current value of 0.996 becomes 1.
  if (node->params.rate == 1.f) {
    node->current = node->params.target;
  } else if (fabsf(node->current - node->params.target) < fabsf(node->params.epsilon)) {
    node->current = node->params.target;
  }
  return node->current;
}

////////////////////////////////
// Colour cache

static void UI_ColorLruUnlink(UI_State *ui, UI_ColorCacheEntry *e) {
  if (e->lru_prev) e->lru_prev->lru_next = e->lru_next;
  else ui->color_lru_first = e->lru_next;
  if (e->lru_next) e->lru_next->lru_prev = e->lru_prev;
  else ui->color_lru_last = e->lru_prev;
  e->lru_next = e->lru_prev = 0;
}

static void UI_ColorLruAppend(UI_State *ui, UI_ColorCacheEntry *e) {
  e->lru_next = 0;
  e->lru_prev = ui->color_lru_last;
  if (ui->color_lru_last) ui->color_lru_last->lru_next = e;
  else ui->color_lru_first = e;
  ui->color_lru_last = e;
}

// A lookup does not count as a use. A caller that wants the entry to survive eviction must also
// call UI_ColorCacheStamp.
UI_ColorCacheEntry *UI_ColorCacheFind(u64 key) {
  UI_State *ui = ui_state;
  if (!ui || !ui->color_slots || ui->color_slot_count == 0) return 0;
  UI_ColorCacheSlot *slot = &ui->color_slots[key % ui->color_slot_count];
  // The search starts at the tail, where new entries are added.
  for (UI_ColorCacheEntry *e = slot->last; e; e = e->hash_prev) {
    if (e->key == key) return e;
  }
  return 0;
}

// Adds without checking for an existing key, so look the key up first. The entry comes back
// zeroed, with frame stamp 0, and the caller has to set its colours and stamp it, or eviction
// takes it for an old one.
UI_ColorCacheEntry *UI_ColorCacheInsert(u64 key) {
  UI_State *ui = UI_S();
  UI_ColorCacheEntry *e = ui->color_free;
  if (e) ui->color_free = e->hash_next;
  else e = PushArrayNoZero(ui->arena, UI_ColorCacheEntry, 1);
  MemoryZeroStruct(e);
  e->key = key;
  UI_ColorCacheSlot *slot = &ui->color_slots[key % ui->color_slot_count];
  e->hash_prev = slot->last;
  if (slot->last) slot->last->hash_next = e;
  else slot->first = e;
  slot->last = e;
  UI_ColorLruAppend(ui, e);
  return e;
}

void UI_ColorCacheStamp(UI_ColorCacheEntry *e) {
  UI_State *ui = UI_S();
  // Already stamped in this frame, the entry keeps its place, so repeated uses cost no list work
  // and the list stays ordered by frame.
  if (e->touched_frame >= ui->frame_index) return;
  e->touched_frame = ui->frame_index;
  UI_ColorLruUnlink(ui, e);
  UI_ColorLruAppend(ui, e);
}

Vec4F32 *UI_AnimColor(Vec4F32 *out, UI_Key key, Vec4F32 target) {
  *out = target;
  UI_State *ui = ui_state;
  if (!ui || !ui->color_slots || ui->color_slot_count == 0) return out;
  UI_ColorCacheEntry *e = UI_ColorCacheFind(key);
  if (e) {
    // The stamp is still the old one at the first use in a frame, so that use sets the target and
    // later ones leave it alone. A stale mark lets one more target through, even within the same
    // frame.
    if (e->touched_frame < ui->frame_index || e->stale) e->target = target;
    e->stale = 0;
  } else {
    e = UI_ColorCacheInsert(key);
    // A new entry starts on its target, so a colour seen for the first time does not fade in.
    e->target = e->current = target;
  }
  UI_ColorCacheStamp(e);
  *out = e->current;
  return out;
}

// Entry pointers obtained earlier must not be used after this: the entries are on the free list
// and the next insert may hand them out under another key.
void UI_ColorCacheClear(void) {
  UI_State *ui = UI_S();
  for (UI_ColorCacheEntry *e = ui->color_lru_first, *next = 0; e; e = next) {
    next = e->lru_next;
    e->hash_next = ui->color_free;
    ui->color_free = e;
  }
  ui->color_lru_first = ui->color_lru_last = 0;
  // The slots still point at the freed entries, so they are emptied too; otherwise a lookup would
  // walk into the free list.
  MemoryZero(ui->color_slots, sizeof(UI_ColorCacheSlot) * ui->color_slot_count);
}

void UI_ColorCacheMarkStale(void) {
  UI_State *ui = ui_state;
  if (!ui) return;
  // Neither colour is touched here. The old target stands until UI_AnimColor is next called for
  // the key.
  for (UI_ColorCacheEntry *e = ui->color_lru_first; e; e = e->lru_next) e->stale = 1;
}

void UI_AnimCachesEvict(void) {
  UI_State *ui = UI_S();
  // An entry touched in frame 10 survives frames 11 and 12 and is dropped in frame 13. The loop
  // may stop at the first recent head because the list is ordered by last use.
  while (ui->anim_lru_first && ui->anim_lru_first->touched_frame + 2 < ui->frame_index) {
    UI_AnimNode *n = ui->anim_lru_first;
    UI_AnimSlot *slot = &ui->anim_slots[n->key % ui->anim_slot_count];
    if (n->hash_prev) n->hash_prev->hash_next = n->hash_next;
    else slot->first = n->hash_next;
    if (n->hash_next) n->hash_next->hash_prev = n->hash_prev;
    else slot->last = n->hash_prev;
    UI_AnimLruUnlink(ui, n);
    // hash_next becomes the free list link, so this has to follow the removal from the slot's
    // chain, which still reads it.
    n->hash_next = ui->anim_free;
    ui->anim_free = n;
  }
  while (ui->color_lru_first && ui->color_lru_first->touched_frame + 2 < ui->frame_index) {
    UI_ColorCacheEntry *e = ui->color_lru_first;
    UI_ColorCacheSlot *slot = &ui->color_slots[e->key % ui->color_slot_count];
    if (e->hash_prev) e->hash_prev->hash_next = e->hash_next;
    else slot->first = e->hash_next;
    if (e->hash_next) e->hash_next->hash_prev = e->hash_prev;
    else slot->last = e->hash_prev;
    UI_ColorLruUnlink(ui, e);
    e->hash_next = ui->color_free;
    ui->color_free = e;
  }
}

u32 UI_InteractionActive(void) {
  UI_State *ui = ui_state;
  if (!ui) return 0;
  return ui->ctx_menu_open || ui->ctx_menu_fade > 0.01f;
}

////////////////////////////////
// Frame end stepping

// The menu record back to closed.
static void UI_CtxMenuResetClosed(UI_State *ui) {
  // UI_AnimStep calls this at each frame end while the menu is closed, so values written to these
  // fields do not outlast the frame unless the menu opens.
  ui->ctx_menu.depth = 0;
  ui->ctx_menu.position_valid = 0;
  ui->ctx_menu.anchor_key = 0;
  ui->ctx_menu.live_anchor_key = 0;
  ui->ctx_menu.anchor_origin = Vec2F32{};
  ui->ctx_menu.offset = Vec2F32{};
  ui->ctx_menu.fresh = 0;
  ui->ctx_menu.current_key = 0;
  ui->ctx_menu.closing_key = 0;
}

void UI_CtxMenuFadePass(void) {
  UI_State *ui = UI_S();
  // The fade drops straight to 0 on closing, so shown_this_frame is what still lets the pass reach
  // a menu built in the closing frame.
  b32 shown = ui->ctx_menu.shown_this_frame || ui->ctx_menu_fade > 0.01f;
  if (!shown || UI_BoxIsNil(ui->ctx_menu_root)) return;
  // A fresh menu is fully transparent whatever the fade says; after that a fade of 1 gives
  // transparency 0.
  f32 t = ui->ctx_menu.fresh ? 1.f : 1.f - ui->ctx_menu_fade;
  UI_Box *root = ui->ctx_menu_root;
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) b->transparency = t;
}

static b32 UI_KeyIsDropTarget(UI_State *ui, UI_Key key) {
  for (u32 i = 0; i < UI_DRAG_PAYLOAD_COUNT; i += 1) {
    // A key left in an inactive payload does not count.
    if (ui->drag_payloads[i].active && ui->drag_payloads[i].drop_target_key == key) return 1;
  }
  return 0;
}

// Works in a fixed order: targets, the request for another frame, the blends, then scrolling. The
// request compares values from before the blend, which are those the frame was built with.
static void UI_AnimStepBox(UI_State *ui, UI_Box *box, f32 kc) {
  UI_Key key = box->key;
  f32 hot_target = (key == ui->hot_key || key == ui->drop_hot_key || UI_KeyIsDropTarget(ui, key)) ? 1.f : 0.f;
  f32 active_target = 0;
  for (u32 b = 0; b < UI_MOUSE_BUTTON_COUNT; b += 1) {
    if (ui->active_key[b] == key) active_target = 1;
  }
  b32 disabled = (box->flags & UI_BoxFlag_Disabled) != 0;
  // The target waits until more than two frames have passed: with disabled_since_frame 10 it is 0
  // up to frame 12 and 1 from frame 13, so a short disabling starts no fade. A box created in the
  // frame it was disabled gets 1 at once.
  f32 disabled_target =
      disabled && (box->disabled_since_frame + 2 < ui->frame_index || box->created_frame == box->disabled_since_frame)
          ? 1.f
          : 0.f;
  UI_BoxFlags f = box->flags;
  f32 focus_hot_target = (f & UI_BoxFlag_FocusHot) && !(f & UI_BoxFlag_FocusHotDisabled) ? 1.f : 0.f;
  f32 focus_active_target = (f & UI_BoxFlag_FocusActive) && !(f & UI_BoxFlag_FocusActiveDisabled) ? 1.f : 0.f;
  f32 focus_active_disabled_target = (f & UI_BoxFlag_FocusActiveDisabled) ? 1.f : 0.f;

  // Differences of 0.01 or less still blend below but ask for no frame, so an approach that never
  // quite arrives cannot keep the UI redrawing.
  if (fabsf(box->hot_t - hot_target) > 0.01f || fabsf(box->active_t - active_target) > 0.01f ||
      fabsf(box->disabled_t - disabled_target) > 0.01f || fabsf(box->focus_hot_t - focus_hot_target) > 0.01f ||
      fabsf(box->focus_active_t - focus_active_target) > 0.01f ||
      fabsf(box->focus_active_disabled_t - focus_active_disabled_target) > 0.01f) {
    ui->frame_requested = 1;
  }
  if ((f & UI_BoxFlags_ContentScroll) && (fabsf(box->scroll_offset[0] - box->scroll_offset_target[0]) > 0.5f ||
                                          fabsf(box->scroll_offset[1] - box->scroll_offset_target[1]) > 0.5f)) {
    ui->frame_requested = 1;
  }

  const UI_AnimRates *r = &ui->rates;
  // A hot or active rate of 0 or less means a jump to the target, not a standstill.
  box->hot_t = r->hot > 0 ? box->hot_t + (hot_target - box->hot_t) * r->hot : hot_target;
  // A press shows at full strength at once; the release is what eases out.
  if (active_target == 1) box->active_t = 1;
  else box->active_t = r->active > 0 ? box->active_t + (0 - box->active_t) * r->active : 0;
  box->disabled_t += (disabled_target - box->disabled_t) * kc;
  box->focus_hot_t += (focus_hot_target - box->focus_hot_t) * r->focus;
  box->focus_active_t += (focus_active_target - box->focus_active_t) * r->focus;
  box->focus_active_disabled_t += (focus_active_disabled_target - box->focus_active_disabled_t) * r->focus;

  // Read before the clamp and the easing, so the menu shift further down covers the movement of
  // both.
  f32 old_offset_y = box->scroll_offset[UI_Axis_Y];
  b32 clamp[2] = {(f & UI_BoxFlag_ClampScrollX) != 0, (f & UI_BoxFlag_ClampScrollY) != 0};
  for (u32 axis = 0; axis < UI_Axis_COUNT; axis += 1) {
    if (!clamp[axis]) continue;
    f32 target = box->scroll_offset_target[axis];
    // Content 500 in a box of 200 allows targets from 0 to 300. Content smaller than the box gives
    // a negative difference, which Max turns into 0.
    target = target < 0 ? 0 : Min(target, Max(0.f, box->content_size[axis] - box->fixed_size[axis]));
    box->scroll_offset_target[axis] = target;
    // An offset beyond the target drops to it at once, so shrinking content leaves no view past
    // its end. On a clamped axis the easing below therefore acts on growing offsets.
    if (target < box->scroll_offset[axis]) box->scroll_offset[axis] = target;
  }
  if (!(f & UI_BoxFlags_ContentScroll)) {
    for (u32 axis = 0; axis < UI_Axis_COUNT; axis += 1) {
      // Without content scrolling a clamped axis follows its target directly, and an unclamped one
      // keeps its offset.
      if (clamp[axis]) box->scroll_offset[axis] = box->scroll_offset_target[axis];
    }
  } else {
    for (u32 axis = 0; axis < UI_Axis_COUNT; axis += 1) {
      f32 target = box->scroll_offset_target[axis];
      f32 v = box->scroll_offset[axis] + (target - box->scroll_offset[axis]) * r->scroll;
      // The last stretch is skipped: at rate 0.5 from 0 to 100 the offset runs 50, 75, 87.5,
      // 93.75, 96.875, and the next value, 98.4375, is within 2 and becomes 100.
      if (fabsf(target - v) < 2.f) v = target;
      box->scroll_offset[axis] = v;
    }
  }

  // The menu's rectangles are moved here by the same amount as its offset: going from 10 to 16
  // lifts the boxes below the root by 6. Boxes with the skip flag stay where they are.
  if (box == ui->ctx_menu_root) {
    f32 change = box->scroll_offset[UI_Axis_Y] - old_offset_y;
    if (fabsf(change) >= 0.7f) {
      for (UI_Box *b = box->first; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, box)) {
        if (!(b->flags & UI_BoxFlag_SkipScrollOffsetY)) {
          b->rect.y0 -= change;
          b->rect.y1 -= change;
        }
      }
    }
    if (fabsf(change) > 0.7f) UI_CtxMenuPlaceScrollThumb(box);
  }
}

// The frame's boxes were built with the values before the step: a step that moves one, even
// straight onto its target (a rate of 1), asks for the frame that shows where it went.
void UI_AnimStep(void) {
  UI_State *ui = UI_S();

  // 1. Values.
  for (UI_AnimNode *n = ui->anim_lru_first; n; n = n->lru_next) {
    // Tested before the value moves, since the frame just built shows the old value.
    if (fabsf(n->params.target - n->current) > n->params.epsilon) ui->frame_requested = 1;
    n->current += (n->params.target - n->current) * n->params.rate;
  }

  // 2. Colours.
  f32 kc = 1.f - exp2f(-45.f * ui->dt);
  for (UI_ColorCacheEntry *e = ui->color_lru_first; e; e = e->lru_next) {
    // A colour last used in frame 10 still eases in frame 11 and jumps to its target in frame 12,
    // so entries out of use stop asking for frames before they are evicted.
    if (e->touched_frame + 1 < ui->frame_index) {
      e->current = e->target;
      continue;
    }
    f32 *cur = &e->current.x;
    const f32 *tgt = &e->target.x;
    for (u32 c = 0; c < 4; c += 1) {
      if (fabsf(tgt[c] - cur[c]) > 0.001f) {
        // The factor depends on the frame time, so the pace holds across frame rates: at 1/60 it
        // is 1 - 2^-0.75, about 0.41 of the remaining distance.
        cur[c] += (tgt[c] - cur[c]) * kc;
        ui->frame_requested = 1;
      } else {
        cur[c] = tgt[c];
      }
    }
  }

  // 3. Context-menu fade: 0 or 1, never in between.
  {
    f32 open = ui->ctx_menu_open ? 1.f : 0.f;
    f32 before = ui->ctx_menu_fade;
    // A fresh menu is held at 0 although it is open. The difference from open then asks for the
    // next frame, in which the menu can appear.
    ui->ctx_menu_fade = ui->ctx_menu.fresh ? 0.f : open;
    if (fabsf(open - ui->ctx_menu_fade) > 0.01f || fabsf(before - ui->ctx_menu_fade) > 0.001f) ui->frame_requested = 1;
    if (ui->ctx_menu_fade >= 0.99f && ui->ctx_menu_open) ui->ctx_menu_fade = 1;
    // The open flag matters here: a fresh menu also has fade 0, and without the test its record
    // would be wiped while it opens.
    if (ui->ctx_menu_fade <= 0.01f && !ui->ctx_menu_open) {
      ui->ctx_menu_fade = 0;
      UI_CtxMenuResetClosed(ui);
    }
  }

  // 4. Modal fade.
  {
    f32 target = ui->modal_active ? 1.f : 0.f;
    if (fabsf(target - ui->modal.fade) > 0.001f) ui->frame_requested = 1;
    ui->modal.fade += (target - ui->modal.fade) * ui->rates.modal;
    // A modal opened or closed during this frame shows so in the next one.
    if ((ui->modal.requested != 0) != (ui->modal_active != 0)) ui->frame_requested = 1;
    if (ui->modal.fade >= 0.99f && ui->modal_active) ui->modal.fade = 1;
    if (ui->modal.fade <= 0.01f && !ui->modal_active) {
      ui->modal.fade = 0;
      // The source stays valid through the fade-out and is dropped once the fade has ended.
      ui->modal.source_valid = 0;
    }
    // The fade is not applied to the modal's root box, which is kept at transparency 0 for as long
    // as the modal shows or fades.
    if ((ui->modal_active || ui->modal.fade > 0.01f) && !UI_BoxIsNil(ui->modal_root)) ui->modal_root->transparency = 0;
  }

  // 5. Tooltip fade.
  {
    f32 target = ui->tooltip.shown ? 1.f : 0.f;
    if (fabsf(target - ui->tooltip.fade) > 0.001f) ui->frame_requested = 1;
    ui->tooltip.fade += (target - ui->tooltip.fade) * ui->rates.tooltip;
    if (ui->tooltip.fade >= 0.99f && ui->tooltip.shown) ui->tooltip.fade = 1;
    if (ui->tooltip.fade <= 0.01f && !ui->tooltip.shown) ui->tooltip.fade = 0;
    // A tooltip without an anchor key asks for a new frame as long as it shows, even after its
    // fade has settled.
    if (ui->tooltip.shown && ui->tooltip.anchor_key == 0) ui->frame_requested = 1;
  }

  // 6. Tooltip hover grace.
  if (!ui->tooltip.hovered_this_frame) {
    // Time away from a hovered box adds up, and a negative step counts as 0. With steps of 0.25
    // the third reaches 0.75 and disarms the tooltip; a hover before that sets the count back to 0
    // and keeps the armed state.
    ui->tooltip.grace += ui->animation_dt > 0 ? ui->animation_dt : 0;
    if (ui->tooltip.armed && ui->tooltip.grace >= 0.7f) {
      ui->tooltip.armed = 0;
      ui->tooltip.hover_time = 0;
      ui->tooltip.hover_key = 0;
    }
  } else {
    ui->tooltip.grace = 0;
  }
  // Frames while the delay or the grace runs; a pointer resting on a box whose tooltip shows (or
  // is held back) asks for none.
  if (ui->tooltip.counting_this_frame || (ui->tooltip.armed && !ui->tooltip.hovered_this_frame)) ui->frame_requested = 1;
  // Both flags hold for one frame and are cleared after their last reading above, so the next
  // frame has to set them again.
  ui->tooltip.hovered_this_frame = 0;
  ui->tooltip.counting_this_frame = 0;

  // 7. Tooltip transparency.
  if (!UI_BoxIsNil(ui->tooltip_root) && ui->tooltip.shown) {
    // Starts at the first child, so the root's own transparency is left alone, unlike in the
    // context menu pass.
    for (UI_Box *b = ui->tooltip_root->first; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ui->tooltip_root)) {
      b->transparency = 1.f - ui->tooltip.fade;
    }
  }

  // 8. Context menu.
  UI_CtxMenuFadePass();

  // 9. Every keyed box.
  for (u64 s = 0; s < ui->box_slot_count; s += 1) {
    // Passing kc on makes the disabled blend run at the same pace as the cached colours.
    for (UI_Box *box = ui->box_slots[s].first; box; box = box->hash_next) UI_AnimStepBox(ui, box, kc);
  }
}
