// The pipeline cache file: its header, size and checksum checks case by case, and on the
// software adapter a start that writes it, a start that reuses it, and starts that ignore a
// corrupt, foreign or other build's file and write it anew.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "gpu_test_helpers.h"
#include "test_temp_folder.h"
#include "tw_base/checksum.h"
#include "tw_os/os_file.h"

namespace gpu_pipeline_cache_test {

// A driver's data as Vulkan lays out its header (length 32, version one, vendor, device, UUID)
// and some bytes after it.
std::string DriverData(const GPU_VK_PipelineCacheKey &key, u32 tail_bytes) {
  std::string data(32 + tail_bytes, '\0');
  u32 fields[4] = {32, VK_PIPELINE_CACHE_HEADER_VERSION_ONE, key.vendor_id, key.device_id};
  memcpy(&data[0], fields, sizeof(fields));
  memcpy(&data[16], key.cache_uuid, VK_UUID_SIZE);
  for (u32 i = 0; i < tail_bytes; i += 1) data[32 + i] = (char)(i * 37 + 11);
  return data;
}

GPU_VK_PipelineCacheKey SampleKey(void) {
  GPU_VK_PipelineCacheKey key = {};
  key.vendor_id = 0x10005;
  key.device_id = 0x0000;
  key.driver_version = 0x5806006;
  for (u32 i = 0; i < VK_UUID_SIZE; i += 1) key.cache_uuid[i] = (u8)(0xA0 + i);
  key.build_hash = 0x1122334455667788ull;
  return key;
}

std::string FileFor(const GPU_VK_PipelineCacheKey &key, const std::string &data) {
  Arena *arena = ArenaAllocDefault();
  Str8 file = GPU_VK_PipelineCacheFileFromData(arena, &key, TestStr8(data));
  std::string result = TestStdString(file);
  ArenaRelease(arena);
  return result;
}

std::string DataFrom(const std::string &file, const GPU_VK_PipelineCacheKey &key) {
  return TestStdString(GPU_VK_PipelineCacheDataFromFile(TestStr8(file), &key));
}

TEST(GpuPipelineCacheFile, RoundTripGivesTheDriverDataBack) {
  GPU_VK_PipelineCacheKey key = SampleKey();
  for (u32 tail : {0u, 1u, 4000u}) {
    std::string data = DriverData(key, tail);
    std::string file = FileFor(key, data);
    EXPECT_EQ(file.size(), 64 + data.size());
    EXPECT_EQ(DataFrom(file, key), data) << tail;
  }
}

// Files written by an independent writer (the fixture script, with Python's XXH3) are read back
// whole: the layout and the checksum agree with it.
TEST(GpuPipelineCacheFile, FilesOfTheFixtureScriptAreRead) {
  GPU_VK_PipelineCacheKey key = {};
  key.vendor_id = 0x10005;
  key.driver_version = 1;
  key.build_hash = 7;
  struct Case {
    const char *name;
    u64 data_size;
  };
  Case cases[] = {{"driver_header_only.vkcache", 32}, {"with_data.vkcache", 96}};
  for (const Case &c : cases) {
    std::string file = TestReadFile(std::string(ORLET_FIXTURES_DIR) + "/gpu_pipeline_cache/" + c.name);
    ASSERT_EQ(file.size(), 64 + c.data_size) << c.name;
    EXPECT_EQ(DataFrom(file, key), file.substr(64)) << c.name;
    EXPECT_EQ(FileFor(key, file.substr(64)), file) << c.name;
  }
}

// Every way a file can fail to be this driver's and this build's cache.
TEST(GpuPipelineCacheFile, AnyMismatchIsRejected) {
  GPU_VK_PipelineCacheKey key = SampleKey();
  std::string data = DriverData(key, 300);
  std::string good = FileFor(key, data);
  struct Case {
    const char *name;
    std::string file;
  };
  auto flipped = [&](size_t at) {
    std::string f = good;
    f[at] ^= 0x40;
    return f;
  };
  auto key_with = [&](void (*change)(GPU_VK_PipelineCacheKey *)) {
    GPU_VK_PipelineCacheKey other = key;
    change(&other);
    return FileFor(other, DriverData(other, 300));
  };
  std::string grown = good + "x";
  std::string cut = good.substr(0, good.size() - 1);
  // The data's size field says one byte less, with the checksum made for that claim.
  std::string short_claim = FileFor(key, data.substr(0, data.size() - 1)) + data.substr(data.size() - 1);
  GPU_VK_PipelineCacheKey driver_other_device = key;
  driver_other_device.device_id += 1;
  std::string foreign_driver_header = FileFor(key, DriverData(driver_other_device, 300));
  std::string bad_driver_version = data;
  bad_driver_version[4] = 7;
  std::string bad_driver_length = data;
  bad_driver_length[0] = 8;
  Case cases[] = {
      {"empty", ""},
      {"header only, cut", good.substr(0, 40)},
      {"magic", flipped(0)},
      {"layout version", flipped(4)},
      {"reserved field", flipped(37)},
      {"vendor", key_with([](GPU_VK_PipelineCacheKey *k) { k->vendor_id += 1; })},
      {"device", key_with([](GPU_VK_PipelineCacheKey *k) { k->device_id += 1; })},
      {"driver version", key_with([](GPU_VK_PipelineCacheKey *k) { k->driver_version += 1; })},
      {"cache uuid", key_with([](GPU_VK_PipelineCacheKey *k) { k->cache_uuid[15] ^= 1; })},
      {"other build", key_with([](GPU_VK_PipelineCacheKey *k) { k->build_hash ^= 1; })},
      {"header byte", flipped(12)},
      {"data byte", flipped(64 + 200)},
      {"checksum", flipped(63)},
      {"one byte more", grown},
      {"one byte less", cut},
      {"size field", short_claim},
      {"driver header of another device", foreign_driver_header},
      {"driver header version", FileFor(key, bad_driver_version)},
      {"driver header length", FileFor(key, bad_driver_length)},
  };
  EXPECT_EQ(DataFrom(good, key), data);
  for (const Case &c : cases) EXPECT_EQ(DataFrom(c.file, key), "") << c.name;
}

// Starts of the device with the cache folder in a temporary folder.
class GpuPipelineCacheStart : public gpu_test::GpuCacheHomeTest {
 protected:
  std::string CachePath() const { return folder.Join("Kettleworth/orlet/pipelines.vkcache"); }
  // Starts the device; whether it took the file's data; shuts it down again.
  bool StartTookFile(GPU_VK_PipelineCacheKey *key_out) {
    GPU_Init();
    EXPECT_NE(gpu_vk_state->pipeline_cache, (VkPipelineCache)VK_NULL_HANDLE);
    EXPECT_NE(gpu_vk_state->builtin[1].pipeline, (VkPipeline)0);
    bool took = gpu_vk_state->pipeline_cache_from_file != 0;
    if (key_out) *key_out = gpu_vk_state->pipeline_cache_key;
    GPU_Shutdown();
    return took;
  }
  // The file's driver data under the device's key; empty when the file is not valid for it.
  std::string ValidData(const GPU_VK_PipelineCacheKey &key) { return DataFrom(TestReadFile(CachePath()), key); }
};

TEST_F(GpuPipelineCacheStart, FirstStartWritesSecondReusesUnchanged) {
  GPU_VK_PipelineCacheKey key;
  EXPECT_FALSE(StartTookFile(&key));
  EXPECT_EQ(key.build_hash, GPU_VK_BuildHash());
  std::string first = TestReadFile(CachePath());
  ASSERT_GE(first.size(), 64u + 32u);
  EXPECT_NE(ValidData(key), "");
  EXPECT_TRUE(StartTookFile(nullptr));
  EXPECT_EQ(TestReadFile(CachePath()), first);
  // Nothing is left beside it and the driver record: the writes went through a temporary file
  // and a rename.
  u64 entries = 0, others = 0;
  Arena *arena = ArenaAllocDefault();
  OS_FileIter *iter = OS_FileIterBegin(arena, TestStr8(folder.Join("Kettleworth/orlet")), 0);
  OS_FileInfo info;
  while (OS_FileIterNext(arena, iter, &info)) {
    entries += 1;
    if (!Str8Match(info.name, Str8Lit("pipelines.vkcache"), 0) && !Str8Match(info.name, Str8Lit("adapter_driver.vkrecord"), 0)) others += 1;
  }
  OS_FileIterEnd(iter);
  ArenaRelease(arena);
  EXPECT_EQ(entries, 2u);
  EXPECT_EQ(others, 0u);
}

// A corrupt file, another build's and another driver's are ignored; the start writes its own.
TEST_F(GpuPipelineCacheStart, UnfitFilesAreIgnoredAndRewritten) {
  GPU_VK_PipelineCacheKey key;
  EXPECT_FALSE(StartTookFile(&key));
  std::string valid = TestReadFile(CachePath());
  std::string data = ValidData(key);
  ASSERT_NE(data, "");
  GPU_VK_PipelineCacheKey other_build = key, other_driver = key;
  other_build.build_hash ^= 0x100;
  other_driver.driver_version += 1;
  std::string corrupt = valid;
  corrupt[corrupt.size() - 1] ^= 0x5A;
  struct Case {
    const char *name;
    std::string file;
  };
  Case cases[] = {
      {"corrupt", corrupt},
      {"cut short", valid.substr(0, valid.size() - 3)},
      {"other build", FileFor(other_build, data)},
      {"other driver", FileFor(other_driver, data)},
      {"not a cache", std::string(4096, 'z')},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(TestWriteFile(CachePath(), c.file));
    EXPECT_FALSE(StartTookFile(nullptr)) << c.name;
    EXPECT_NE(ValidData(key), "") << c.name;
    EXPECT_TRUE(StartTookFile(nullptr)) << c.name;
  }
}

}  // namespace gpu_pipeline_cache_test
