// The layers of the viewer that the base start-up initialises and shuts down.
#include "apps/orlet/orlet_layers.h"

#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/entry.h"
#include "tw_content/content.h"
#include "tw_file_stream/file_stream.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu.h"
#include "tw_net/http.h"
#include "tw_os/os_window.h"

static void Orlet_InitWindowManager(CmdLine *) { OS_WM_Init(); }
static void Orlet_InitFontCache(CmdLine *) { FNT_Init(); }
static void Orlet_InitGPU(CmdLine *) { GPU_Init(); }
static void Orlet_InitArtifactCache(CmdLine *) { AC_Init(); }
static void Orlet_InitContentStore(CmdLine *) { C_Init(); }
static void Orlet_InitFileStreams(CmdLine *) { FS_Init(); }
static void Orlet_InitNetwork(CmdLine *) { Net_Init(); }

void Orlet_RegisterLayers(void) {
  Layers_Register(LayerSlot_WindowManager, Layer_Hooks{Orlet_InitWindowManager, 0, OS_WM_Shutdown});
  // The frame loop begins the font cache's frame before each application frame.
  Layers_Register(LayerSlot_FontCache, Layer_Hooks{Orlet_InitFontCache, 0, FNT_Shutdown});
  AppRunLoop_SetBeginFrame(FNT_BeginFrame);
  Layers_Register(LayerSlot_GPU, Layer_Hooks{Orlet_InitGPU, GPU_WaitIdle, GPU_Shutdown});
  Layers_Register(LayerSlot_ArtifactCache, Layer_Hooks{Orlet_InitArtifactCache, 0, AC_Shutdown});
  // The content store and the file-stream table end with the process.
  Layers_Register(LayerSlot_ContentStore, Layer_Hooks{Orlet_InitContentStore, 0, 0});
  Layers_Register(LayerSlot_FileStreams, Layer_Hooks{Orlet_InitFileStreams, 0, 0});
  // The network layer's session cache and its lock live until the process ends.
  Layers_Register(LayerSlot_Network, Layer_Hooks{Orlet_InitNetwork, 0, 0});
}
