// Rectangles and images on the software adapter: fills, corner radii and colours, borders,
// softness, clip, transparency, blend variants, and nearest against linear image sampling,
// each against a CPU reference of the same geometry.
#include "draw_gpu_helpers.h"

namespace rect_pixels_test {
using namespace draw_test;

// Signed distance to a rounded box, radii top-left, bottom-left, top-right, bottom-right.
f32 RoundedBoxDistance(f32 px, f32 py, Rect2F32 r, const f32 radii[4]) {
  f32 cx = (r.x0 + r.x1) * 0.5f, cy = (r.y0 + r.y1) * 0.5f;
  f32 bx = (r.x1 - r.x0) * 0.5f, by = (r.y1 - r.y0) * 0.5f;
  f32 x = px - cx, y = py - cy;
  f32 radius = x < 0 ? (y < 0 ? radii[0] : radii[1]) : (y < 0 ? radii[2] : radii[3]);
  radius = std::fmin(std::fmax(radius, 0.0f), std::fmin(bx, by));
  f32 qx = std::fabs(x) - bx + radius, qy = std::fabs(y) - by + radius;
  f32 outside = std::hypot(std::fmax(qx, 0.0f), std::fmax(qy, 0.0f));
  return outside + std::fmin(std::fmax(qx, qy), 0.0f) - radius;
}

f32 Coverage(f32 d, f32 softness) {
  if (softness <= 0) return d <= 0 ? 1.0f : 0.0f;
  return std::fmin(std::fmax(0.5f - d / softness, 0.0f), 1.0f);
}

// Pixels whose centre lies this close to an edge may go either way on the GPU.
bool NearEdge(f32 d) { return std::fabs(d) < 0.02f; }

class RectPixels : public DrawPixelTest {};

TEST_F(RectPixels, FilledRectanglesWithRadiiBordersAndSoftness) {
  Equip(96, 64);
  struct Case {
    Rect2F32 rect;
    Vec4F32 color;
    f32 radii[4];
    f32 border;
    f32 softness;
  } cases[] = {
      {R(4, 4, 28, 20), {0.5f, 0.25f, 1.0f, 1.0f}, {0, 0, 0, 0}, 0, 0},
      {R(35, 4, 63, 30), {1.0f, 0.8f, 0.1f, 1.0f}, {0, 4, 8, 12}, 0, 0},
      {R(66, 4, 92, 28), {0.2f, 1.0f, 0.4f, 0.75f}, {6, 6, 6, 6}, 3, 0},
      {R(6, 34, 40, 60), {1.0f, 1.0f, 1.0f, 1.0f}, {8, 8, 8, 8}, 0, 4},
      {R(48, 36, 90, 58), {0.3f, 0.6f, 0.9f, 1.0f}, {10, 0, 0, 10}, 2.5f, 1.5f},
  };
  DR_Bucket *bucket = Begin();
  for (Case &c : cases) {
    DR_RectInstance *inst = DR_Rect(&c.rect, &c.color, 0, c.border, c.softness);
    MemoryCopy(inst->corner_radii, c.radii, sizeof c.radii);
  }
  Frame frame = Render(bucket);
  u32 edge_pixels = 0;
  u32 mismatches = CountMismatches(frame, 2, [&](i32 x, i32 y, u8 out[4]) {
    f32 px = x + 0.5f, py = y + 0.5f;
    out[0] = out[1] = out[2] = out[3] = 0;
    for (Case &c : cases) {
      f32 d = RoundedBoxDistance(px, py, c.rect, c.radii);
      f32 coverage = Coverage(d, c.softness);
      if (c.border > 0) coverage *= 1.0f - Coverage(d + c.border, c.softness);
      if (coverage <= 0) continue;
      // Hard edges exactly through a pixel centre may land either way: take the GPU's word.
      if (c.softness == 0 && (NearEdge(d) || (c.border > 0 && NearEdge(d + c.border)))) {
        edge_pixels += 1;
        MemoryCopy(out, frame.At(x, y), 4);
        continue;
      }
      ExpectedOverTransparent(c.color.x, c.color.y, c.color.z, c.color.w * coverage, out);
    }
  });
  EXPECT_EQ(mismatches, 0u);
  // Straight edges run along pixel borders; only a few arc pixels are ties.
  EXPECT_LT(edge_pixels, 8u);
  // Spot checks independent of the reference: 0.5 linear is sRGB 188 (187.5 before
  // rounding); outside is empty.
  EXPECT_NEAR(frame.At(10, 10)[0], 188, 1);
  EXPECT_EQ(frame.At(10, 10)[3], 255);
  EXPECT_EQ(frame.At(2, 2)[3], 0);
  EXPECT_EQ(frame.At(79, 16)[3], 0);  // inside the bordered one's ring
}

TEST_F(RectPixels, CornerColoursInterpolateBilinearly) {
  Equip(48, 40);
  DR_Bucket *bucket = Begin();
  Rect2F32 r = R(4, 4, 44, 36);
  Vec4F32 white = {1, 1, 1, 1};
  DR_RectInstance *inst = DR_Rect(&r, &white, 0, 0, 0);
  Vec4F32 corners[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};  // TL, BL, TR, BR
  MemoryCopy(inst->colors, corners, sizeof corners);
  Frame frame = Render(bucket);
  u32 mismatches = CountMismatches(frame, 2, [&](i32 x, i32 y, u8 out[4]) {
    f32 px = x + 0.5f, py = y + 0.5f;
    out[0] = out[1] = out[2] = out[3] = 0;
    if (px < r.x0 || px > r.x1 || py < r.y0 || py > r.y1) return;
    f32 u = (px - r.x0) / (r.x1 - r.x0), v = (py - r.y0) / (r.y1 - r.y0);
    f32 rgb[3];
    const f32 *c0 = &corners[0].x, *c1 = &corners[1].x, *c2 = &corners[2].x, *c3 = &corners[3].x;
    for (int k = 0; k < 3; k += 1) {
      f32 left = c0[k] + (c1[k] - c0[k]) * v, right = c2[k] + (c3[k] - c2[k]) * v;
      rgb[k] = left + (right - left) * u;
    }
    ExpectedOverTransparent(rgb[0], rgb[1], rgb[2], 1, out);
  });
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(RectPixels, ClipTransparencyAndTransform) {
  Equip(64, 48);
  DR_Bucket *bucket = Begin();
  Rect2F32 r = R(0, 0, 20, 20);
  Vec4F32 red = {1, 0, 0, 1};
  DR_PushClip(R(5, 5, 15, 12));
  DR_Rect(&r, &red, 0, 0, 0);
  DR_PopClip();
  DR_PushTransparency(0.5f);
  DR_PushTransform(Translation(30, 10));
  DR_Rect(&r, &red, 0, 0, 0);  // moved to (30, 10, 50, 30), half transparent
  DR_PopTransform();
  DR_PopTransparency();
  Frame frame = Render(bucket);
  u32 mismatches = CountMismatches(frame, 2, [&](i32 x, i32 y, u8 out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    if (x >= 5 && x < 15 && y >= 5 && y < 12) ExpectedOverTransparent(1, 0, 0, 1, out);
    if (x >= 30 && x < 50 && y >= 10 && y < 30) ExpectedOverTransparent(1, 0, 0, 0.5f, out);
  });
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(RectPixels, BlendVariantsAndWhiteClippedInversion) {
  Equip(40, 20);
  DR_Bucket *bucket = Begin();
  Rect2F32 background = R(0, 0, 40, 20);
  Vec4F32 colour = {0.2f, 0.5f, 0.8f, 1.0f};
  DR_Rect(&background, &colour, 0, 0, 0);
  Rect2F32 left = R(0, 0, 20, 20), right = R(20, 0, 40, 20);
  Rect2F32 clip = R(0, 0, 10, 20);
  DR_RectWhiteClipped(&left, &clip, 0, 0);  // exclusion with white inverts the colour, clipped
  DR_Rect(&right, &colour, 0, 0, 0);
  // A batch of variant 7 draws as variant 0: plain over-blending of this colour.
  GPU_BatchedPassParams *params = (GPU_BatchedPassParams *)bucket->pass_list.last->payload;
  params->last_batch->pipeline_variant = 7;
  Frame frame = Render(bucket);
  u32 mismatches = CountMismatches(frame, 2, [&](i32 x, i32 y, u8 out[4]) {
    (void)y;
    if (x < 10) {
      ExpectedOverTransparent(1 - colour.x, 1 - colour.y, 1 - colour.z, 1, out);
    } else {
      ExpectedOverTransparent(colour.x, colour.y, colour.z, 1, out);
    }
  });
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(RectPixels, BlendVariantsCombineWithTheFrame) {
  // Variants 1 to 4 (exclusion, multiply, screen, add) take the colour weighted by its alpha
  // (multiply towards white) and leave the frame's alpha as it is. Each quad's anti-aliasing
  // margin reaches a pixel into its neighbours and must change nothing there.
  Equip(40, 8);
  Vec4F32 dst = {0.2f, 0.5f, 0.8f, 1.0f}, src = {0.6f, 0.3f, 0.9f, 0.5f};
  DR_Bucket *bucket = Begin();
  Rect2F32 background = R(0, 0, 40, 8);
  DR_Rect(&background, &dst, 0, 0, 0);
  for (u32 v = 1; v <= 4; v += 1) {
    Rect2F32 r = R((f32)(10 * (v - 1)), 0, (f32)(10 * v), 8);
    DR_PushMode(v);  // a new batch per variant
    DR_Rect(&r, &src, 0, 0, 0);
    DR_PopMode();
    ((GPU_BatchedPassParams *)bucket->pass_list.last->payload)->last_batch->pipeline_variant = v;
  }
  Frame frame = Render(bucket);
  u32 mismatches = CountMismatches(frame, 2, [&](i32 x, i32, u8 out[4]) {
    u32 v = (u32)x / 10 + 1;
    const f32 d[3] = {dst.x, dst.y, dst.z}, c[3] = {src.x * src.w, src.y * src.w, src.z * src.w};
    for (int k = 0; k < 3; k += 1) {
      f32 multiply = d[k] * (1 - src.w + c[k]);
      f32 result = v == 1 ? c[k] * (1 - d[k]) + d[k] * (1 - c[k]) : v == 2 ? multiply : v == 3 ? c[k] + d[k] * (1 - c[k]) : c[k] + d[k];
      out[k] = SrgbByte(result);
    }
    out[3] = 255;
  });
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(RectPixels, ImageBoxesMaskTheirCornersAndPickTheirSampler) {
  // Softness -2: the batch mode picks the sampler; -3: always nearest. Both are masked by the
  // rounded corners with a one-pixel edge.
  Equip(40, 16);
  u8 texels[16] = {0, 0, 0, 255, 200, 200, 200, 255, 200, 200, 200, 255, 0, 0, 0, 255};
  GPU_Texture texture = GPU_TextureAlloc(2ull | (2ull << 32), texels, 0, 0, GPU_Format_R8G8B8A8_UNORM);
  DR_Bucket *bucket = Begin();
  Rect2F32 src = R(0, 0, 2, 2), smooth = R(0, 0, 16, 16), pixelated = R(20, 0, 36, 16);
  Vec4F32 white = {1, 1, 1, 1};
  DR_PushMode(1);
  DR_Image(&smooth, &src, texture, &white, 6, 0, -2);
  DR_Image(&pixelated, &src, texture, &white, 6, 0, -3);
  Frame frame = Render(bucket);
  f32 radii[4] = {6, 6, 6, 6};
  auto coverage = [&](Rect2F32 r, i32 x, i32 y) { return std::fmin(std::fmax(0.5f - RoundedBoxDistance(x + 0.5f, y + 0.5f, r, radii), 0.0f), 1.0f); };
  // Alpha follows the corner mask in both; nearest texels come back exact inside.
  for (i32 y = 0; y < 16; y += 1) {
    for (i32 x = 0; x < 16; x += 1) {
      EXPECT_NEAR(frame.At(x, y)[3], 255 * coverage(smooth, x, y), 2) << x << ", " << y;
      EXPECT_NEAR(frame.At(20 + x, y)[3], 255 * coverage(pixelated, 20 + x, y), 2) << x << ", " << y;
      if (coverage(pixelated, 20 + x, y) == 1) {
        EXPECT_NEAR(frame.At(20 + x, y)[0], texels[4 * ((y / 8) * 2 + x / 8)], 1) << x << ", " << y;
      }
    }
  }
  // Linear sampling blends across the texel border: mid-grey values in the smooth box.
  EXPECT_GT(frame.At(8, 4)[0], 20);
  EXPECT_LT(frame.At(8, 4)[0], 180);
  GPU_TextureRelease(texture);
}

TEST_F(RectPixels, TextureOverPixelsDrawsAsTheUploadedOne) {
  // The same 32 x 16 image uploaded and sampled in place, drawn scaled up and down with both
  // samplers: the frames match byte for byte.
  Equip(96, 48);
  Arena *pixels_arena = ArenaAllocDefault();
  u32 *texels = (u32 *)ArenaPush(pixels_arena, 32 * 16 * 4, 4096, 1);
  for (u32 i = 0; i < 32 * 16; i += 1) texels[i] = 0xFF000000u | (i * 2654435761u >> 8);
  u64 size = 32ull | (16ull << 32);
  GPU_Texture uploaded = GPU_TextureAlloc(size, texels, 0, 0, GPU_Format_R8G8B8A8_UNORM);
  u32 released = 0;
  GPU_Texture over = GPU_TextureAllocOverPixels(size, (u8 *)texels, 32 * 16 * 4, [](void *c) { *(u32 *)c += 1; }, &released);
  ASSERT_NE(over, 0u);
  Frame frames[2];
  GPU_Texture textures[2] = {uploaded, over};
  for (u32 i = 0; i < 2; i += 1) {
    DR_Bucket *bucket = Begin();
    Rect2F32 src = R(0, 0, 32, 16), big = R(0, 0, 70, 35), small = R(72, 4, 93, 15), part = R(3, 2, 19, 9);
    Vec4F32 white = {1, 1, 1, 1};
    DR_PushMode(1);
    DR_Image(&big, &src, textures[i], &white, 0, 0, -2);
    DR_Image(&small, &src, textures[i], &white, 0, 0, -2);
    DR_PopMode();
    Rect2F32 nearest = R(72, 20, 96, 44);
    DR_Image(&nearest, &part, textures[i], &white, 3, 0, -3);
    frames[i] = Render(bucket);
  }
  EXPECT_EQ(memcmp(frames[0].pixels, frames[1].pixels, (u64)frames[0].width * frames[0].height * 4), 0);
  GPU_TextureRelease(uploaded);
  GPU_TextureRelease(over);
  GPU_WaitIdle();
  EXPECT_EQ(released, 1u);
  ArenaRelease(pixels_arena);
}

TEST_F(RectPixels, ImagesSampleNearestOrLinearByMode) {
  Equip(40, 20);
  // A 2 x 2 checker of sRGB bytes 0 and 200.
  u8 texels[16] = {0, 0, 0, 255, 200, 200, 200, 255, 200, 200, 200, 255, 0, 0, 0, 255};
  GPU_Texture texture = GPU_TextureAlloc(2ull | (2ull << 32), texels, 0, 0, GPU_Format_R8G8B8A8_UNORM);
  ASSERT_NE(texture, 0u);
  DR_Bucket *bucket = Begin();
  Rect2F32 src = R(0, 0, 2, 2);
  Vec4F32 white = {1, 1, 1, 1};
  Rect2F32 nearest = R(0, 0, 16, 16), linear = R(20, 0, 36, 16);
  DR_Image(&nearest, &src, texture, &white, 0, 0, 0);
  DR_PushMode(1);
  DR_Image(&linear, &src, texture, &white, 0, 0, 0);
  DR_PopMode();
  Frame frame = Render(bucket);
  auto texel = [&](i32 tx, i32 ty) -> f32 {
    tx = tx < 0 ? 0 : (tx > 1 ? 1 : tx);
    ty = ty < 0 ? 0 : (ty > 1 ? 1 : ty);
    return (f32)texels[4 * (ty * 2 + tx)];
  };
  u32 mismatches = CountMismatches(frame, 2, [&](i32 x, i32 y, u8 out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    if (x < 16 && y < 16) {
      // Nearest: the texel's own byte comes back unchanged (decoded, then encoded again).
      out[0] = out[1] = out[2] = (u8)texel(x / 8, y / 8);
      out[3] = 255;
    } else if (x >= 20 && x < 36 && y < 16) {
      // Linear: the sampler filters the stored bytes, with edges clamped.
      f32 u = ((x - 20) + 0.5f) / 16 * 2 - 0.5f, v = (y + 0.5f) / 16 * 2 - 0.5f;
      i32 x0 = (i32)std::floor(u), y0 = (i32)std::floor(v);
      f32 fx = u - x0, fy = v - y0;
      f32 top = texel(x0, y0) * (1 - fx) + texel(x0 + 1, y0) * fx;
      f32 bottom = texel(x0, y0 + 1) * (1 - fx) + texel(x0 + 1, y0 + 1) * fx;
      out[0] = out[1] = out[2] = (u8)std::lround(top * (1 - fy) + bottom * fy);
      out[3] = 255;
    }
  });
  EXPECT_EQ(mismatches, 0u);
  GPU_TextureRelease(texture);
}

TEST_F(RectPixels, MissingTextureDrawsTheDefaultMagenta) {
  Equip(8, 8);
  DR_Bucket *bucket = Begin();
  Rect2F32 dst = R(0, 0, 8, 8), src = R(0, 0, 1, 1);
  Vec4F32 white = {1, 1, 1, 1};
  DR_Image(&dst, &src, 0, &white, 0, 0, 0);
  Frame frame = Render(bucket);
  EXPECT_EQ(CountMismatches(frame, 0, [&](i32, i32, u8 out[4]) { out[0] = 255, out[1] = 0, out[2] = 255, out[3] = 255; }), 0u);
}

// The ring drawn as four edges against the bordered rectangle it stands for, over a shaded
// background: the same bytes, under clips and transparency too, and only the outermost pixels
// differ from the background alone.
TEST_F(RectPixels, RingEdgesMatchTheBorderedRectangle) {
  const i32 w = 96, h = 64;
  Equip(w, h);
  struct Case {
    Rect2F32 rect;
    Vec4F32 color;
    Rect2F32 clip;  // zero for none
    f32 transparency;
  } cases[] = {
      {R(0, 0, 96, 64), {0.55f, 0.6f, 0.7f, 1.0f}, {}, 0},
      {R(0, 0, 96, 64), {0.9f, 0.3f, 0.2f, 0.45f}, {}, 0},
      {R(5, 7, 40, 31), {0.1f, 0.8f, 0.3f, 0.7f}, {}, 0.35f},
      {R(50, 10, 53, 13), {1.0f, 1.0f, 0.2f, 0.6f}, {}, 0},
      {R(60, 20, 91, 59), {0.3f, 0.2f, 0.9f, 0.8f}, R(70, 25, 96, 50), 0},
  };
  Rect2F32 whole = R(0, 0, (f32)w, (f32)h);
  Vec4F32 shade[4] = {{0.9f, 0.2f, 0.1f, 1}, {0.1f, 0.7f, 0.3f, 0.8f}, {0.2f, 0.3f, 0.9f, 0.9f}, {0.8f, 0.8f, 0.7f, 1}};
  for (Case &c : cases) {
    Frame frames[3];
    u32 instances[3] = {};
    for (u32 form = 0; form < 3; form += 1) {
      DR_Bucket *bucket = Begin();
      DR_RectInstance *background = DR_Rect(&whole, &shade[0], 0, 0, 0);
      MemoryCopy(background->colors, shade, sizeof shade);
      b32 clipped = c.clip.x1 > c.clip.x0;
      if (clipped) DR_PushClip(c.clip);
      DR_PushTransparency(c.transparency);
      if (form == 1) DR_Rect(&c.rect, &c.color, 0, 1, 0.5f);
      if (form == 2) EXPECT_EQ(DR_RectRing(&c.rect, &c.color), 4u);
      DR_PopTransparency();
      if (clipped) DR_PopClip();
      GPU_PassStats stats = {};
      GPU_PassListStats(&bucket->pass_list, &stats);
      instances[form] = stats.rect_instance_count;
      frames[form] = Render(bucket);
    }
    EXPECT_EQ(instances[2], instances[0] + 4) << "drawn as its edges";
    EXPECT_EQ(memcmp(frames[1].pixels, frames[2].pixels, (size_t)w * h * 4), 0) << c.rect.x0 << "," << c.rect.y0;
    u32 changed = 0, ring = 0;
    for (i32 y = 0; y < h; y += 1) {
      for (i32 x = 0; x < w; x += 1) {
        changed += memcmp(frames[0].At(x, y), frames[1].At(x, y), 4) != 0;
        b32 inside = x >= c.rect.x0 && x < c.rect.x1 && y >= c.rect.y0 && y < c.rect.y1;
        b32 outermost = x == c.rect.x0 || x == c.rect.x1 - 1 || y == c.rect.y0 || y == c.rect.y1 - 1;
        b32 in_clip = c.clip.x1 <= c.clip.x0 || (x >= c.clip.x0 && x < c.clip.x1 && y >= c.clip.y0 && y < c.clip.y1);
        ring += inside && outermost && in_clip;
      }
    }
    EXPECT_EQ(changed, ring) << c.rect.x0 << "," << c.rect.y0;
  }
}

}  // namespace rect_pixels_test
