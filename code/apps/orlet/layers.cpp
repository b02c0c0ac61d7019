// The layers of the viewer that the base start-up initialises and shuts down. A command word
// run ("version", "track", "apply") starts none of them: it prints its line and ends.
#include "apps/orlet/app.h"
#include "apps/orlet/layers.h"

#include "apps/orlet/app_state.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/entry.h"
#include "tw_content/content.h"
#include "tw_file_stream/file_stream.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu.h"
#include "tw_http/http.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_window.h"

// Decided by the first layer's start-up, which sees the command line first.
static b32 orlet_layers_skipped;

// The GPU device and its pipelines come up on a thread of their own, begun before the window
// manager's start since nothing of it needs the display: the window manager, the layers after
// it, the application's settings and the image's read and decode go on here, and the main window
// waits for the device and the pipelines its first frame draws with (App_OpenMainWindow). The
// layers' results are those of the order one by one; the GPU layer's own slot has nothing left to
// start.
static void Orlet_InitWindowManager(CmdLine *cmd_line) {
  orlet_layers_skipped = App_CommandWord(cmd_line) != App_CommandWord_None;
  if (orlet_layers_skipped) return;
  GPU_InitBegin();
  OS_WM_Init();
}
static void Orlet_InitFontCache(CmdLine *) {
  if (!orlet_layers_skipped) FNT_Init();
}
static void Orlet_InitGPU(CmdLine *) {}
static void Orlet_InitArtifactCache(CmdLine *) {
  if (!orlet_layers_skipped) AC_Init();
}
static void Orlet_InitContentStore(CmdLine *) {
  if (!orlet_layers_skipped) C_Init();
}
static void Orlet_InitFileStreams(CmdLine *) {
  if (!orlet_layers_skipped) FS_Init();
}
// Reading the system's trust anchors takes tens of milliseconds that the window need not wait
// for: the network layer starts on a thread, and any request before it is done waits inside
// Net_Init for the same start-up.
static OS_Handle orlet_network_init_thread;
static void Orlet_NetworkInitThread(void *) { Net_Init(); }
static void Orlet_InitNetwork(CmdLine *) {
  if (orlet_layers_skipped) return;
  orlet_network_init_thread = OS_ThreadLaunch(Orlet_NetworkInitThread, 0);
  if (OS_HandleIsZero(orlet_network_init_thread)) Net_Init();
}
static void Orlet_FinishNetworkStart(void) {
  OS_ThreadJoin(orlet_network_init_thread, U64Max);
  orlet_network_init_thread = OS_HandleZero();
}
static void Orlet_ShutdownWindowManager(void) {
  if (!orlet_layers_skipped) OS_WM_Shutdown();
}
static void Orlet_ShutdownFontCache(void) {
  if (!orlet_layers_skipped) FNT_Shutdown();
}
static void Orlet_FinishGPUStart(void) {
  if (!orlet_layers_skipped) GPU_InitFinish();
}
static void Orlet_QuiesceGPU(void) {
  if (!orlet_layers_skipped) GPU_WaitIdle();
}
static void Orlet_ShutdownGPU(void) {
  if (!orlet_layers_skipped) GPU_Shutdown();
}
static void Orlet_ShutdownArtifactCache(void) {
  if (!orlet_layers_skipped) AC_Shutdown();
}

void Orlet_RegisterLayers(void) {
  Layers_Register(LayerSlot_WindowManager, Layer_Hooks{Orlet_InitWindowManager, 0, Orlet_ShutdownWindowManager, 0});
  // The frame loop begins the font cache's frame before each application frame.
  Layers_Register(LayerSlot_FontCache, Layer_Hooks{Orlet_InitFontCache, 0, Orlet_ShutdownFontCache, 0});
  AppRunLoop_SetBeginFrame(FNT_BeginFrame);
  Layers_Register(LayerSlot_GPU, Layer_Hooks{Orlet_InitGPU, Orlet_QuiesceGPU, Orlet_ShutdownGPU, Orlet_FinishGPUStart});
  Layers_Register(LayerSlot_ArtifactCache, Layer_Hooks{Orlet_InitArtifactCache, 0, Orlet_ShutdownArtifactCache, 0});
  // The content store and the file-stream table end with the process.
  Layers_Register(LayerSlot_ContentStore, Layer_Hooks{Orlet_InitContentStore, 0, 0, 0});
  Layers_Register(LayerSlot_FileStreams, Layer_Hooks{Orlet_InitFileStreams, 0, 0, 0});
  // The network layer's session cache and its lock live until the process ends; its start-up
  // thread is waited for.
  Layers_Register(LayerSlot_Network, Layer_Hooks{Orlet_InitNetwork, 0, 0, Orlet_FinishNetworkStart});
}
