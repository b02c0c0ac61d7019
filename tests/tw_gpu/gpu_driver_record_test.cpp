// The driver record: its file and its fit case by case, the manifest's library path, and on the
// software adapter a first start that writes it, a start that loads the remembered driver alone
// and chooses what the full enumeration chose, and starts whose record is stale, missing or
// garbled and so enumerate everything.
#include <link.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gpu_test_helpers.h"
#include "test_temp_folder.h"
#include "tw_base/checksum.h"

extern char **environ;

namespace gpu_driver_record_test {

GPU_VK_DriverRecord SampleRecord(void) {
  GPU_VK_DriverRecord r = {};
  r.build_hash = 0x1122334455667788ull;
  r.loader_fingerprint = 0x99aabbccddeeff00ull;
  r.pref_present = 1;
  r.pref_lo = 0x1234;
  r.pref_hi = 0x5678;
  r.chosen_lo = 0xabcdef;
  r.chosen_hi = 0xfedcba;
  r.hardware_adapter_count = 2;
  strcpy(r.manifest, "lvp_icd.x86_64.json");
  return r;
}

std::string FileOf(const GPU_VK_DriverRecord &r) {
  Arena *arena = ArenaAllocDefault();
  std::string file = TestStdString(GPU_VK_DriverRecordToFile(arena, &r));
  ArenaRelease(arena);
  return file;
}

// The file with its checksum made right again (XXH3 over the fields before it), so that the
// check behind it is the one tested.
std::string Restamped(std::string file) {
  u64 checksum = HashXXH3_64(file.data(), offsetof(GPU_VK_DriverRecord, checksum), 0x647276ull);
  memcpy(&file[offsetof(GPU_VK_DriverRecord, checksum)], &checksum, sizeof(checksum));
  return file;
}

bool Read(const std::string &file, GPU_VK_DriverRecord *out) { return GPU_VK_DriverRecordFromFile(TestStr8(file), out); }

TEST(GpuDriverRecordFile, RoundTripAndEveryDamageIsRejected) {
  GPU_VK_DriverRecord sample = SampleRecord();
  std::string good = FileOf(sample);
  GPU_VK_DriverRecord back;
  ASSERT_TRUE(Read(good, &back));
  EXPECT_EQ(memcmp(&back.build_hash, &sample.build_hash, offsetof(GPU_VK_DriverRecord, checksum) - offsetof(GPU_VK_DriverRecord, build_hash)), 0);

  auto with_name = [&](const char *name) {
    GPU_VK_DriverRecord r = sample;
    memset(r.manifest, 0, sizeof(r.manifest));
    memcpy(r.manifest, name, strnlen(name, sizeof(r.manifest)));
    return FileOf(r);
  };
  std::string flipped = good;
  flipped[20] ^= 0x01;
  std::string bad_magic = good, bad_version = good, reserved = good, tail_garbage = good, unterminated = good;
  bad_magic[0] ^= 0x20;
  bad_version[4] = 9;
  reserved[offsetof(GPU_VK_DriverRecord, reserved)] = 1;
  tail_garbage[offsetof(GPU_VK_DriverRecord, manifest) + 40] = 'x';
  memset(&unterminated[offsetof(GPU_VK_DriverRecord, manifest)], 'a', GPU_VK_DRIVER_MANIFEST_NAME_CAP);
  std::string flag_two = good;
  flag_two[offsetof(GPU_VK_DriverRecord, warp_wanted)] = 2;
  struct Case {
    const char *name;
    std::string file;
  };
  Case cases[] = {
      {"a byte flipped", flipped},
      {"cut short", good.substr(0, good.size() - 1)},
      {"grown", good + "x"},
      {"empty", ""},
      {"magic", Restamped(bad_magic)},
      {"version", Restamped(bad_version)},
      {"reserved field", Restamped(reserved)},
      {"flag of two", Restamped(flag_two)},
      {"bytes after the name", Restamped(tail_garbage)},
      {"name without its end", Restamped(unterminated)},
      {"empty name", with_name("")},
      {"path", with_name("../icd.d/lvp_icd.json")},
      {"filter list", with_name("lvp_icd.json,intel_icd.json")},
      {"glob", with_name("*.json")},
      {"not a manifest", with_name("libvulkan_lvp.so")},
      {"blank", with_name("lvp icd.json")},
  };
  for (const Case &c : cases) EXPECT_FALSE(Read(c.file, &back)) << c.name;
  // The restamp itself leaves a good file good.
  EXPECT_TRUE(Read(Restamped(good), &back));
}

// A file written by an independent writer (the fixture script, with Python's XXH3) is read back
// whole: the layout and the checksum agree with it.
TEST(GpuDriverRecordFile, FileOfTheFixtureScriptIsRead) {
  std::string file = TestReadFile(ORLET_FIXTURES_DIR "/gpu_driver_record/lvp.vkrecord");
  GPU_VK_DriverRecord r;
  ASSERT_TRUE(Read(file, &r));
  EXPECT_EQ(r.build_hash, 0x1122334455667788ull);
  EXPECT_EQ(r.loader_fingerprint, 0x99aabbccddeeff00ull);
  EXPECT_EQ(r.chosen_lo, 0xabcdefull);
  EXPECT_EQ(r.chosen_hi, 0xfedcbaull);
  EXPECT_STREQ(r.manifest, "lvp_icd.x86_64.json");
  EXPECT_EQ(FileOf(r), file);
}

TEST(GpuDriverRecordFile, FitsOnlyUnderTheSameInputs) {
  GPU_VK_DriverRecord r = SampleRecord();
  GPU_VK_DriverInputs same = {r.build_hash, r.loader_fingerprint, r.pref_present, r.warp_wanted, r.pref_lo, r.pref_hi};
  EXPECT_TRUE(GPU_VK_DriverRecordFits(&r, &same));
  struct Case {
    const char *name;
    void (*change)(GPU_VK_DriverInputs *);
  };
  Case cases[] = {
      {"build", [](GPU_VK_DriverInputs *i) { i->build_hash ^= 1; }},
      {"drivers, layers or hardware", [](GPU_VK_DriverInputs *i) { i->loader_fingerprint ^= 1; }},
      {"software asked for", [](GPU_VK_DriverInputs *i) { i->warp_wanted = 1; }},
      {"preference dropped", [](GPU_VK_DriverInputs *i) { i->pref_present = 0; }},
      {"preference low half", [](GPU_VK_DriverInputs *i) { i->pref_lo += 1; }},
      {"preference high half", [](GPU_VK_DriverInputs *i) { i->pref_hi += 1; }},
  };
  for (const Case &c : cases) {
    GPU_VK_DriverInputs now = same;
    c.change(&now);
    EXPECT_FALSE(GPU_VK_DriverRecordFits(&r, &now)) << c.name;
  }
  // Without a preference its value means nothing.
  r.pref_present = 0;
  GPU_VK_DriverInputs no_pref = same;
  no_pref.pref_present = 0;
  no_pref.pref_lo = 77;
  EXPECT_TRUE(GPU_VK_DriverRecordFits(&r, &no_pref));
}

TEST(GpuDriverRecordFile, ManifestLibraryPath) {
  struct Case {
    const char *manifest;
    const char *library;
  };
  Case cases[] = {
      {"{\"ICD\": {\"api_version\": \"1.1.230\", \"library_path\": \"/usr/lib/libvulkan_lvp.so\"}}", "/usr/lib/libvulkan_lvp.so"},
      {"{\"ICD\":{\"library_path\"\n :\t\"libvulkan_radeon.so\"}}", "libvulkan_radeon.so"},
      {"{\"ICD\": {\"library_path\": \"..\\/lib\\/libx.so\"}}", "../lib/libx.so"},
      {"{\"ICD\": {\"api_version\": \"1.3\"}}", ""},
      {"{\"ICD\": {\"library_path\" \"libx.so\"}}", ""},
      {"{\"ICD\": {\"library_path\": 5}}", ""},
      {"{\"ICD\": {\"library_path\": \"libx.so", ""},
      {"{\"ICD\": {\"library_path\": \"\"}}", ""},
      {"\"library_path\": \"ends\\", ""},
      {"", ""},
  };
  Arena *arena = ArenaAllocDefault();
  for (const Case &c : cases) {
    EXPECT_EQ(TestStdString(GPU_VK_ManifestLibraryPath(arena, Str8C(c.manifest))), c.library) << c.manifest;
  }
  ArenaRelease(arena);
}

// Vulkan driver libraries the process has loaded now (the loader itself aside).
int CountDriverLibraries(void) {
  int count = 0;
  dl_iterate_phdr(
      [](struct dl_phdr_info *info, size_t, void *out) {
        const char *slash = info->dlpi_name ? strrchr(info->dlpi_name, '/') : nullptr;
        const char *name = slash ? slash + 1 : info->dlpi_name;
        if (name && strncmp(name, "libvulkan_", 10) == 0) *(int *)out += 1;
        return 0;
      },
      &count);
  return count;
}

// What one start chose and saw.
struct Start {
  bool used;
  bool written;
  u64 lo, hi;
  b32 software;
  u32 hardware_count;
  int driver_libraries;
  std::vector<std::string> adapters;  // the adapter list, names and UUIDs
};
// Starts of the device with the cache folder in a temporary folder.
class GpuDriverRecordStart : public gpu_test::GpuCacheHomeTest {
 protected:
  std::string RecordPath() const { return folder.Join("Kettleworth/orlet/adapter_driver.vkrecord"); }

