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

// Runs the OS file layer against the real file system and checks the outcome mostly through
// separate means: POSIX calls such as stat and lstat, and small test helpers that read and write
// files. Each test gets a fresh fixture, so it starts with its own arena and temporary folder.
// Strings the layer returns are built in the arena and copied into std::string for comparison.
// Handles are plain integers where 0 means no handle, and a test closes what it opens before
// relying on the effects of closing. The umask and the current folder belong to the whole process,
// so tests that change them put them back.
class OSFile : public ::testing::Test {
 protected:
  void SetUp() override {
    arena = ArenaAllocDefault();
    // A fatal failure here makes the framework skip the test body but still run TearDown, so the
    // arena is allocated first and there is one to release.
    ASSERT_FALSE(temp.Path().empty());
  }
  // Frees in one go what the test's calls left in the arena. It runs before the fixture's members
  // are destroyed.
  void TearDown() override { ArenaRelease(arena); }

  Arena *arena = 0;
  // Constructed with the fixture, before SetUp, so its path can already be checked there.
  TestTempFolder temp;
};

// The byte at offset i has the value i, so a slice read from the wrong offset shows itself: a read
// at 40 must begin with the value 40. The first byte is zero, so the result has to be handled by
// length and not as a C string.
std::string Bytes0To99() {
  std::string bytes;
  for (int i = 0; i < 100; i += 1) bytes.push_back((char)i);
  return bytes;
}

TEST_F(OSFile, WriteAndAppendWholeFiles) {
  std::string path = temp.Join("f");

  // Appending nothing fails and creates nothing.
  EXPECT_FALSE(OS_AppendDataToFilePath(TestStr8(path), Str8Zero()));
  // Must come before the empty write below, which creates a file at this same path.
  EXPECT_FALSE(TestPathExists(path));

  // Writing nothing makes an empty file.
  EXPECT_TRUE(OS_WriteDataToFilePath(TestStr8(path), Str8Zero()));
  // Existence is checked apart from the contents, because empty contents alone do not show that
  // there is a file.
  EXPECT_TRUE(TestPathExists(path));
  EXPECT_EQ(TestReadFile(path), "");

  EXPECT_TRUE(OS_WriteDataToFilePath(TestStr8(path), Str8Lit("hello")));
  EXPECT_TRUE(OS_AppendDataToFilePath(TestStr8(path), Str8Lit(" world")));
  EXPECT_EQ(TestReadFile(path), "hello world");
  // The same bytes are read once by the helper and once by the layer, so the layer's write is not
  // judged only by its own read.
  EXPECT_EQ(TestStdString(OS_DataFromFilePath(arena, TestStr8(path))), "hello world");

  // Appending creates a missing file; writing replaces all of an existing one.
  std::string fresh = temp.Join("fresh");
  EXPECT_TRUE(OS_AppendDataToFilePath(TestStr8(fresh), Str8Lit("abc")));
  EXPECT_EQ(TestReadFile(fresh), "abc");
  // The file holds 11 bytes at this point. A write that did not cut the old contents would leave
  // "xello world" instead of "x".
  EXPECT_TRUE(OS_WriteDataToFilePath(TestStr8(path), Str8Lit("x")));
  EXPECT_EQ(TestReadFile(path), "x");

  // No file can be made in a missing folder, nor in place of a folder.
  EXPECT_FALSE(OS_WriteDataToFilePath(TestStr8(temp.Join("missing/f")), Str8Lit("x")));
  EXPECT_FALSE(OS_AppendDataToFilePath(TestStr8(temp.Join("missing/f")), Str8Lit("x")));
  EXPECT_FALSE(OS_WriteDataToFilePath(TestStr8(temp.Path()), Str8Lit("x")));
  // An empty path is refused as well, so it never stands for the current folder or a default name.
  EXPECT_FALSE(OS_WriteDataToFilePath(Str8Zero(), Str8Lit("x")));
}

TEST_F(OSFile, AtomicWriteReplacesTargetAndLeavesNoTemporaryFile) {
  std::string target = temp.Join("prefs.cfg");
  // The old text is longer than the new one, so a leftover tail would be visible after the write.
  ASSERT_TRUE(TestWriteFile(target, "old contents that are longer than the new ones"));
  // 0640 is set explicitly so that the mode found afterwards must have been carried over from the
  // old file. A file newly created with 0666 under the common umask of 022 would have 0644.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  struct stat before;
  // The inode number has to be taken before the write, since it is what shows whether the name
  // later refers to another file.
  ASSERT_EQ(stat(target.c_str(), &before), 0);

  EXPECT_TRUE(OS_WriteDataToFilePath(TestStr8(target), Str8Lit("new")));
  EXPECT_EQ(TestReadFile(target), "new");
  struct stat after;
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one
  // The mask 07777 drops the file type bits and keeps the permissions with the set-user, set-group
  // and sticky bits, so none of those may appear either.
  EXPECT_EQ(after.st_mode & 07777, 0640u);

  // Only the target remains in the folder.
  OS_FileIter *iter = OS_FileIterBegin(arena, TestStr8(temp.Path()), 0);
  // A listing has no promised order, so names are gathered in a set before they are compared.
  std::set<std::string> names;
  OS_FileInfo info;
  while (OS_FileIterNext(arena, iter, &info)) names.insert(TestStdString(info.name));
  OS_FileIterEnd(iter);
  EXPECT_EQ(names, std::set<std::string>{"prefs.cfg"});

  // A link is written through: it stays a link and the file it names gets the data.
  std::string real = temp.Join("real");
  // The link and its file are made only now, because the listing check above expects a single name
  // in the folder.
  std::string link = temp.Join("link");
  ASSERT_TRUE(TestWriteFile(real, "r"));
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  EXPECT_TRUE(OS_WriteDataToFilePath(TestStr8(link), Str8Lit("through")));
  struct stat link_st;
  // lstat describes the link itself. stat would follow it and could not tell a kept link from a
  // regular file put in its place.
  ASSERT_EQ(lstat(link.c_str(), &link_st), 0);
  EXPECT_TRUE(S_ISLNK(link_st.st_mode));
  EXPECT_EQ(TestReadFile(real), "through");
}

