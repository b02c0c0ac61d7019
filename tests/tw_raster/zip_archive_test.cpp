// Zip archives in memory: archives from Python's zipfile and Info-ZIP read back to the contents
// those tools stored; the caps on entry count, entry size and ratio as one table over archives
// assembled here with exact declared sizes; name lookup; hostile archives (a 1 KiB entry that
// inflates to 1 GiB, lying central directories, damage); and written archives read by unzip
// and by Python.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/zip_archive.h"
#include "zip_test_archives.h"

namespace zip_archive_test {
using namespace raster_fixtures;
using namespace raster_test;
using namespace zip_test;

std::string StoredContents() {
  std::string s;
  for (int i = 0; i < 1000; i += 1) s.push_back((char)(i * 7 % 251));
  return s;
}
std::string PageContents() {
  std::string s;
  for (int r = 0; r < 8; r += 1)
    for (int i = 0; i < 256; i += 1) s.push_back((char)i);
  return s;
}

std::string AsString(Str8 s) { return std::string((const char *)s.str, s.size); }

TEST(Zip, FixturesReadBackWhatTheToolsStored) {
  TestArena test;
  for (const char *file : {"python.zip", "infozip.zip"}) {
    std::string bytes = Fixture("zip", file);
    ZipReader reader;
    ASSERT_TRUE(Zip_OpenFromMemory(test.arena, AsStr8(bytes), &reader)) << file;
    EXPECT_EQ(reader.entry_count, 3u) << file;  // the folder and the empty file are not indexed
    EXPECT_EQ(reader.total_uncompressed, 3058u) << file;
    struct Want {
      const char *lookup;
      std::string contents;
      bool stored;
    } wants[] = {{"README.TXT", "hello zip\n", std::string(file) == "infozip.zip"},
                 {"stored.bin", StoredContents(), true},
                 {"Pages/P1.bin", PageContents(), false}};
    for (const Want &w : wants) {
      ZipEntry *entry = Zip_FindEntry(&reader, Str8Make(w.lookup, strlen(w.lookup)));
      ASSERT_NE(entry, nullptr) << file << " " << w.lookup;
      EXPECT_EQ(entry->stored_direct, (u32)w.stored) << file << " " << w.lookup;
      EXPECT_EQ(entry->name.str[entry->name.size], 0) << "names are zero-terminated";
      Str8 got = Zip_ExtractEntry(test.arena, &reader, entry->entry_index);
      EXPECT_EQ(AsString(got), w.contents) << file << " " << w.lookup;
      if (entry->stored_direct) {
        EXPECT_EQ(memcmp(bytes.data() + entry->stored_data_offset, w.contents.data(), w.contents.size()), 0);
      }
    }
    for (const char *absent : {"folder/", "folder", "empty.txt", "readme.tx", "", "pages"}) {
      EXPECT_EQ(Zip_FindEntry(&reader, Str8Make(absent, strlen(absent))), nullptr) << file << " " << absent;
    }
    Zip_CloseReader(&reader);
    EXPECT_EQ(reader.open, 0u);
  }
}

// The entry count refuses an archive; an entry past the size guard is only listed as too large,
// never extracted, and the entries beside it stay readable.
TEST(Zip, CapsAtOpen) {
  const u32 mib256 = 268435456u;
  const RawMember beside = {"b", "readable beside it"};
  struct Case {
    const char *what;
    std::string archive;
    bool opens;
    int too_large;  // whether entry "a" is listed too large; -1: no entry "a"
  } cases[] = {
      {"4096 entries", ManyEntries(4096), true, -1},
      {"4097 entries", ManyEntries(4097), false, -1},
      {"256 MiB declared, compressed size 0", RawArchive({{"a", "", 0, mib256, 0}, beside}), true, 0},
      {"256 MiB + 1 declared, compressed size 0", RawArchive({{"a", "", 0, mib256 + 1, 0}, beside}), true, 1},
      {"1 GiB declared, deflated", RawArchive({{"a", RawDeflate(std::string(1 << 16, '\0')), 8, 1u << 30}, beside}),
       true, 1},
      {"100:1", RawArchive({{"a", "z", 8, 100, 1}, beside}), true, 0},
      {"101:1", RawArchive({{"a", "z", 8, 101, 1}, beside}), true, 1},
      {"no entries", RawArchive({}), true, -1},
      {"not a zip", std::string("PK\x03\x04 this is not an archive at all, only some text"), false, -1},
      {"empty", std::string(), false, -1},
  };
  for (const Case &c : cases) {
    TestArena test;
    ZipReader reader;
    memset(&reader, 0xAB, sizeof(reader));
    b32 opened = Zip_OpenFromMemory(test.arena, AsStr8(c.archive), &reader);
    EXPECT_EQ((bool)opened, c.opens) << c.what;
    if (!opened) {
      EXPECT_EQ(reader.archive, nullptr) << c.what;
      EXPECT_EQ(reader.open, 0u) << c.what;
    }
    if (opened && c.too_large >= 0) {
      ZipEntry *entry = Zip_FindEntry(&reader, Str8Lit("a"));
      ASSERT_NE(entry, nullptr) << c.what;
      EXPECT_EQ(entry->too_large, (u32)c.too_large) << c.what;
      if (c.too_large) {
        EXPECT_EQ(Zip_ExtractEntry(test.arena, &reader, entry->entry_index).size, 0u) << c.what;
        EXPECT_EQ(reader.total_uncompressed, beside.data.size()) << c.what;
      }
      ZipEntry *readable = Zip_FindEntry(&reader, Str8Lit("b"));
      ASSERT_NE(readable, nullptr) << c.what;
      EXPECT_EQ(readable->too_large, 0u) << c.what;
      EXPECT_EQ(AsString(Zip_ExtractEntry(test.arena, &reader, readable->entry_index)), beside.data) << c.what;
    }
    Zip_CloseReader(&reader);
  }
}

TEST(Zip, SizeGuard) {
  struct Case {
    u64 uncompressed, compressed, already;
    bool passes;
  } cases[] = {
      {0, 0, ~0ull, true},
      {268435456, 0, 0, true},
      {268435457, 0, 0, false},
      {268435456, 0, 268435456, true},
      {268435456, 0, 268435457, false},
      {1, 0, ~0ull, false},
      {100, 1, 0, true},
      {101, 1, 0, false},
      {1000, ~0ull, 0, false},  // compressed x 100 overflows
  };
  for (const Case &c : cases) {
    EXPECT_EQ((bool)Zip_SizeGuard(c.uncompressed, c.compressed, c.already), c.passes)
        << c.uncompressed << " " << c.compressed << " " << c.already;
  }
}

TEST(Zip, EntriesThatInflateOtherThanDeclaredAreRefused) {
  TestArena test;
  std::string bomb = DeflatedZeros(1024);
  std::string text = "short text, long declared";
  struct Case {
    const char *what;
    RawMember member;
  } cases[] = {
      {"1 KiB declared, 1 GiB inside", {"bomb", bomb, 8, 1024, ~0u, 0}},
      {"inflates short of its size", {"short", RawDeflate(text), 8, (u32)text.size() + 5, ~0u, 0}},
      {"inflates past its size", {"long", RawDeflate(text), 8, (u32)text.size() - 5, ~0u, 0}},
      {"right size, wrong checksum", {"crc", RawDeflate(text), 8, (u32)text.size(), ~0u, 0x12345678}},
  };
  for (const Case &c : cases) {
    std::string archive = RawArchive({c.member});
    ZipReader reader;
    ASSERT_TRUE(Zip_OpenFromMemory(test.arena, AsStr8(archive), &reader)) << c.what;
    ASSERT_EQ(reader.entry_count, 1u) << c.what;
    Str8 got = Zip_ExtractEntry(test.arena, &reader, 0);
    EXPECT_EQ(got.size, 0u) << c.what;
    EXPECT_EQ(got.str, nullptr) << c.what;
    Zip_CloseReader(&reader);
  }
  // The same member with its true size and checksum extracts.
  RawMember good = {"good", RawDeflate(text), 8, (u32)text.size(), ~0u,
                    (u32)crc32(0, (const Bytef *)text.data(), (uInt)text.size())};
  std::string archive = RawArchive({good});
  ZipReader reader;
  ASSERT_TRUE(Zip_OpenFromMemory(test.arena, AsStr8(archive), &reader));
  EXPECT_EQ(AsString(Zip_ExtractEntry(test.arena, &reader, 0)), text);
  Zip_CloseReader(&reader);
}

// Opens, looks up and extracts everything; the caller checks only that nothing overruns.
void OpenAndExtractAll(Arena *arena, Str8 bytes) {
  ZipReader reader;
  if (!Zip_OpenFromMemory(arena, bytes, &reader)) return;
  for (u64 i = 0; i < reader.entry_count; i += 1) {
    ZipEntry *entry = Zip_FindEntry(&reader, reader.entries[i].name);
    EXPECT_NE(entry, nullptr);
    Str8 got = Zip_ExtractEntry(arena, &reader, reader.entries[i].entry_index);
    EXPECT_TRUE(got.size == 0 || got.size == reader.entries[i].uncompressed_size);
  }
  for (u32 index = 0; index < 8; index += 1) Zip_ExtractEntry(arena, &reader, index);
  Zip_CloseReader(&reader);
}

TEST(Zip, DamagedArchivesFailCleanly) {
  TestArena test;
  std::vector<std::string> inputs = {Fixture("zip", "python.zip"), Fixture("zip", "infozip.zip")};
  // Central directories that lie: a local header offset past the end, a record count beyond
  // the records, a directory offset inside the local data.
  std::string base = RawArchive({{"a.txt", "hello"}, {"b.txt", "world"}});
  u64 directory = base.find("PK\x01\x02");
  u64 end = base.find("PK\x05\x06");
  inputs.push_back(Put(base, directory + 42, U32LE(0x7FFFFFF0)));
  inputs.push_back(Put(base, end + 8, U16LE(60000) + U16LE(60000)));
  inputs.push_back(Put(base, end + 16, U32LE(3)));
  inputs.push_back(Put(base, directory + 20, U32LE(0xFFFFFFF0)));
  for (const std::string &input : inputs) {
    // Every cut near the ends (headers, central directory), every seventh elsewhere.
    for (size_t n = 0; n < input.size(); n += (n < 64 || n + 160 > input.size()) ? 1 : 7) {
      std::string cut = input.substr(0, n);
      TempArena temp = TempArenaBegin(test.arena);
      OpenAndExtractAll(test.arena, AsStr8(cut));
      TempArenaEnd(temp);
    }
    for (size_t i = 0; i < input.size(); i += (i < 64 || i + 160 > input.size()) ? 1 : 5) {
      for (u32 bit = 0; bit < 8; bit += 3) {
        std::string damaged = input;
        damaged[i] = (char)(damaged[i] ^ (1 << bit));
        TempArena temp = TempArenaBegin(test.arena);
        OpenAndExtractAll(test.arena, AsStr8(damaged));
        TempArenaEnd(temp);
      }
    }
  }
}

TEST(Zip, WrittenArchivesReadBackWithUnzipAndPython) {
  TestArena test;
  ZipWriteList list = {};
  std::string stored = StoredContents(), pages = PageContents(), text = "image/openraster";
  Zip_WriteListPush(test.arena, &list, Str8Lit("mimetype"), AsStr8(text), 1, 0);
  Zip_WriteListPush(test.arena, &list, Str8Lit("data/stored.bin"), AsStr8(stored), 0, 1);
  Zip_WriteListPush(test.arena, &list, Str8Lit("mergedimage.png"), AsStr8(pages), 0, 0);
  Str8 archive = Zip_WriteArchive(test.arena, &list);
  ASSERT_GT(archive.size, 0u);

  // Read back here: mimetype first and stored where the document formats need it.
  ZipReader reader;
  ASSERT_TRUE(Zip_OpenFromMemory(test.arena, archive, &reader));
  ASSERT_EQ(reader.entry_count, 3u);
  EXPECT_EQ(AsString(reader.entries[0].name), "mimetype");
  EXPECT_EQ(reader.entries[0].compression_method, 0u);
  EXPECT_EQ(reader.entries[0].stored_direct, 1u);
  EXPECT_EQ(reader.entries[2].compression_method, 8u);
  EXPECT_EQ(AsString(Zip_ExtractEntry(test.arena, &reader, 0)), text);
  EXPECT_EQ(AsString(Zip_ExtractEntry(test.arena, &reader, 1)), stored);
  EXPECT_EQ(AsString(Zip_ExtractEntry(test.arena, &reader, 2)), pages);
  Zip_CloseReader(&reader);

  char path[] = "/tmp/orlet_zip_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, archive.str, archive.size), (ssize_t)archive.size);
  close(fd);
  if (access("/usr/bin/unzip", X_OK) == 0) {
    EXPECT_EQ(system((std::string("/usr/bin/unzip -tq ") + path + " > /dev/null").c_str()), 0);
  }
  if (access("/usr/bin/python3", X_OK) == 0) {
    std::string script = std::string("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile('") + path +
                         "'); sys.exit(0 if z.namelist()==['mimetype','data/stored.bin','mergedimage.png'] and "
                         "z.read('mimetype')==b'image/openraster' and z.read('data/stored.bin')==bytes(i*7%251 for i in "
                         "range(1000)) and z.read('mergedimage.png')==bytes(range(256))*8 else 1)\"";
    EXPECT_EQ(system(script.c_str()), 0);
  }
  unlink(path);
}

TEST(Zip, WriterRefusesBadLists) {
  TestArena test;
  ZipWriteList empty = {};
  EXPECT_EQ(Zip_WriteArchive(test.arena, &empty).size, 0u);
  std::string data = "data";
  struct Case {
    const char *what;
    Str8 name, data;
  } cases[] = {
      {"entry with no bytes", Str8Lit("a"), Str8Make(data.data(), 0)},
      {"entry with no data pointer", Str8Lit("a"), Str8Zero()},
      {"entry with an empty name", Str8Make("a", 0), AsStr8(data)},
  };
  for (const Case &c : cases) {
    ZipWriteList list = {};
    Zip_WriteListPush(test.arena, &list, Str8Lit("good"), AsStr8(data), 0, 0);
    Zip_WriteListPush(test.arena, &list, c.name, c.data, 0, 0);
    EXPECT_EQ(Zip_WriteArchive(test.arena, &list).size, 0u) << c.what;
  }
  EXPECT_EQ(Zip_WriteArchive(nullptr, &empty).size, 0u);
}

}  // namespace zip_archive_test
