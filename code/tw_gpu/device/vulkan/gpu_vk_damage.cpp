// Frame damage: where a window's pass list must redraw for the last frame's pixels to be kept
// elsewhere. The list is cut into items: headers (the frame, each pass's and batch's parameters)
// and their instances (rectangles, glyph quads, ...), each a hash and the pixels it may touch.
// The headers must match the last frame's one for one; instances that differ, or that one frame
// has and the other not, add the pixels of both, and so do rectangles sampling a texture
// updated since (a texture over caller pixels too: its owner names changed rows with an update
// that copies nothing). Only the 2-D kinds that write nothing but the frame qualify, and the
// inverts, which read the frame only at the pixels they write and are drawn after everything
// else in each damaged rectangle as in a full frame; after a frame drawn by one list with no
// other change since. Cursor lines have been moved to the pointer before the items are taken.
#include "tw_gpu/device/vulkan/gpu_vk_passes.h"

#include <math.h>

#include "tw_base/checksum.h"

void GPU_VK_NoteForeignChange(void) {
  GPU_VK_State *s = gpu_vk_state;
  if (!s) return;
  s->change_epoch += 1;
  s->foreign_epoch = s->change_epoch;
}

struct GPU_VK_DamageBuild {
  GPU_VK_DamageItem *items;
  u32 count;
  b32 overflow;
  b32 unbounded;  // a changed texture shows where it cannot be placed
  Rect2F32 changed;  // the pixels of rectangles sampling changed textures
};

static b32 GPU_VK_KindDrawsOnlyFrame(u32 kind) {
  return kind == GPU_PassKind_Rect || kind == GPU_PassKind_Tri2D || kind == GPU_PassKind_Shape || kind == GPU_PassKind_Stroke2D ||
         kind == GPU_PassKind_Slug2D || kind == GPU_PassKind_Invert;
}

static b32 GPU_VK_ViewportIsWindow(Rect2F32 r) { return r.x0 == 0 && r.y0 == 0 && r.x1 == 0 && r.y1 == 0; }

static void GPU_VK_DamagePush(GPU_VK_DamageBuild *b, u64 hash, Rect2F32 box, b32 header, b32 unbounded) {
  if (b->count >= GPU_VK_DAMAGE_ITEM_CAP) {
    b->overflow = 1;
    return;
  }
  b->items[b->count++] = GPU_VK_DamageItem{hash, box, header, unbounded};
}

static void GPU_VK_RectGrow(Rect2F32 *r, f32 x, f32 y) {
  r->x0 = Min(r->x0, x);
  r->y0 = Min(r->y0, y);
  r->x1 = Max(r->x1, x);
  r->y1 = Max(r->y1, y);
}

static Rect2F32 GPU_VK_EmptyBox(void) { return Rect2F32{1e30f, 1e30f, -1e30f, -1e30f}; }

// The part of a box its clip lets through (empty when none): pixels outside it never change.
static Rect2F32 GPU_VK_ClipBox(Rect2F32 box, Rect2F32 clip) {
  if (GPU_RectIsNoClip(clip)) return box;
  return Rect2F32{Max(box.x0, clip.x0), Max(box.y0, clip.y0), Min(box.x1, clip.x1), Min(box.y1, clip.y1)};
}

static b32 GPU_VK_TextureChangedSince(GPU_VK_Resource *record, u64 epoch) {
  return record && record->written_epoch > epoch;
}