TEST_F(OSFile, RangedReads) {
  std::string path = temp.Join("bytes");
  std::string bytes = Bytes0To99();
  ASSERT_TRUE(TestWriteFile(path, bytes));

  // The range is half open, from min up to but not including max. expect_from and expect_size give
  // the slice of the test bytes that is left after the range is cut to the 100-byte file.
  struct Case {
    u64 min, max;
    u64 expect_from, expect_size;
  };
  // A range reaching past the end is shortened: [90, 200) gives the 10 bytes from 90. A range that
  // is empty, reversed like [10, 5), or starts at or after offset 100 gives nothing and is not an
  // error.
  const Case cases[] = {
      {0, U64Max, 0, 100},  {10, 5, 0, 0},  {10, 10, 0, 0}, {10, 20, 10, 10},
      {90, 200, 90, 10}, {99, 100, 99, 1}, {100, 200, 0, 0}, {150, U64Max, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.min << ", " << c.max << ")");
    Str8 data = OS_DataFromFilePathRange(arena, TestStr8(path), R1U64(c.min, c.max));
    // Fatal on purpose: the comparisons below use this size to index the data and the expected
    // bytes.
    ASSERT_EQ(data.size, c.expect_size);
    if (data.size) {
      EXPECT_EQ(TestStdString(data), bytes.substr(c.expect_from, c.expect_size));
      // One zero byte lies just past the counted data, so a non-empty result can also be used as a
      // C string. It is not part of the size.
      EXPECT_EQ(data.str[data.size], 0);
    }
  }
  EXPECT_EQ(OS_DataFromFilePathRange(arena, TestStr8(temp.Join("missing")), R1U64(0, U64Max)).size, 0u);
  EXPECT_EQ(OS_DataFromFilePathRange(arena, TestStr8(temp.Path()), R1U64(0, U64Max)).size, 0u);
}

TEST_F(OSFile, WholeFileReads) {
  std::string path = temp.Join("big");
  // The 17 extra bytes make the size no multiple of a page or block, so the read has to end with a
  // partial piece.
  std::string big(3 * 1024 * 1024 + 17, 0);
  // i * 7 repeats every 256 bytes, and i >> 12 moves the pattern on by one for each 4096-byte
  // block: byte 0 is 0 while byte 4096 is 1. Two neighbouring blocks that were swapped would
  // therefore be noticed.
  for (size_t i = 0; i < big.size(); i += 1) big[i] = (char)(i * 7 + (i >> 12));
  ASSERT_TRUE(TestWriteFile(path, big));
  Str8 data = OS_DataFromFilePath(arena, TestStr8(path));
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(TestStdString(data) == big);

  // Unreadable things give an empty result at once: missing, a folder, a FIFO nobody writes.
  std::string fifo = temp.Join("fifo");
  // A plain blocking open of a FIFO for reading waits until someone opens it for writing, so a
  // reader that did not guard against this would hang the test here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty_cases[] = {temp.Join("missing"), temp.Path(), fifo, ""};
  for (const std::string &p : empty_cases) {
    SCOPED_TRACE(p);
    // The position is noted so that a failed read can be shown to leave the arena where it was,
    // with no buffer left behind.
    u64 pos = ArenaPos(arena);
    EXPECT_EQ(OS_DataFromFilePath(arena, TestStr8(p)).size, 0u);
    EXPECT_EQ(ArenaPos(arena), pos);
  }

  // A generated file reports size 0 but has contents.
  Str8 status = OS_DataFromFilePath(arena, Str8Lit("/proc/self/status"));
  // A reader that trusted the reported size would return nothing here, so it has to read until the
  // end. The contents differ from run to run, hence the search for one fixed label.
  EXPECT_NE(TestStdString(status).find("Name:"), std::string::npos);
}

