// Pass lists on the CPU: appending passes with their zero-filled payloads and the summary
// counters of a list. Nothing here touches the device.
#include "tw_gpu/gpu_pass.h"

GPU_DrawHookFn *GPU_DrawHook = 0;
// Start values, in force until the application writes its own: the surface colour first, then the
// four lift constants.
GPU_InvertParams gpu_invert_params = {{0.02f, 0.05f, 0.18f}, {2.0f, 1.45f, 1.0f, 1.15f}};

// The kinds that fall to the default carry the parameters of a single operation, such as one blur
// or one dispatch, so handing such a pass out twice would let the second caller overwrite the
// first. Unknown kinds are not extended either.
static b32 GPU_PassKindExtends(u32 kind) {
  switch (kind) {
    case GPU_PassKind_Rect:
    case GPU_PassKind_Tri2D:
    case GPU_PassKind_Shape:
    case GPU_PassKind_Stroke2D:
    case GPU_PassKind_Scene3D:
    case GPU_PassKind_Reserved6:
    case GPU_PassKind_Slug2D:
    case GPU_PassKind_Invert:
      return 1;
    default:
      return 0;
  }
}

// Only the last pass is considered for reuse, which keeps the recorded order: Rect, Blur, Rect
// gives three passes. A reused pass comes back with its payload as already filled, and neither
// viewport nor clip is compared, so a caller that needs different pass-wide values has to set
// force_new.
GPU_Pass *GPU_PassListPush(Arena *arena, GPU_PassList *list, u32 kind, b32 force_new) {
  if (!force_new && list->last && list->last->kind == kind && GPU_PassKindExtends(kind)) return list->last;
  // The new pass's next is not set here; the list ends properly because the pushed struct is
  // zeroed.
  GPU_Pass *pass = PushStruct(arena, GPU_Pass);
  pass->arena = arena;
  pass->kind = kind;
  switch (kind) {
    case GPU_PassKind_Rect:
    case GPU_PassKind_Tri2D:
    case GPU_PassKind_Stroke2D:
      pass->payload = PushStruct(arena, GPU_BatchedPassParams);
      break;
    case GPU_PassKind_Shape:
      pass->payload = PushStruct(arena, GPU_ShapePassParams);
      break;
    case GPU_PassKind_Blur:
      pass->payload = PushStruct(arena, GPU_BlurParams);
      break;
    case GPU_PassKind_Slug2D: {
      GPU_SlugPassParams *params = PushStruct(arena, GPU_SlugPassParams);
      // Left at zero, the clip would be an empty rectangle at the origin instead of "no clip".
      params->clip = GPU_NoClipRect();
      params->vertices.element_size = 80;
      pass->payload = params;
    } break;
    case GPU_PassKind_Dispatch: {
      GPU_DispatchParams *params = PushStruct(arena, GPU_DispatchParams);
      // A group count of zero on any axis would make the dispatch do no work.
      params->groups_x = params->groups_y = params->groups_z = 1;
      pass->payload = params;
    } break;
    case GPU_PassKind_Reserved9:
      pass->payload = PushStruct(arena, GPU_Reserved9Params);
      break;
    case GPU_PassKind_Invert:
      pass->payload = PushStruct(arena, DR_InvertRecord);
      break;
    case GPU_PassKind_Scene3D:
      pass->payload = PushStruct(arena, GPU_Scene3DParams);
      break;
    case GPU_PassKind_ShadowDepth:
      pass->payload = PushStruct(arena, GPU_ShadowParams);
      break;
    default:
      // Kind 6 has no payload.
      break;
  }
  if (list->last) list->last->next = pass;
  else list->first = pass;
  list->last = pass;
  return pass;
}

// Without a list the counters are still zeroed.
void GPU_PassListStats(GPU_PassList *list, GPU_PassStats *stats) {
  if (!stats) return;
  MemoryZeroStruct(stats);
  if (!list) return;
  u32 known[512];
  u32 known_count = 0;
  for (GPU_Pass *pass = list->first; pass; pass = pass->next) {
    stats->pass_count += 1;
    if (pass->kind == GPU_PassKind_Blur) stats->blur_pass_count += 1;
    if (pass->kind == GPU_PassKind_Reserved6 || pass->kind == GPU_PassKind_Invert) stats->invert_pass_count += 1;
    if (pass->kind != GPU_PassKind_Rect || !pass->payload) continue;
    GPU_BatchedPassParams *params = (GPU_BatchedPassParams *)pass->payload;
    for (DR_Batch *batch = params->first_batch; batch; batch = batch->next) {
      stats->rect_batch_count += 1;
      u32 batch_instances = 0;
      for (ChunkListChunk *chunk = batch->instances.first; chunk; chunk = chunk->next) {
        stats->rect_chunk_count += 1;
        // Bytes to records: 528 bytes used are 3 instances of 176.
        u32 count = chunk->bytes_used / (u32)sizeof(DR_RectInstance);
        batch_instances += count;
        DR_RectInstance *instances = (DR_RectInstance *)chunk->data;
        for (u32 i = 0; i < count; i += 1) {
          if (instances[i].color_only == 0) stats->image_instance_count += 1;
          // Indices of colour-only instances count too. Once 512 are known the search is skipped,
          // which bounds its cost per instance.
          if (known_count < ArrayCount(known)) {
            u32 index = instances[i].texture_index;
            b32 seen = 0;
            for (u32 k = 0; k < known_count && !seen; k += 1) seen = known[k] == index;
            if (!seen) known[known_count++] = index;
          }
        }
      }
      stats->rect_instance_count += batch_instances;
      stats->rect_instance_bytes += batch->instances.total_bytes;
      stats->largest_rect_batch = Max(stats->largest_rect_batch, batch_instances);
    }
  }
  stats->distinct_texture_count = known_count;
}