// A batch's header, then one item per instance: rectangles with the pixels of their quad
// (grown by the fringe the vertex stage adds, through the batch transform), other kinds
// unbounded.
static void GPU_VK_DamageBatched(GPU_VK_DamageBuild *b, u32 kind, GPU_BatchedPassParams *params, u64 epoch) {
  GPU_VK_State *s = gpu_vk_state;
  b32 whole = GPU_VK_ViewportIsWindow(params->viewport_rect);
  for (DR_Batch *batch = params->first_batch; batch; batch = batch->next) {
    u32 fields[3] = {batch->mode, batch->pipeline_variant, batch->instances.element_size};
    u64 hash = HashXXH3_64(fields, sizeof(fields), kind);
    hash = HashXXH3_64(&batch->transform, sizeof(batch->transform), hash);
    hash = HashXXH3_64(&batch->clip, sizeof(batch->clip), hash);
    hash = HashXXH3_64(&batch->transparency, sizeof(batch->transparency), hash);
    GPU_VK_DamagePush(b, hash, Rect2F32{}, 1, 1);
    u32 size = batch->instances.element_size;
    if (size == 0) continue;
    b32 rects = kind == GPU_PassKind_Rect && size == sizeof(DR_RectInstance);
    const f32(*m)[3] = batch->transform.v;
    f32 scale_x = Max(sqrtf(m[0][0] * m[0][0] + m[0][1] * m[0][1]), 1e-6f);
    f32 scale_y = Max(sqrtf(m[1][0] * m[1][0] + m[1][1] * m[1][1]), 1e-6f);
    for (ChunkListChunk *chunk = batch->instances.first; chunk; chunk = chunk->next) {
      u32 n = chunk->bytes_used / size;
      for (u32 i = 0; i < n; i += 1) {
        u8 *bytes = chunk->data + (u64)i * size;
        u64 item = HashXXH3_64(bytes, size, 0);
        if (!rects || !whole) {
          GPU_VK_DamagePush(b, item, Rect2F32{}, 0, 1);
          continue;
        }
        DR_RectInstance *r = (DR_RectInstance *)bytes;
        f32 softness = r->edge_softness;
        f32 grow_x = softness >= 0 ? (softness * 0.5f + 1.0f) / scale_x : 0.0f;
        f32 grow_y = softness >= 0 ? (softness * 0.5f + 1.0f) / scale_y : 0.0f;
        f32 xs[2] = {r->dst.x0 - grow_x, r->dst.x1 + grow_x}, ys[2] = {r->dst.y0 - grow_y, r->dst.y1 + grow_y};
        Rect2F32 box = GPU_VK_EmptyBox();
        b32 finite = 1;
        for (u32 a = 0; a < 2; a += 1) {
          for (u32 c = 0; c < 2; c += 1) {
            f32 x = xs[a] * m[0][0] + ys[c] * m[1][0] + m[2][0];
            f32 y = xs[a] * m[0][1] + ys[c] * m[1][1] + m[2][1];
            finite = finite && isfinite(x) && isfinite(y);
            GPU_VK_RectGrow(&box, x, y);
          }
        }
        box = GPU_VK_ClipBox(box, r->clip);
        GPU_VK_DamagePush(b, item, box, 0, !finite);
        u32 index = r->texture_index;
        GPU_VK_Resource *record = index < s->texture_count ? s->textures[index] : 0;
        if (!GPU_VK_TextureChangedSince(record, epoch)) continue;
        if (!finite) b->unbounded = 1;
        if (box.x1 < box.x0 || box.y1 < box.y0) continue;
        GPU_VK_RectGrow(&b->changed, box.x0, box.y0);
        GPU_VK_RectGrow(&b->changed, box.x1, box.y1);
      }
    }
  }
}

// The pass's header, then one item per glyph quad with the pixels of its four dilated corners.
static void GPU_VK_DamageSlug(GPU_VK_DamageBuild *b, GPU_SlugPassParams *slug, u64 epoch) {
  u64 hash = HashXXH3_64(&slug->viewport_rect, sizeof(slug->viewport_rect), GPU_PassKind_Slug2D);
  hash = HashXXH3_64(&slug->clip, sizeof(slug->clip), hash);
  GPU_Texture textures[2] = {slug->curve_texture, slug->band_texture};
  hash = HashXXH3_64(textures, sizeof(textures), hash);
  hash = HashXXH3_64(&slug->scale, sizeof(slug->scale), hash);
  hash = HashXXH3_64(&slug->vertices.element_size, sizeof(slug->vertices.element_size), hash);
  GPU_VK_DamagePush(b, hash, Rect2F32{}, 1, 1);
  if (GPU_VK_TextureChangedSince(GPU_VK_TextureFromHandle(slug->curve_texture), epoch) ||
      GPU_VK_TextureChangedSince(GPU_VK_TextureFromHandle(slug->band_texture), epoch)) {
    b->unbounded = 1;
  }
  u32 size = slug->vertices.element_size;
  if (size == 0) return;
  b32 whole = GPU_VK_ViewportIsWindow(slug->viewport_rect) && size >= 4 * sizeof(f32);
  f32 scale = slug->scale > 0 ? slug->scale : 1.0f;
  u64 item = 0;
  Rect2F32 box = GPU_VK_EmptyBox();
  b32 finite = 1;
  u32 corner = 0;
  for (ChunkListChunk *chunk = slug->vertices.first; chunk; chunk = chunk->next) {
    u32 n = chunk->bytes_used / size;
    for (u32 i = 0; i < n; i += 1) {
      u8 *bytes = chunk->data + (u64)i * size;
      item = HashXXH3_64(bytes, size, item);
      f32 v[4];
      MemoryCopy(v, bytes, sizeof(v));
      f32 x = v[0] * scale + v[2] * 0.5f, y = v[1] * scale + v[3] * 0.5f;
      finite = finite && isfinite(x) && isfinite(y);
      GPU_VK_RectGrow(&box, x, y);
      corner += 1;
      if (corner == 4) {
        GPU_VK_DamagePush(b, item, GPU_VK_ClipBox(box, slug->clip), 0, !finite || !whole);
        item = 0;
        box = GPU_VK_EmptyBox();
        finite = 1;
        corner = 0;
      }
    }
  }
  if (corner) GPU_VK_DamagePush(b, item, box, 0, 1);
}

