// Files and folders: whole and ranged reads, writes and appends, handles, listings, deletion,
// folder creation, properties, locks, paths and disk space.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <string>
#include <tuple>

#include "test_temp_folder.h"
#include "tw_os/os_file.h"

namespace os_file_test {

class OSFile : public ::testing::Test {
 protected:
  void SetUp() override {
    arena = ArenaAllocDefault();
    ASSERT_FALSE(temp.Path().empty());
  }
  void TearDown() override { ArenaRelease(arena); }

  Arena *arena = 0;
  TestTempFolder temp;
};

std::string Bytes0To99() {
  std::string bytes;
  for (int i = 0; i < 100; i += 1) bytes.push_back((char)i);
  return bytes;
}

TEST_F(OSFile, WriteAndAppendWholeFiles) {
  std::string path = temp.Join("f");

  // Appending nothing fails and creates nothing.
  EXPECT_FALSE(OS_AppendDataToFilePath(TestStr8(path), Str8Zero()));
  EXPECT_FALSE(TestPathExists(path));

  // Writing nothing makes an empty file.
  EXPECT_TRUE(OS_WriteDataToFilePath(TestStr8(path), Str8Zero()));
  EXPECT_TRUE(TestPathExists(path));
  EXPECT_EQ(TestReadFile(path), "");

  EXPECT_TRUE(OS_WriteDataToFilePath(TestStr8(path), Str8Lit("hello")));
  EXPECT_TRUE(OS_AppendDataToFilePath(TestStr8(path), Str8Lit(" world")));
  EXPECT_EQ(TestReadFile(path), "hello world");
  EXPECT_EQ(TestStdString(OS_DataFromFilePath(arena, TestStr8(path))), "hello world");

  // Appending creates a missing file; writing replaces all of an existing one.
  std::string fresh = temp.Join("fresh");
  EXPECT_TRUE(OS_AppendDataToFilePath(TestStr8(fresh), Str8Lit("abc")));
  EXPECT_EQ(TestReadFile(fresh), "abc");
  EXPECT_TRUE(OS_WriteDataToFilePath(TestStr8(path), Str8Lit("x")));
  EXPECT_EQ(TestReadFile(path), "x");

  // No file can be made in a missing folder, nor in place of a folder.
  EXPECT_FALSE(OS_WriteDataToFilePath(TestStr8(temp.Join("missing/f")), Str8Lit("x")));
  EXPECT_FALSE(OS_AppendDataToFilePath(TestStr8(temp.Join("missing/f")), Str8Lit("x")));
  EXPECT_FALSE(OS_WriteDataToFilePath(TestStr8(temp.Path()), Str8Lit("x")));
  EXPECT_FALSE(OS_WriteDataToFilePath(Str8Zero(), Str8Lit("x")));
}

TEST_F(OSFile, AtomicWriteReplacesTargetAndLeavesNoTemporaryFile) {
  std::string target = temp.Join("prefs.cfg");
  ASSERT_TRUE(TestWriteFile(target, "old contents that are longer than the new ones"));
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(stat(target.c_str(), &before), 0);

  EXPECT_TRUE(OS_WriteDataToFilePath(TestStr8(target), Str8Lit("new")));
  EXPECT_EQ(TestReadFile(target), "new");
  struct stat after;
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one
  EXPECT_EQ(after.st_mode & 07777, 0640u);

  // Only the target remains in the folder.
  OS_FileIter *iter = OS_FileIterBegin(arena, TestStr8(temp.Path()), 0);
  std::set<std::string> names;
  OS_FileInfo info;
  while (OS_FileIterNext(arena, iter, &info)) names.insert(TestStdString(info.name));
  OS_FileIterEnd(iter);
  EXPECT_EQ(names, std::set<std::string>{"prefs.cfg"});

  // A link is written through: it stays a link and the file it names gets the data.
  std::string real = temp.Join("real");
  std::string link = temp.Join("link");
  ASSERT_TRUE(TestWriteFile(real, "r"));
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  EXPECT_TRUE(OS_WriteDataToFilePath(TestStr8(link), Str8Lit("through")));
  struct stat link_st;
  ASSERT_EQ(lstat(link.c_str(), &link_st), 0);
  EXPECT_TRUE(S_ISLNK(link_st.st_mode));
  EXPECT_EQ(TestReadFile(real), "through");
}

TEST_F(OSFile, RangedReads) {
  std::string path = temp.Join("bytes");
  std::string bytes = Bytes0To99();
  ASSERT_TRUE(TestWriteFile(path, bytes));

  struct Case {
    u64 min, max;
    u64 expect_from, expect_size;
  };
  const Case cases[] = {
      {0, U64Max, 0, 100},  {10, 5, 0, 0},  {10, 10, 0, 0}, {10, 20, 10, 10},
      {90, 200, 90, 10}, {99, 100, 99, 1}, {100, 200, 0, 0}, {150, U64Max, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.min << ", " << c.max << ")");
    Str8 data = OS_DataFromFilePathRange(arena, TestStr8(path), R1U64(c.min, c.max));
    ASSERT_EQ(data.size, c.expect_size);
    if (data.size) {
      EXPECT_EQ(TestStdString(data), bytes.substr(c.expect_from, c.expect_size));
      EXPECT_EQ(data.str[data.size], 0);
    }
  }
  EXPECT_EQ(OS_DataFromFilePathRange(arena, TestStr8(temp.Join("missing")), R1U64(0, U64Max)).size, 0u);
  EXPECT_EQ(OS_DataFromFilePathRange(arena, TestStr8(temp.Path()), R1U64(0, U64Max)).size, 0u);
}

TEST_F(OSFile, WholeFileReads) {
  std::string path = temp.Join("big");
  std::string big(3 * 1024 * 1024 + 17, 0);
  for (size_t i = 0; i < big.size(); i += 1) big[i] = (char)(i * 7 + (i >> 12));
  ASSERT_TRUE(TestWriteFile(path, big));
  Str8 data = OS_DataFromFilePath(arena, TestStr8(path));
  EXPECT_TRUE(TestStdString(data) == big);

  // Unreadable things give an empty result at once: missing, a folder, a FIFO nobody writes.
  std::string fifo = temp.Join("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty_cases[] = {temp.Join("missing"), temp.Path(), fifo, ""};
  for (const std::string &p : empty_cases) {
    SCOPED_TRACE(p);
    u64 pos = ArenaPos(arena);
    EXPECT_EQ(OS_DataFromFilePath(arena, TestStr8(p)).size, 0u);
    EXPECT_EQ(ArenaPos(arena), pos);
  }

  // A generated file reports size 0 but has contents.
  Str8 status = OS_DataFromFilePath(arena, Str8Lit("/proc/self/status"));
  EXPECT_NE(TestStdString(status).find("Name:"), std::string::npos);
}

TEST_F(OSFile, HandlesReadAndWriteAtOffsets) {
  std::string path = temp.Join("h");
  // Longer than one write piece, so the pieces must land at the right offsets.
  std::string data(2 * 1024 * 1024 + 3, 0);
  for (size_t i = 0; i < data.size(); i += 1) data[i] = (char)(i % 251);

  u64 handle = OS_FileOpen(OS_AccessFlag_Write, TestStr8(path));
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(OS_FileWrite(handle, R1U64(5, 5 + data.size()), data.data()), data.size());
  EXPECT_EQ(OS_FileWrite(handle, R1U64(5, 5), data.data()), 0u);
  OS_FileClose(handle);

  handle = OS_FileOpen(OS_AccessFlag_Read, TestStr8(path));
  ASSERT_NE(handle, 0u);
  std::string back(data.size() + 5, 'x');
  EXPECT_EQ(OS_FileRead(handle, R1U64(0, back.size() + 100), back.data()), back.size());
  EXPECT_EQ(back.substr(0, 5), std::string(5, '\0'));
  EXPECT_TRUE(back.substr(5) == data);
  EXPECT_EQ(OS_FileRead(handle, R1U64(10, 4), back.data()), 0u);
  OS_FileClose(handle);

  // Write alone truncates; read with write keeps the contents; append adds at the end.
  handle = OS_FileOpen(OS_AccessFlag_Read | OS_AccessFlag_Write, TestStr8(path));
  ASSERT_NE(handle, 0u);
  OS_FileClose(handle);
  EXPECT_EQ(TestReadFile(path).size(), data.size() + 5);
  handle = OS_FileOpen(OS_AccessFlag_Write, TestStr8(path));
  OS_FileClose(handle);
  EXPECT_EQ(TestReadFile(path).size(), 0u);
  handle = OS_FileOpen(OS_AccessFlag_Append, TestStr8(path));
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(OS_FileWrite(handle, R1U64(0, 2), "ab"), 2u);
  EXPECT_EQ(OS_FileWrite(handle, R1U64(0, 2), "cd"), 2u);
  OS_FileClose(handle);
  EXPECT_EQ(TestReadFile(path), "abcd");

  EXPECT_EQ(OS_FileOpen(OS_AccessFlag_Read, TestStr8(temp.Join("missing"))), 0u);
  EXPECT_EQ(OS_FileOpen(OS_AccessFlag_Read, TestStr8(temp.Path())), 0u);
  EXPECT_EQ(OS_FileRead(0, R1U64(0, 10), back.data()), 0u);
  EXPECT_EQ(OS_FileWrite(0, R1U64(0, 10), back.data()), 0u);
}

TEST_F(OSFile, ListingsFlagLinksAndApplyFilters) {
  std::string outside = temp.Join("outside");
  std::string root = temp.Join("root");
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  ASSERT_TRUE(TestWriteFile(root + "/a", "abc"));
  ASSERT_TRUE(TestWriteFile(root + "/.hidden", ""));
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/.git").c_str(), 0700), 0);
  ASSERT_EQ(symlink((root + "/a").c_str(), (root + "/file_link").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (root + "/folder_link").c_str()), 0);
  ASSERT_EQ(symlink((root + "/gone").c_str(), (root + "/dangling").c_str()), 0);

  typedef std::set<std::tuple<std::string, u32>> Listing;
  const Listing all = {{".git", 1}, {".hidden", 0}, {"a", 0}, {"dangling", 2}, {"file_link", 2}, {"folder_link", 3}, {"sub", 1}};
  struct Case {
    OS_FileIterFlags flags;
    Listing expect;
  };
  const Case cases[] = {
      {0, all},
      {OS_FileIterFlag_SkipHiddenFiles, {{"a", 0}, {"dangling", 2}, {"file_link", 2}, {"folder_link", 3}, {"sub", 1}}},
      {OS_FileIterFlag_SkipFolders, {{".hidden", 0}, {"a", 0}, {"dangling", 2}, {"file_link", 2}}},
      {OS_FileIterFlag_SkipFiles, {{".git", 1}, {"folder_link", 3}, {"sub", 1}}},
      {OS_FileIterFlag_SkipFiles | OS_FileIterFlag_SkipHiddenFiles, {{"folder_link", 3}, {"sub", 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    OS_FileIter *iter = OS_FileIterBegin(arena, TestStr8(root), c.flags);
    Listing got;
    OS_FileInfo info;
    while (OS_FileIterNext(arena, iter, &info)) {
      got.insert({TestStdString(info.name), info.props.flags});
      if (TestStdString(info.name) == "a") {
        EXPECT_EQ(info.props.size, 3u);
        EXPECT_NE(info.props.modified, 0u);
      }
    }
    EXPECT_TRUE(iter->flags & OS_FileIterFlag_Done);
    EXPECT_FALSE(OS_FileIterNext(arena, iter, &info));
    OS_FileIterEnd(iter);
    EXPECT_EQ(got, c.expect);
  }

  // A missing folder lists nothing; the empty path lists the one root.
  OS_FileIter *missing = OS_FileIterBegin(arena, TestStr8(temp.Join("missing")), 0);
  OS_FileInfo info;
  EXPECT_FALSE(OS_FileIterNext(arena, missing, &info));
  EXPECT_TRUE(missing->flags & OS_FileIterFlag_Done);
  OS_FileIterEnd(missing);
  OS_FileIter *drives = OS_FileIterBegin(arena, Str8Zero(), 0);
  ASSERT_TRUE(OS_FileIterNext(arena, drives, &info));
  EXPECT_EQ(TestStdString(info.name), "/");
  EXPECT_EQ(info.props.flags, (u32)FilePropertyFlag_Folder);
  EXPECT_EQ(info.props.size, 0u);
  EXPECT_FALSE(OS_FileIterNext(arena, drives, &info));
  OS_FileIterEnd(drives);
}

TEST_F(OSFile, RecursiveDeleteNeverFollowsLinks) {
  // The linked folder and linked file live outside the tree and must survive.
  std::string outside = temp.Join("outside");
  std::string root = temp.Join("root");
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  ASSERT_TRUE(TestWriteFile(outside + "/keep", "k"));
  ASSERT_TRUE(TestWriteFile(temp.Join("keep_file"), "k"));
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/d").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/d/e").c_str(), 0700), 0);
  ASSERT_TRUE(TestWriteFile(root + "/f", "f"));
  ASSERT_TRUE(TestWriteFile(root + "/d/e/g", "g"));
  ASSERT_TRUE(TestWriteFile(root + "/d/.h", "h"));
  ASSERT_EQ(chmod((root + "/f").c_str(), 0400), 0);  // read-only files go too
  ASSERT_EQ(symlink(outside.c_str(), (root + "/d/folder_link").c_str()), 0);
  ASSERT_EQ(symlink(temp.Join("keep_file").c_str(), (root + "/file_link").c_str()), 0);

  // A link to a folder given as the path is not a folder to delete.
  std::string top_link = temp.Join("top_link");
  ASSERT_EQ(symlink(outside.c_str(), top_link.c_str()), 0);
  const std::string refused[] = {"", temp.Join("missing"), temp.Join("keep_file"), top_link, top_link + "/", top_link + "//"};
  for (const std::string &p : refused) EXPECT_FALSE(OS_DeleteFolderRecursive(TestStr8(p))) << p;

  EXPECT_TRUE(OS_DeleteFolderRecursive(TestStr8(root + "/")));
  EXPECT_FALSE(TestPathExists(root));
  EXPECT_EQ(TestReadFile(outside + "/keep"), "k");
  EXPECT_EQ(TestReadFile(temp.Join("keep_file")), "k");
  EXPECT_TRUE(TestPathExists(top_link));
}

TEST_F(OSFile, DeleteFileAndMakeDirectory) {
  std::string file = temp.Join("file");
  ASSERT_TRUE(TestWriteFile(file, "x"));
  ASSERT_EQ(chmod(file.c_str(), 0400), 0);
  EXPECT_TRUE(OS_DeleteFile(TestStr8(file)));
  EXPECT_FALSE(TestPathExists(file));
  EXPECT_FALSE(OS_DeleteFile(TestStr8(file)));
  EXPECT_FALSE(OS_DeleteFile(TestStr8(temp.Path())));

  ASSERT_TRUE(TestWriteFile(file, "x"));
  struct Case {
    std::string path;
    bool expect;
  };
  const Case cases[] = {
      {temp.Path(), true},          // already a folder
      {temp.Join("a"), true},       // one new level
      {temp.Join("a/"), true},      // exists now, with a trailing separator
      {temp.Join("b/c/d"), false},  // missing parents are not made
      {file, false},                // a file is in the way
      {"", false},
  };
  for (const Case &c : cases) EXPECT_EQ(OS_MakeDirectory(TestStr8(c.path)), c.expect) << c.path;
  EXPECT_FALSE(TestPathExists(temp.Join("b")));
}

TEST_F(OSFile, PropertiesAndExistence) {
  std::string file = temp.Join("file");
  std::string folder = temp.Join("folder");
  std::string folder_link = temp.Join("folder_link");
  std::string file_link = temp.Join("file_link");
  std::string dangling = temp.Join("dangling");
  ASSERT_TRUE(TestWriteFile(file, "12345"));
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink(folder.c_str(), folder_link.c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), file_link.c_str()), 0);
  ASSERT_EQ(symlink(temp.Join("none").c_str(), dangling.c_str()), 0);

