// A program started through the real process entry by the start-up tests: it reports the
// process options it saw, logs one INFO and one WARN record, runs a few frames and ends.
#include "apps/orlet/layers.h"
#include "tw_base/async.h"
#include "tw_base/log.h"
#include "tw_base/run_loop.h"
#include "tw_os/os_entry.h"
#include "tw_os/os_file.h"
#include "tw_os/os_process.h"

static u32 ProbeFrame(void *user_data) {
  u32 *frames = (u32 *)user_data;
  *frames += 1;
  return *frames >= 3;
}

static void ProbeEntry(CmdLine *cmd_line) {
  TempArena scratch = ScratchBegin(0, 0);
  OS_WriteStdout(PushStr8F(scratch.arena, "fatal_mode=%u dump=%u large_pages=%u inputs=%llu\n",
                           os_process_state.crash_fatal_mode, os_process_state.crash_dump_request,
                           (u32)((arena_defaults.flags & ArenaFlag_LargePages) != 0),
                           (unsigned long long)cmd_line->inputs.node_count));
  // An input path is read through the whole-file reader that the start-up installed.
  if (cmd_line->inputs.first) {
    Str8 data = OS_DataFromFilePath(scratch.arena, cmd_line->inputs.first->string);
    OS_WriteStdout(PushStr8F(scratch.arena, "read=%llu lanes=%llu\n", (unsigned long long)data.size,
                             (unsigned long long)Async_LaneCount()));
  }
  LogMsgF(LogLevel_Info, "probe info");
  LogMsgF(LogLevel_Warn, "probe warn");
  u32 frames = 0;
  AppRunLoop loop = {};
  loop.frame = ProbeFrame;
  loop.user_data = &frames;
  AppRunLoop_Run(&loop);
  OS_WriteStdout(PushStr8F(scratch.arena, "frames=%u finished=%u\n", frames, loop.finished));
  ScratchEnd(scratch);
}

int main(int argc, char **argv) {
  Orlet_RegisterLayers();
  OS_LNX_EntryPoint(argc, argv, ProbeEntry);
  OS_WriteStdout(Str8Lit("shutdown complete\n"));
  return 0;
}
