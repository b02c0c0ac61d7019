// Update_VerifyBundle over a 256 MiB bundle (XXH3-128 and the Ed25519ph signature in one pass)
// against sha512sum over the same file; both read it from the page cache. The goal is at least
// 80 % of sha512sum's bytes per second.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <spawn.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apps/orlet/update/install.h"
#include "tw_base/checksum.h"
#include "tw_base/thread_ctx.h"

// Measures two ways of checking the same 256 MiB file: Update_VerifyBundle called in this process,
// and sha512sum run as a child. BenchBundle writes the file once and feeds each block to the
// signature and the digest as it goes, so its manifest describes exactly the bytes on disk. Both
// benchmarks reach it through BenchBundle::Get before their timed loops start.
extern char **environ;

#define BENCH_BUNDLE_SIZE (256ull << 20)

struct BenchBundle {
  char path[64] = "/tmp/orlet_update_bench_XXXXXX";
  u8 public_key[crypto_sign_PUBLICKEYBYTES];
  UpdateManifest manifest = {};
  // Set as the constructor's last step, so an early return leaves it false and both benchmarks
  // skip.
  bool ready = false;

  BenchBundle() {
    if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
    // mkstemp replaces the six X's in path with the name it chose, which the verifier, sha512sum
    // and unlink then use.
    int fd = mkstemp(path);
    if (fd < 0 || sodium_init() < 0) return;
    // A bench-only key pair: the signature is made here, as the publisher would.
    u8 secret_key[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(public_key, secret_key);
    crypto_sign_state sign;
    crypto_sign_init(&sign);
    XXH3_state_t *xxh = XXH3_createState();
    XXH3_128bits_reset_withSeed(xxh, UPDATE_DIGEST_SEED);
    u8 *block = (u8 *)malloc(1 << 20);
    // The xorshift state must not start at 0, since it would then stay 0. The fixed start gives
    // the same file contents on every run.
    u64 x = 0x9E3779B97F4A7C15ull;
    for (u64 done = 0; done < BENCH_BUNDLE_SIZE; done += 1 << 20) {
      for (u64 i = 0; i < (1 << 20); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        memcpy(block + i, &x, 8);
      }
      if (write(fd, block, 1 << 20) != (1 << 20)) return;
      crypto_sign_update(&sign, block, 1 << 20);
      XXH3_128bits_update(xxh, block, 1 << 20);
    }
    free(block);
    close(fd);
    crypto_sign_final_create(&sign, manifest.signature, 0, secret_key);
    XXH128_hash_t digest = XXH3_128bits_digest(xxh);
    XXH3_freeState(xxh);
    // Least significant byte first, low half before high half: a low64 of 0x0102030405060708 gives
    // digest[0] = 8 and digest[7] = 1. This differs from xxHash's canonical form, which is
    // big-endian.
    for (u32 i = 0; i < 8; i += 1) {
      manifest.digest[i] = (u8)(digest.low64 >> (8 * i));
      manifest.digest[8 + i] = (u8)(digest.high64 >> (8 * i));
    }
    manifest.bundle_size = BENCH_BUNDLE_SIZE;
    ready = true;
  }
  ~BenchBundle() { unlink(path); }
  static BenchBundle &Get() {
    // Built on the first call and destroyed at exit, so one file serves both benchmarks.
    static BenchBundle bundle;
    return bundle;
  }
};

static void BM_UpdateVerifyBundle(benchmark::State &state) {
  BenchBundle &b = BenchBundle::Get();
  if (!b.ready) return state.SkipWithError("the bundle was not made");
  for (auto _ : state) {
    if (!Update_VerifyBundle(b.public_key, &b.manifest, Str8C(b.path))) return state.SkipWithError("did not verify");
  }
  state.SetBytesProcessed((i64)(state.iterations() * BENCH_BUNDLE_SIZE));
}
BENCHMARK(BM_UpdateVerifyBundle)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Sha512sum(benchmark::State &state) {
  BenchBundle &b = BenchBundle::Get();
  if (!b.ready) return state.SkipWithError("the bundle was not made");
  for (auto _ : state) {
    const char *argv[] = {"sha512sum", b.path, 0};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Keeps the child's checksum line out of the benchmark's own output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, argv[0], &actions, 0, (char **)argv, environ) != 0) return state.SkipWithError("no sha512sum");
    posix_spawn_file_actions_destroy(&actions);
    // The wait is part of the timed work, so each pass covers the child's start, reading and exit.
    waitpid(pid, &status, 0);
  }
  state.SetBytesProcessed((i64)(state.iterations() * BENCH_BUNDLE_SIZE));
}
// Real time is needed here because the hashing runs in the child, whose CPU time is not counted as
// this process's.
BENCHMARK(BM_Sha512sum)->Unit(benchmark::kMillisecond)->UseRealTime();
