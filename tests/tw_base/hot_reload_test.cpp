// The hot-reload session blob: commit, decode, replacement, reset and malformed blobs.
#include <gtest/gtest.h>

#include <string>

#include "test_temp_folder.h"
#include "tw_base/hot_reload.h"

namespace hot_reload_test {

class HotReload : public ::testing::Test {
 protected:
  void SetUp() override {
    arena = ArenaAllocDefault();
    OS_HotReload_HostSessionBlobReset();
  }
  void TearDown() override {
    OS_HotReload_HostSessionBlobReset();
    ArenaRelease(arena);
  }
  Arena *arena = 0;
};

const u64 key = 0x5eed5eed12345678ull;

TEST_F(HotReload, CommitAndDecodeRoundTrip) {
  Str8 payload = Str8Lit("session snapshot");
  OS_HotReload_HostSessionBlobCommit(1, key, &payload);
  HotReloadHostRecord *record = OS_HotReload_HostSessionBlobPtr();
  ASSERT_NE(record->blob, nullptr);
  EXPECT_EQ(record->value, 1u);
  EXPECT_EQ(record->blob_size, 32u + payload.size);

  const u8 *blob = (const u8 *)record->blob;
  EXPECT_EQ(memcmp(blob, "1SRH", 4), 0);
  u32 version;
  u64 blob_key, value, size;
  memcpy(&version, blob + 4, 4);
  memcpy(&blob_key, blob + 8, 8);
  memcpy(&value, blob + 16, 8);
  memcpy(&size, blob + 24, 8);
  EXPECT_EQ(version, 1u);
  EXPECT_EQ(blob_key, key);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(size, payload.size);

  u64 got_value = 0;
  Str8 got_payload = {};
  EXPECT_TRUE(OS_HotReload_HostSessionBlobDecode(arena, key, &got_value, &got_payload));
  EXPECT_EQ(got_value, 1u);
  EXPECT_EQ(TestStdString(got_payload), "session snapshot");
  EXPECT_NE(got_payload.str, blob + 32);  // a copy on the caller's arena

  // The outputs are optional.
  EXPECT_TRUE(OS_HotReload_HostSessionBlobDecode(arena, key, 0, 0));

  // Another key: nothing, and the outputs are cleared.
  got_value = 99;
  got_payload = Str8Lit("stale");
  EXPECT_FALSE(OS_HotReload_HostSessionBlobDecode(arena, key + 1, &got_value, &got_payload));
  EXPECT_EQ(got_value, 0u);
  EXPECT_EQ(got_payload.size, 0u);
}

TEST_F(HotReload, EmptyPayloadsReplacementAndReset) {
  Str8 empty = {};
  const Str8 *payloads[] = {&empty, 0};
  for (const Str8 *p : payloads) {
    OS_HotReload_HostSessionBlobCommit(4, key, (Str8 *)p);
    EXPECT_EQ(OS_HotReload_HostSessionBlobPtr()->blob_size, 32u);
    u64 value = 0;
    Str8 payload = Str8Lit("stale");
    EXPECT_TRUE(OS_HotReload_HostSessionBlobDecode(arena, key, &value, &payload));
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(payload.size, 0u);
  }

  Str8 first = Str8Lit("first");
  Str8 second = Str8Lit("the second one");
  OS_HotReload_HostSessionBlobCommit(1, key, &first);
  OS_HotReload_HostSessionBlobCommit(2, key, &second);
  HotReloadHostRecord *record = OS_HotReload_HostSessionBlobPtr();
  EXPECT_EQ(record->value, 2u);
  EXPECT_EQ(record->blob_size, 32u + second.size);
  Str8 payload = {};
  EXPECT_TRUE(OS_HotReload_HostSessionBlobDecode(arena, key, 0, &payload));
  EXPECT_EQ(TestStdString(payload), "the second one");

  EXPECT_EQ(OS_HotReload_HostSessionBlobReset(), 0u);
  EXPECT_EQ(record->value, 0u);
  EXPECT_EQ(record->blob, nullptr);
  EXPECT_EQ(record->blob_size, 0u);
  u64 value = 5;
  EXPECT_FALSE(OS_HotReload_HostSessionBlobDecode(arena, key, &value, &payload));
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(payload.size, 0u);
}

TEST_F(HotReload, MalformedBlobsAreRefused) {
  struct Case {
    const char *name;
    void (*corrupt)(HotReloadHostRecord *record, u8 *blob);
  };
  const Case cases[] = {
      {"magic", [](HotReloadHostRecord *, u8 *blob) { memcpy(blob, "HRS1", 4); }},
      {"version", [](HotReloadHostRecord *, u8 *blob) { blob[4] = 2; }},
      {"payload size past the blob", [](HotReloadHostRecord *, u8 *blob) { blob[24] = 6; }},
      {"payload size that wraps",
       [](HotReloadHostRecord *, u8 *blob) {
         u64 size = U64Max - 20;
         memcpy(blob + 24, &size, 8);
       }},
      {"blob shorter than its header", [](HotReloadHostRecord *record, u8 *) { record->blob_size = 31; }},
      {"blob shorter than its payload", [](HotReloadHostRecord *record, u8 *) { record->blob_size -= 1; }},
  };
  for (const Case &c : cases) {
    Str8 payload = Str8Lit("12345");
    OS_HotReload_HostSessionBlobCommit(1, key, &payload);
    HotReloadHostRecord *record = OS_HotReload_HostSessionBlobPtr();
    c.corrupt(record, (u8 *)record->blob);
    u64 value = 9;
    Str8 out = Str8Lit("stale");
    EXPECT_FALSE(OS_HotReload_HostSessionBlobDecode(arena, key, &value, &out)) << c.name;
    EXPECT_EQ(value, 0u) << c.name;
    EXPECT_EQ(out.size, 0u) << c.name;
  }
}

}  // namespace hot_reload_test