TEST_F(OSFile, HandlesReadAndWriteAtOffsets) {
  std::string path = temp.Join("h");
  // Longer than one write piece, so the pieces must land at the right offsets.
  std::string data(2 * 1024 * 1024 + 3, 0);
  // 251 does not divide a power of two, so pieces of such sizes begin with different values: the
  // byte at 1 MiB is 149, not 0. A piece written at another piece's offset would not match.
  for (size_t i = 0; i < data.size(); i += 1) data[i] = (char)(i % 251);

  u64 handle = OS_FileOpen(OS_AccessFlag_Write, TestStr8(path));
  ASSERT_NE(handle, 0u);
  // The range gives the place in the file, while the bytes are taken from the start of the buffer.
  // Writing 2097155 bytes at offset 5 makes the file 2097160 bytes long.
  EXPECT_EQ(OS_FileWrite(handle, R1U64(5, 5 + data.size()), data.data()), data.size());
  // An empty range writes nothing and reports 0, the same value a failure gives.
  EXPECT_EQ(OS_FileWrite(handle, R1U64(5, 5), data.data()), 0u);
  OS_FileClose(handle);

  handle = OS_FileOpen(OS_AccessFlag_Read, TestStr8(path));
  ASSERT_NE(handle, 0u);
  // Filled with 'x' so that zeros found at the front must have come from the file.
  std::string back(data.size() + 5, 'x');
  // The range asks for 100 bytes more than the file has, and the count stops at the end of the
  // file. The buffer is exactly as long as the file, so nothing is stored past it.
  EXPECT_EQ(OS_FileRead(handle, R1U64(0, back.size() + 100), back.data()), back.size());
  // Offsets 0 to 4 were never written. The file system reads such a gap as zeros.
  EXPECT_EQ(back.substr(0, 5), std::string(5, '\0'));
  EXPECT_TRUE(back.substr(5) == data);
  EXPECT_EQ(OS_FileRead(handle, R1U64(10, 4), back.data()), 0u);
  OS_FileClose(handle);

  // Write alone truncates; read with write keeps the contents; append adds at the end.
  handle = OS_FileOpen(OS_AccessFlag_Read | OS_AccessFlag_Write, TestStr8(path));
  ASSERT_NE(handle, 0u);
  OS_FileClose(handle);
  // Opening for read and write changed nothing, so the gap of 5 plus the data is still there.
  EXPECT_EQ(TestReadFile(path).size(), data.size() + 5);
  // Nothing is written through this handle: the opening itself empties the file.
  handle = OS_FileOpen(OS_AccessFlag_Write, TestStr8(path));
  OS_FileClose(handle);
  EXPECT_EQ(TestReadFile(path).size(), 0u);
  handle = OS_FileOpen(OS_AccessFlag_Append, TestStr8(path));
  ASSERT_NE(handle, 0u);
  // Both writes name offsets 0 to 2, yet the second lands after the first. A handle opened for
  // appending takes only the length from the range, not the position.
  EXPECT_EQ(OS_FileWrite(handle, R1U64(0, 2), "ab"), 2u);
  EXPECT_EQ(OS_FileWrite(handle, R1U64(0, 2), "cd"), 2u);
  OS_FileClose(handle);
  EXPECT_EQ(TestReadFile(path), "abcd");

  EXPECT_EQ(OS_FileOpen(OS_AccessFlag_Read, TestStr8(temp.Join("missing"))), 0u);
  // This open refuses a folder even for reading, unlike OS_FileOpenWith, which other tests use to
  // get folder handles.
  EXPECT_EQ(OS_FileOpen(OS_AccessFlag_Read, TestStr8(temp.Path())), 0u);
  // Handle 0 is accepted and transfers nothing, so a failed open leads to a count of 0 here.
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
  // The target is never created, so this link can be listed but not resolved.
  ASSERT_EQ(symlink((root + "/gone").c_str(), (root + "/dangling").c_str()), 0);

  // Pairs a name with its property flags, so one comparison covers both which entries were listed
  // and how they were classified.
  typedef std::set<std::tuple<std::string, u32>> Listing;
  // The flags are bits: 1 for a folder, 2 for a link. A link to a folder has both, giving 3, while
  // a link to a file and a link to nothing both have 2. The entries "." and ".." are not reported.
  const Listing all = {{".git", 1}, {".hidden", 0}, {"a", 0}, {"dangling", 2}, {"file_link", 2}, {"folder_link", 3}, {"sub", 1}};
  struct Case {
    OS_FileIterFlags flags;
    Listing expect;
  };
  // Filters go by what a link leads to: skipping folders also drops folder_link, and skipping
  // files also drops file_link and dangling, since neither resolves to a folder. A leading dot
  // makes an entry hidden, folders included, so the last case loses .git to the hidden filter.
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
      // Size and time are checked on this entry because it is a regular file with known contents,
      // the three bytes "abc".
      if (TestStdString(info.name) == "a") {
        EXPECT_EQ(info.props.size, 3u);
        EXPECT_NE(info.props.modified, 0u);
      }
    }
    // The flag tells that the listing ran to its end. It is read from the iterator, so this has to
    // come before the iterator is ended.
    EXPECT_TRUE(iter->flags & OS_FileIterFlag_Done);
    // Asking again after the end keeps answering false instead of starting over.
    EXPECT_FALSE(OS_FileIterNext(arena, iter, &info));
    OS_FileIterEnd(iter);
    EXPECT_EQ(got, c.expect);
  }

  // A missing folder lists nothing; the empty path lists the one root.
  OS_FileIter *missing = OS_FileIterBegin(arena, TestStr8(temp.Join("missing")), 0);
  OS_FileInfo info;
  // Beginning on a missing folder still gives an iterator that can be advanced, inspected and
  // ended, so callers need no separate failure path.
  EXPECT_FALSE(OS_FileIterNext(arena, missing, &info));
  EXPECT_TRUE(missing->flags & OS_FileIterFlag_Done);
  OS_FileIterEnd(missing);
  OS_FileIter *drives = OS_FileIterBegin(arena, Str8Zero(), 0);
  ASSERT_TRUE(OS_FileIterNext(arena, drives, &info));
  EXPECT_EQ(TestStdString(info.name), "/");
  // Compared for equality and not by masking, so the root must carry the folder flag and no other.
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
  // Removing a name needs write permission on the folder that holds it, not on the file.
  ASSERT_EQ(chmod((root + "/f").c_str(), 0400), 0);  // read-only files go too
  ASSERT_EQ(symlink(outside.c_str(), (root + "/d/folder_link").c_str()), 0);
  ASSERT_EQ(symlink(temp.Join("keep_file").c_str(), (root + "/file_link").c_str()), 0);

  // A link to a folder given as the path is not a folder to delete.
  std::string top_link = temp.Join("top_link");
  ASSERT_EQ(symlink(outside.c_str(), top_link.c_str()), 0);
  // A trailing slash makes the system resolve the link, so "top_link/" looks like a real folder
  // even to lstat. The refusal of the last two paths therefore cannot rest on a plain lstat of the
  // path as given.
  const std::string refused[] = {"", temp.Join("missing"), temp.Join("keep_file"), top_link, top_link + "/", top_link + "//"};
  for (const std::string &p : refused) EXPECT_FALSE(OS_DeleteFolderRecursive(TestStr8(p))) << p;

  // A trailing separator on a real folder is accepted, in contrast to the link cases above.
  EXPECT_TRUE(OS_DeleteFolderRecursive(TestStr8(root + "/")));
  EXPECT_FALSE(TestPathExists(root));
  // Both targets are intact although the links to them were inside the deleted tree, so the links
  // themselves were removed and not followed.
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
  // Deleting a file does not remove a folder, so a caller cannot lose one by passing the wrong
  // path.
  EXPECT_FALSE(OS_DeleteFile(TestStr8(temp.Path())));

  // Made again, because the cases below need a file standing where a folder is asked for.
  ASSERT_TRUE(TestWriteFile(file, "x"));
  struct Case {
    std::string path;
    bool expect;
  };
  // The order matters: the case "a/" relies on the case before it having made "a". The answer is
  // true whenever the folder is there afterwards, whether it was made now or existed before.
  const Case cases[] = {
      {temp.Path(), true},          // already a folder
      {temp.Join("a"), true},       // one new level
      {temp.Join("a/"), true},      // exists now, with a trailing separator
      {temp.Join("b/c/d"), false},  // missing parents are not made
      {file, false},                // a file is in the way
      {"", false},
  };
  for (const Case &c : cases) EXPECT_EQ(OS_MakeDirectory(TestStr8(c.path)), c.expect) << c.path;
  // The failed "b/c/d" must not leave its first level behind.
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

  // flags uses the same bits as the listings, 1 for a folder and 2 for a link, while the two
  // existence answers follow links. A link to nothing thus has flag 2 but exists neither as a file
  // nor as a folder.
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
  // Taken after the files and links were made, so it is an upper bound for their times.
  DenseTime now = OS_NowDenseTime();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    FileProperties props = OS_FilePropertiesFromPath(TestStr8(c.path));
    EXPECT_EQ(props.flags, c.flags);
    EXPECT_EQ(OS_FileExists(TestStr8(c.path)), (b32)c.file_exists);
    EXPECT_EQ(OS_FolderExists(TestStr8(c.path)), (b32)c.folder_exists);
    bool exists = TestPathExists(c.path);
    // A path with nothing there reports zero for size and both times. For one that exists the
    // exact times are unknown, so they are only bounded.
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
  // Only the regular file's size is compared, because the sizes of folders depend on the file
  // system.
  EXPECT_EQ(OS_FilePropertiesFromPath(TestStr8(file)).size, 5u);
}