  struct Case {
    std::string path;
    u32 flags;
    bool file_exists, folder_exists;
  };
  const Case cases[] = {
      {file, 0, true, false},         {folder, 1, false, true},       {folder_link, 3, false, true},
      {file_link, 2, true, false},    {dangling, 2, false, false},    {temp.Join("missing"), 0, false, false},
      {temp.Join("missing/x"), 0, false, false}, {"", 0, false, false},
  };
  DenseTime now = OS_NowDenseTime();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    FileProperties props = OS_FilePropertiesFromPath(TestStr8(c.path));
    EXPECT_EQ(props.flags, c.flags);
    EXPECT_EQ(OS_FileExists(TestStr8(c.path)), (b32)c.file_exists);
    EXPECT_EQ(OS_FolderExists(TestStr8(c.path)), (b32)c.folder_exists);
    bool exists = TestPathExists(c.path);
    if (!exists) {
      EXPECT_EQ(props.size, 0u);
      EXPECT_EQ(props.modified, 0u);
      EXPECT_EQ(props.created, 0u);
    } else {
      EXPECT_NE(props.modified, 0u);
      EXPECT_LE(props.modified, now);
      EXPECT_LE(props.created, now);
    }
  }
  EXPECT_EQ(OS_FilePropertiesFromPath(TestStr8(file)).size, 5u);
}

