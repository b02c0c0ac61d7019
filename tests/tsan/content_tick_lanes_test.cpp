// The content tick on the lanes, with its tables taken in pieces by whichever lanes arrive:
// many ticks back to back inside one wide task (so that rounds follow each other without a
// cycle between them), some lanes late, while another thread keeps rebinding keys and reading
// the bytes of their latest binding. The latest binding of a key is never evicted, and a blob
// that no key points to any more is evicted by the ticks that follow.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "lane_test_support.h"
#include "tw_content/content.h"

namespace content_tick_lanes_test {

#define TICK_ROUNDS 400
#define BOUND_KEYS 24
#define WRITES 300

struct Writer {
  u64 lanes;
  std::atomic<u32> stop;
  std::atomic<u64> lost;
  std::atomic<u64> writes;
};

static void TickJob_Run(void *) {
  u64 idx = LaneIdx();
  for (u64 round = 1; round <= TICK_ROUNDS; round += 1) {
    if (idx != 0 && round % 37 == idx % 37) lane_test::SleepMs(1);  // this lane comes late
    C_AsyncTick(C_TickParams{0, 0});
  }
  LaneSync();
}

static C_Key KeyOf(u64 id) { return C_Key{0x7157, 0, U128{{id, id * 3 + 1}}}; }

static Str8 Bytes(Arena **arena, const std::string &text) {
  *arena = ArenaAllocDefault();
  return PushStr8Copy(*arena, Str8Make(text.data(), text.size()));
}

// Rebinds the keys in turn and reads back each binding just made; only this thread rebinds
// them, so that binding stays the latest while it reads.
static void Writer_Run(void *arg) {
  Writer *writer = (Writer *)arg;
  // A bounded number: every write makes an arena, and the ticks free them only so fast.
  for (u64 n = 1; n <= WRITES && !writer->stop.load(); n += 1) {
    C_Key key = KeyOf(n % BOUND_KEYS);
    Arena *arena = 0;
    std::string text = "lanes " + std::to_string(writer->lanes) + " write " + std::to_string(n);
    C_SubmitData(key, &arena, Bytes(&arena, text));
    Access *access = AccessOpen();
    Str8 data = C_DataFromHash(access, C_HashFromKey(key));
    if (std::string((const char *)data.str, data.size) != text) writer->lost.fetch_add(1);
    AccessClose(access);
    writer->writes.fetch_add(1);
  }
}

TEST(ContentTickLanes, LatestBindingsSurviveTicksTakenInPiecesAndUnboundBlobsGo) {
  C_Init();
  for (u64 lanes_wanted : {2u, 8u}) {
    lane_test::StartLanes(lanes_wanted);
    Writer writer = {};
    writer.lanes = lanes_wanted;
    OS_Handle thread = OS_ThreadLaunch(Writer_Run, &writer);
    Async_WideInvoke(TickJob_Run, 0);
    writer.stop.store(1);
    OS_ThreadJoin(thread, U64Max);
    EXPECT_EQ(writer.lost.load(), 0u) << lanes_wanted << " lanes";
    EXPECT_GT(writer.writes.load(), 0u);

    // A blob whose key is unbound goes within a few ticks.
    Arena *arena = 0;
    std::string text = "unbound after " + std::to_string(lanes_wanted);
    C_Key key = KeyOf(1000 + lanes_wanted);
    U128 hash = C_SubmitData(key, &arena, Bytes(&arena, text));
    C_UnbindKey(key);
    Async_WideInvoke(TickJob_Run, 0);
    Access *access = AccessOpen();
    EXPECT_EQ(C_DataFromHash(access, hash).size, 0u) << lanes_wanted << " lanes";
    AccessClose(access);
    Async_Shutdown();
  }
}

}  // namespace content_tick_lanes_test