// Another handle, in this process or another, gets a lock only when the holder's kind allows
// it; closing the holder frees it.
TEST_F(OSFile, FileLocksRefuseOtherHoldersUntilClosed) {
  std::string path = temp.Join("held.lock");
  // Asks another process to take the lock without waiting; true when it got it.
  auto other_process_takes = [&](b32 shared) {
    // With -n the tool gives up at once instead of waiting, which would hang the test while the
    // lock is held. It runs /bin/true only after getting the lock, so exit status 0 means it was
    // granted, and the lock is gone again when the command ends.
    std::string command = std::string("/usr/bin/flock -n ") + (shared ? "-s " : "-x ") + "'" + path + "' /bin/true";
    int status = std::system(command.c_str());
    // The exit status has a meaning only if the process ended normally, so that is tested first.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  struct Case {
    b32 held_shared;
    b32 asked_shared;
    b32 granted;
  };
  // Only a shared request against a shared holder is granted. An exclusive lock on either side
  // rules out the other.
  const Case cases[] = {
      {0, 0, 0},
      {0, 1, 0},
      {1, 0, 0},
      {1, 1, 1},
  };
  for (const Case &c : cases) {
    // The first round creates the file. Later rounds find it there, and creating is then no
    // obstacle to opening.
    u64 holder = OS_FileLockOpen(TestStr8(path), OS_FileLockFlag_Create);
    ASSERT_NE(holder, 0u);
    ASSERT_TRUE(OS_FileLockTry(holder, c.held_shared));
    // A second open of the same file within this process. It must be refused like a stranger, so
    // the lock has to belong to the open handle and not to the process.
    u64 other = OS_FileLockOpen(TestStr8(path), 0);
    ASSERT_NE(other, 0u);
    EXPECT_EQ(OS_FileLockTry(other, c.asked_shared), c.granted) << c.held_shared << c.asked_shared;
    EXPECT_EQ(other_process_takes(c.asked_shared), (bool)c.granted) << c.held_shared << c.asked_shared;
    // Both handles are closed before the exclusive request below, since in the shared case this
    // one holds a lock too and would block it.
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
  // The target exists, so the refusals of link.lock come from its being a link and not from a
  // missing file.
  ASSERT_TRUE(TestWriteFile(temp.Join("target"), ""));
  ASSERT_EQ(symlink(temp.Join("target").c_str(), temp.Join("link.lock").c_str()), 0);
  const OpenCase opens[] = {
      {"missing.lock", 0, 0, 0},
      {"made.lock", OS_FileLockFlag_Create, 1, 0644},
      {"private.lock", OS_FileLockFlag_Create | OS_FileLockFlag_OwnerOnly, 1, 0600},
      {"link.lock", OS_FileLockFlag_Create, 0, 0},
      {"link.lock", 0, 0, 0},
  };
  // Fixes the umask so that the expected modes do not depend on how the tests were started. 022
  // removes nothing from 0644 or 0600.
  mode_t mask = umask(022);
  for (const OpenCase &c : opens) {
    u64 lock = OS_FileLockOpen(TestStr8(temp.Join(c.name)), c.flags);
    EXPECT_EQ(lock != 0, (bool)c.opened) << c.name;
    struct stat st;
    if (c.opened && stat(temp.Join(c.name).c_str(), &st) == 0) EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
    // Runs for refused opens too, since closing handle 0 does nothing more than report failure.
    OS_FileClose(lock);
  }
  umask(mask);
  // The refused open without the create flag must not have made the file as a side effect.
  EXPECT_FALSE(OS_FileExists(TestStr8(temp.Join("missing.lock"))));
  EXPECT_FALSE(OS_FileLockTry(0, 0));
}

// What is at a path, for comparing whole folders: "-" for nothing, "dir:" and the contents of
// its file "inside" for a folder, else the file's contents.
std::string DescribeEntry(const std::string &path) {
  struct stat st;
  // lstat looks at the name itself, so a link to nothing counts as present and does not give "-".
  if (lstat(path.c_str(), &st) != 0) return "-";
  // A folder without a file "inside" gives just "dir:", as with the empty folder from
  // MakeEntryKinds, while the rename tests expect "dir:X".
  if (S_ISDIR(st.st_mode)) return "dir:" + TestReadFile(path + "/inside");
  // Links are read through, so a link to a file gives the file's text. A FIFO must not be passed
  // here, since reading one without a writer can wait.
  return TestReadFile(path);
}

// A fresh folder holding one of each kind of entry the careful opens meet: a file "file" with
// "old" (0640), a link to it, a link to nothing, a folder and a FIFO.
std::string MakeEntryKinds(const TestTempFolder &temp, const std::string &name) {
  std::string folder = temp.Join(name);
  // The name must not have been used before in this temporary folder: an existing one makes mkdir
  // fail, and the empty result tells the caller to stop.
  if (mkdir(folder.c_str(), 0700) != 0) return "";
  // The mode is set with chmod after writing because the mode a file is created with is reduced by
  // the umask. The chain stops at the first step that fails.
  bool ok = TestWriteFile(folder + "/file", "old") && chmod((folder + "/file").c_str(), 0640) == 0 &&
            symlink((folder + "/file").c_str(), (folder + "/link").c_str()) == 0 &&
            symlink((folder + "/nothing").c_str(), (folder + "/dangling").c_str()) == 0 &&
            mkdir((folder + "/folder").c_str(), 0700) == 0 && mkfifo((folder + "/fifo").c_str(), 0600) == 0;
  return ok ? folder : "";
}

// Opens by path and by name inside an open folder follow exactly the rules asked for.
TEST_F(OSFile, OpensFollowTheRulesAsked) {
  const OS_OpenFlags read = OS_OpenFlag_Read, write = OS_OpenFlag_Write;
  const OS_OpenFlags create = OS_OpenFlag_Create, exclusive = OS_OpenFlag_Exclusive;
  const OS_OpenFlags truncate = OS_OpenFlag_Truncate, no_follow = OS_OpenFlag_NoFollow;
  struct Case {
    const char *name;
    OS_OpenFlags flags;
    // Used only when the open creates a file. An existing one keeps its mode, as the cases with
    // 0644 on the 0640 file show.
    u32 permissions;
    b32 opened;
    const char *after;  // DescribeEntry of the name afterwards; 0: not read
    u32 mode;  // of a file made here; 0: not checked
  };
  // A new file gets the permissions less the umask: 0777 without 022 is 0755. Exclusive creation
  // refuses a name that is taken by anything, a link included, even without the no-follow flag.
  // The link cases leave the mode unchecked, as lstat would report the link's own.
  const Case cases[] = {
      {"missing", read, 0, 0, "-", 0},
      {"missing", write | create, 0640, 1, "", 0640},
      {"missing", write | create | exclusive, 0777, 1, "", 0755},  // less the umask
      {"file", write | create | exclusive, 0644, 0, "old", 0640},
      {"file", read | write | create, 0644, 1, "old", 0640},
      {"file", write | truncate, 0, 1, "", 0640},
      {"link", read, 0, 1, "old", 0},
      {"link", read | no_follow, 0, 0, "old", 0},
      {"link", write | create | truncate | no_follow, 0644, 0, "old", 0},
      {"link", write | create | exclusive, 0644, 0, "old", 0},
      {"dangling", write | create | exclusive, 0644, 0, "", 0},  // never made through the link
      {"dangling", write | create | no_follow, 0644, 0, "", 0},
      {"folder", read | OS_OpenFlag_Folder, 0, 1, "dir:", 0},
      {"folder", read, 0, 1, "dir:", 0},
      {"folder", write, 0, 0, "dir:", 0},
      {"file", read | OS_OpenFlag_Folder, 0, 0, "old", 0},
      {"fifo", read | OS_OpenFlag_NoWait, 0, 1, 0, 0},  // would wait for a writer without
  };
  mode_t mask = umask(022);
  int index = 0;
  // The same table runs twice, first with full paths and then with names relative to an open
  // folder, so both ways in must obey the same rules.
  for (u32 in_folder = 0; in_folder < 2; in_folder += 1) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " flags " << c.flags << (in_folder ? " in a folder" : " by path"));
      // Opens may create or truncate, so each case gets a new set of entries. The index runs on
      // through both passes: the 17 cases by path use case0 to case16, and the second pass
      // continues at case17.
      std::string folder = MakeEntryKinds(temp, "case" + std::to_string(index++));
      ASSERT_FALSE(folder.empty());
      u64 parent = OS_FileOpenWith(read | OS_OpenFlag_Folder, TestStr8(folder), 0);
      ASSERT_NE(parent, 0u);
      std::string path = folder + "/" + c.name;
      u64 handle = in_folder ? OS_FileOpenInFolder(parent, c.flags, Str8C((char *)c.name), c.permissions)
                             : OS_FileOpenWith(c.flags, TestStr8(path), c.permissions);
      EXPECT_EQ(handle != 0, (bool)c.opened);
      if (handle != 0) {
        EXPECT_TRUE(OS_FileClose(handle));
      }
      // Skipped for the FIFO, where describing the entry would mean reading it with no writer
      // present.
      if (c.after) {
        EXPECT_EQ(DescribeEntry(path), c.after);
      }
      // Checked after every case: whatever the flags, no open may create the target of the
      // dangling link.
      EXPECT_FALSE(TestPathExists(folder + "/nothing"));
      struct stat st;
      if (c.mode) {
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
      }
      OS_FileClose(parent);
    }
  }
  umask(mask);
  // Handle 0 as the parent fails and does not fall back to the current folder.
  EXPECT_EQ(OS_FileOpenInFolder(0, OS_OpenFlag_Read, Str8Lit("file"), 0), 0u);
  EXPECT_FALSE(OS_FileClose(0));
}

