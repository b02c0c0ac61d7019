// The status bar's app messages: one slot per category, posted every frame for as long as it
// shows; the strip shows one at a time and, with several, slides to the next every 3.5 s; news
// is shown at once.
#include <math.h>

#include "tw_os/os_time.h"
#include "tw_ui/ui_frame.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_widgets_internal.h"

#define UI_APP_MESSAGE_SHOW_SECONDS 3.5f
#define UI_APP_MESSAGE_SLIDE_SECONDS 0.42f

u64 (*ui_app_message_now_us)(void) = OS_NowMicroseconds;

u64 UI_AppMessageSlot(u64 category) {
  UI_State *ui = UI_S();
  for (u64 i = 0; i < ui->app_message_count; i += 1) {
    if (ui->app_messages[i].category == category) return i;
  }
  if (ui->app_message_count >= UI_APP_MESSAGE_SLOT_COUNT) return UI_APP_MESSAGE_SLOT_COUNT;
  u64 i = ui->app_message_count++;
  MemoryZeroStruct(&ui->app_messages[i]);
  ui->app_messages[i].category = category;
  return i;
}

// Posts the text in its category's slot; returns whether it differs from what the slot showed
// (a slot that could not be had: 0).
static b32 UI_AppMessagePostNew(u64 category, Str8 text, u64 *slot) {
  UI_State *ui = ui_state;
  if (!ui || category == 0 || text.size == 0) return 0;
  u64 i = UI_AppMessageSlot(category);
  if (i >= UI_APP_MESSAGE_SLOT_COUNT) return 0;
  UI_AppMessage *m = &ui->app_messages[i];
  // A long text is cut on a character, never inside one.
  u64 n = Str8PrefixUtf8(text, (u64)UI_APP_MESSAGE_TEXT_CAP - 1).size;
  b32 news = !m->live || m->length != n || !MemoryMatch(m->text, text.str, n);
  MemoryCopy(m->text, text.str, n);
  m->text[n] = 0;
  m->length = n;
  m->posted_frame = ui->frame_index;
  m->live = 1;
  *slot = i;
  return news;
}

void UI_AppMessagePost(u64 category, Str8 text) {
  u64 slot = 0;
  UI_AppMessagePostNew(category, text, &slot);
}

// Shows the message of slot i at once, any slide ended.
static void UI_AppMessageShowNow(u64 category, u64 i) {
  UI_State *ui = ui_state;
  ui->app_message_shown_index = i;
  ui->app_message_shown_key = category;
  ui->app_message_slide = 0;
  ui->app_message_slide_out = -1;
  ui->app_message_slide_us = 0;
  ui->app_message_seconds = 0;
  ui->app_message_shown_us = ui_app_message_now_us();
  ui->frame_requested = 1;
}

void UI_AppMessagePostNews(u64 category, Str8 text) {
  u64 i = 0;
  if (UI_AppMessagePostNew(category, text, &i)) UI_AppMessageShowNow(category, i);
}

void UI_AppMessagePostNewsAgain(u64 category, Str8 text) {
  u64 i = UI_APP_MESSAGE_SLOT_COUNT;
  UI_AppMessagePostNew(category, text, &i);
  if (i < UI_APP_MESSAGE_SLOT_COUNT) UI_AppMessageShowNow(category, i);
}

// Seconds from start to now; a clock that went back restarts start at now.
static f32 UI_AppMessageSecondsSince(u64 *start, u64 now) {
  if (now < *start) {
    *start = now;
    return 0;
  }
  return (f32)((f64)(now - *start) / 1e6);
}

u32 UI_AppMessagesTick(void) {
  UI_State *ui = ui_state;
  if (!ui) return 0;
  u64 now = ui_app_message_now_us();
  u64 remembered = ui->app_message_shown_key;
  u32 chosen = 0;
  b32 found = 0;
  for (u64 i = 0; i < ui->app_message_count; i += 1) {
    if (ui->app_messages[i].category == ui->app_message_shown_key) {
      found = 1;
      break;
    }
  }
  if (!found && ui->app_message_count > 0) {
    if (ui->app_message_shown_index >= ui->app_message_count) ui->app_message_shown_index = 0;
    ui->app_message_shown_key = ui->app_messages[ui->app_message_shown_index].category;
    ui->app_message_seconds = 0;
    ui->app_message_shown_us = now;
    chosen = 1;
    found = 1;
  }
  if (found) {
    if (ui->app_message_slide <= 0) {
      ui->app_message_seconds = UI_AppMessageSecondsSince(&ui->app_message_shown_us, now);
      if (ui->app_message_seconds >= UI_APP_MESSAGE_SHOW_SECONDS && ui->app_message_count >= 2) {
        ui->app_message_slide_out = (i64)ui->app_message_shown_index;
        ui->app_message_slide = 0.001f;
        ui->app_message_slide_us = now;
      }
    } else {
      f32 p = UI_AppMessageSecondsSince(&ui->app_message_slide_us, now) / UI_APP_MESSAGE_SLIDE_SECONDS;
      ui->app_message_slide = Max(p, 0.001f);
      if (ui->app_message_slide >= 1) {
        i64 out = ui->app_message_slide_out;
        if (ui->app_message_count > 1 && out >= 0) {
          if ((u64)out >= ui->app_message_count) out = 0;
          ui->app_message_shown_index = ((u64)out + 1) % ui->app_message_count;
          ui->app_message_shown_key = ui->app_messages[ui->app_message_shown_index].category;
        }
        ui->app_message_slide = 0;
        ui->app_message_slide_out = -1;
        ui->app_message_slide_us = 0;
        ui->app_message_seconds = 0;
        ui->app_message_shown_us = now;
      }
    }
    // A slide moves every frame; with several messages the next slide is due once this one
    // has shown its time.
    if (ui->app_message_slide > 0) {
      ui->frame_requested = 1;
    } else if (ui->app_message_count >= 2) {
      UI_RequestFrameAt(ui->app_message_shown_us + (u64)(UI_APP_MESSAGE_SHOW_SECONDS * 1e6f));
    }
  }
  // A message nobody posted this frame goes at the next frame's start: that frame is due now.
  for (u64 i = 0; i < ui->app_message_count; i += 1) {
    if (ui->app_messages[i].live && ui->app_messages[i].posted_frame != ui->frame_index) ui->frame_requested = 1;
  }
  return (ui->app_message_shown_key != remembered || chosen) ? 1 : 0;
}

