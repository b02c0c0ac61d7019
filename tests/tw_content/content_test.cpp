// The content store: one blob per distinct contents, key bindings and their ring, and the
// tick that frees blobs once no key's latest two bindings mark them and nobody pins them.
#include <gtest/gtest.h>

#include <string>

#include "lane_test_support.h"
#include "tw_content/content.h"

namespace content_test {

static C_Key KeyOf(u64 root, u64 id) { return C_Key{root, 0, U128{{id, ~id}}}; }

// Bytes on an arena of their own, as producers hand them over.
static Str8 BytesOnArena(Arena **arena_out, const std::string &text) {
  Arena *arena = ArenaAllocDefault();
  *arena_out = arena;
  return PushStr8Copy(arena, Str8Make(text.data(), text.size()));
}

static std::string Text(Str8 s) { return std::string((const char *)s.str, s.size); }

static void Tick(void) { C_AsyncTick(C_TickParams{0, 2}); }

struct ContentFixture : ::testing::Test {
  void SetUp() override { C_Init(); }
};

TEST_F(ContentFixture, EqualBytesUnderTwoKeysAreStoredOnce) {
  // Bytes no earlier run of this test has stored.
  static u64 run = 0;
  std::string text = "same bytes, two keys " + std::to_string(run++);
  Arena *first = 0;
  Arena *second = 0;
  Str8 first_bytes = BytesOnArena(&first, text);
  Str8 second_bytes = BytesOnArena(&second, text);
  u64 blocks_before = ArenaLiveBlocks();
  U128 hash_a = C_SubmitData(KeyOf(1, 1), &first, first_bytes);
  U128 hash_b = C_SubmitData(KeyOf(1, 2), &second, second_bytes);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(U128Match(hash_a, hash_b));
  EXPECT_EQ(ArenaLiveBlocks(), blocks_before - 1) << "the duplicate's arena is released";
  EXPECT_TRUE(U128Match(C_HashFromKey(KeyOf(1, 1)), hash_a));
  EXPECT_TRUE(U128Match(C_HashFromKey(KeyOf(1, 2)), hash_a));
  Access *access = AccessOpen();
  Str8 data = C_DataFromHash(access, hash_a);
  EXPECT_EQ(data.str, first_bytes.str) << "the first submission's bytes are kept, not copied";
  EXPECT_EQ(Text(data), text);
  AccessClose(access);
}

TEST_F(ContentFixture, KeysCompareRootAndIdButHashReservedToo) {
  C_Key key = KeyOf(2, 77);
  C_Key other_root = KeyOf(3, 77);
  Arena *arena = 0;
  U128 hash = C_SubmitData(key, &arena, BytesOnArena(&arena, "rooted"));
  EXPECT_TRUE(U128IsZero(C_HashFromKey(other_root)));
  EXPECT_TRUE(U128Match(C_HashFromKey(key), hash));
  // Bytes without an arena are copied into one of the blob's own.
  std::string local = "no arena";
  U128 copied = C_SubmitData(KeyOf(2, 78), nullptr, Str8Make(local.data(), local.size()));
  Access *access = AccessOpen();
  Str8 data = C_DataFromHash(access, copied);
  EXPECT_NE((void *)data.str, (void *)local.data());
  EXPECT_EQ(Text(data), local);
  AccessClose(access);
}

TEST_F(ContentFixture, UnboundAndUnknownGiveZeroAndEmpty) {
  EXPECT_TRUE(U128IsZero(C_HashFromKey(KeyOf(4, 1))));
  Access *access = AccessOpen();
  EXPECT_EQ(C_DataFromHash(access, U128{}).size, 0u);
  EXPECT_EQ(C_DataFromHash(access, U128{{1, 2}}).size, 0u);
  Arena *arena = 0;
  C_SubmitData(KeyOf(4, 2), &arena, BytesOnArena(&arena, "to be unbound"));
  C_UnbindKey(KeyOf(4, 2));
  EXPECT_TRUE(U128IsZero(C_HashFromKey(KeyOf(4, 2))));
  C_UnbindKey(KeyOf(4, 2));
  AccessClose(access);
}

TEST_F(ContentFixture, RingKeepsTheLatestSixtyFourBindings) {
  C_Key key = KeyOf(5, 1);
  U128 hashes[C_KEY_HISTORY + 1];
  for (u64 i = 0; i <= C_KEY_HISTORY; i += 1) {
    Arena *arena = 0;
    hashes[i] = C_SubmitData(key, &arena, BytesOnArena(&arena, "binding " + std::to_string(i)));
    EXPECT_TRUE(U128Match(C_HashFromKey(key), hashes[i])) << i;
  }
}

TEST_F(ContentFixture, TickFreesBlobsNoLatestBindingMarksOnceIdleAndUnpinned) {
  C_Key key = KeyOf(6, 1);
  U128 hashes[3];
  for (u64 i = 0; i < 3; i += 1) {
    Arena *arena = 0;
    hashes[i] = C_SubmitData(key, &arena, BytesOnArena(&arena, "generation " + std::to_string(i)));
  }
  Arena *pinned_arena = 0;
  U128 pinned = C_SubmitData(KeyOf(6, 2), &pinned_arena, BytesOnArena(&pinned_arena, "pinned blob"));
  C_UnbindKey(KeyOf(6, 2));
  Access *pin = AccessOpen();
  ASSERT_EQ(C_DataFromHash(pin, pinned).size, 11u);

  lane_test::AdvanceUpdateTicks(2);
  auto present = [](U128 hash) {
    Access *access = AccessOpen();
    b32 found = C_DataFromHash(access, hash).size != 0;
    AccessClose(access);
    return found;
  };
  // Checking pins the blobs again, so the update tick moves past each look.
  for (int tick = 0; tick < 4; tick += 1) {
    Tick();
    lane_test::AdvanceUpdateTicks(2);
  }
  EXPECT_FALSE(present(hashes[0])) << "the oldest binding's blob goes";
  EXPECT_TRUE(present(hashes[1]));
  EXPECT_TRUE(present(hashes[2]));
  EXPECT_TRUE(present(pinned)) << "a pinned blob stays, whatever its epoch";
  AccessClose(pin);
  lane_test::AdvanceUpdateTicks(2);
  Tick();
  EXPECT_FALSE(present(pinned));

  // An unbound key's blobs go after a tick of grace once idle.
  C_UnbindKey(key);
  lane_test::AdvanceUpdateTicks(2);
  Tick();
  Tick();
  lane_test::AdvanceUpdateTicks(2);
  Tick();
  EXPECT_FALSE(present(hashes[1]));
  EXPECT_FALSE(present(hashes[2]));
}

TEST_F(ContentFixture, IdleTimeKeepsRecentlyReadBlobs) {
  Arena *arena = 0;
  U128 hash = C_SubmitData(KeyOf(7, 1), &arena, BytesOnArena(&arena, "recently read"));
  C_UnbindKey(KeyOf(7, 1));
  Access *access = AccessOpen();
  C_DataFromHash(access, hash);
  AccessClose(access);
  lane_test::AdvanceUpdateTicks(2);
  for (int i = 0; i < 3; i += 1) C_AsyncTick(C_TickParams{60000000, 2});
  access = AccessOpen();
  EXPECT_EQ(C_DataFromHash(access, hash).size, 13u);
  AccessClose(access);
}

}  // namespace content_test
