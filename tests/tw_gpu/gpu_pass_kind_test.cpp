// Pass kinds without an encoder: said once per kind in the log, fatal where assertions are on;
// the reserved kinds record nothing without a word.
#include <gtest/gtest.h>

#include "tw_gpu/device/vulkan/gpu_vk_passes.h"

namespace gpu_pass_kind_test {

static u64 CountLines(Log *log, const char *needle) {
  u64 count = 0;
  Str8 n = Str8C(needle);
  for (LogRecord *r = log->first; r; r = r->next) {
    if (Str8FindNeedle(r->message, 0, n, 0) < r->message.size) count += 1;
  }
  return count;
}

TEST(PassKinds, AKindWithoutAnEncoderIsReportedOncePerKind) {
  Log *log = LogAlloc();
  ThreadLog_Set(log);
  struct Case {
    u32 kind;
    const char *line;
  } cases[] = {
      {GPU_PassKind_COUNT, "no encoder for pass kind 12;"},
      {GPU_PassKind_COUNT + 1, "no encoder for pass kind 13;"},
      {GPU_PassKind_COUNT + 3, "no encoder for pass kind 15;"},
  };
  for (const Case &c : cases) {
    EXPECT_TRUE(GPU_VK_NotePassKindWithoutEncoder(c.kind)) << c.kind;
    EXPECT_FALSE(GPU_VK_NotePassKindWithoutEncoder(c.kind)) << c.kind;
    EXPECT_EQ(CountLines(log, c.line), 1u) << c.kind;
  }
  ThreadLog_Set(0);
  LogRelease(log);
}

TEST(PassKindsDeathTest, AKindWithoutAnEncoderStopsADebugBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  u8 payload[64] = {};
  GPU_VK_PassContext ctx = {};
  // Reserved kinds pass quietly, with or without a payload, and touch nothing.
  for (u32 kind : {(u32)GPU_PassKind_Reserved6, (u32)GPU_PassKind_Reserved9}) {
    GPU_Pass pass = {};
    pass.kind = kind;
    GPU_VK_ExecutePass(&ctx, &pass);
    pass.payload = payload;
    GPU_VK_ExecutePass(&ctx, &pass);
  }
  // A kind the once-per-kind test does not use: without assertions this runs in the process and
  // would take that test's first report.
  GPU_Pass unknown = {};
  unknown.kind = GPU_PassKind_COUNT + 5;
  unknown.payload = payload;
#ifndef NDEBUG
  EXPECT_DEATH(GPU_VK_ExecutePass(&ctx, &unknown), "pass kind without an encoder");
#else
  GPU_VK_ExecutePass(&ctx, &unknown);
#endif
}

}  // namespace gpu_pass_kind_test
