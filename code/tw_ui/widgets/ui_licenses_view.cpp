// The licences view: a list of notice names beside the selected notice's text, reflowed from its
// hard line breaks into paragraphs; four views keep their selection in process-wide slots.
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_widgets_internal.h"

// Shows a sorted list of notices beside the text of the selected one. UI_LicensesView claims a
// slot here by its box key, sorts the named entries, builds the list, applies a click and then
// reflows the chosen text, so the text pane follows a click within the same frame. A slot carries
// the selected row and the text selection from frame to frame. The sorted positions and the
// reflowed text live in the frame arena and are made anew on each call.
LicensesPaneState ui_licenses_slots[UI_LICENSES_SLOT_COUNT];

static b32 UI_ReflowIsTrimByte(u8 c) { return c == ' ' || c == '\t' || c == '\r'; }

// A rule is a line of three or more of these characters, which may be mixed: "-=-" counts, "--"
// does not.
static b32 UI_ReflowIsRule(Str8 line) {
  if (line.size < 3) return 0;
  for (u64 i = 0; i < line.size; i += 1) {
    u8 c = line.str[i];
    if (c != '-' && c != '=' && c != '*' && c != '_' && c != '~') return 0;
  }
  return 1;
}

static b32 UI_ReflowStartsParagraph(Str8 line) {
  static const char *const starts[] = {"- ", "* ", "Copyright", "SPDX", "http://", "https://", "(c)", "(C)"};
  for (u32 i = 0; i < ArrayCount(starts); i += 1) {
    Str8 s = Str8C(starts[i]);
    if (line.size >= s.size && MemoryMatch(line.str, s.str, s.size)) return 1;
  }
  return 0;
}

Str8 UI_ReflowNoticeText(Arena *arena, Str8 text) {
  // The result is never longer than the text plus one separator per line.
  u64 cap = text.size * 2 + 1;
  u8 *out = PushArrayNoZero(arena, u8, cap);
  u64 size = 0;
  b32 open = 0;
  u64 previous_size = 0;
  u64 at = 0;
  // The test includes text.size so that empty text still passes through the loop once; the breaks
  // below end it after the last line.
  while (at <= text.size) {
    u64 end = at;
    while (end < text.size && text.str[end] != '\n') end += 1;
    u64 a = at, b = end;
    while (a < b && UI_ReflowIsTrimByte(text.str[a])) a += 1;
    while (b > a && UI_ReflowIsTrimByte(text.str[b - 1])) b -= 1;
    Str8 line = Str8{text.str + a, b - a};
    at = end + 1;
    // A lone "." is how Debian copyright files write an empty line inside a field.
    if (line.size == 0 || (line.size == 1 && line.str[0] == '.')) {
      open = 0;
      if (end >= text.size) break;
      continue;
    }
    b32 rule = UI_ReflowIsRule(line);
    // A previous line under 64 bytes is taken as the end of its paragraph, so after 40 bytes a new
    // one starts, while after 70 the next line is joined with a space. A blank line or a rule
    // clears open and forces a new paragraph whatever the length.
    b32 fresh = rule || !open || UI_ReflowStartsParagraph(line) || previous_size < 64;
    if (fresh) {
      // Nothing is written before the first paragraph, so leading blank lines vanish.
      if (size) {
        out[size++] = '\n';
        out[size++] = '\n';
      }
    } else {
      out[size++] = ' ';
    }
    if (rule) {
      MemoryCopy(out + size, line.str, line.size);
      size += line.size;
      open = 0;
    } else {
      b32 in_run = 0;
      for (u64 i = 0; i < line.size; i += 1) {
        u8 c = line.str[i];
        if (c == ' ' || c == '\t') {
          // A run of blanks shrinks to one space; the line is already trimmed, so none is left at
          // its ends.
          if (!in_run) out[size++] = ' ';
          in_run = 1;
        } else {
          out[size++] = c;
          in_run = 0;
        }
      }
      open = 1;
    }
    previous_size = line.size;
    if (end >= text.size) break;
  }
  Assert(size <= cap);
  // Gives the unused tail back, which works only while the buffer is the arena's latest
  // allocation: nothing may be pushed on it in between.
  ArenaPopTo(arena, ArenaPos(arena) - (cap - size));
  return Str8{out, size};
}

// Names compare case-insensitively over the shorter length; a prefix sorts first.
static i32 UI_LicensesNameOrder(Str8 a, Str8 b) {
  u64 n = Min(a.size, b.size);
  i32 c = n ? MemoryCompareCaseInsensitive(a.str, b.str, n) : 0;
  if (c) return c;
  return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
}

u64 UI_LicensesSortedOrder(u64 *positions, const NoticeEntry *entries, u64 count) {
  u64 listed = 0;
  for (u64 i = 0; i < count; i += 1) {
    // Entries without a name are left out, so the returned count can be below count, but positions
    // must have room for all of them.
    if (entries[i].name.size == 0) continue;
    // Insertion keeps equal names in their input order.
    u64 j = listed;
    while (j > 0 && UI_LicensesNameOrder(entries[positions[j - 1]].name, entries[i].name) > 0) {
      positions[j] = positions[j - 1];
      j -= 1;
    }
    positions[j] = i;
    listed += 1;
  }
  return listed;
}