// A made folder, anything already at the name, and a failure are told apart; a made folder
// gets the permissions less the umask.
TEST_F(OSFile, MakingAFolderTellsMadeFromThere) {
  struct Case {
    const char *name;
    u32 permissions;
    OS_MakeFolderResult result;
    u32 mode;  // of a made folder
  };
  // Exists means that the name is taken by anything at all, even a file or a link to nothing, so
  // it does not promise a usable folder. Failed covers a missing parent and a parent that is a
  // file.
  const Case cases[] = {
      {"fresh", 0755, OS_MakeFolder_Made, 0755},
      {"open", 0777, OS_MakeFolder_Made, 0755},
      {"private", 0700, OS_MakeFolder_Made, 0700},
      {"folder", 0755, OS_MakeFolder_Exists, 0},
      {"file", 0755, OS_MakeFolder_Exists, 0},
      {"link", 0755, OS_MakeFolder_Exists, 0},
      {"dangling", 0755, OS_MakeFolder_Exists, 0},
      {"missing/below", 0755, OS_MakeFolder_Failed, 0},
      {"file/below", 0755, OS_MakeFolder_Failed, 0},
  };
  mode_t mask = umask(022);
  for (u32 in_folder = 0; in_folder < 2; in_folder += 1) {
    // One set of entries serves all cases of a pass, since each case uses its own name and only
    // the first three create anything.
    std::string folder = MakeEntryKinds(temp, in_folder ? "in_folder" : "by_path");
    ASSERT_FALSE(folder.empty());
    u64 parent = OS_FileOpenWith(OS_OpenFlag_Read | OS_OpenFlag_Folder, TestStr8(folder), 0);
    ASSERT_NE(parent, 0u);
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (in_folder ? " in a folder" : " by path"));
      std::string path = folder + "/" + c.name;
      OS_MakeFolderResult result = in_folder ? OS_MakeFolderInFolder(parent, Str8C((char *)c.name), c.permissions)
                                             : OS_MakeFolderWith(TestStr8(path), c.permissions);
      EXPECT_EQ(result, c.result);
      struct stat st;
      if (c.mode) {
        // lstat makes sure that a folder itself stands at the name, not a link to one.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, c.mode);
      }
    }
    // Making a folder at the dangling link must not create what the link points to.
    EXPECT_FALSE(TestPathExists(folder + "/nothing"));
    OS_FileClose(parent);
  }
  umask(mask);
  EXPECT_EQ(OS_MakeFolderInFolder(0, Str8Lit("x"), 0755), OS_MakeFolder_Failed);
}