// The pass's header (the shader's shared values), then one item per record with the pixels the
// encoder copies and draws for it.
static void GPU_VK_DamageInvert(GPU_VK_DamageBuild *b, GPU_VK_Window *w, DR_InvertRecord *first) {
  GPU_VK_DamagePush(b, HashXXH3_64(&gpu_invert_params, sizeof(gpu_invert_params), GPU_PassKind_Invert), Rect2F32{}, 1, 1);
  for (DR_InvertRecord *r = first; r; r = r->next) {
    u64 item = HashXXH3_64(&r->effect, sizeof(r->effect), 0);
    item = HashXXH3_64(&r->rect, sizeof(r->rect), item);
    item = HashXXH3_64(&r->clip, sizeof(r->clip), item);
    item = HashXXH3_64(r->corner_radii, sizeof(r->corner_radii), item);
    item = HashXXH3_64(&r->edge_softness, sizeof(r->edge_softness), item);
    item = HashXXH3_64(&r->strength, sizeof(r->strength), item);
    Rect2F32 box = GPU_VK_PassRegion(r->rect, r->clip, 4.0f + r->edge_softness, (f32)w->width, (f32)w->height);
    b32 finite = isfinite(box.x0) && isfinite(box.y0) && isfinite(box.x1) && isfinite(box.y1);
    GPU_VK_DamagePush(b, item, box, 0, !finite);
  }
}

// Disjoint rectangles, at least a few pixels apart, since each is drawn on its own: pixels in
// two would be blended twice.
struct GPU_VK_DamageRects {
  Rect2F32 rects[GPU_VK_DAMAGE_RECT_CAP];
  u32 count;
};

static Rect2F32 GPU_VK_RectUnion(Rect2F32 a, Rect2F32 b) {
  return Rect2F32{Min(a.x0, b.x0), Min(a.y0, b.y0), Max(a.x1, b.x1), Max(a.y1, b.y1)};
}

// Merges the box with every rectangle near it, and with the one that grows least while the set
// is full, then keeps it.
static void GPU_VK_DamageRectsAdd(GPU_VK_DamageRects *set, Rect2F32 box) {
  const f32 gap = 8.0f;  // beyond the pixel rounding and margins of both sides
  if (!(box.x1 >= box.x0 && box.y1 >= box.y0)) return;
  for (;;) {
    u32 hit = set->count;
    for (u32 i = 0; i < set->count && hit == set->count; i += 1) {
      Rect2F32 r = set->rects[i];
      if (box.x0 <= r.x1 + gap && r.x0 <= box.x1 + gap && box.y0 <= r.y1 + gap && r.y0 <= box.y1 + gap) hit = i;
    }
    if (hit == set->count && set->count == GPU_VK_DAMAGE_RECT_CAP) {
      f32 best = 0;
      for (u32 i = 0; i < set->count; i += 1) {
        Rect2F32 u = GPU_VK_RectUnion(set->rects[i], box);
        f32 growth = (u.x1 - u.x0) * (u.y1 - u.y0) - (set->rects[i].x1 - set->rects[i].x0) * (set->rects[i].y1 - set->rects[i].y0);
        if (i == 0 || growth < best) best = growth, hit = i;
      }
    }
    if (hit == set->count) break;
    box = GPU_VK_RectUnion(box, set->rects[hit]);
    set->rects[hit] = set->rects[set->count - 1];
    set->count -= 1;
  }
  set->rects[set->count++] = box;
}

