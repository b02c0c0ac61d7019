// The memory report: process counters, arena totals, the largest allocation sites, the current
// image's footprint and the GPU layer's upload buffers, logged at start-up and at frame 90, and
// written six times 45 frames apart in the memory-grind run, which then ends.
#include "apps/orlet/desktop/desktop.h"

#include "apps/orlet/desktop/desktop_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/lifecycle_state.h"
#include "tw_base/data_root.h"
#include "tw_base/fmt.h"
#include "tw_base/log.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_file.h"
#include "tw_os/os_process.h"

// Each report takes two steps: App_MemoryFactsGather copies the counters into one AppMemoryFacts,
// and App_MemoryReportText formats that copy without querying the system again.
// App_WriteMemoryReport runs both and picks the destinations, while App_MemoryReportStartup and
// App_MemoryReportFrame decide when it runs. The developer_soak flag chooses between the two
// schedules. In a soak run App_MemoryReportStartup has to come first, since it makes the folder
// the files go into.
#define APP_MEMORY_SITE_TABLE 512

static f64 App_MiB(u64 bytes) { return (f64)bytes / 1048576.0; }

u64 App_ProcessPrivateBytes(void) { return OS_ProcessPrivateBytes(); }

// The site table is pushed on the caller's arena and the facts only point at it, so they stay
// usable just as long as that arena is not cleared or popped. A null state leaves the image fields
// zero.
AppMemoryFacts App_MemoryFactsGather(Arena *arena, AppState *state) {
  AppMemoryFacts facts = {};
  facts.private_bytes = App_ProcessPrivateBytes();
  facts.working_bytes = OS_ProcessWorkingSetBytes();
  // Read before the site table is pushed below, so that table does not raise these totals.
  facts.arena_committed = ArenaTotalCommitted();
  facts.arena_blocks = ArenaLiveBlocks();
  if (state) {
    facts.has_image = state->document->has_image;
    facts.pixel_arena = state->document->decoded_arena != 0;
    facts.width = state->document->image_width;
    facts.height = state->document->image_height;
    facts.source_bytes = state->document->file_size;
    facts.frame = state->frame_counter;
  }
  facts.sites = PushArray(arena, ArenaSiteStat, APP_MEMORY_SITE_TABLE);
  facts.site_count = ArenaSiteStatsTop(facts.sites, APP_MEMORY_SITE_TABLE);
  facts.gpu_up = GPU_IsUp();
  if (facts.gpu_up) {
    GPU_UploadRingStats ring = GPU_UploadRingStatsGet();
    GPU_StagingStats staging = GPU_StagingStatsGet();
    facts.ring_slot_size = ring.slot_size;
    facts.ring_high_water = ring.high_water;
    facts.staging_size = staging.size;
    facts.staging_used = staging.used;
    facts.capture = staging.capture;
    facts.uploads_in_flight = staging.uploads_in_flight;
  }
  return facts;
}

Str8 App_MemoryReportText(Arena *arena, AppMemoryFacts *facts) {
  // The caller's arena is named as a conflict so that scratch is a different one; otherwise
  // ScratchEnd would throw away the joined text.
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8List lines = {};
  u64 rgba_mib = 0;
  if (facts->width > 0 && facts->height > 0) {
    // Four bytes per pixel over 2^20 bytes per MiB comes to a shift by 18, rounded down: 1920 x
    // 1080 gives 2073600 >> 18 = 7.
    rgba_mib = (((u64)facts->width * (u64)facts->height) >> 18) & ((1ull << 44) - 1);
  }
  Str8ListPushF(scratch.arena, &lines,
                "orletapp mem: private=%.1f MiB working=%.1f MiB arena_commit=%.1f MiB arenas=%llu has_image=%d "
                "pixel_arena=%d dim=%dx%d rgba~%lluMiB src~%lluMiB frame=%llu\n",
                App_MiB(facts->private_bytes), App_MiB(facts->working_bytes), App_MiB(facts->arena_committed),
                facts->arena_blocks, facts->has_image ? 1 : 0, facts->pixel_arena ? 1 : 0, facts->width, facts->height,
                rgba_mib, facts->source_bytes >> 20, facts->frame);

  // Largest first; the listing ends at the first site under 64 KiB.
  ArenaSiteStat *sites = PushArray(scratch.arena, ArenaSiteStat, facts->site_count + 1);
  MemoryCopy(sites, facts->sites, sizeof(ArenaSiteStat) * facts->site_count);
  // Insertion sort on the copy, descending: 1, 3, 2 becomes 3, 1, 2 and then 3, 2, 1. The strict
  // comparison keeps equal sites in their gathered order.
  for (u64 i = 1; i < facts->site_count; i += 1) {
    ArenaSiteStat key = sites[i];
    u64 j = i;
    for (; j > 0 && sites[j - 1].committed_bytes < key.committed_bytes; j -= 1) sites[j] = sites[j - 1];
    sites[j] = key;
  }
  for (u64 i = 0; i < facts->site_count && i < APP_MEMORY_SITE_LINES_MAX; i += 1) {
    if (sites[i].committed_bytes < APP_MEMORY_SITE_MIN_BYTES) break;
    // A negative live count is raised to 0 before the cast, which would otherwise print it as a
    // huge unsigned number.
    Str8ListPushF(scratch.arena, &lines, "  arena site %.1f MiB x%llu  %s\n", App_MiB((u64)sites[i].committed_bytes),
                  (u64)Max(sites[i].live_blocks, (i64)0), sites[i].site ? sites[i].site : "(null)");
  }

  // Vulkan binds through push descriptors: there is no descriptor heap to report.
  Str8ListPushF(scratch.arena, &lines, "  gpu ring upload=%.1f MiB high=%.1f MiB capture=%d\n",
                App_MiB(facts->ring_slot_size), App_MiB(facts->ring_high_water), facts->capture ? 1 : 0);
  if (facts->gpu_up) {
    Str8ListPushF(scratch.arena, &lines, "  vk tex_staging=%.1f MiB cursor=%.1f MiB in_flight=%d\n",
                  App_MiB(facts->staging_size), App_MiB(facts->staging_used), facts->uploads_in_flight ? 1 : 0);
  }
  Str8 text = Str8ListJoin(arena, &lines, 0);
  ScratchEnd(scratch);
  return text;
}