UI_Box *UI_AppMessageLine(Str8 text, Str8 id, f32 x, f32 y, f32 line_height, f32 line_width) {
  UI_SetNextFixedX(x);
  UI_SetNextFixedY(y);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, line_width, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, Max(1.f, line_height), 1});
  UI_SetNextTextAlignment(0);
  UI_SetNextTextAlignmentY(0);
  UI_Box *line = UI_BoxFromStringF(UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY | UI_BoxFlag_DrawText |
                                       UI_BoxFlag_NoEllipsis,
                                   "##dg_app_msg_line_%S", id);
  Vec4F32 body = UI_ColorFromTagStringAbsolute(Str8Lit("purple text"));
  if (body.w == 0) body = UI_ColorFromTagString(Str8Lit("purple"));
  Arena *arena = UI_FrameArena();
  DR_StyledString *pieces = PushArray(arena, DR_StyledString, 2);
  Str8 texts[2] = {Str8Lit("\xCE\xBB: "), PushStr8Copy(arena, text)};
  Vec4F32 colors[2] = {UI_AccentColor(3), body};
  DR_StyledStringList list = {};
  for (u32 i = 0; i < 2; i += 1) {
    pieces[i].text = texts[i];
    pieces[i].font = line->font;
    pieces[i].size = line->font_size;
    pieces[i].raster_flags = line->text_raster_flags;
    pieces[i].color = colors[i];
    if (list.last) list.last->next = &pieces[i];
    else list.first = &pieces[i];
    list.last = &pieces[i];
    list.count += 1;
    list.total_size += texts[i].size;
  }
  UI_BoxSetTextRuns(line, &list);
  return line;
}

void UI_AppMessagesArea(Str8 string) {
  UI_State *ui = UI_S();
  f32 s = UI_TopFontSize();
  UI_AppMessagesTick();
  i64 shown = -1;
  if (ui->app_message_count > 0) {
    shown = 0;
    b32 found = 0;
    for (u64 i = 0; i < ui->app_message_count; i += 1) {
      if (ui->app_messages[i].category == ui->app_message_shown_key) {
        shown = (i64)i;
        found = 1;
        break;
      }
    }
    if (!found && ui->app_message_shown_index < ui->app_message_count) shown = (i64)ui->app_message_shown_index;
  }
  Vec4F32 background = UI_ColorFromTagString(Str8Lit("surface_0"));
  if (background.w == 0) background = UI_ColorFromTagString(Str8Lit("background"));
  background.w = 1;
  Vec4F32 border = UI_ColorFromTagString(Str8Lit("border"));
  if (border.w == 0) border = UI_ColorFromTagString(Str8Lit("edge"));
  border.w = 0.85f;

  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_SetNextCornerRadius(0);
  UI_SetNextBackgroundColor(background);
  UI_SetNextBorderColor(border);
  UI_Box *strip =
      UI_BoxFromString(UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_Clip, string);
  // Until layout the box holds the last frame's rectangle; a new box has none.
  Rect2F32 prev = strip->rect;
  f32 h = prev.y1 - prev.y0 > 1 ? prev.y1 - prev.y0 : 1.5f * s;
  f32 w = prev.x1 - prev.x0 > 1 ? prev.x1 - prev.x0 : 0;

  UI_PushParent(strip);
  UI_PushPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_PushTextAlignment(0);
  f32 pad = 0.25f * s;
  f32 line_w = w > 2 ? Max(1.f, w - 2 * pad) : 40 * s;
  u64 n = ui->app_message_count;
  if (ui->app_message_slide > 0 && ui->app_message_slide_out >= 0 && n >= 2) {
    f32 p = Min(1.f, ui->app_message_slide);
    f32 e = (3 - 2 * p) * p * p;
    u64 out = (u64)ui->app_message_slide_out < n ? (u64)ui->app_message_slide_out : 0;
    u64 in = (out + 1) % n;
    UI_AppMessage *a = &ui->app_messages[out], *b = &ui->app_messages[in];
    UI_AppMessageLine(Str8{a->text, a->length}, Str8Lit("cur"), pad, -e * h, h, line_w);
    UI_AppMessageLine(Str8{b->text, b->length}, Str8Lit("next"), pad, (1 - e) * h, h, line_w);
  } else if (shown >= 0) {
    UI_AppMessage *a = &ui->app_messages[shown];
    UI_AppMessageLine(Str8{a->text, a->length}, Str8Lit("cur"), pad, 0, h, line_w);
  }
  UI_PopTextAlignment();
  UI_PopPrefHeight();
  UI_PopParent();
}