static b32 GPU_VK_DamageAdd(GPU_VK_DamageRects *damage, GPU_VK_DamageItem *item) {
  if (item->unbounded) return 0;
  GPU_VK_DamageRectsAdd(damage, item->box);
  return 1;
}

// The pixels where the two item lists differ; 0 when their headers differ or a differing item
// is unbounded.
static b32 GPU_VK_DamageCompare(GPU_VK_DamageItem *last, u32 last_count, GPU_VK_DamageItem *cur, u32 cur_count, GPU_VK_DamageRects *damage) {
  u32 i = 0, j = 0;
  while (i < last_count || j < cur_count) {
    if (i >= last_count || j >= cur_count || !last[i].header || !cur[j].header || last[i].hash != cur[j].hash) return 0;
    i += 1;
    j += 1;
    for (;;) {
      b32 has_last = i < last_count && !last[i].header, has_cur = j < cur_count && !cur[j].header;
      if (!has_last && !has_cur) break;
      if (has_last && has_cur) {
        if (last[i].hash != cur[j].hash && (!GPU_VK_DamageAdd(damage, &last[i]) || !GPU_VK_DamageAdd(damage, &cur[j]))) return 0;
        i += 1;
        j += 1;
      } else if (has_last) {
        if (!GPU_VK_DamageAdd(damage, &last[i])) return 0;
        i += 1;
      } else {
        if (!GPU_VK_DamageAdd(damage, &cur[j])) return 0;
        j += 1;
      }
    }
  }
  return 1;
}

b32 GPU_VK_PassListDamage(GPU_VK_Window *w, GPU_PassList *list, GPU_Rect out[GPU_VK_DAMAGE_RECT_CAP], u32 *count_out) {
  GPU_VK_State *s = gpu_vk_state;
  *count_out = 0;
  u64 epoch = w->last_change_epoch;
  u32 cur_index = w->damage_items_last ^ 1;
  GPU_VK_DamageBuild build = {};
  build.items = w->damage_items[cur_index];
  build.changed = GPU_VK_EmptyBox();
  if (!build.items) return 0;
  b32 eligible = 1;
  f32 frame[7] = {(f32)w->width, (f32)w->height, w->clear_color[0], w->clear_color[1], w->clear_color[2], w->clear_color[3],
                  GPU_VK_BuiltinPipelinesReady() ? 1.0f : 0.0f};
  GPU_VK_DamagePush(&build, HashXXH3_64(frame, sizeof(frame), 0), Rect2F32{}, 1, 1);
  for (GPU_Pass *p = list ? list->first : 0; p; p = p->next) {
    u32 kind = p->kind;
    if (!GPU_VK_KindDrawsOnlyFrame(kind)) eligible = 0;
    GPU_VK_DamagePush(&build, HashXXH3_64(&kind, sizeof(kind), p->payload ? 1 : 0), Rect2F32{}, 1, 1);
    if (!eligible || !p->payload) continue;
    if (kind == GPU_PassKind_Slug2D) {
      GPU_VK_DamageSlug(&build, (GPU_SlugPassParams *)p->payload, epoch);
    } else if (kind == GPU_PassKind_Invert) {
      GPU_VK_DamageInvert(&build, w, (DR_InvertRecord *)p->payload);
    } else if (kind == GPU_PassKind_Shape) {
      GPU_ShapePassParams *shape = (GPU_ShapePassParams *)p->payload;
      u64 hash = HashXXH3_64(&shape->segment_count, sizeof(shape->segment_count), GPU_PassKind_Shape);
      if (shape->segments) hash = HashXXH3_64(shape->segments, (u64)shape->segment_count * sizeof(DR_PathSegment), hash);
      hash = HashXXH3_64(&shape->batched.viewport_rect, sizeof(shape->batched.viewport_rect), hash);
      GPU_VK_DamagePush(&build, hash, Rect2F32{}, 1, 1);
      GPU_VK_DamageBatched(&build, kind, &shape->batched, epoch);
    } else {
      GPU_BatchedPassParams *params = (GPU_BatchedPassParams *)p->payload;
      GPU_VK_DamagePush(&build, HashXXH3_64(&params->viewport_rect, sizeof(params->viewport_rect), kind), Rect2F32{}, 1, 1);
      GPU_VK_DamageBatched(&build, kind, params, epoch);
    }
  }
  // The next frame compares with these, whatever this one does.
  u32 last_index = w->damage_items_last;
  u32 last_count = w->damage_item_counts[last_index];
  w->damage_item_counts[cur_index] = build.overflow || !eligible ? U32Max : build.count;
  w->damage_items_last = cur_index;
  // A pass that may write textures changes what other windows sample.
  if (!eligible) GPU_VK_NoteForeignChange();
  if (!eligible || build.overflow || build.unbounded || last_count == U32Max || w->offscreen || !w->target_kept || s->foreign_epoch > epoch) {
    return 0;
  }
  GPU_VK_DamageRects damage = {};
  GPU_VK_DamageRectsAdd(&damage, build.changed);
  if (!GPU_VK_DamageCompare(w->damage_items[last_index], last_count, build.items, build.count, &damage)) return 0;
  for (u32 i = 0; i < damage.count; i += 1) {
    Rect2F32 r = damage.rects[i];
    // A pixel of margin past the fringe: rasterisation rounds at pixel centres.
    GPU_Rect pixels;
    pixels.x0 = Min(Max((i32)floorf(r.x0) - 1, 0), w->width);
    pixels.y0 = Min(Max((i32)floorf(r.y0) - 1, 0), w->height);
    pixels.x1 = Min(Max((i32)ceilf(r.x1) + 1, pixels.x0), w->width);
    pixels.y1 = Min(Max((i32)ceilf(r.y1) + 1, pixels.y0), w->height);
    if (pixels.x1 > pixels.x0 && pixels.y1 > pixels.y0) out[(*count_out)++] = pixels;
  }
  return 1;
}

