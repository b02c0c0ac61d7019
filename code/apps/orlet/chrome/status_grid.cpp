// The status grid modal: meter columns, session statistics, debug switches and display settings
// with the GPU adapter choice.
#include "apps/orlet/chrome/status_grid.h"

#include "apps/orlet/chrome/meters.h"

#include "apps/orlet/desktop/desktop_state.h"
#include "apps/orlet/document/document_state.h"
#include "tw_base/data_root.h"
#include "tw_os/os_file.h"
#include "tw_os/os_time.h"
#include "tw_ui/ui_draw.h"
#include "tw_ui/widgets/ui_widgets.h"

#ifndef ORLET_BUILD_TAG
// Has to be a string literal, with its own leading space: Meters_BuildText joins it to the date at
// compile time.
#define ORLET_BUILD_TAG " [00000000]"
#endif

#define GRID_EM_DASH "\xE2\x80\x94"
#define GRID_GLYPH_CLOSE "\xEE\xAA\x89"  // U+EA89
#define GRID_CHECK_ICON 10

// Replaces the built-in build text in the header whenever it is not empty.
Str8 meters_build_text;

Str8 Meters_BuildText(void) {
  if (meters_build_text.size) return meters_build_text;
  return Str8Lit("Orlet (" APP_VERSION_TEXT ") - " __DATE__ ORLET_BUILD_TAG);
}

// The usage total shared between instances once the usage file has been read, else this run's time.
static u64 Meters_RunUsageMicroseconds(void) {
  // The pending part is time not yet in the shared total; without it the shown value would lag
  // behind.
  if (app_state && app_state->desktop->usage_session_id)
    return app_state->desktop->usage_overall_us + app_state->desktop->usage_pending_us;
  UI_State *ui = UI_StateGet();
  // Without a start time there is nothing to measure from. The test below also gives 0 when the
  // clock is not past the start, as the unsigned subtraction would wrap to a huge value.
  if (!ui || !ui->frame_stats.start_us) return 0;
  u64 now = ui_frame_stats_now_us();
  return now > ui->frame_stats.start_us ? now - ui->frame_stats.start_us : 0;
}

// The panel and the adapter menu reach their data through these two pointers, so another source
// can be set without touching either. Both are called without a test and must not be null.
u64 (*meters_usage_microseconds)(void) = Meters_RunUsageMicroseconds;
GPU_AdapterArray (*meters_adapter_list)(void) = GPU_AdapterListIfReady;

// Strictness 1: a pixel size holds when the parent runs short.
static UI_Size GridPx(f32 v) { return UI_Size{UI_SizeKind_Pixels, v, 1}; }
// Strictness 0: a share of the parent that shrinks when the siblings ask for more than there is.
// Shares may therefore add up to more than 1 and then act as proportions.
static UI_Size GridWeight(f32 v) { return UI_Size{UI_SizeKind_ParentPercent, v, 0}; }

// Sets only the size along the given axis, which should be the parent's layout axis; the other one
// comes from whatever is pushed.
static void GridGap(u32 axis, f32 size) {
  if (axis == UI_Axis_X) UI_SetNextPrefWidth(GridPx(size));
  else UI_SetNextPrefHeight(GridPx(size));
  UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
}

// A box holding text as it is, never parsed for key markers.
static UI_Box *GridText(UI_BoxFlags flags, Str8 text) {
  // Key 0 gives the box no identity between frames, which suits text that takes no input and lets
  // equal texts stand side by side.
  UI_Box *box = UI_BoxFromKey(UI_BoxFlag_DrawText | UI_BoxFlag_DisplayWholeString | flags, 0);
  UI_BoxSetDisplayString(box, text);
  return box;
}

// Picks the panel's size from the client area and the font size f. With f = 10 and a client of
// 1000 by 800, wanted is 975, the width is cut to 880 (88%) and the height to 736 (92%), so the
// panel is neither narrow nor compact. The minimum of 32f by 24f wins over the window: a client of
// 300 by 200 still gives 320 by 240.
StatusGridLayout StatusGrid_Layout(f32 client_w, f32 client_h, f32 f) {
  StatusGridLayout l = {};
  f32 w = 32 * f;
  f32 wanted = Max(32 * f, client_w - 2.5f * f);
  if (32 * f <= 0.88f * client_w) w = Min(wanted, 0.88f * client_w);
  // Once there is room for 68f plus the margin, the width does not fall below 68f, even past the
  // 88% limit: with f = 10 and a client 750 wide, 660 is raised to 680.
  if (wanted > 68 * f) w = Max(w, 68 * f);
  // The height limit also follows the width, so a tall, slim window does not get a panel taller
  // than 0.95 of its width, the 24f minimum aside.
  f32 t = Min(0.92f * client_h, 0.95f * w);
  f32 h = 24 * f > t ? 24 * f : Min(Max(24 * f, client_h - 2.5f * f), t);
  l.width = w;
  l.height = h;
  // narrow makes StatusGrid_Body stack the panes in one column; compact drops the debug pane's
  // description. A narrow panel is therefore compact as well.
  l.narrow = w < 48 * f;
  l.compact = w < 52 * f || h < 36 * f;
  return l;
}

