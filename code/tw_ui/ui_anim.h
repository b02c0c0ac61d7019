// Animated values and colours by key, kept in two caches that live as long as somebody asks for
// them; the per-frame rates; the frame end's stepping of every cache entry, fade and box value.
#pragma once

#include "tw_ui/ui_box.h"

// Per-frame blend factors; 1 reaches the target in one frame.
struct UI_AnimRates {
  f32 hot;
  f32 active;
  f32 focus;
  f32 tooltip;
  f32 modal;
  f32 scroll;
};

inline UI_AnimRates UI_AnimRatesAllOne(void) { return UI_AnimRates{1, 1, 1, 1, 1, 1}; }

struct UI_AnimParams {
  f32 initial;
  f32 target;
  f32 rate;     // per-frame fraction; 1 jumps
  f32 epsilon;  // 0 means 0.005
  u32 reset;    // not 0: start again from initial
};

struct UI_AnimNode {
  UI_AnimNode *hash_next;
  UI_AnimNode *hash_prev;
  UI_AnimNode *lru_next;
  UI_AnimNode *lru_prev;
  u64 created_frame;
  u64 touched_frame;
  UI_Key key;
  UI_AnimParams params;
  f32 current;
};

struct UI_AnimSlot {
  UI_AnimNode *first;
  UI_AnimNode *last;
};

// One entry of the colour cache, shared by the tag-phrase colours and UI_AnimColor.
struct UI_ColorCacheEntry {
  UI_ColorCacheEntry *hash_next;
  UI_ColorCacheEntry *hash_prev;
  UI_ColorCacheEntry *lru_next;
  UI_ColorCacheEntry *lru_prev;
  u64 touched_frame;
  u64 key;
  Vec4F32 target;
  Vec4F32 current;
  // Set when a theme is applied: the target is recomputed at the next use. Kept apart from the
  // frame stamp so that eviction does not drop the entry before it has eased to the new colour.
  u32 stale;
};

struct UI_ColorCacheSlot {
  UI_ColorCacheEntry *first;
  UI_ColorCacheEntry *last;
};

#define UI_ANIM_SLOT_COUNT 4096
#define UI_COLOR_SLOT_COUNT 1024

// The key's current value; registers the target for this frame. 0 without a UI state.
f32 UI_AnimValue(UI_Key key, const UI_AnimParams *params);
// The key's current colour; the first target asked for in a frame holds.
Vec4F32 *UI_AnimColor(Vec4F32 *out, UI_Key key, Vec4F32 target);
// 1 while a context menu is open or still fading.
u32 UI_InteractionActive(void);

// Frame begin: drops entries nobody asked for in the last two frames.
void UI_AnimCachesEvict(void);
// Moves every colour entry to the free list (a new theme).
void UI_ColorCacheClear(void);
// Marks every colour entry stale so its target is recomputed at its next use, while its shown
// colour keeps easing.
void UI_ColorCacheMarkStale(void);
UI_ColorCacheEntry *UI_ColorCacheFind(u64 key);

// Frame end: steps caches, fades and every keyed box once.
void UI_AnimStep(void);
// The context menu's transparency over its subtree.
void UI_CtxMenuFadePass(void);