// Single positional reads give what lies at the offset, 0 at the end, and a failure apart
// from the end.
TEST_F(OSFile, PositionalReadsTellTheEndFromAFailure) {
  std::string path = temp.Join("bytes");
  std::string bytes = Bytes0To99();
  ASSERT_TRUE(TestWriteFile(path, bytes));
  u64 file = OS_FileOpenWith(OS_OpenFlag_Read, TestStr8(path), 0);
  // Opened without the truncate flag, so the 100 bytes stay in place for the reads through the
  // other handle.
  u64 write_only = OS_FileOpenWith(OS_OpenFlag_Write, TestStr8(path), 0);
  u64 folder = OS_FileOpenWith(OS_OpenFlag_Read | OS_OpenFlag_Folder, TestStr8(temp.Path()), 0);
  ASSERT_NE(file, 0u);
  ASSERT_NE(write_only, 0u);
  ASSERT_NE(folder, 0u);
  struct Case {
    u64 handle;
    u64 offset, size;
    // Signed, unlike the size, so that a failure can have a value apart from the byte counts and
    // from 0 for the end.
    i64 expected;
  };
  // A read near the end is shortened: 10 bytes asked at 95 give 5. At or past offset 100 the
  // answer is 0, which is not a failure. An offset of I64Max + 1 does not fit the system's signed
  // file offset and is refused.
  const Case cases[] = {
      {file, 0, 10, 10},
      {file, 40, 20, 20},
      {file, 95, 10, 5},
      {file, 100, 10, 0},
      {file, 1000, 10, 0},
      {file, 10, 0, 0},
      {file, (u64)I64Max + 1, 10, OS_FILE_READ_FAILED},
      {write_only, 0, 10, OS_FILE_READ_FAILED},
      {folder, 0, 10, OS_FILE_READ_FAILED},
      {0, 0, 10, OS_FILE_READ_FAILED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "handle " << c.handle << " at " << c.offset << " for " << c.size);
    char buffer[32] = {};
    i64 got = OS_FileReadSome(c.handle, c.offset, buffer, c.size);
    EXPECT_EQ(got, c.expected);
    // Also keeps substr from being called with offset 1000, which lies past the 100 bytes and
    // would throw.
    if (got > 0) {
      EXPECT_EQ(std::string(buffer, (size_t)got), bytes.substr(c.offset, (size_t)got));
    }
  }
  OS_FileClose(file);
  OS_FileClose(write_only);
  OS_FileClose(folder);
}