////////////////////////////////
// Session statistics

Str8 Meters_UsageText(Arena *arena, u64 usage_us) {
  // Hours are not wrapped into days: 93784000000 microseconds are 93784 seconds and give
  // "26:03:04". Parts of a second are cut off.
  u64 hours = usage_us / 3600000000ull;
  u64 minutes = (usage_us / 60000000ull) % 60;
  u64 seconds = (usage_us / 1000000ull) % 60;
  return PushStr8F(arena, "%llu:%02llu:%02llu", (unsigned long long)hours, (unsigned long long)minutes,
                   (unsigned long long)seconds);
}

// The cells never end in "...": right-aligned text set on a whole pixel may reach a fraction of
// a pixel past its cell, which would cut a value that fits.
void Meters_StatRow(Str8 label, Str8 value) {
  f32 f = UI_TopFontSize();
  UI_SetNextPrefWidth(GridWeight(1));
  UI_SetNextPrefHeight(GridPx(1.5f * f));
  UI_Row(Str8Zero());
  // The label column is 11f here and in Meters_StatTableRow, which keeps both kinds of row lined
  // up. The value takes the rest of the width, set to the right.
  UI_SetNextPrefWidth(GridPx(11 * f));
  UI_SetNextPrefHeight(GridWeight(1));
  UI_SetNextTextAlignment(0);
  GridText(UI_BoxFlag_NoEllipsis, label);
  UI_SetNextPrefWidth(GridWeight(1));
  UI_SetNextPrefHeight(GridWeight(1));
  UI_SetNextTextAlignment(2);
  GridText(UI_BoxFlag_NoEllipsis, value);
  UI_PopParent();
}

void Meters_StatTableRow(Str8 label, Str8 avg, Str8 p50, Str8 p95, Str8 p99, b32 header) {
  f32 f = UI_TopFontSize();
  // The soft colour is pushed for the whole row, so it has to be popped at the end under the same
  // condition.
  if (header) UI_PushTextColor(UI_ColorFromTagString(Str8Lit("soft text")));
  UI_SetNextPrefWidth(GridWeight(1));
  UI_SetNextPrefHeight(GridPx((header ? 1.25f : 1.5f) * f));
  UI_Row(Str8Zero());
  UI_SetNextPrefWidth(GridPx(11 * f));
  UI_SetNextPrefHeight(GridWeight(1));
  UI_SetNextTextAlignment(0);
  GridText(UI_BoxFlag_NoEllipsis, label);
  Str8 cells[4] = {avg, p50, p95, p99};
  for (u32 i = 0; i < 4; i += 1) {
    // Four equal shares of what the label column leaves; the header and the value rows use the
    // same cells, so the columns match.
    UI_SetNextPrefWidth(GridWeight(0.25f));
    UI_SetNextPrefHeight(GridWeight(1));
    UI_SetNextTextAlignment(2);
    GridText(UI_BoxFlag_NoEllipsis, cells[i]);
  }
  UI_PopParent();
  if (header) UI_PopTextColor();
}

