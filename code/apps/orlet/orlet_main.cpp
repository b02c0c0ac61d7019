// Process entry of the viewer.
#include "tw_base/thread_ctx.h"
#include "tw_os/os_memory.h"

int main(int argc, char **argv) {
  (void)argc;
  (void)argv;
  OS_SystemFactsGet();
  ThreadCtx_Set(ThreadCtx_Alloc());
  return 0;
}
