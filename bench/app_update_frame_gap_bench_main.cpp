// Updater frame-gap benchmark: the application's frames (each asked for at once, as an
// animation asks) on the display in DISPLAY and the software Vulkan adapter, while the updater
// checks, downloads a two-piece bundle and hands over against the tests' bundle server on
// loopback sending 64 KiB a second. It prints the longest time between two presented frames in
// each step; the goal is under 100 ms. Not a Google Benchmark; its arguments are ignored
// (scripts/bench.sh passes its own).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "app/app_frame_gap_probe.h"
#include "apps/orlet/app.h"
#include "apps/orlet/chrome/window_state.h"
#include "bench_app_scene.h"
#include "apps/orlet/desktop/instance.h"
#include "apps/orlet/chrome/dialogs.h"
#include "apps/orlet/update/update_state.h"
#include "apps/orlet/update/updater.h"
#include "test_temp_folder.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/async.h"
#include "tw_base/thread_ctx.h"
#include "tw_content/content.h"
#include "tw_file_stream/file_stream.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_sysinfo.h"
#include "tw_tls/trust/tls_trust.h"
#include "tw_ui/ui_inc.h"
#include "update/update_server_spawn.h"

namespace {

const u64 kRate = 65536;
const size_t kBundleSize = 545000;  // two pieces: 8 s and 0.3 s at the rate
// The updater's message as the run ended, kept for the report after the state is gone.
std::string failure_message;

std::string Quote(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool Publish(const std::string &args) {
  return system(("/usr/bin/python3 " ORLET_UPDATE_PUBLISH " " + args + " >/dev/null").c_str()) == 0;
}

// A bundle of one entry "orlet" of kBundleSize bytes in all, and its manifest at the address.
bool PublishRelease(const std::string &folder, const std::string &bundle_address) {
  std::string payload(kBundleSize - 12 - 2 - 5 - 8, '\0');
  for (size_t i = 0; i < payload.size(); i += 1) payload[i] = (char)(i * 13 % 251);
  if (!TestWriteFile(folder + "/b.payload", payload)) return false;
  std::string bundle = folder + "/b.cvlu";
  return Publish("bundle " + Quote(bundle) + " " + Quote("orlet=@" + folder + "/b.payload")) &&
         Publish("manifest " + Quote(bundle + ".upd1") + " --key " + Quote(ORLET_FIXTURES_DIR "/update/test_key.sk") +
                 " --bundle " + Quote(bundle) + " --address " + Quote(bundle_address) + " --version 0.1.7");
}

void Report(const char *step, const app_test::FrameGapProbe &probe, u64 started_us) {
  printf("%-10s longest gap %7.1f ms   %4llu frames in %5.1f s\n", step, probe.longest_gap_us / 1000.0,
         (unsigned long long)probe.presented, (OS_NowMicroseconds() - started_us) / 1e6);
}

int Run(void) {
  OS_SystemFactsGet();
  ThreadCtx_Set(ThreadCtx_Alloc());
  signal(SIGPIPE, SIG_IGN);
  TestTempFolder root;
  setenv("TOLVAN_WORKBENCH_ROOT", root.Path().c_str(), 1);
  std::string runtime = root.Join("runtime");
  mkdir(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // The staging folder goes under the per-user folder.
  setenv("XDG_DATA_HOME", root.Join("data").c_str(), 1);
  mkdir(root.Join("data").c_str(), 0700);
  OS_InitSystemInfo();

  std::string pki = root.Join("pki");
  mkdir(pki.c_str(), 0700);
  if (system(("/bin/bash " ORLET_NET_MAKE_PKI " " + Quote(pki) + " >/dev/null 2>&1").c_str()) != 0) return 5;
  std::string ca = TestReadFile(pki + "/ca.pem");
  if (TLS_AddTestTrustAnchorsPem(Str8Make((u8 *)ca.data(), ca.size())) != 1) return 5;
  std::string files = root.Join("files");
  mkdir(files.c_str(), 0700);
  pid_t server = 0;
  int to_server = -1;
  int port = UpdServerSpawn(ORLET_UPDATE_SERVER, pki + "/good.pem", pki + "/good.key", files, root.Join("requests.log"),
                            &server, &to_server);
  if (!port) return 5;
  std::string rated = "https://127.0.0.1:" + std::to_string(port) + "/rate/" + std::to_string(kRate) + "/b.cvlu";
  if (!PublishRelease(files, rated)) return 5;
  std::string installed = root.Join("orlet");
  mkdir(installed.c_str(), 0700);
  mkdir((installed + "/local").c_str(), 0700);
  TestWriteFile(installed + "/local/update.url", rated + ".upd1\n");

  app_lifecycle.apply_folder = Str8Make((u8 *)installed.c_str(), installed.size());
  Arena *arena = ArenaAllocDefault();
  int start_code = BenchApp_Start(arena, nullptr);
  if (start_code) return start_code;

  app_test::FrameGapProbe probe;
  probe.FramesUntil(10000000, [] { return app_state->chrome->window_shown && !App_UpdateBusy(); });
  probe.FramesFor(1000000);
  int result = 0;

  // The same frames without the updater's work, the dialog open: what a frame costs here.
  UI_ModalOpenFrom(App_VersionsModalKey(), Rect2F32{});
  u64 started = OS_NowMicroseconds();
  probe.Reset();
  probe.FramesFor(3000000);
  Report("no work", probe, started);

  // The check as the Help menu starts it, the download as "Update to latest" starts it, and the
  // hand-over, which this build's key ends at the verification.
  started = OS_NowMicroseconds();
  probe.Reset();
  app_state->update->phase = AppUpdatePhase_CheckRequested;
  app_state->update->check_delay = 1;
  probe.FramesUntil(20000000, [] { return app_state->update->phase != AppUpdatePhase_CheckRequested; });
  Report("check", probe, started);
  if (app_state->update->phase != AppUpdatePhase_UpdateAvailable) result = 6;

  started = OS_NowMicroseconds();
  probe.Reset();
  if (!result) app_state->update->phase = AppUpdatePhase_Downloading;
  probe.FramesUntil(60000000, [] { return app_state->update->phase != AppUpdatePhase_Downloading; });
  Report("download", probe, started);
  if (!result && app_state->update->phase != AppUpdatePhase_Installing) result = 6;

  started = OS_NowMicroseconds();
  probe.Reset();
  probe.FramesUntil(20000000, [] { return app_state->update->phase != AppUpdatePhase_Installing; });
  Report("hand-over", probe, started);

  failure_message.assign((const char *)app_state->update->message, app_state->update->message_size);
  App_Shutdown(0);
  App_ReleaseInstanceMutex();
  if (to_server >= 0) close(to_server);
  kill(server, SIGTERM);
  waitpid(server, 0, 0);
  return result;
}

}  // namespace

int main(int, char **) {
  if (!getenv("DISPLAY")) {
    printf("app_update_frame_gap_bench: no DISPLAY; run it on a display (xvfb-run -a -s \"-screen 0 1600x1000x24\")\n");
    return 0;
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  printf("app_update_frame_gap_bench: frames while the updater fetches at %llu bytes a second (goal: gaps under 100 ms)\n",
         (unsigned long long)kRate);
  int result = Run();
  if (result) {
    printf("app_update_frame_gap_bench: failed (%d): %s\n", result, failure_message.c_str());
  }
  return 0;
}