void Meters_StatsPanel(void) {
  UI_State *ui = UI_StateGet();
  if (!ui) return;
  f32 f = UI_TopFontSize();
  UI_FrameStats *st = &ui->frame_stats;
  UI_FrameMeters *m = &ui->frame_meters;
  // The formatted cells live in this one arena until the last row is built. The null test stands
  // before it, so no path leaves the scratch open.
  TempArena scratch = ScratchBegin(0, 0);
  Arena *a = scratch.arena;
  Str8 dash = Str8Lit(GRID_EM_DASH);

  UI_SetNextPrefWidth(GridWeight(1));
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Column(Str8Zero());
  Meters_StatRow(Str8Lit("Usage"), Meters_UsageText(a, meters_usage_microseconds()));
  Meters_StatRow(Str8Lit("Frames"), PushStr8F(a, "%llu", (unsigned long long)st->sample_count));
  // Starts zeroed, and a working set still at 0 after the read is shown as a dash instead of as a
  // size.
  MetersCounters counters = {};
  meters_read_counters(&counters);
  u64 working_set = counters.working_set;
  Meters_StatRow(Str8Lit("Memory"), working_set ? StringFromMemorySize(a, working_set) : dash);
  GridGap(UI_Axis_Y, 0.45f * f);

  Meters_StatTableRow(Str8Zero(), Str8Lit("avg"), Str8Lit("p50"), Str8Lit("p95"), Str8Lit("p99"), 1);
  static const f32 ps[3] = {0.5f, 0.95f, 0.99f};
  // The cells start as dashes and are filled per ring, so the CPU row can have values while FPS
  // and Frame ms are still waiting for theirs, or the other way round.
  Str8 cpu[4] = {dash, dash, dash, dash}, fps[4] = {dash, dash, dash, dash}, ms[4] = {dash, dash, dash, dash};
  if (st->meter_ring_count) {
    cpu[0] = PushStr8F(a, "%.2f", (f64)st->smoothed_meter_ms);
    for (u32 i = 0; i < 3; i += 1) {
      // Cell 0 holds the average, so percentile i goes to cell i + 1, in the order of the header.
      cpu[i + 1] = PushStr8F(a, "%.2f", (f64)UI_Percentile(st->meter_time_ring, st->meter_ring_count, ps[i]));
    }
  }
  if (st->ring_count) {
    // The smoothed time is in seconds: 0.0125 gives "80.0" here and "12.50" in the row of
    // milliseconds. The floor of 0.0001 prevents a division by zero and caps the shown rate at
    // 10000.
    fps[0] = PushStr8F(a, "%.1f", (f64)(1.0f / Max(0.0001f, st->smoothed)));
    ms[0] = PushStr8F(a, "%.2f", (f64)(1000 * st->smoothed));
    for (u32 i = 0; i < 3; i += 1) {
      // The percentile is taken over frame times and then inverted, so the FPS cells fall from p50
      // to p99: a p95 time of 0.02 seconds shows as 50.0, the rate of the slow frames.
      f32 p = UI_Percentile(st->frame_time_ring, st->ring_count, ps[i]);
      fps[i + 1] = PushStr8F(a, "%.1f", (f64)(1.0f / Max(0.0001f, p)));
      ms[i + 1] = PushStr8F(a, "%.2f", (f64)(1000 * p));
    }
  }
  Meters_StatTableRow(Str8Lit("CPU ms"), cpu[0], cpu[1], cpu[2], cpu[3], 0);
  Meters_StatTableRow(Str8Lit("FPS"), fps[0], fps[1], fps[2], fps[3], 0);
  Meters_StatTableRow(Str8Lit("Frame ms"), ms[0], ms[1], ms[2], ms[3], 0);
  GridGap(UI_Axis_Y, 0.45f * f);

  // A budget of 0 or less means no refresh time is known, shown as a dash.
  Meters_StatRow(Str8Lit("Refresh"), m->budget_ms > 0 ? PushStr8F(a, "%.2f ms", (f64)m->budget_ms) : dash);
  Meters_StatRow(Str8Lit("Missed"), PushStr8F(a, "%llu", (unsigned long long)m->over_budget_frames));
  // No worst frame before the first sample.
  f32 worst = Max(0.0001f, st->maximum);
  Meters_StatRow(Str8Lit("Worst"), st->sample_count == 0 ? dash
                                                         : PushStr8F(a, "%.1f fps \xC2\xB7 %.2f ms",
                                                                     (f64)(1.0f / worst), (f64)(1000 * worst)));
  UI_PopParent();
  ScratchEnd(scratch);
}

////////////////////////////////
// Debug switches

// The crash trigger: a failed assertion, which ends in the crash handler's sealed report.
static void Meters_Crash(void) { AssertText(0, "crash requested from the status grid"); }

