// The glyph pass encoder on the software adapter: whole quads only, the pass clip as the
// scissor, and the shared quad index buffer that grows at least twofold and hands the buffer it
// replaces to the deferred releases.
#include <string>

#include "text_test_support.h"

namespace glyph_encoder_test {
using namespace text_test;

class GlyphEncoder : public TextTest {
 protected:
  // Alpha of a pixel after one frame.
  u8 AlphaAt(const Frame &frame, i32 x, i32 y) { return frame.At(x, y)[3]; }
};

// 'a' at 64 px from pen (0, 56): its square covers x 6.4..57.6, y 11.2..56.
TEST_F(GlyphEncoder, DrawsWholeQuadsOnly) {
  Equip(64, 64);
  Vec4F32 white = {1, 1, 1, 1};
  for (u32 vertices : {3u, 4u}) {
    DR_Bucket *bucket = BeginText();
    DR_SlugRun(font, 64, Vec2F32{0, 56}, &white, Str8Lit("a"));
    GPU_SlugPassParams *params = SlugParams(PassAt(bucket, 0));
    ASSERT_EQ(params->vertices.total_bytes, 4u * 80u);
    params->vertices.total_bytes = vertices * 80;
    params->vertices.first->bytes_used = vertices * 80;
    Frame frame = Render(bucket);
    EXPECT_EQ(AlphaAt(frame, 32, 32), vertices == 4 ? 255 : 0) << vertices;
    EXPECT_EQ(AlphaAt(frame, 3, 3), 0) << vertices;
  }
}

TEST_F(GlyphEncoder, ThePassClipIsTheScissor) {
  Equip(64, 64);
  Vec4F32 white = {1, 1, 1, 1};
  struct Case {
    Rect2F32 clip;
    b32 left, right;  // pixels (15, 32) and (45, 32) drawn
  } cases[] = {
      {GPU_NoClipRect(), 1, 1},
      {R(0, 0, 20, 64), 1, 0},
      {R(30.5f, -10, 100, 100), 0, 1},
      {R(10, 10, 5, 20), 0, 0},     // empty
      {R(70, 0, 90, 64), 0, 0},     // wholly outside the viewport
  };
  for (const Case &c : cases) {
    DR_Bucket *bucket = BeginText();
    DR_SlugRun(font, 64, Vec2F32{0, 56}, &white, Str8Lit("a"));
    SlugParams(PassAt(bucket, 0))->clip = c.clip;
    Frame frame = Render(bucket);
    EXPECT_EQ(AlphaAt(frame, 15, 32), c.left ? 255 : 0) << c.clip.x0 << " " << c.clip.x1;
    EXPECT_EQ(AlphaAt(frame, 45, 32), c.right ? 255 : 0) << c.clip.x0 << " " << c.clip.x1;
  }
}

// A fresh device per suite, so the index buffer starts out missing.
class GlyphIndexBuffer : public TextTest {};

TEST_F(GlyphIndexBuffer, GrowsToThePassAtLeastTwofoldAndDefersTheOldBuffer) {
  Equip(64, 64);
  GPU_VK_State *s = gpu_vk_state;
  ASSERT_EQ(s->quad_index_buffer, nullptr);
  Vec4F32 white = {1, 1, 1, 1};
  struct Case {
    u32 quads;
    u32 capacity;
    b32 replaced;
  } cases[] = {
      {300, 300, 1},
      {1000, 1000, 1},
      {400, 1000, 0},
      {1200, 2000, 1},
  };
  for (const Case &c : cases) {
    GPU_VK_Resource *before = s->quad_index_buffer;
    DR_Bucket *bucket = BeginText();
    std::string text(c.quads, 'a');
    DR_SlugRun(font, 2, Vec2F32{0, 20}, &white, Str8{(u8 *)text.data(), text.size()});
    ASSERT_EQ(SlugParams(PassAt(bucket, 0))->vertices.total_bytes, c.quads * 4u * 80u);
    GPU_VK_WindowBeginFrameNative(native, window);
    DR_SubmitBucket(0, window, bucket);
    GPU_VK_WindowEndFrameNative(window);
    EXPECT_EQ(s->quad_index_capacity, c.capacity) << c.quads;
    EXPECT_EQ(s->quad_index_buffer != before, (bool)c.replaced) << c.quads;
    if (before && c.replaced) {
      // Frames in flight may still read the old buffer: it waits on a deferred list.
      b32 deferred = 0;
      for (u32 i = 0; i < GPU_VK_FRAME_SLOTS; i += 1) {
        for (GPU_VK_Resource *r = s->deferred[i]; r; r = r->link) deferred |= r == before;
      }
      EXPECT_TRUE(deferred) << c.quads;
    }
  }
  GPU_WaitIdle();
}

}  // namespace glyph_encoder_test
