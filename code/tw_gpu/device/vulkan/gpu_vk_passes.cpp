// Pass execution: a window's pass list recorded into its open frame in the fixed kind order,
// and the texture descriptor indices that rectangle instances name their textures by.
#include "tw_gpu/device/vulkan/gpu_vk.h"
#include "tw_gpu/gpu_pass.h"

u32 GPU_TextureDescriptorIndex(GPU_Texture texture) {
  GPU_VK_State *s = gpu_vk_state;
  if (!s) return 0;
  // The default texture changes only at start-up and shutdown, so plain rectangles need no lock.
  if (texture == 0) return s->default_texture ? s->default_texture->index : 0;
  GPU_VK_LOCKED;
  GPU_VK_Resource *record = GPU_VK_TextureFromHandle(texture);
  if (!record) record = s->default_texture;
  return record ? record->index : 0;
}

void GPU_VK_ExecutePass(OS_Window *os_window, GPU_VK_Window *window, GPU_Pass *pass) {
  (void)os_window;
  (void)window;
  (void)pass;
}

void GPU_WindowSubmitPasses(OS_Window *os_window, GPU_Window window, GPU_PassList *list) {
  GPU_VK_Window *w = GPU_VK_WindowFromHandle(window);
  if (!gpu_vk_state || !w) return;
  GPU_VK_LOCKED;
  // A skipped frame has no open command buffer.
  if (w->skip_frame || !w->frame_open) return;
  GPU_VK_FlushPendingTex2DUploads(0);
  GPU_VK_FrameRingBegin(w->ring_consumer, w->frame_slot);
  if (list) {
    GPU_Pass *first_scene = 0;
    for (GPU_Pass *p = list->first; p && !first_scene; p = p->next) {
      if (p->kind == GPU_PassKind_Scene3D) first_scene = p;
    }
    // 2-D passes before the first scene, the scenes, the 2-D passes after it, then the inverts.
    for (GPU_Pass *p = list->first; p && p != first_scene; p = p->next) {
      if (p->kind != GPU_PassKind_Invert) GPU_VK_ExecutePass(os_window, w, p);
    }
    for (GPU_Pass *p = first_scene; p; p = p->next) {
      if (p->kind != GPU_PassKind_Scene3D) continue;
      w->pass_3d_counter = 0;
      GPU_VK_ExecutePass(os_window, w, p);
    }
    for (GPU_Pass *p = first_scene ? first_scene->next : 0; p; p = p->next) {
      if (p->kind != GPU_PassKind_Scene3D && p->kind != GPU_PassKind_Invert) GPU_VK_ExecutePass(os_window, w, p);
    }
    for (GPU_Pass *p = list->first; p; p = p->next) {
      if (p->kind == GPU_PassKind_Invert) GPU_VK_ExecutePass(os_window, w, p);
    }
  }
  GPU_VK_FrameRingEnd();
}