// The switches are globals of the UI. A checkbox draws the value from before its click, and the
// click flips the global for what is built after it.
void Meters_DebugToggles(void) {
  f32 f = UI_TopFontSize();
  UI_Signal sig = {};
  UI_Checkbox(&sig, UI_DebugShowTextPosition != 0, 0, Str8Lit("Text position##oa_meters_modal_dbg_text"));
  if (UI_SignalClicked(&sig)) UI_DebugShowTextPosition = !UI_DebugShowTextPosition;
  UI_Checkbox(&sig, UI_DebugShowMouseCrosshair != 0, 0, Str8Lit("Mouse crosshair##oa_meters_modal_dbg_mouse"));
  if (UI_SignalClicked(&sig)) UI_DebugShowMouseCrosshair = !UI_DebugShowMouseCrosshair;
  // The border width doubles as the switch: above 0 counts as on. Switching on always sets a width
  // of 1, so a different earlier width does not come back.
  b32 borders = UI_DebugBorderWidth > 0;
  UI_Checkbox(&sig, borders, 0, Str8Lit("UI borders##oa_meters_modal_dbg_borders"));
  if (UI_SignalClicked(&sig)) UI_DebugBorderWidth = borders ? 0.0f : 1.0f;
  GridGap(UI_Axis_Y, 0.5f * f);
  UI_SetNextPrefWidth(GridWeight(1));
  UI_SetNextPrefHeight(GridPx(2 * f));
  UI_Button(&sig, 0, Str8Lit("Crash##oa_meters_modal_crash"));
  if (UI_SignalClicked(&sig)) Meters_Crash();
}

////////////////////////////////
// Display: backend, vertical sync, adapter

void Meters_BackendLabel(void) {
  f32 f = UI_TopFontSize();
  Vec4F32 soft = UI_ColorFromTagString(Str8Lit("soft text"));
  GridGap(UI_Axis_Y, 0.5f * f);
  UI_SetNextTextColor(soft);
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("Backend"));
  GridGap(UI_Axis_Y, 0.25f * f);
  UI_SetNextTextColor(soft);
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  // The part from ## on belongs to the key and is not drawn.
  UI_BoxFromStringF(UI_BoxFlag_DrawText, "%S##oa_meters_modal_backend_value", Str8Lit("Vulkan"));
}

// Switches to the opposite of what the checkbox showed and returns 1 only if it had to act. If the
// GPU state has changed since and is already the wanted one, it returns 0: shown 0 with vsync on
// gives want 1, and nothing is called.
b32 Meters_VsyncClick(b32 shown) {
  b32 want = !shown;
  // The state is brought to 0 or 1 first, since want is one of these and another nonzero value
  // would compare as different.
  if ((GPU_Vsync() != 0) == want) return 0;
  if (want) GPU_VsyncEnable();
  else GPU_VsyncDisable();
  return 1;
}

// Names the adapter with the most dedicated memory, leaving out software and nameless ones. A tie
// goes to the earlier entry: 2, 8 and 8 GB give the second. With none left the label reads "Auto
// (system)".
Str8 Meters_AutoLabel(Arena *arena, GPU_AdapterArray adapters) {
  const GPU_AdapterInfo *best = 0;
  for (u64 i = 0; i < adapters.count; i += 1) {
    const GPU_AdapterInfo *a = &adapters.v[i];
    if (a->software || a->name.size == 0) continue;
    if (!best || a->dedicated_video_memory > best->dedicated_video_memory) best = a;
  }
  return PushStr8F(arena, "Auto (%S)", best ? best->name : Str8Lit("system"));
}

// Stores the chosen adapter on disk and in the gpu_adapter_pref globals, then asks for a switch of
// device. The switch is only flagged on the document state, not carried out here in the middle of
// building the UI.
void Meters_ChooseAdapter(AppState *state, const GPU_AdapterInfo *adapter) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 folder = DataRootPath(scratch.arena, Str8Lit("gpu"));
  // Without a data folder nothing is written, and the choice is still taken into memory below.
  if (folder.size) {
    // One level each, as the preferences do: the root's parent ("local") may not exist yet on a
    // first run, and without it the file could never be written.
    u64 after_slash = Str8FindNeedleReverse(folder, 0, Str8Lit("/"), 0);
    // after_slash is the position just past the last slash, so one less cuts the slash off too:
    // "/a/gpu" gives 3 and the parent "/a". A folder directly under the root gives 1 and has no
    // parent to make.
    if (after_slash > 1) OS_MakeDirectory(Str8Prefix(folder, after_slash - 1));
    OS_MakeDirectory(folder);
    Str8 text = PushStr8F(scratch.arena, "GPUPREF1\nadapter_lo %llx\nadapter_hi %llx\n",
                          (unsigned long long)adapter->luid_lo, (unsigned long long)adapter->luid_hi);
    // A failed write is not reported: the choice still holds for this run.
    OS_WriteDataToFilePath(PushStr8F(scratch.arena, "%S/adapter.pref", folder), text);
  }
  ScratchEnd(scratch);
  // Set whether or not the file was written. The menu compares its rows with these globals, so the
  // new choice is marked from the next frame on.
  gpu_adapter_pref_loaded = 1;
  gpu_adapter_pref_present = 1;
  gpu_adapter_pref_luid_lo = adapter->luid_lo;
  gpu_adapter_pref_luid_hi = adapter->luid_hi;
  // Choosing the adapter already running asks for no switch. While the running adapter is unknown,
  // the choice counts as a different one.
  b32 in_use = gpu_adapter_known && adapter->luid_lo == gpu_adapter_luid_lo && adapter->luid_hi == gpu_adapter_luid_hi;
  if (state && !in_use) state->document->gpu_switch_requested = 1;
}

