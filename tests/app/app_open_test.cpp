// Open requests without a display: chunked reads into one buffer, the failures of a read and
// their message, a second open cancelling a running read, the folder navigation with its
// ordering and messages, and where "%PDF-" sends bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_open_support.h"
#include "apps/orlet/app.h"
#include "apps/orlet/document/read.h"
#include "apps/orlet/document/document_state.h"

using namespace app_open_support;

namespace app_open_test {

class AppOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TOLVAN_WORKBENCH_ROOT", root_.Path().c_str(), 1);
    arena_ = ArenaAllocDefault();
    AC_Init();
    CmdLine cmd_line = MakeAppCmdLine(arena_, {"--clean"});
    App_Init(&cmd_line, 0);
    ASSERT_NE(app_state, nullptr);
  }
  void TearDown() override {
    App_Shutdown(0);
    app_lifecycle = AppLifecycle{};
    ArenaRelease(arena_);
    unsetenv("TOLVAN_WORKBENCH_ROOT");
  }
  // The request fails: its message names the path and says why, and nothing is left pending.
  void ExpectFailure(const std::string &path, const std::string &reason) {
    EXPECT_FALSE(app_state->document->open_pending);
    EXPECT_EQ(app_state->document->read_job, nullptr);
    EXPECT_FALSE(app_state->document->decode_in_flight);
    EXPECT_FALSE(app_state->document->has_image);
    EXPECT_EQ(Std(app_state->document->status_message), "Failed to load image from path: " + path + " \xE2\x80\x94 " + reason);
  }
  // The image shown is the one at the path, as after its install.
  void Shown(Str8 path) {
    app_state->document->image_path = path;
    app_state->document->navigate_path = Str8{};
  }
  TestTempFolder root_;
  TestTempFolder files_;
  Arena *arena_ = 0;
};

TEST_F(AppOpen, TwentyMebibytesArriveInThreeChunksIntoOneBuffer) {
  std::string bytes(MB(20), '\0');
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(i * 2654435761u >> 24);
  std::string path = files_.Join("big.bin");
  WriteBytes(path, bytes);

  // On this thread: the reads themselves.
  ImageReadJob *job = App_ReadJobAlloc(S8(path));
  App_ReadFileThread(job);
  EXPECT_EQ(job->result, (u64)AppReadResult_Ok);
  EXPECT_EQ(job->chunk_reads, 3u);
  ASSERT_EQ(job->byte_count, (u64)MB(20));
  EXPECT_EQ(memcmp(job->bytes, bytes.data(), bytes.size()), 0);
  ArenaRelease(job->arena);

  // Through a request: the reader thread's bytes become the pending bytes.
  App_OpenPath(S8(path));
  EXPECT_EQ(Std(app_state->document->status_message), "Opening\xE2\x80\xA6");
  App_PollPendingOpen();
  ImageReadJob *thread_job = app_state->document->read_job;
  ASSERT_NE(thread_job, nullptr);
  while (!__atomic_load_n(&thread_job->done, __ATOMIC_ACQUIRE)) {
  }
  EXPECT_EQ(thread_job->chunk_reads, 3u);
  ASSERT_EQ(thread_job->byte_count, (u64)MB(20));
  EXPECT_EQ(memcmp(thread_job->bytes, bytes.data(), bytes.size()), 0);
  RunOpen();
  ExpectFailure(path, "not an image of any known type");
}

TEST_F(AppOpen, ReadFailuresReportThePath) {
  std::string empty = files_.Join("empty.png");
  WriteBytes(empty, "");
  std::string fifo = files_.Join("pipe.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string folder = files_.Join("folder.png");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // Above the cap: a sparse file, so nothing of it is ever written or read.
  std::string huge = files_.Join("huge.png");
  int fd = open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (off_t)OS_READ_SIZE_CAP + 1), 0);
  close(fd);
  std::string unreadable = files_.Join("locked.png");
  WriteBytes(unreadable, ReadBytes(FixturePath("photo.png")));
  chmod(unreadable.c_str(), 0);

  struct Case {
    std::string path;
    const char *reason;
  };
  std::vector<Case> cases = {{files_.Join("missing.png"), "no such file"},
                             {empty, "the file is empty"},
                             {fifo, "it is not a regular file"},
                             {folder, "it is a folder"},
                             {huge, "it is larger than 512 MiB"}};
  // The superuser reads any file whatever its mode.
  if (geteuid() != 0) cases.push_back({unreadable, "the file could not be opened"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    App_OpenPath(S8(c.path));
    RunOpen();
    ExpectFailure(c.path, c.reason);
  }

  // Bytes handed over in memory meet the same cap; their size is refused before any copy.
  static u8 few[16];
  App_OpenBytes(Str8Lit("pasted.png"), Str8Make(few, OS_READ_SIZE_CAP + 1));
  ExpectFailure("pasted.png", "it is larger than 512 MiB");
}