void GPU_VK_WindowPrepareTarget(GPU_VK_Window *w, const GPU_Rect *damage, u32 damage_count) {
  if (!w->target_pending) return;
  w->target_pending = 0;
  VkCommandBuffer cmd = w->frame_cmds[w->frame_slot].cmd;
  VkClearColorValue clear = {};
  for (u32 i = 0; i < 4; i += 1) clear.float32[i] = w->clear_color[i];
  if (!damage) {
    VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    GPU_VK_ImageBarrier(cmd, w->current_image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    vkCmdClearColorImage(cmd, w->current_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1, &range);
    GPU_VK_ImageBarrier(cmd, w->current_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                        VK_IMAGE_ASPECT_COLOR_BIT);
    return;
  }
  // The last frame ended with the target as the copy's source.
  GPU_VK_ImageBarrier(cmd, w->current_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                      VK_IMAGE_ASPECT_COLOR_BIT);
  w->damage_active = 1;
  w->damage_rect_count = Min(damage_count, (u32)GPU_VK_DAMAGE_RECT_CAP);
  if (w->damage_rect_count == 0) return;
  VkClearRect rects[GPU_VK_DAMAGE_RECT_CAP];
  for (u32 i = 0; i < w->damage_rect_count; i += 1) {
    GPU_Rect r = damage[i];
    w->damage_rects[i] = r;
    rects[i] = VkClearRect{{{r.x0, r.y0}, {(u32)(r.x1 - r.x0), (u32)(r.y1 - r.y0)}}, 0, 1};
  }
  GPU_VK_PassContext ctx = {};
  ctx.window = w;
  ctx.cmd = cmd;
  GPU_VK_PassBeginRendering(&ctx);
  VkClearAttachment attachment = {VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
  attachment.clearValue.color = clear;
  vkCmdClearAttachments(cmd, 1, &attachment, w->damage_rect_count, rects);
  GPU_VK_PassEndRendering(&ctx);
}

void GPU_VK_ClampScissorToDamage(GPU_VK_Window *w, VkRect2D *scissor) {
  if (!w->damage_active) return;
  i32 x0 = Max(scissor->offset.x, w->damage.x0), y0 = Max(scissor->offset.y, w->damage.y0);
  i32 x1 = Min(scissor->offset.x + (i32)scissor->extent.width, w->damage.x1);
  i32 y1 = Min(scissor->offset.y + (i32)scissor->extent.height, w->damage.y1);
  scissor->offset = {x0, y0};
  scissor->extent = {(u32)Max(x1 - x0, 0), (u32)Max(y1 - y0, 0)};
}