void Meters_ChooseAuto(AppState *state) {
  // Read before the clear, which drops it. If no choice was held the program already runs as Auto,
  // and no switch is asked for.
  b32 held = gpu_adapter_pref_present;
  GPU_AdapterPrefClear();
  if (state && held) state->document->gpu_switch_requested = 1;
}

// Builds the GPU button and its menu in three steps: copy the adapter list, match the stored
// choice against it, then draw the button with the result and the rows with their check marks.
// With an empty list it builds nothing.
void Meters_GpuAdapterMenu(void) {
  AppState *state = app_state;
  UI_State *ui = UI_StateGet();
  if (!ui) return;
  GPU_AdapterArray listed = meters_adapter_list();
  if (listed.count == 0) {
    // The list is made beside the frames: the rows come with the frame after it is there.
    if (GPU_AdapterListPending()) ui->frame_requested = 1;
    return;
  }
  Arena *frame = UI_FrameArena();
  // A copy for this frame, so the current mark can be set without writing into the list the GPU
  // layer hands out.
  GPU_AdapterArray adapters = {PushArray(frame, GPU_AdapterInfo, listed.count), listed.count};
  for (u64 i = 0; i < listed.count; i += 1) {
    adapters.v[i] = listed.v[i];
    adapters.v[i].current =
        gpu_adapter_known && listed.v[i].luid_lo == gpu_adapter_luid_lo && listed.v[i].luid_hi == gpu_adapter_luid_hi;
  }
  // Must come before the reads of the gpu_adapter_pref globals below, as the stored choice is only
  // known after it.
  GPU_AdapterPrefLoad();
  Str8 auto_label = Meters_AutoLabel(frame, adapters);
  const GPU_AdapterInfo *preferred = 0;
  if (gpu_adapter_pref_present) {
    // Both halves of the luid have to match; the loop ends at the first adapter that does.
    for (u64 i = 0; i < adapters.count && !preferred; i += 1) {
      if (adapters.v[i].luid_lo == gpu_adapter_pref_luid_lo && adapters.v[i].luid_hi == gpu_adapter_pref_luid_hi) {
        preferred = &adapters.v[i];
      }
    }
    // A choice naming no present adapter is stale: dropped, and the program runs as Auto.
    if (!preferred) GPU_AdapterPrefClear();
  }
  Str8 choice = auto_label;
  if (preferred) {
    // An adapter without a name is shown by the two halves of its luid in hex.
    choice = preferred->name.size ? preferred->name
                                  : PushStr8F(frame, "GPU %llx:%llx", (unsigned long long)preferred->luid_lo,
                                              (unsigned long long)preferred->luid_hi);
  }

  f32 f = UI_TopFontSize();
  UI_Key menu_key = UI_KeyFromString(0, Str8Lit("###oa_meters_modal_gpu_menu"));
  GridGap(UI_Axis_Y, 0.5f * f);
  UI_SetNextTextColor(UI_ColorFromTagString(Str8Lit("soft text")));
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  GridText(0, Str8Lit("GPU"));
  GridGap(UI_Axis_Y, 0.25f * f);
  UI_ButtonParams params = {};
  params.kind = UI_ButtonKind_Toolbar;
  // The button stands out as long as its menu is open.
  params.standout = UI_CtxMenuIsOpen(menu_key);
  UI_SetNextPrefWidth(GridWeight(1));
  UI_SetNextPrefHeight(GridPx(2 * f));
  UI_Signal pill = {};
  UI_Button(&pill, &params, Str8Lit("###oa_meters_modal_gpu_pill"));
  // Adapter names are shown as they are, never read for key markers.
  pill.box->flags |= UI_BoxFlag_DisplayWholeString;
  UI_BoxSetDisplayString(pill.box, choice);
  if (UI_SignalClicked(&pill)) {
    if (UI_CtxMenuIsOpen(menu_key)) {
      UI_CtxMenuClose();
    } else {
      f32 height = pill.box->rect.y1 - pill.box->rect.y0;
      // Opens at the button's lower edge; the offset is 0 before the button has been laid out.
      UI_CtxMenuOpen(menu_key, pill.box->key, Vec2F32{0, height > 0 ? height : 0});
    }
  }

  if (UI_ContextMenu(menu_key)) {
    UI_Signal row = {};
    // Read after a stale choice was dropped above, so the check mark then sits on Auto.
    b32 held = gpu_adapter_pref_present;
    UI_MenuItemHotkey(&row, held ? 0 : GRID_CHECK_ICON, Str8Zero(),
                      PushStr8F(frame, "%S###oa_meters_modal_gpu_auto", auto_label));
    if (UI_SignalClicked(&row)) {
      Meters_ChooseAuto(state);
      UI_CtxMenuClose();
    }
    for (u64 i = 0; i < adapters.count; i += 1) {
      GPU_AdapterInfo *a = &adapters.v[i];
      if (a->software) continue;
      // Numbered by the place in the full list, counting from 1 with the software adapters
      // included: a nameless adapter after one software entry is "GPU 2".
      Str8 name = a->name.size ? a->name : PushStr8F(frame, "GPU %llu", (unsigned long long)(i + 1));
      b32 is_preferred = held && a->luid_lo == gpu_adapter_pref_luid_lo && a->luid_hi == gpu_adapter_pref_luid_hi;
      // The index in the key keeps two adapters of the same name apart.
      UI_MenuItemHotkey(&row, is_preferred ? GRID_CHECK_ICON : 0, Str8Zero(),
                        PushStr8F(frame, "%S##oa_meters_modal_gpu_%llu", name, (unsigned long long)i));
      if (UI_SignalClicked(&row)) {
        Meters_ChooseAdapter(state, a);
        UI_CtxMenuClose();
      }
    }
  }
  UI_ContextMenuEnd();
}

