// net_fetch: downloads one URL into a file through the HTTP client's streaming path and prints
// the bytes written and the seconds taken. Used by net_download_bench.sh beside curl.
//
//   net_fetch URL FILE
#include <stdio.h>

#include "tw_base/base_inc.h"
#include "tw_net/http.h"
#include "tw_os/os_file.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_time.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: net_fetch URL FILE\n");
    return 2;
  }
  OS_SystemFactsGet();
  ThreadCtx_Set(ThreadCtx_Alloc());
  Arena *arena = ArenaAllocDefault();
  u64 file = OS_FileOpen(OS_AccessFlag_Write, Str8C(argv[2]));
  if (!file) {
    fprintf(stderr, "net_fetch: cannot open %s\n", argv[2]);
    return 1;
  }
  HttpRequestParams params = {};
  params.timeout_ms = 120000;
  params.body_cap = GB(1);
  params.output_file = file;
  u64 start = OS_NowMicroseconds();
  HttpResponse response = Http_Request(arena, Str8C(argv[1]), Str8Zero(), &params);
  u64 elapsed = OS_NowMicroseconds() - start;
  OS_FileClose(file);
  if (!response.ok || response.status != 200) {
    Net_Status status = Http_LastStatus();
    fprintf(stderr, "net_fetch: failed (status %u, %.*s)\n", response.status, (int)status.message.size,
            (const char *)status.message.str);
    return 1;
  }
  printf("%llu bytes in %.3f s\n", (unsigned long long)response.bytes_written, (double)elapsed / 1e6);
  return 0;
}