// Another handle, in this process or another, gets a lock only when the holder's kind allows
// it; closing the holder frees it.
TEST_F(OSFile, FileLocksRefuseOtherHoldersUntilClosed) {
  std::string path = temp.Join("held.lock");
  // Asks another process to take the lock without waiting; true when it got it.
  auto other_process_takes = [&](b32 shared) {
    std::string command = std::string("/usr/bin/flock -n ") + (shared ? "-s " : "-x ") + "'" + path + "' /bin/true";
    int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  struct Case {
    b32 held_shared;
    b32 asked_shared;
    b32 granted;
  };
  const Case cases[] = {
      {0, 0, 0},
      {0, 1, 0},
      {1, 0, 0},
      {1, 1, 1},
  };
  for (const Case &c : cases) {
    u64 holder = OS_FileLockOpen(TestStr8(path), OS_FileLockFlag_Create);
    ASSERT_NE(holder, 0u);
    ASSERT_TRUE(OS_FileLockTry(holder, c.held_shared));
    u64 other = OS_FileLockOpen(TestStr8(path), 0);
    ASSERT_NE(other, 0u);
    EXPECT_EQ(OS_FileLockTry(other, c.asked_shared), c.granted) << c.held_shared << c.asked_shared;
    EXPECT_EQ(other_process_takes(c.asked_shared), (bool)c.granted) << c.held_shared << c.asked_shared;
    OS_FileClose(other);
    OS_FileClose(holder);
    EXPECT_TRUE(other_process_takes(0)) << "closing released the lock";
    other = OS_FileLockOpen(TestStr8(path), 0);
    EXPECT_TRUE(OS_FileLockTry(other, 0));
    OS_FileClose(other);
  }

  // Made only when asked, with the asked mode, never through a link.
  struct OpenCase {
    const char *name;
    OS_FileLockFlags flags;
    b32 opened;
    u32 mode;
  };
  ASSERT_TRUE(TestWriteFile(temp.Join("target"), ""));
  ASSERT_EQ(symlink(temp.Join("target").c_str(), temp.Join("link.lock").c_str()), 0);
  const OpenCase opens[] = {
      {"missing.lock", 0, 0, 0},
      {"made.lock", OS_FileLockFlag_Create, 1, 0644},
      {"private.lock", OS_FileLockFlag_Create | OS_FileLockFlag_OwnerOnly, 1, 0600},
      {"link.lock", OS_FileLockFlag_Create, 0, 0},
      {"link.lock", 0, 0, 0},
  };
  mode_t mask = umask(022);
  for (const OpenCase &c : opens) {
    u64 lock = OS_FileLockOpen(TestStr8(temp.Join(c.name)), c.flags);
    EXPECT_EQ(lock != 0, (bool)c.opened) << c.name;
    struct stat st;
    if (c.opened && stat(temp.Join(c.name).c_str(), &st) == 0) EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
    OS_FileClose(lock);
  }
  umask(mask);
  EXPECT_FALSE(OS_FileExists(TestStr8(temp.Join("missing.lock"))));
  EXPECT_FALSE(OS_FileLockTry(0, 0));
}

TEST_F(OSFile, PathsAndDiskSpace) {
  std::string file = temp.Join("file");
  ASSERT_TRUE(TestWriteFile(file, "x"));
  ASSERT_EQ(symlink(file.c_str(), temp.Join("link").c_str()), 0);
  char *real_temp = realpath(temp.Path().c_str(), 0);
  ASSERT_NE(real_temp, nullptr);
  std::string resolved = std::string(real_temp) + "/file";
  free(real_temp);

  // Absolute paths are lexical: links stay as the user named them, "." and ".." fold.
  std::string folder = std::string(resolved, 0, resolved.size() - 5);
  ASSERT_EQ(mkdir(temp.Join("real_folder").c_str(), 0700), 0);
  ASSERT_TRUE(TestWriteFile(temp.Join("real_folder/a.png"), "a"));
  ASSERT_EQ(symlink(temp.Join("real_folder").c_str(), temp.Join("linked_folder").c_str()), 0);
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {folder + "/link", folder + "/link"},
      {folder + "/linked_folder/a.png", folder + "/linked_folder/a.png"},
      {folder + "/linked_folder", folder + "/linked_folder"},
      {folder + "/./file", resolved},
      {folder + "//real_folder/../file", resolved},
      {folder + "/linked_folder/./../file", resolved},
      {folder + "/real_folder/", folder + "/real_folder"},
      {"/../../" + folder.substr(1) + "/file", resolved},
      {"/", "/"},
      {"/..", "/"},
      {folder + "/missing", ""},
      {folder + "/file/..", ""},  // folds to the folder, but names nothing
      {"", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(TestStdString(OS_AbsolutePathFromPath(arena, TestStr8(c.path))), c.expected) << c.path;
  }

  char *cwd = getcwd(0, 0);
  ASSERT_NE(cwd, nullptr);
  EXPECT_EQ(TestStdString(OS_CurrentFolderPath(arena)), std::string(cwd));
  EXPECT_EQ(TestStdString(OS_AbsolutePathFromPath(arena, Str8Lit("."))), std::string(cwd));
  // Relative paths join the current folder.
  ASSERT_EQ(chdir(folder.c_str()), 0);
  EXPECT_EQ(TestStdString(OS_AbsolutePathFromPath(arena, Str8Lit("linked_folder/a.png"))), folder + "/linked_folder/a.png");
  EXPECT_EQ(TestStdString(OS_AbsolutePathFromPath(arena, Str8Lit("linked_folder/../file"))), resolved);
  ASSERT_EQ(chdir(cwd), 0);
  free(cwd);

  // The long-path rule is the identity, zero-terminated; a zero byte inside would silently
  // cut the path, so such a path becomes empty.
  Str8 same = OS_LNX_LongPathFromPath(arena, Str8Lit("/a/b c/d"));
  EXPECT_EQ(TestStdString(same), "/a/b c/d");
  EXPECT_EQ(same.str[same.size], 0);
  Str8 cut = OS_LNX_LongPathFromPath(arena, Str8Make("/tmp\0/x", 7));
  EXPECT_EQ(cut.size, 0u);
  EXPECT_EQ(cut.str[0], 0);
  EXPECT_FALSE(OS_FolderExists(Str8Make("/tmp\0/x", 7)));

  OS_DiskSpace space = OS_DiskSpaceFromPath(TestStr8(temp.Path()));
  EXPECT_GT(space.total_bytes, 0u);
  EXPECT_LE(space.free_bytes, space.total_bytes);
  EXPECT_GE(space.used_percent, 0.0f);
  EXPECT_LE(space.used_percent, 100.0f);
  const std::string unknown[] = {"", temp.Join("missing")};
  for (const std::string &p : unknown) {
    OS_DiskSpace none = OS_DiskSpaceFromPath(TestStr8(p));
    EXPECT_EQ(none.used_percent, -1.0f);
    EXPECT_EQ(none.total_bytes, 0u);
    EXPECT_EQ(none.free_bytes, 0u);
  }
}

}  // namespace os_file_test