  Start RunStart() {
    char **environ_before = environ;
    GPU_Init();
    Start s = {};
    s.used = gpu_vk_state->driver_record_used != 0;
    s.written = gpu_vk_state->driver_record_written != 0;
    s.lo = gpu_adapter_luid_lo;
    s.hi = gpu_adapter_luid_hi;
    s.software = gpu_adapter_is_software;
    s.hardware_count = gpu_vk_state->hardware_adapter_count;
    s.driver_libraries = CountDriverLibraries();
    GPU_AdapterArray list = GPU_AdapterList();
    for (u64 i = 0; i < list.count; i += 1) {
      char id[64];
      snprintf(id, sizeof(id), " %llx %llx %d", (unsigned long long)list.v[i].luid_lo, (unsigned long long)list.v[i].luid_hi, list.v[i].software);
      s.adapters.push_back(TestStdString(list.v[i].name) + id);
    }
    GPU_Shutdown();
    // The filter never shows in the process's environment, before or after.
    EXPECT_EQ(environ, environ_before);
    EXPECT_EQ(getenv("VK_LOADER_DRIVERS_SELECT"), nullptr);
    return s;
  }
  bool RecordOnDisk(GPU_VK_DriverRecord *out) { return Read(TestReadFile(RecordPath()), out); }
};

void ExpectSameChoice(const Start &a, const Start &b, const char *name) {
  EXPECT_EQ(a.lo, b.lo) << name;
  EXPECT_EQ(a.hi, b.hi) << name;
  EXPECT_EQ(a.software, b.software) << name;
  EXPECT_EQ(a.hardware_count, b.hardware_count) << name;
  EXPECT_EQ(a.adapters, b.adapters) << name;
}

TEST_F(GpuDriverRecordStart, RememberedDriverAloneGivesTheFullEnumerationsChoice) {
  Start full = RunStart();
  EXPECT_FALSE(full.used);
  ASSERT_TRUE(full.written);
  GPU_VK_DriverRecord record;
  ASSERT_TRUE(RecordOnDisk(&record));
  EXPECT_EQ(record.chosen_lo, full.lo);
  EXPECT_EQ(record.chosen_hi, full.hi);
  EXPECT_EQ(record.build_hash, GPU_VK_BuildHash());
  EXPECT_EQ(record.loader_fingerprint, GPU_VK_LoaderFingerprint());
  std::string written = TestReadFile(RecordPath());

  Start remembered = RunStart();
  EXPECT_TRUE(remembered.used);
  EXPECT_FALSE(remembered.written);
  ExpectSameChoice(full, remembered, "remembered");
  // Only the remembered driver was loaded, where the full enumeration loads every installed one.
  EXPECT_EQ(remembered.driver_libraries, 1);
  EXPECT_GE(full.driver_libraries, remembered.driver_libraries);
  EXPECT_EQ(TestReadFile(RecordPath()), written);
}

// Each record below must not be used; the start enumerates everything, chooses as the first
// full start did, and writes a record the next start can use.
// With the remembered driver alone the list needs an instance of its own: the question that
// must not wait gets nothing at first and the full list once it was made beside it; a shutdown
// while it is made waits for it.
TEST_F(GpuDriverRecordStart, AdapterListIsMadeBesideTheAsker) {
  Start full = RunStart();
  ASSERT_TRUE(full.written);
  for (int round = 0; round < 2; round += 1) {
    GPU_Init();
    ASSERT_TRUE(gpu_vk_state->driver_record_used);
    EXPECT_TRUE(GPU_AdapterListPending());
    EXPECT_EQ(GPU_AdapterListIfReady().count, 0u);
    if (round == 1) {
      GPU_Shutdown();  // the list still being made
      continue;
    }
    u64 end = OS_NowMicroseconds() + 20000000;
    GPU_AdapterArray list = {};
    while (list.count == 0 && OS_NowMicroseconds() < end) {
      list = GPU_AdapterListIfReady();
      if (list.count == 0) usleep(1000);
    }
    EXPECT_FALSE(GPU_AdapterListPending());
    std::vector<std::string> names;
    for (u64 i = 0; i < list.count; i += 1) {
      char id[64];
      snprintf(id, sizeof(id), " %llx %llx %d", (unsigned long long)list.v[i].luid_lo, (unsigned long long)list.v[i].luid_hi, list.v[i].software);
      names.push_back(TestStdString(list.v[i].name) + id);
    }
    EXPECT_EQ(names, full.adapters);
    EXPECT_EQ(GPU_AdapterList().v, list.v);
    GPU_Shutdown();
  }
}

TEST_F(GpuDriverRecordStart, StaleMissingOrGarbledRecordFallsBack) {
  Start full = RunStart();
  ASSERT_TRUE(full.written);
  std::string good = TestReadFile(RecordPath());
  GPU_VK_DriverRecord base;
  ASSERT_TRUE(Read(good, &base));
  auto changed = [&](void (*change)(GPU_VK_DriverRecord *)) {
    GPU_VK_DriverRecord r = base;
    change(&r);
    return FileOf(r);
  };
  std::string flipped = good;
  flipped[offsetof(GPU_VK_DriverRecord, manifest)] ^= 0x04;
  struct Case {
    const char *name;
    std::string file;  // empty: no record at all
  };
  Case cases[] = {
      {"missing", ""},
      {"garbled", flipped},
      {"cut short", good.substr(0, 100)},
      {"other build", changed([](GPU_VK_DriverRecord *r) { r->build_hash ^= 0x10; })},
      {"drivers changed since", changed([](GPU_VK_DriverRecord *r) { r->loader_fingerprint ^= 0x10; })},
      {"made under a preference", changed([](GPU_VK_DriverRecord *r) {
         r->pref_present = 1;
         r->pref_lo = r->chosen_lo;
         r->pref_hi = r->chosen_hi;
       })},
      {"made for the software request", changed([](GPU_VK_DriverRecord *r) { r->warp_wanted = 1; })},
      // It fits, but the filtered loader finds no driver at all.
      {"driver gone", changed([](GPU_VK_DriverRecord *r) { strcpy(r->manifest, "orlet_no_such_icd.x86_64.json"); })},
      // It fits, but the remembered driver's choice is another adapter than the record's.
      {"other adapter", changed([](GPU_VK_DriverRecord *r) { r->chosen_lo ^= 0x5a5a; })},
  };
  for (const Case &c : cases) {
    if (c.file.empty()) remove(RecordPath().c_str());
    else ASSERT_TRUE(TestWriteFile(RecordPath(), c.file));
    Start start = RunStart();
    EXPECT_FALSE(start.used) << c.name;
    EXPECT_TRUE(start.written) << c.name;
    ExpectSameChoice(full, start, c.name);
    EXPECT_EQ(TestReadFile(RecordPath()), good) << c.name;
    EXPECT_TRUE(RunStart().used) << c.name;
  }
}

// Drivers named or filtered by the user are theirs: no record is read or written.
TEST_F(GpuDriverRecordStart, UserDriverSettingsBypassTheRecord) {
  Start full = RunStart();
  ASSERT_TRUE(full.written);
  std::string good = TestReadFile(RecordPath());
  GPU_VK_DriverRecord record;
  ASSERT_TRUE(Read(good, &record));
  setenv("VK_LOADER_DRIVERS_SELECT", record.manifest, 1);
  char **environ_before = environ;
  GPU_Init();
  EXPECT_FALSE(gpu_vk_state->driver_record_used);
  EXPECT_FALSE(gpu_vk_state->driver_record_written);
  EXPECT_EQ(gpu_adapter_luid_lo, full.lo);
  GPU_Shutdown();
  EXPECT_EQ(environ, environ_before);
  EXPECT_STREQ(getenv("VK_LOADER_DRIVERS_SELECT"), record.manifest);
  unsetenv("VK_LOADER_DRIVERS_SELECT");
}

}  // namespace gpu_driver_record_test