// The status bar shows a message's first 191 bytes: a path that would push the reason and what
// is still shown out of them gives way to the file's name, and names too long for the room left
// share it, cut on a character with "…".
TEST_F(AppOpen, ALongPathGivesWayToTheFileNameSoTheReasonStays) {
  const std::string lead = "Failed to load image from path: ", why = " \xE2\x80\x94 no such file";
  const std::string tail = "; still showing ", ellipsis = "\xE2\x80\xA6";
  auto times = [](const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i += 1) out += s;
    return out;
  };
  const std::string e_acute = "\xC3\xA9", u_umlaut = "\xC3\xBC";
  std::string deep = files_.Path() + "/" + std::string(150, 'd') + "/";
  // 204 bytes each; a cut at an even byte count falls inside an "é" of the first.
  std::string long_name = "x" + times(e_acute, 100) + ".png", long_shown = times(u_umlaut, 100) + ".png";
  // A path whose whole message is 191 bytes, the most that shows.
  std::string fits = files_.Path() + "/";
  fits += std::string(191 - lead.size() - why.size() - fits.size() - 4, 'f') + ".png";
  struct Case {
    const char *what;
    std::string path;
    std::string shown;  // the image shown, empty for none
    std::string message;
  } cases[] = {
      {"the whole message fits", fits, "", lead + fits + why},
      {"a long path", deep + "missing.png", "", lead + "missing.png" + why},
      {"a long path, an image shown", deep + "missing.png", "/p/a.png", lead + "missing.png" + why + tail + "a.png"},
      // 126 bytes for the names: 121 for this one, whose first 118 bytes end inside an "é".
      {"a long name, a short one shown", deep + long_name, "/p/a.png",
       lead + "x" + times(e_acute, 58) + ellipsis + why + tail + "a.png"},
      // 63 bytes each.
      {"long names failed and shown", deep + long_name, "/p/" + long_shown,
       lead + "x" + times(e_acute, 29) + ellipsis + why + tail + times(u_umlaut, 30) + ellipsis},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    app_state->document->has_image = !c.shown.empty();
    app_state->document->image_path = S8(c.shown);
    App_OpenPath(S8(c.path));
    RunOpen();
    std::string message = Std(app_state->document->status_message);
    EXPECT_EQ(message, c.message);
    EXPECT_LE(message.size(), 191u);
  }
  app_state->document->has_image = 0;
  app_state->document->image_path = Str8{};
}

TEST_F(AppOpen, SecondOpenCancelsTheRunningRead) {
  std::string first = files_.Join("first.bin");
  WriteBytes(first, std::string(MB(24), 'x'));
  std::string second = files_.Join("second.png");
  WriteBytes(second, ReadBytes(FixturePath("photo.png")));

  App_OpenPath(S8(first));
  App_PollPendingOpen();  // launches the reader
  ImageReadJob *cancelled = app_state->document->read_job;
  ASSERT_NE(cancelled, nullptr);
  App_OpenPath(S8(second));
  EXPECT_EQ(app_state->document->read_job, nullptr);
  ASSERT_EQ(app_state->document->finished_read_jobs, cancelled);
  EXPECT_EQ(cancelled->cancel, 1u);
  EXPECT_EQ(Std(app_state->document->pending_path), second);

  // The cancelled job stays on the list until a frame sees its thread has ended.
  while (!__atomic_load_n(&cancelled->done, __ATOMIC_ACQUIRE)) {
  }
  EXPECT_EQ(app_state->document->finished_read_jobs, cancelled);
  App_PollPendingOpen();
  EXPECT_EQ(app_state->document->finished_read_jobs, nullptr);
  RunOpen();
  EXPECT_FALSE(app_state->document->open_pending);
  EXPECT_EQ(Std(app_state->document->pending_path), "");
}