////////////////////////////////
// The modal

static UI_TextSelection grid_build_text_selection;

// One row along X: title, dash, build text and close button. The build text has the only yielding
// width, so it takes the spare room and keeps the button at the right edge.
static void StatusGrid_Header(f32 f) {
  UI_State *ui = UI_StateGet();
  Vec4F32 soft = UI_ColorFromTagString(Str8Lit("soft text"));
  UI_SetNextPrefWidth(GridWeight(1));
  UI_SetNextPrefHeight(GridPx(2.2f * f));
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  // The second of the side-border flags (top, bottom, left, right): the bottom edge.
  UI_Box *header = UI_BoxFromString(1ull << 32, Str8Lit("##oa_grid_meters_modal_header"));
  UI_PushParent(header);
  UI_PushTextAlignmentY(0);
  GridGap(UI_Axis_X, f);
  UI_SetNextFontSize(1.15f * f);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_SetNextPrefHeight(GridWeight(1));
  GridText(0, Str8Lit("Status grid"));
  GridGap(UI_Axis_X, 0.5f * f);
  UI_SetNextTextColor(soft);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_SetNextPrefHeight(GridWeight(1));
  GridText(0, Str8Lit(GRID_EM_DASH));
  GridGap(UI_Axis_X, 0.5f * f);
  UI_SetNextPrefWidth(GridWeight(1));
  UI_SetNextPrefHeight(GridWeight(1));
  UI_Column(Str8Zero());
  // Spacers above and below centre the one line of text in the row.
  UI_SetNextPrefHeight(GridWeight(1));
  UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  UI_PushTextColor(soft);
  UI_BodyTextParams body = {};
  body.fit = 1;
  UI_Signal text = {};
  UI_BodyText(&text, &grid_build_text_selection, &body, Meters_BuildText());
  UI_PopTextColor();
  UI_SetNextPrefHeight(GridWeight(1));
  UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  UI_PopParent();

  UI_PushTags(Str8Lit("bad_pop"));
  UI_SetNextPrefWidth(GridPx(2.2f * f));
  UI_SetNextPrefHeight(GridPx(2.2f * f));
  UI_SetNextBackgroundColor(UI_PaletteShade(11));
  UI_SetNextFont(ui->icons.font);
  // Fixed at 16, while the square around the glyph grows with f.
  UI_SetNextFontSize(16);
  UI_SetNextTextAlignment(1);
  UI_SetNextHoverCursor(OS_CursorKind_Hand);
  UI_SetNextTooltip(Str8Lit("Close"));
  UI_Box *close = UI_BoxFromString(UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawText | UI_BoxFlag_DrawHotEffects |
                                       UI_BoxFlag_DrawActiveEffects | UI_BoxFlags_Clickable,
                                   Str8Lit("##oa_grid_meters_modal_close"));
  // The glyph is set apart from the key string, which holds only the id.
  UI_BoxSetDisplayString(close, Str8Lit(GRID_GLYPH_CLOSE));
  UI_Signal close_signal = UI_SignalFromBox(close);
  UI_PopTags();
  UI_PopTextAlignmentY();
  UI_PopParent();
  // Only withdraws the request for the modal; the body after the header is still built in this
  // frame.
  if (UI_SignalClicked(&close_signal)) ui->modal.requested = 0;
}

