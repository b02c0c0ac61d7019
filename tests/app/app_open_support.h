// Helpers of the open and decode tests: an application state on a private data root, the
// fixtures, a counting stand-in for the texture calls and frames of the open step.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "apps/orlet/document/decode.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "test_temp_folder.h"
#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/arena.h"
#include "tw_base/run_loop.h"
#include "tw_gpu/device/vulkan/gpu_vk.h"
#include "tw_os/os_time.h"

namespace app_open_support {

inline std::string FixturePath(const char *name) { return std::string(ORLET_FIXTURES_DIR) + "/app/" + name; }

inline std::string ReadBytes(const std::string &path) {
  std::string bytes;
  FILE *file = fopen(path.c_str(), "rb");
  if (!file) return bytes;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, n);
  fclose(file);
  return bytes;
}

inline void WriteBytes(const std::string &path, const std::string &bytes) {
  FILE *file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

inline Str8 S8(const std::string &s) { return Str8Make(s.data(), s.size()); }
inline std::string Std(Str8 s) { return std::string((const char *)s.str, s.size); }

// RGB rows of a binary PPM as RGBA with alpha 255.
inline std::vector<u8> RgbaFromPpm(const std::string &ppm, int *w, int *h) {
  int max = 0, consumed = 0;
  *w = *h = 0;
  if (sscanf(ppm.c_str(), "P6 %d %d %d%n", w, h, &max, &consumed) != 3) return {};
  const u8 *p = (const u8 *)ppm.data() + consumed + 1;
  std::vector<u8> out((size_t)*w * *h * 4);
  for (size_t i = 0; i < (size_t)*w * *h; i++) {
    out[4 * i + 0] = p[3 * i + 0];
    out[4 * i + 1] = p[3 * i + 1];
    out[4 * i + 2] = p[3 * i + 2];
    out[4 * i + 3] = 255;
  }
  return out;
}

// Every texture call of the decode module, counted and passed on to the GPU layer.
struct TextureCalls {
  u32 allocs = 0;
  u32 releases = 0;
  std::vector<GPU_Rect> updates;
  u64 largest_update = 0;
  b32 fail_alloc = 0;
};
inline TextureCalls texture_calls;

inline GPU_Texture CountingAlloc(u64 size, const void *pixels, u32 uav, i32 rt, GPU_Format format) {
  if (texture_calls.fail_alloc) return 0;
  texture_calls.allocs += 1;
  return GPU_TextureAlloc(size, pixels, uav, rt, format);
}
inline void CountingUpdate(GPU_Texture texture, GPU_Rect rect, const void *pixels) {
  texture_calls.updates.push_back(rect);
  u64 bytes = (u64)(rect.x1 - rect.x0) * (u64)(rect.y1 - rect.y0) * 4;
  if (bytes > texture_calls.largest_update) texture_calls.largest_update = bytes;
  GPU_TextureUpdateRegion(texture, rect, pixels);
}
inline void CountingRelease(GPU_Texture texture) {
  texture_calls.releases += 1;
  GPU_TextureRelease(texture);
}

inline CmdLine MakeAppCmdLine(Arena *arena, std::initializer_list<const char *> words) {
  Str8List args = {};
  Str8ListPush(arena, &args, Str8Lit("orlet"));
  for (const char *word : words) Str8ListPush(arena, &args, Str8C(word));
  return CmdLine_FromArgList(arena, &args, 0);
}

// Runs the open step frame by frame until the request is carried out, for at most 30 s: bounded
// by time, not by a count of polls, since on a busy machine the reader thread may not get through
// a file in any fixed number of them. Returns the frames run.
inline u32 RunOpen(u64 timeout_us = 30000000) {
  u32 frames = 0;
  u64 end = OS_NowMicroseconds() + timeout_us;
  while (app_state->document->open_pending && OS_NowMicroseconds() < end) {
    App_PollPendingOpen();
    frames += 1;
    if (app_state->document->open_pending) usleep(50);
  }
  return frames;
}

// The image texture's pixels.
inline std::vector<u8> ReadTexture() {
  std::vector<u8> pixels((size_t)app_state->document->image_width * app_state->document->image_height * 4);
  GPU_Rect rect = {0, 0, app_state->document->image_width, app_state->document->image_height};
  if (pixels.empty() || !GPU_VK_TextureReadback(app_state->document->image_texture, rect, pixels.data())) return {};
  return pixels;
}

inline int MaxDifference(const std::vector<u8> &a, const std::vector<u8> &b) {
  if (a.size() != b.size()) return 1000;
  int worst = 0;
  for (size_t i = 0; i < a.size(); i++) worst = std::max(worst, abs((int)a[i] - (int)b[i]));
  return worst;
}

// The cache evicts and cancels only after the update tick has moved on: frames of a loop with
// no application frame move it.
inline void AdvanceUpdateTicks(u64 count) {
  AppRunLoop_SetAppFrame(0);
  for (u64 i = 0; i < count; i++) {
    AppRunLoop loop = {};
    AppRunLoop_Run(&loop);
  }
}

}  // namespace app_open_support