TEST(AppOpenNames, NavigationEndings) {
  struct Case {
    const char *name;
    b32 image;
  };
  const Case cases[] = {
      {"photo.JPG", 1}, {"PHOTO.jpeg", 1}, {"a.png", 1},   {"scan.TIFF", 1}, {"x.farbfeld", 1}, {"page.pdf", 1},
      {"book.cbz", 0},  {"notes.txt", 0},  {"png", 0},     {"a.png.bak", 0}, {".jpg", 1},       {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(App_IsSupportedExtension(Str8C(c.name)), c.image) << c.name;
}

TEST_F(AppOpen, FolderNavigationOrderAndMessages) {
  std::string folder = files_.Path() + "/";
  for (const char *name : {"a.png", "B.png", "c.png", "book.cbz", "notes.txt", "link.url"}) {
    WriteBytes(folder + name, "x");
  }
  ASSERT_EQ(mkdir((folder + "d.png").c_str(), 0700), 0);  // a folder, never a target

  struct Case {
    const char *current;
    i32 step;
    const char *target;
  };
  const Case cases[] = {
      {"c.png", +1, "a.png"}, {"a.png", -1, "c.png"}, {"a.png", +1, "B.png"},
      {"B.png", +1, "c.png"}, {"c.png", -1, "B.png"}, {"B.png", -1, "a.png"},
      {"gone.png", +1, "a.png"},  // the current image need not exist any more
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.current) + (c.step > 0 ? " +1" : " -1"));
    std::string current = folder + c.current;
    Shown(S8(current));
    App_NavigateFolder(c.step);
    EXPECT_TRUE(app_state->document->open_pending);
    EXPECT_EQ(Std(app_state->document->pending_path), folder + c.target);
    App_ResetOpen();
  }

  // A lone image opens itself again.
  TestTempFolder lone;
  WriteBytes(lone.Join("only.jpeg"), "x");
  std::string only = lone.Join("only.jpeg");
  Shown(S8(only));
  App_NavigateFolder(-1);
  EXPECT_EQ(Std(app_state->document->pending_path), only);
  App_ResetOpen();

  // The three messages.
  Shown(Str8{});
  App_NavigateFolder(1);
  EXPECT_EQ(Std(app_state->document->status_message), "No image loaded");
  Shown(Str8Lit("picture.png"));
  App_NavigateFolder(1);
  EXPECT_EQ(Std(app_state->document->status_message), "Cannot resolve current image folder");
  TestTempFolder none;
  WriteBytes(none.Join("readme.txt"), "x");
  std::string lost = none.Join("lost.png");
  Shown(S8(lost));
  App_NavigateFolder(1);
  EXPECT_EQ(Std(app_state->document->status_message), "No image files in folder: " + none.Path() + "/");
  EXPECT_FALSE(app_state->document->open_pending);
}

// A '\\' is an ordinary byte of a file name here: the folder ends at the last '/'.
TEST_F(AppOpen, FolderNavigationKeepsBackslashesInNames) {
  std::string folder = files_.Path() + "/";
  for (const char *name : {"a\\1.png", "b\\2.png", "c.png"}) WriteBytes(folder + name, "x");
  struct Case {
    const char *current;
    i32 step;
    const char *target;
  };
  const Case cases[] = {
      {"a\\1.png", +1, "b\\2.png"},
      {"b\\2.png", +1, "c.png"},
      {"a\\1.png", -1, "c.png"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.current) + (c.step > 0 ? " +1" : " -1"));
    std::string current = folder + c.current;
    Shown(S8(current));
    App_NavigateFolder(c.step);
    EXPECT_TRUE(app_state->document->open_pending);
    EXPECT_EQ(Std(app_state->document->pending_path), folder + c.target);
    App_ResetOpen();
  }
  // Without a '/' there is no folder, backslashes or not.
  Shown(Str8Lit("pictures\\a.png"));
  App_NavigateFolder(1);
  EXPECT_EQ(Std(app_state->document->status_message), "Cannot resolve current image folder");
}

TEST_F(AppOpen, PdfSignatureDecidesOnlyForUnrecognisedBytes) {
  auto junk = [](size_t size, size_t at) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = (char)('a' + i % 23);
    if (at + 5 <= size) memcpy(&bytes[at], "%PDF-", 5);
    return bytes;
  };
  std::string at100 = junk(3000, 100), at2000 = junk(3000, 2000), none = junk(3000, 5000);
  std::string png_text = ReadBytes(FixturePath("pdf_text.png"));
  ASSERT_NE(png_text.find("%PDF-"), std::string::npos);
  ASSERT_LT(png_text.find("%PDF-"), 1024u);

  RasterFormat format = 99;
  EXPECT_EQ(App_DecodeRouteFromBytes(S8(at100), Str8Lit("scan.jpg"), &format), AppDecodeRoute_Pdf);
  EXPECT_EQ(App_DecodeRouteFromBytes(S8(at100), Str8{}, &format), AppDecodeRoute_Pdf);
  EXPECT_EQ(App_DecodeRouteFromBytes(S8(at2000), Str8{}, &format), AppDecodeRoute_None);
  EXPECT_EQ(App_DecodeRouteFromBytes(S8(none), Str8{}, &format), AppDecodeRoute_None);
  EXPECT_EQ(App_DecodeRouteFromBytes(S8(png_text), Str8{}, &format), AppDecodeRoute_Raster);
  EXPECT_EQ(format, (RasterFormat)RasterFormat_Png);

  // Through requests: only the first reaches the renderer's entry; both fail (the first holds
  // no document, the second is no image).
  u64 entries = App_PdfEntryCount();
  App_OpenBytes(Str8Lit("doc.bin"), S8(at100));
  RunOpen();
  ExpectFailure("doc.bin", "the PDF page could not be drawn");
  EXPECT_EQ(App_PdfEntryCount(), entries + 1);
  App_OpenBytes(Str8Lit("late.bin"), S8(at2000));
  RunOpen();
  ExpectFailure("late.bin", "not an image of any known type");
  EXPECT_EQ(App_PdfEntryCount(), entries + 1);
}

}  // namespace app_open_test