// A pane in a slot of the given size: the pane fills the slot.
static void StatusGrid_PaneSlot(UI_Size width, UI_Size height) {
  UI_SetNextPrefWidth(width);
  UI_SetNextPrefHeight(height);
  UI_Column(Str8Zero());
}

// Each case begins its pane and fills it, and the single UI_MetersPaneEnd after the switch closes
// whichever was begun. 0 is the meters, 1 the session, 2 the debug switches; other values give the
// display pane.
static void StatusGrid_Pane(u32 which, b32 compact) {
  f32 f = UI_TopFontSize();
  switch (which) {
    case 0:
      UI_MetersPaneBegin(Str8Lit("##oa_meters_modal_pane_meters"), Str8Lit("Meter columns"));
      UI_GridMetersModal();
      break;
    case 1:
      UI_MetersPaneBegin(Str8Lit("##oa_meters_modal_pane_session"), Str8Lit("Session statistics"));
      Meters_StatsPanel();
      break;
    case 2:
      UI_MetersPaneBegin(Str8Lit("##oa_meters_modal_pane_debug"), Str8Lit("Debug UI"));
      if (!compact) {
        UI_MetersPaneBlurb(Str8Lit("Layout overlays and diagnostics for UI work."));
        GridGap(UI_Axis_Y, 0.5f * f);
      }
      UI_SetNextPrefWidth(GridWeight(1));
      UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
      UI_Column(Str8Zero());
      Meters_DebugToggles();
      UI_PopParent();
      break;
    default: {
      UI_MetersPaneBegin(Str8Lit("##oa_meters_modal_pane_display"), Str8Lit("Display"));
      UI_SetNextPrefWidth(GridWeight(1));
      UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
      UI_Column(Str8Zero());
      Meters_BackendLabel();
      GridGap(UI_Axis_Y, 0.5f * f);
      UI_Signal vsync = {};
      // Read once and used for both the drawing and the click, so a click reverses what the
      // checkbox showed.
      b32 shown = GPU_Vsync() != 0;
      UI_Checkbox(&vsync, shown, 0, Str8Lit("VSync##oa_meters_modal_vsync"));
      if (UI_SignalClicked(&vsync)) Meters_VsyncClick(shown);
      Meters_GpuAdapterMenu();
      UI_PopParent();
    } break;
  }
  UI_MetersPaneEnd();
}

// One pane row of the body: 1.5f gaps on both sides of the slot.
static void StatusGrid_PaneRow(u32 which, UI_Size height, b32 compact) {
  f32 f = UI_TopFontSize();
  UI_SetNextPrefWidth(GridWeight(1));
  UI_SetNextPrefHeight(height);
  UI_Row(Str8Zero());
  GridGap(UI_Axis_X, 1.5f * f);
  StatusGrid_PaneSlot(GridWeight(1), GridWeight(1));
  StatusGrid_Pane(which, compact);
  // Closes the slot; the second pop closes the row.
  UI_PopParent();
  GridGap(UI_Axis_X, 1.5f * f);
  UI_PopParent();
}