// Truncation, syncs, exact permissions and duplicates act on the open file.
TEST_F(OSFile, HandlesTruncateSyncSetPermissionsAndDuplicate) {
  std::string path = temp.Join("f");
  ASSERT_TRUE(TestWriteFile(path, "0123456789"));
  u64 file = OS_FileOpenWith(OS_OpenFlag_Read | OS_OpenFlag_Write, TestStr8(path), 0);
  ASSERT_NE(file, 0u);
  struct SizeCase {
    u64 size;
    std::string contents;
  };
  // The steps build on each other. Cutting to 4 leaves "0123", growing to 6 adds two zero bytes
  // and must not bring back the old "45", and 0 empties the file. The length is passed for the
  // middle string because its literal contains zeros.
  const SizeCase sizes[] = {{4, "0123"}, {6, std::string("0123\0\0", 6)}, {0, ""}};
  for (const SizeCase &c : sizes) {
    EXPECT_TRUE(OS_FileTruncate(file, c.size)) << c.size;
    EXPECT_EQ(TestReadFile(path), c.contents);
    // The size is asked through the same handle, so it must be current and not the one from when
    // the file was opened.
    EXPECT_EQ(OS_FileEntryFromHandle(file).size, c.size);
  }
  EXPECT_EQ(OS_FileWrite(file, R1U64(0, 4), "abcd"), 4u);
  EXPECT_TRUE(OS_FileTruncate(file, 6));
  EXPECT_EQ(TestReadFile(path), std::string("abcd\0\0", 6));
  // Too large for a signed file size, so it is refused and the six bytes stay.
  EXPECT_FALSE(OS_FileTruncate(file, (u64)I64Max + 1));

  // Permissions are set exactly, the umask aside.
  mode_t mask = umask(077);
  // Under the umask of 077 a newly created file would lose all group and other bits, so 0777 can
  // only come out whole if the umask is not applied. The last mode, 0, stays on the file for the
  // rest of the test.
  const u32 modes[] = {0777, 0755, 0644, 0600, 0};
  for (u32 mode : modes) {
    EXPECT_TRUE(OS_FileSetPermissions(file, mode)) << mode;
    struct stat st;
    // Asking for the status by path needs search permission on the folder, not read permission on
    // the file, so it works for mode 0 too.
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
  }
  umask(mask);

  // Syncs of a file, of a folder's entries and of the whole volume.
  u64 folder = OS_FileOpenWith(OS_OpenFlag_Read | OS_OpenFlag_Folder, TestStr8(temp.Path()), 0);
  ASSERT_NE(folder, 0u);
  EXPECT_TRUE(OS_FileSync(file));
  EXPECT_TRUE(OS_FileSync(folder));
  EXPECT_TRUE(OS_FileSyncVolume(folder));

  // A duplicate reads the same file after the first handle is gone, and is not inherited.
  u64 copy = OS_FileDuplicate(file);
  ASSERT_NE(copy, 0u);
  EXPECT_NE(copy, file);
  // The first handle is closed before the copy is used, so the copy must stand on its own.
  EXPECT_TRUE(OS_FileClose(file));
  char back[4] = {};
  // The file's mode is 0 by now, yet the read works: permissions are checked when a file is
  // opened, not on each read.
  EXPECT_EQ(OS_FileRead(copy, R1U64(0, 4), back), 4u);
  EXPECT_EQ(std::string(back, 4), "abcd");
  // The close-on-exec flag belongs to each descriptor and a plain dup clears it, so a duplicate
  // has to be given it explicitly.
  EXPECT_TRUE(fcntl(OS_FdFromFileHandle(copy), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(OS_FileClose(copy));
  OS_FileClose(folder);

  // Each operation reports failure for handle 0, so a failed open can be passed on without a check
  // in between.
  const u64 none = 0;
  EXPECT_FALSE(OS_FileTruncate(none, 0));
  EXPECT_FALSE(OS_FileSync(none));
  EXPECT_FALSE(OS_FileSyncVolume(none));
  EXPECT_FALSE(OS_FileSetPermissions(none, 0644));
  EXPECT_EQ(OS_FileDuplicate(none), 0u);
}

// Entries of a path are what the path names itself; of a handle, what it has open.
TEST_F(OSFile, EntriesNeverFollowLinks) {
  std::string folder = MakeEntryKinds(temp, "kinds");
  ASSERT_FALSE(folder.empty());
  struct Case {
    const char *name;
    OS_FileKind kind;
    u64 size;
    u32 permissions;
  };
  // "file" is 3 bytes long because it holds "old". The mode 0777 of the links is what Linux
  // reports for symbolic links, whatever they point to.
  const Case cases[] = {
      {"file", OS_FileKind_Regular, 3, 0640},   {"link", OS_FileKind_SymLink, 0, 0777},
      {"dangling", OS_FileKind_SymLink, 0, 0777}, {"folder", OS_FileKind_Folder, 0, 0700},
      {"fifo", OS_FileKind_Other, 0, 0600},     {"nothing", OS_FileKind_None, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OS_FileEntry entry = OS_FileEntryFromPath(TestStr8(folder + "/" + c.name));
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_EQ(entry.permissions, c.permissions);
    // The sizes of links, folders and FIFOs are left out, since they depend on the target's name
    // or on the file system. The zeros in their rows are not expectations.
    if (c.kind == OS_FileKind_Regular || c.kind == OS_FileKind_None) {
      EXPECT_EQ(entry.size, c.size);
    }
  }
  struct HandleCase {
    const char *name;
    OS_OpenFlags flags;
    OS_FileKind kind;
  };
  // Here "link" is a regular file, unlike in the table above: the open followed the link, and the
  // handle refers to what was opened.
  const HandleCase handles[] = {
      {"file", OS_OpenFlag_Read, OS_FileKind_Regular},
      {"link", OS_OpenFlag_Read, OS_FileKind_Regular},
      {"folder", OS_OpenFlag_Read | OS_OpenFlag_Folder, OS_FileKind_Folder},
      {"fifo", OS_OpenFlag_Read | OS_OpenFlag_NoWait, OS_FileKind_Other},
  };
  for (const HandleCase &c : handles) {
    SCOPED_TRACE(c.name);
    // The FIFO's no-wait flag matters here, as the open would otherwise wait for a writer.
    u64 handle = OS_FileOpenWith(c.flags, TestStr8(folder + "/" + c.name), 0);
    ASSERT_NE(handle, 0u);
    OS_FileEntry entry = OS_FileEntryFromHandle(handle);
    EXPECT_EQ(entry.kind, c.kind);
    if (c.kind == OS_FileKind_Regular) {
      EXPECT_EQ(entry.size, 3u);
    }
    OS_FileClose(handle);
  }
  EXPECT_EQ(OS_FileEntryFromHandle(0).kind, OS_FileKind_None);
}

// A rename replaces what is at the new name; an exchange swaps two names, files or folders,
// and changes nothing when one side is missing.
TEST_F(OSFile, RenamesReplaceAndExchangesSwap) {
  struct Case {
    b32 exchange;
    const char *from, *to;
    b32 ok;
    const char *after[4];  // "a", "b", "c", "x" afterwards
  };
  // Each case starts with "A" in a, "B" in b, no c, and a folder x. Renaming a to b leaves "A" in
  // b, and the old "B" is gone. Exchanging a with x puts the folder at a and the file at x,
  // although a plain rename of a onto x fails.
  const Case cases[] = {
      {0, "a", "b", 1, {"-", "A", "-", "dir:X"}},
      {0, "a", "c", 1, {"-", "B", "A", "dir:X"}},
      {0, "missing", "b", 0, {"A", "B", "-", "dir:X"}},
      {0, "a", "x", 0, {"A", "B", "-", "dir:X"}},  // a file never replaces a folder
      {1, "a", "b", 1, {"B", "A", "-", "dir:X"}},
      {1, "a", "x", 1, {"dir:X", "B", "-", "A"}},
      {1, "a", "c", 0, {"A", "B", "-", "dir:X"}},
      {1, "c", "a", 0, {"A", "B", "-", "dir:X"}},
  };
  // The order must match that of the after arrays, which are read with the same index.
  const char *names[4] = {"a", "b", "c", "x"};
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.exchange ? "exchange " : "rename ") << c.from << " " << c.to);
    std::string folder = temp.Join("case" + std::to_string(index++));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(TestWriteFile(folder + "/a", "A") && TestWriteFile(folder + "/b", "B") &&
                mkdir((folder + "/x").c_str(), 0700) == 0 && TestWriteFile(folder + "/x/inside", "X"));
    std::string from = folder + "/" + c.from, to = folder + "/" + c.to;
    b32 ok = c.exchange ? OS_RenameExchange(TestStr8(from), TestStr8(to)) : OS_Rename(TestStr8(from), TestStr8(to));
    EXPECT_EQ(ok, c.ok);
    // All four names are checked, so a change to an entry that was not part of the call would show
    // as well.
    for (u32 i = 0; i < 4; i += 1) EXPECT_EQ(DescribeEntry(folder + "/" + names[i]), c.after[i]) << names[i];
  }
}

