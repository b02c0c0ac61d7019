// Base start-up and shutdown of the main thread.
#include "tw_base/entry.h"

#include "tw_base/async.h"
#include "tw_base/intrinsics.h"
#include "tw_base/log.h"
#include "tw_base/str8.h"
#include "tw_base/thread_ctx.h"
#include "tw_os/os_thread.h"

static Layer_Hooks layer_hooks[LayerSlot_Count];
static b32 layers_initialised;

void Layers_Register(LayerSlot slot, Layer_Hooks hooks) { layer_hooks[slot] = hooks; }

static void Layers_CallInit(LayerSlot slot, CmdLine *cmd_line) {
  if (layer_hooks[slot].init) layer_hooks[slot].init(cmd_line);
}

static void Layers_CallHook(Layer_ShutdownFn *hook) {
  if (hook) hook();
}

void Layers_InitOnce(CmdLine *cmd_line) {
  if (layers_initialised) return;
  layers_initialised = 1;
  TW_IntrinsicsInit();
  Layers_CallInit(LayerSlot_WindowManager, cmd_line);
  Layers_CallInit(LayerSlot_FontCache, cmd_line);
  Layers_CallInit(LayerSlot_GPU, cmd_line);
  Layers_CallInit(LayerSlot_ArtifactCache, cmd_line);
  Layers_CallInit(LayerSlot_ContentStore, cmd_line);
  Layers_CallInit(LayerSlot_FileStreams, cmd_line);
  Layers_CallInit(LayerSlot_Network, cmd_line);
}

void Layers_Shutdown(void) {
  if (!layers_initialised) return;
  layers_initialised = 0;
  for (u32 slot = 0; slot < LayerSlot_Count; slot += 1) Layers_CallHook(layer_hooks[slot].finish_start);
  Async_Shutdown();
  Layers_CallHook(layer_hooks[LayerSlot_GPU].quiesce);
  Layers_CallHook(layer_hooks[LayerSlot_FontCache].shutdown);
  Layers_CallHook(layer_hooks[LayerSlot_GPU].shutdown);
  // The GPU's releases, deferred ones in its quiesce and live ones in its shutdown, call back into
  // the cache for pixels it sampled in place: the cache goes after them.
  Layers_CallHook(layer_hooks[LayerSlot_ArtifactCache].shutdown);
  Layers_CallHook(layer_hooks[LayerSlot_WindowManager].shutdown);
  // The content store, the file-stream table and the network layer end with the process.
}

static Str8 FileNameFromPath(Str8 path) {
  u64 start = 0;
  for (u64 i = 0; i < path.size; i += 1) {
    if (path.str[i] == '/' || path.str[i] == '\\') start = i + 1;
  }
  return Str8Skip(path, start);
}

static b32 NameIsTool(Str8 name, Str8 tool) {
  return Str8Match(name, tool, StringMatchFlag_CaseInsensitive) ||
         (name.size == tool.size + 4 && Str8Match(Str8Prefix(name, tool.size), tool, StringMatchFlag_CaseInsensitive) &&
          Str8Match(Str8Skip(name, tool.size), Str8Lit(".exe"), StringMatchFlag_CaseInsensitive));
}

static b32 HasAnyOption(CmdLine *cmd_line, const char **names, u64 count) {
  for (u64 i = 0; i < count; i += 1) {
    if (CmdLine_FindOption(cmd_line, Str8C(names[i]))) return 1;
  }
  return 0;
}

b32 RunMode_IsQuietTool(CmdLine *cmd_line) {
  Str8 name = FileNameFromPath(cmd_line->program_path);
  b32 tool_a = NameIsTool(name, Str8Lit("quaybox"));
  b32 tool_b = NameIsTool(name, Str8Lit("ferrule"));
  if (!tool_a && !tool_b) return 0;
  static const char *verbose_names[] = {"verbose", "v"};
  static const char *quiet_names[] = {"quiet", "test", "list", "help", "h", "print-config"};
  b32 verbose = HasAnyOption(cmd_line, verbose_names, ArrayCount(verbose_names));
  b32 run_token = CmdLine_FindOption(cmd_line, Str8Lit("Tolvan-twb-run")) != 0;
  b32 quiet_like = HasAnyOption(cmd_line, quiet_names, ArrayCount(quiet_names));
  static const char *quiet_inputs[] = {"sessions", "skills", "-list", "--list", "-quiet", "--quiet", "-test", "--test"};
  for (Str8Node *node = cmd_line->inputs.first; node && !quiet_like; node = node->next) {
    for (u64 i = 0; i < ArrayCount(quiet_inputs); i += 1) {
      if (Str8Match(node->string, Str8C(quiet_inputs[i]), 0)) quiet_like = 1;
    }
  }
  return (tool_a && !verbose && !run_token) || (tool_b && quiet_like);
}

void BaseEntryPoint(i32 argc, char **argv, App_EntryFn *entry) {
  TempArena scratch = ScratchBegin(0, 0);
  u64 count = argc > 0 ? (u64)argc : 0;
  char **args = PushArray(scratch.arena, char *, count + 1);
  for (u64 i = 0; i < count; i += 1) args[i] = argv ? argv[i] : 0;

  if (count > 0 && args[0]) {
    OS_SetThreadNameF("%S", FileNameFromPath(Str8C(args[0])));
    OS_DebuggerThreadColor(OS_ThreadId(), 0x404040ff);
  }

  Str8List arg_list = {};
  for (u64 i = 0; i < count; i += 1) Str8ListPush(scratch.arena, &arg_list, Str8C(args[i]));
  CmdLine cmd_line = CmdLine_FromArgList(scratch.arena, &arg_list, 0);

  Log *log = LogAlloc();
  ThreadLog_Set(log);
  if (RunMode_IsQuietTool(&cmd_line)) LogSetAllMinLevels(LogLevel_Warn);

  Layers_InitOnce(&cmd_line);
  Async_Init(&cmd_line);
  if (entry) entry(&cmd_line);

  if (layers_initialised) Layers_Shutdown();
  LogFlushAll();
  LogRelease(log);
  ScratchEnd(scratch);
}