Str8 App_MemoryReportFolder(Arena *arena) {
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 folder = PushStr8F(arena, "%S/.devtools/tmp", DataRootPath(scratch.arena, Str8Lit("orletapp")));
  ScratchEnd(scratch);
  return folder;
}

Str8 App_MemoryReportPath(Arena *arena) {
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 path = PushStr8F(arena, "%S/mem_report.txt", App_MemoryReportFolder(scratch.arena));
  ScratchEnd(scratch);
  return path;
}

Str8 App_MemoryGrindLogPath(Arena *arena) {
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 path = PushStr8F(arena, "%S/mem_grind.log", App_MemoryReportFolder(scratch.arena));
  ScratchEnd(scratch);
  return path;
}

void App_WriteMemoryReport(void) {
  // Neither a file nor a line to write: the facts are not gathered at all.
  if (!app_lifecycle.developer_soak && !LogLevelPasses(LogLevel_Info, LogCategory_Tolvan)) return;
  TempArena scratch = ScratchBegin(0, 0);
  AppMemoryFacts facts = App_MemoryFactsGather(scratch.arena, app_state);
  Str8 text = App_MemoryReportText(scratch.arena, &facts);
  // Files only for the soak run, under the data root: an ordinary start leaves nothing behind.
  if (app_lifecycle.developer_soak) {
    // The report file holds the latest report; the log gathers them all, and the extra newline
    // leaves an empty line after each.
    OS_WriteDataToFilePath(App_MemoryReportPath(scratch.arena), text);
    OS_AppendDataToFilePath(App_MemoryGrindLogPath(scratch.arena), PushStr8F(scratch.arena, "%S\n", text));
  }
  // Drops the final newline. The text is never empty, because its first line and the ring line are
  // pushed unconditionally, so size - 1 cannot wrap.
  LogMsgF(LogLevel_Info, "%S", Str8Prefix(text, text.size - 1));
  ScratchEnd(scratch);
}

void App_MemoryReportStartup(AppState *state) {
  if (!state) return;
  if (app_lifecycle.developer_soak) {
    TempArena scratch = ScratchBegin(0, 0);
    Str8 folder = App_MemoryReportFolder(scratch.arena);
    u64 slash = Str8FindNeedleReverse(folder, 0, Str8Lit("/"), 0);
    // slash counts one past the separator, so slash - 1 cuts that off too: for a/.devtools/tmp it
    // is 12 and the prefix is a/.devtools. The parent is made before the folder inside it.
    OS_MakeDirectory(Str8Prefix(folder, slash - 1));
    OS_MakeDirectory(folder);
    ScratchEnd(scratch);
    return;
  }
  App_WriteMemoryReport();
}

void App_MemoryReportFrame(AppState *state) {
  if (!state) return;
  u64 frame = state->frame_counter;
  if (app_lifecycle.developer_soak) {
    // The lower bound is tested first because the subtraction is unsigned and would wrap for
    // earlier frames.
    if (frame >= APP_MEMORY_GRIND_FIRST && (frame - APP_MEMORY_GRIND_FIRST) % APP_MEMORY_GRIND_EVERY == 0 &&
        state->desktop->memory_grind_reports < APP_MEMORY_GRIND_COUNT) {
      App_WriteMemoryReport();
      state->desktop->memory_grind_reports += 1;
      // The last report is written before either quit flag is set.
      if (state->desktop->memory_grind_reports == APP_MEMORY_GRIND_COUNT) {
        state->quit = 1;
        app_lifecycle.run_loop.quit_requested = 1;
      }
    }
  } else if (frame == APP_MEMORY_ONCE_FRAME && !state->desktop->memory_once_done) {
    // The flag keeps this to one report even if the frame counter stands at the same value for
    // several calls.
    state->desktop->memory_once_done = 1;
    App_WriteMemoryReport();
  }
}

b32 App_MemoryGrinding(AppState *state) {
  return state && app_lifecycle.developer_soak && state->desktop->memory_grind_reports < APP_MEMORY_GRIND_COUNT;
}