// A rename that refuses to replace: whatever is at the new name (a file, a folder, a link to
// nothing) stays, and so does the file to rename.
TEST_F(OSFile, ARenameWithoutReplaceLeavesATakenName) {
  struct Case {
    const char *to;
    OS_RenameResult result;
    const char *after_a, *after_to;
  };
  // A taken name is reported as Exists and a missing source, tested at the end, as Failed, so a
  // caller can pick another name in the first case only.
  const Case cases[] = {
      {"c", OS_Rename_Done, "-", "A"},
      {"b", OS_Rename_Exists, "A", "B"},
      {"x", OS_Rename_Exists, "A", "dir:X"},
      {"dangling", OS_Rename_Exists, "A", "link"},
  };
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.to);
    std::string folder = temp.Join("no_replace" + std::to_string(index++));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(TestWriteFile(folder + "/a", "A") && TestWriteFile(folder + "/b", "B") &&
                mkdir((folder + "/x").c_str(), 0700) == 0 && TestWriteFile(folder + "/x/inside", "X") &&
                symlink((folder + "/nothing").c_str(), (folder + "/dangling").c_str()) == 0);
    std::string to = folder + "/" + c.to;
    EXPECT_EQ(OS_RenameNoReplace(TestStr8(folder + "/a"), TestStr8(to)), c.result);
    EXPECT_EQ(DescribeEntry(folder + "/a"), c.after_a);
    struct stat st;
    // DescribeEntry would read through a dangling link and could not show that the link is still
    // there, so links are recognised here first.
    bool link = lstat(to.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    EXPECT_EQ(link ? "link" : DescribeEntry(to), c.after_to);
  }
  EXPECT_EQ(OS_RenameNoReplace(TestStr8(temp.Join("missing")), TestStr8(temp.Join("c"))), OS_Rename_Failed);
}

TEST_F(OSFile, PathsAndDiskSpace) {
  std::string file = temp.Join("file");
  ASSERT_TRUE(TestWriteFile(file, "x"));
  ASSERT_EQ(symlink(file.c_str(), temp.Join("link").c_str()), 0);
  // The temporary folder's own path may contain links, while getcwd returns a resolved path.
  // Resolving it first lets the expectations hold after the change of folder below. realpath
  // allocates the result, which is freed once copied.
  char *real_temp = realpath(temp.Path().c_str(), 0);
  ASSERT_NE(real_temp, nullptr);
  std::string resolved = std::string(real_temp) + "/file";
  free(real_temp);

  // Absolute paths are lexical: links stay as the user named them, "." and ".." fold.
  std::string folder = std::string(resolved, 0, resolved.size() - 5);
  ASSERT_EQ(mkdir(temp.Join("real_folder").c_str(), 0700), 0);
  ASSERT_TRUE(TestWriteFile(temp.Join("real_folder/a.png"), "a"));
  ASSERT_EQ(symlink(temp.Join("real_folder").c_str(), temp.Join("linked_folder").c_str()), 0);
  // Folding is done on the text: a doubled slash and "." vanish, ".." takes away the name before
  // it, and at the root it has no effect, so "/.." is "/". The path must also exist as it was
  // given. "file/.." fails for that reason, because a file has nothing below it.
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

  // With a null buffer the C library allocates the string, so it has to be freed, after it has
  // served to change back.
  char *cwd = getcwd(0, 0);
  ASSERT_NE(cwd, nullptr);
  EXPECT_EQ(TestStdString(OS_CurrentFolderPath(arena)), std::string(cwd));
  EXPECT_EQ(TestStdString(OS_AbsolutePathFromPath(arena, Str8Lit("."))), std::string(cwd));
  // Relative paths join the current folder.
  ASSERT_EQ(chdir(folder.c_str()), 0);
  EXPECT_EQ(TestStdString(OS_AbsolutePathFromPath(arena, Str8Lit("linked_folder/a.png"))), folder + "/linked_folder/a.png");
  EXPECT_EQ(TestStdString(OS_AbsolutePathFromPath(arena, Str8Lit("linked_folder/../file"))), resolved);
  // The current folder belongs to the whole process, so later tests would otherwise run inside
  // this temporary folder.
  ASSERT_EQ(chdir(cwd), 0);
  free(cwd);

  // The long-path rule is the identity, zero-terminated; a zero byte inside would silently
  // cut the path, so such a path becomes empty.
  Str8 same = OS_LNX_LongPathFromPath(arena, Str8Lit("/a/b c/d"));
  EXPECT_EQ(TestStdString(same), "/a/b c/d");
  EXPECT_EQ(same.str[same.size], 0);
  // The length of 7 counts the zero byte in the middle. Read as a C string this path would end
  // there and name "/tmp", another folder.
  Str8 cut = OS_LNX_LongPathFromPath(arena, Str8Make("/tmp\0/x", 7));
  EXPECT_EQ(cut.size, 0u);
  // Even the empty result points to a readable zero byte, so it can be handed to system calls.
  EXPECT_EQ(cut.str[0], 0);
  // Shows that the rule is applied on the way to the system: the cut path "/tmp" would normally
  // exist and give true.
  EXPECT_FALSE(OS_FolderExists(Str8Make("/tmp\0/x", 7)));

  OS_DiskSpace space = OS_DiskSpaceFromPath(TestStr8(temp.Path()));
  EXPECT_GT(space.total_bytes, 0u);
  EXPECT_LE(space.free_bytes, space.total_bytes);
  EXPECT_GE(space.used_percent, 0.0f);
  EXPECT_LE(space.used_percent, 100.0f);
  const std::string unknown[] = {"", temp.Join("missing")};
  for (const std::string &p : unknown) {
    OS_DiskSpace none = OS_DiskSpaceFromPath(TestStr8(p));
    // -1 marks the share as unknown, which 0 could not do because an empty disk has that value.
    // The byte counts are 0 in that case.
    EXPECT_EQ(none.used_percent, -1.0f);
    EXPECT_EQ(none.total_bytes, 0u);
    EXPECT_EQ(none.free_bytes, 0u);
  }
}

}  // namespace os_file_test