// Looks for the view's own slot first, then a free one, then evicts the slot touched longest ago.
// The first two searches stay separate, as a free slot ahead of the view's own would otherwise be
// taken and the selection lost.
LicensesPaneState *UI_LicensesSlot(UI_Key key, u64 frame) {
  LicensesPaneState *slot = 0;
  for (u32 i = 0; i < UI_LICENSES_SLOT_COUNT && !slot; i += 1) {
    if (ui_licenses_slots[i].key == key) slot = &ui_licenses_slots[i];
  }
  for (u32 i = 0; i < UI_LICENSES_SLOT_COUNT && !slot; i += 1) {
    if (ui_licenses_slots[i].key == 0) slot = &ui_licenses_slots[i];
  }
  if (!slot) {
    slot = &ui_licenses_slots[0];
    for (u32 i = 1; i < UI_LICENSES_SLOT_COUNT; i += 1) {
      if (ui_licenses_slots[i].last_touch < slot->last_touch) slot = &ui_licenses_slots[i];
    }
    // Cleared so that the new view does not inherit the evicted one's selection.
    MemoryZeroStruct(slot);
  }
  slot->key = key;
  slot->last_touch = frame;
  return slot;
}

void UI_LicensesView(Str8 id, const NoticeEntry *entries, u64 count) {
  UI_State *ui = UI_S();
  f32 f = UI_TopFontSize();
  if (id.size == 0) id = Str8Lit("###ui_licenses");
  if (!ui->pref_width_stack.auto_pop) UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  if (!ui->pref_height_stack.auto_pop) UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_Box *view = UI_BoxFromString(0, id);
  // Without a box the key comes from the id, so the slot lookup still gets a usable key.
  UI_Key key = UI_BoxIsNil(view) ? UI_KeyFromString(0, id) : view->key;
  LicensesPaneState *slot = UI_LicensesSlot(key, ui->frame_index);

  Arena *frame = UI_FrameArena();
  u64 *positions = PushArray(frame, u64, count ? count : 1);
  u64 listed = UI_LicensesSortedOrder(positions, entries, count);
  // The selection is a place in the sorted list, not an index into entries, and falls back to the
  // first row when the list has shrunk past it.
  if (slot->selected >= listed) slot->selected = 0;
  // Part of the ids below, so that several views do not share boxes.
  unsigned long long view_key = (unsigned long long)key;
  UI_BoxFlags pane_flags = 0x400010001d0ull;

  UI_PushParent(view);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 12 * f, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *list = UI_BoxFromStringF(pane_flags, "###ui_licenses_list_%llu", view_key);
  UI_PushParent(list);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Column(Str8Zero());
  UI_ButtonParams flat = {};
  flat.variant = UI_ButtonVariant_Flat;
  for (u64 i = 0; i < listed; i += 1) {
    Str8 name = entries[positions[i]].name;
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 1.7f * f, 1});
    if (i == slot->selected) {
      UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("lighter background")));
      UI_PushFlags(UI_BoxFlag_DrawBackground);
    }
    UI_Signal sig = {};
    // The name is shown as display text only: a notice's name never splits into an id.
    UI_Button(&sig, &flat, PushStr8F(frame, "###ui_lic_%S_%llu", name, view_key));
    UI_BoxSetDisplayString(sig.box, name);
    // Must come before the click is handled: the click changes slot->selected, and this test has
    // to agree with the one that pushed the flags.
    if (i == slot->selected) UI_PopFlags();
    if (UI_SignalClicked(&sig) && i != slot->selected) {
      slot->selected = i;
      // The old selection refers to positions in the previous notice's text.
      MemoryZeroStruct(&slot->selection);
    }
  }
  UI_PopParent();
  UI_PopParent();
  // The wheel over the list scrolls it.
  UI_SignalFromBox(list);

  UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 1, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_BoxFromStringF(UI_BoxFlag_DrawBackground, "###ui_licenses_split_%llu", view_key);

  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_Box *pane = UI_BoxFromStringF(pane_flags, "###ui_licenses_view_%llu", view_key);
  // The rect comes from the last layout, so a pane created in this frame has no width yet and the
  // default of 24 font sizes applies.
  f32 w = pane->created_frame == ui->frame_index ? 0 : pane->rect.x1 - pane->rect.x0;
  f32 cw = 24 * f;
  // At a 16-pixel font the margins take 36 pixels and the column needs over 192 more. A pane of
  // 600 gives 564, one of 1000 gives 964, cut to 700 below, and one of 228 or less keeps the
  // default 384.
  if (0.5f * f + 0.5f * f + 1.25f * f + 12 * f < w) cw = w - 0.5f * f - 0.5f * f - 1.25f * f;
  cw = Min(cw, 43.75f * f);
  Str8 text = listed ? UI_ReflowNoticeText(frame, entries[positions[slot->selected]].text) : Str8Zero();

  UI_PushParent(pane);
  UI_WGap(UI_Axis_Y, UI_Size{UI_SizeKind_Pixels, 0.5f * f, 1});
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Row(Str8Zero());
  UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.5f * f, 1});
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, cw, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Column(Str8Zero());
  UI_PushTextPadding(0);
  UI_BodyTextParams params = {};
  // The same width as the column around it, so that the text wraps where the column ends.
  params.width = cw;
  params.wrap = 1;
  UI_Signal body = {};
  UI_BodyText(&body, &slot->selection, &params, text);
  UI_PopTextPadding();
  // Closes the column, then the row; the bottom gap after them belongs to the pane.
  UI_PopParent();
  UI_PopParent();
  UI_WGap(UI_Axis_Y, UI_Size{UI_SizeKind_Pixels, 0.5f * f, 1});
  UI_PopParent();
  UI_SignalFromBox(pane);
  UI_PopParent();
}
