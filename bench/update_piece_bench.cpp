// One 512 KiB piece of the updater's download over loopback https: the ranged request, a fresh
// TLS 1.2 connection to the tests' bundle server (update_server.py, the network tests'
// certificates, trusted through the test hook) and the body streamed into the part file. The
// goal is under 20 ms a piece, so that the window keeps drawing between pieces.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "apps/orlet/update/fetch.h"
#include "update/update_server_spawn.h"
#include "tw_base/thread_ctx.h"
#include "tw_http/http.h"
#include "tw_tls/trust/tls_trust.h"

#define BENCH_BUNDLE_SIZE (3ull << 20)

struct BenchServer {
  char folder[64] = "/tmp/orlet_piece_bench_XXXXXX";
  pid_t pid = 0;
  int to_server = -1;
  int port = 0;
  bool ready = false;

  BenchServer() {
    if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
    signal(SIGPIPE, SIG_IGN);
    if (!mkdtemp(folder)) return;
    std::string dir = folder;
    std::string pki = "/bin/bash " ORLET_NET_MAKE_PKI " " + dir + " >/dev/null 2>&1";
    if (system(pki.c_str()) != 0) return;
    FILE *ca = fopen((dir + "/ca.pem").c_str(), "rb");
    if (!ca) return;
    std::string pem;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), ca)) > 0;) pem.append(buffer, n);
    fclose(ca);
    if (TLS_AddTestTrustAnchorsPem(Str8Make((u8 *)pem.data(), pem.size())) != 1) return;
    FILE *bundle = fopen((dir + "/b.cvlu").c_str(), "wb");
    if (!bundle) return;
    for (u64 i = 0; i < BENCH_BUNDLE_SIZE; i += 1) fputc((int)(i * 7 % 251), bundle);
    fclose(bundle);
    port = UpdServerSpawn(ORLET_UPDATE_SERVER, dir + "/good.pem", dir + "/good.key", dir, dir + "/requests.log", &pid,
                          &to_server);
    Net_Init();
    ready = pid > 0 && port > 0;
  }
  ~BenchServer() {
    if (to_server >= 0) close(to_server);
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, 0, 0);
    }
    std::string command = std::string("rm -rf '") + folder + "'";
    if (system(command.c_str()) != 0) {
    }
  }
};

static void BM_UpdatePiece(benchmark::State &state) {
  static BenchServer server;
  if (!server.ready) {
    state.SkipWithError("the bundle server did not start");
    return;
  }
  std::string url = "https://127.0.0.1:" + std::to_string(server.port) + "/files/b.cvlu";
  std::string part = std::string(server.folder) + "/bundle.part";
  Arena *arena = ArenaAllocDefault();
  u64 total = 0;
  for (auto _ : state) {
    // Every piece is the first of a fresh part: one request for bytes 0-524287.
    state.PauseTiming();
    unlink(part.c_str());
    ArenaClear(arena);
    state.ResumeTiming();
    u64 downloaded = 0;
    b32 ok = Update_DownloadPiece(arena, Str8Make((u8 *)url.data(), url.size()), 0,
                                  Str8Make((u8 *)part.data(), part.size()), BENCH_BUNDLE_SIZE, &downloaded, 0);
    if (!ok || downloaded != UPDATE_PIECE_SIZE) {
      state.SkipWithError("the piece did not arrive");
      break;
    }
    total += downloaded;
  }
  state.SetBytesProcessed((i64)total);
  ArenaRelease(arena);
}
BENCHMARK(BM_UpdatePiece)->Unit(benchmark::kMillisecond)->UseRealTime();
