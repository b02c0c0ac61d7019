// Installation driver of the updater tests: runs Update_ApplyBundle for a manifest file and a
// bundle as the installation run would, and exits with its result. With a step number and a
// file name it writes the file before that step and waits there until it is killed.
//   update_driver MANIFEST BUNDLE PARENT PUBLIC_KEY_HEX [PAUSE_STEP PAUSED_FILE [no-exchange]]
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "apps/orlet/update/install.h"
#include "tw_base/thread_ctx.h"
#include "tw_os/os_memory.h"

static u32 driver_pause_step;
static const char *driver_paused_file;

static b32 Driver_StepHook(u32 step) {
  if (step == driver_pause_step) {
    FILE *f = fopen(driver_paused_file, "w");
    if (f) fclose(f);
    for (;;) pause();
  }
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 5) return 100;
  OS_SystemFactsGet();
  ThreadCtx_Set(ThreadCtx_Alloc());
  Arena *arena = ArenaAllocDefault();
  Str8 manifest_bytes = OS_DataFromFilePath(arena, Str8C(argv[1]));
  UpdateManifest manifest;
  if (!Update_ParseManifest(arena, manifest_bytes, &manifest)) return 101;
  u8 key[UPDATE_PUBLIC_KEY_SIZE] = {};
  for (u32 i = 0; i < UPDATE_PUBLIC_KEY_SIZE && argv[4][2 * i] && argv[4][2 * i + 1]; i += 1) {
    char pair[3] = {argv[4][2 * i], argv[4][2 * i + 1], 0};
    key[i] = (u8)strtoul(pair, 0, 16);
  }
  if (argc >= 7) {
    driver_pause_step = (u32)atoi(argv[5]);
    driver_paused_file = argv[6];
    Update_SetStepHook(Driver_StepHook);
  }
  if (argc >= 8) Update_SetRenameExchangeDisabled(1);
  UpdateApplyRequest request = {};
  request.public_key = key;
  request.manifest = &manifest;
  request.bundle_path = Str8C(argv[2]);
  request.installation_parent = Str8C(argv[3]);
  request.executable_name = Str8Lit("orlet");
  request.relaunch = 1;
  return (int)Update_ApplyBundle(arena, &request);
}