// A narrow panel stacks the four panes as rows. A wider one puts the meters on top and below them
// a row with the session on the left and the debug and display panes, one above the other, on the
// right.
static void StatusGrid_Body(StatusGridLayout l, f32 f) {
  UI_SetNextPrefWidth(GridWeight(1));
  UI_SetNextPrefHeight(GridWeight(1));
  UI_Column(Str8Zero());
  GridGap(UI_Axis_Y, 1.5f * f);
  if (l.narrow) {
    // The meters ask for 2.2 times the height of the debug or the display pane.
    StatusGrid_PaneRow(0, GridWeight(2.2f), l.compact);
    GridGap(UI_Axis_Y, 1.5f * f);
    // Not held at 32f: in a panel shorter than that the debug and display panes would get no
    // room at all, so the row gives way in proportion with the others.
    StatusGrid_PaneRow(1, UI_Size{UI_SizeKind_Pixels, 32 * f, 0}, l.compact);
    GridGap(UI_Axis_Y, 1.5f * f);
    StatusGrid_PaneRow(2, GridWeight(1), l.compact);
    GridGap(UI_Axis_Y, 1.5f * f);
    StatusGrid_PaneRow(3, GridWeight(1), l.compact);
  } else {
    StatusGrid_PaneRow(0, GridWeight(1), l.compact);
    GridGap(UI_Axis_Y, 1.5f * f);
    UI_SetNextPrefWidth(GridWeight(1));
    UI_SetNextPrefHeight(GridPx(32 * f));
    UI_Row(Str8Zero());
    GridGap(UI_Axis_X, 1.5f * f);
    // 1.7 against 1.15 for the right column: about 60 to 40 of the width left by the gaps.
    StatusGrid_PaneSlot(GridWeight(1.7f), GridWeight(1));
    StatusGrid_Pane(1, l.compact);
    UI_PopParent();
    GridGap(UI_Axis_X, 1.5f * f);
    StatusGrid_PaneSlot(GridWeight(1.15f), GridWeight(1));
    StatusGrid_PaneSlot(GridWeight(1), GridWeight(1));
    StatusGrid_Pane(2, l.compact);
    UI_PopParent();
    GridGap(UI_Axis_Y, 1.5f * f);
    StatusGrid_PaneSlot(GridWeight(1), GridWeight(1));
    StatusGrid_Pane(3, l.compact);
    UI_PopParent();
    // The pop before this one closes the display slot; this one closes the right column that holds
    // both slots.
    UI_PopParent();
    GridGap(UI_Axis_X, 1.5f * f);
    UI_PopParent();
  }
  GridGap(UI_Axis_Y, 1.5f * f);
  UI_PopParent();
}

// Only asks for the modal, growing from the source rectangle; the panel itself is built by
// App_StatusGridModal, which uses the same key.
void App_StatusGridModalOpen(Rect2F32 source) { UI_ModalOpenFrom(UI_GridMetersModalKey(), source); }

void App_StatusGridModal(void) {
  UI_State *ui = UI_StateGet();
  if (!ui) return;
  if (UI_Modal(UI_GridMetersModalKey())) {
    f32 f = UI_TopFontSize();
    Rect2F32 client = OS_WindowClientRect(ui->window);
    StatusGridLayout l = StatusGrid_Layout(client.x1 - client.x0, client.y1 - client.y0, f);
    // Sets style values for the next box and returns flags that belong to them, so the panel has
    // to be the next box made and has to take the flags.
    UI_BoxFlags glass = UI_SetNextGlassStyle();
    UI_SetNextPrefWidth(GridPx(l.width));
    UI_SetNextPrefHeight(GridPx(l.height));
    UI_SetNextCornerRadius(0.25f * f);
    UI_SetNextChildLayoutAxis(UI_Axis_Y);
    UI_Box *panel = UI_BoxFromString(UI_BoxFlag_Clip | UI_BoxFlag_ShareCornerRadii | glass,
                                     Str8Lit("##oa_grid_meters_modal_panel"));
    UI_PushParent(panel);
    StatusGrid_Header(f);
    StatusGrid_Body(l, f);
    UI_PopParent();
    // The statistics are gathered while the grid is open, also with the meter strip off; a frame
    // the strip sampled is not taken twice. Taken after the panel: it shows the frames before.
    UI_FrameStats *st = &ui->frame_stats;
    // The stamp is compared with the frame index plus one, so a stamp of 0 is not mistaken for a
    // sample taken in frame 0.
    if (st->sampled_frame != ui->frame_index + 1) UI_FrameStatsSample(ui->dt);
  }
  UI_ModalEnd();
}
