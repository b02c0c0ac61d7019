// net_fetch: downloads one URL into a file through the HTTP client and prints the bytes
// written and the seconds taken. Used by the download benchmarks beside curl.
//
//   net_fetch [--ca PEM] [--memory] URL FILE
//
// --ca trusts the certificates of a PEM file besides the system's (a test CA; the client itself
// has no such option). --memory reads the body into memory and writes it afterwards, for
// servers that send no length (the streaming path refuses those).
#include <stdio.h>
#include <string.h>

#include "tw_base/base_inc.h"
#include "tw_http/http.h"
#include "tw_os/os_file.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_time.h"

int main(int argc, char **argv) {
  const char *ca = 0;
  b32 memory = 0;
  int at = 1;
  for (; at < argc && strncmp(argv[at], "--", 2) == 0; at += 1) {
    if (strcmp(argv[at], "--ca") == 0 && at + 1 < argc) {
      ca = argv[++at];
    } else if (strcmp(argv[at], "--memory") == 0) {
      memory = 1;
    } else {
      break;
    }
  }
  if (argc - at != 2) {
    fprintf(stderr, "usage: net_fetch [--ca PEM] [--memory] URL FILE\n");
    return 2;
  }
  const char *url = argv[at];
  const char *path = argv[at + 1];
  OS_SystemFactsGet();
  ThreadCtx_Set(ThreadCtx_Alloc());
  Arena *arena = ArenaAllocDefault();
  if (ca) {
    Str8 pem = OS_DataFromFilePath(arena, Str8C(ca));
    if (TLS_AddTestTrustAnchorsPem(pem) == 0) {
      fprintf(stderr, "net_fetch: no certificate in %s\n", ca);
      return 1;
    }
  }
  u64 file = OS_FileOpen(OS_AccessFlag_Write, Str8C(path));
  if (!file) {
    fprintf(stderr, "net_fetch: cannot open %s\n", path);
    return 1;
  }
  HttpRequestParams params = {};
  params.timeout_ms = 120000;
  params.body_cap = GB(1);
  params.output_file = memory ? 0 : file;
  u64 start = OS_NowMicroseconds();
  HttpResponse response = Http_Request(arena, Str8C(url), Str8Zero(), &params);
  if (memory && response.ok) {
    response.bytes_written = OS_FileWrite(file, R1U64(0, response.body.size), response.body.str);
  }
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
