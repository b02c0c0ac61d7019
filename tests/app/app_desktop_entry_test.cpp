// File associations: the desktop entry and mimeapps.list in private XDG folders, checked with
// the desktop's own tools (desktop-file-validate, gio, xdg-mime), and the "Default apps…" click.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "apps/orlet/desktop/desktop.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/document/document_state.h"
#include "test_temp_folder.h"
#include "tw_base/arena.h"
#include "tw_os/os_file.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"
#include "tw_protocols/raster/raster_image.h"

namespace {

bool ToolPresent(const char *name) {
  std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

std::string Quoted(const std::string &s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A private home with its data and configuration folders, and a PATH whose first folder holds a
// stand-in update-desktop-database that records each run.
class DesktopFolders {
 public:
  DesktopFolders() {
    home_ = root_.Join("home");
    data_ = home_ + "/.local/share";
    config_ = home_ + "/.config";
    bin_ = root_.Join("bin");
    mkdir(home_.c_str(), 0700);
    mkdir(bin_.c_str(), 0700);
    std::string tool = bin_ + "/update-desktop-database";
    TestWriteFile(tool, "#!/bin/sh\necho \"$1\" >> " + Quoted(RunsPath()) + "\n");
    chmod(tool.c_str(), 0755);
    const char *path = getenv("PATH");
    if (path) old_path_ = path;
    setenv("PATH", (bin_ + ":" + old_path_).c_str(), 1);
  }
  ~DesktopFolders() { setenv("PATH", old_path_.c_str(), 1); }

  const std::string &Data() const { return data_; }
  const std::string &Config() const { return config_; }
  std::string EntryPath() const { return data_ + "/applications/orlet.desktop"; }
  std::string MimeAppsPath() const { return config_ + "/mimeapps.list"; }
  std::string RunsPath() const { return root_.Join("update_runs.txt"); }
  std::string Join(const std::string &name) const { return root_.Join(name); }

  u32 Register(const std::string &exe) {
    return App_RegisterDesktopEntry(TestStr8(exe), TestStr8(data_), TestStr8(config_));
  }
  // The command's output, run with this home and these folders.
  std::string Run(const std::string &command) const {
    std::string line = "env HOME=" + Quoted(home_) + " XDG_DATA_HOME=" + Quoted(data_) + " XDG_CONFIG_HOME=" +
                       Quoted(config_) + " " + command + " 2>&1";
    std::string out;
    FILE *pipe = popen(line.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
  }
  int Status(const std::string &command) const {
    std::string line = "env HOME=" + Quoted(home_) + " XDG_DATA_HOME=" + Quoted(data_) + " XDG_CONFIG_HOME=" +
                       Quoted(config_) + " " + command + " >/dev/null 2>&1";
    return system(line.c_str());
  }

 private:
  TestTempFolder root_;
  std::string home_, data_, config_, bin_, old_path_;
};

struct timespec ModifiedTime(const std::string &path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

bool SameTime(struct timespec a, struct timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

TEST(AppDesktopEntry, FirstStartRegistersAndASecondWritesNothing) {
  if (!ToolPresent("desktop-file-validate") || !ToolPresent("gio")) GTEST_SKIP() << "scripts/setup.sh installs the desktop tools";
  DesktopFolders folders;
  u32 wrote = folders.Register(ORLET_EXE);
  EXPECT_EQ(wrote, (u32)(App_DesktopWrote_Entry | App_DesktopWrote_MimeApps));
  std::string entry = TestReadFile(folders.EntryPath());
  EXPECT_NE(entry.find("Exec=" ORLET_EXE " %f\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("Icon="), std::string::npos);
  EXPECT_EQ(folders.Run("desktop-file-validate " + Quoted(folders.EntryPath())), "");
  std::string gio = folders.Run("gio mime image/png");
  size_t registered = gio.find("Registered applications:");
  ASSERT_NE(registered, std::string::npos) << gio;
  EXPECT_NE(gio.find("orlet.desktop", registered), std::string::npos) << gio;
  EXPECT_EQ(TestReadFile(folders.RunsPath()), folders.Data() + "/applications\n");

  struct timespec entry_time = ModifiedTime(folders.EntryPath());
  struct timespec list_time = ModifiedTime(folders.MimeAppsPath());
  EXPECT_EQ(folders.Register(ORLET_EXE), 0u);
  EXPECT_TRUE(SameTime(entry_time, ModifiedTime(folders.EntryPath())));
  EXPECT_TRUE(SameTime(list_time, ModifiedTime(folders.MimeAppsPath())));
  EXPECT_EQ(TestReadFile(folders.RunsPath()), folders.Data() + "/applications\n");
}

TEST(AppDesktopEntry, AMovedExecutableRewritesTheEntryOnce) {
  DesktopFolders folders;
  folders.Register(ORLET_EXE);
  std::string moved = folders.Join("moved/orlet");
  EXPECT_EQ(folders.Register(moved), (u32)App_DesktopWrote_Entry);
  EXPECT_NE(TestReadFile(folders.EntryPath()).find("Exec=" + moved + " %f\n"), std::string::npos);
  EXPECT_EQ(folders.Register(moved), 0u);
  EXPECT_EQ(TestReadFile(folders.RunsPath()), folders.Data() + "/applications\n" + folders.Data() + "/applications\n");
}

// gio starts the program the entry names with the file: argv[0] must be the exact path however
// it is spelled.
TEST(AppDesktopEntry, ExecCarriesAwkwardPathsWhole) {
  if (!ToolPresent("gio") || !ToolPresent("desktop-file-validate")) GTEST_SKIP() << "scripts/setup.sh installs the desktop tools";
  const char *names[] = {"with space", "quote\"d", "dollar$HOME", "back`tick`", "back\\slash", "percent%f%%"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    DesktopFolders folders;
    std::string folder = folders.Join(name);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string probe = folder + "/probe";
    std::string out = folders.Join("probe_out.txt");
    TestWriteFile(probe, "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$1\" > " + Quoted(out) + "\n");
    chmod(probe.c_str(), 0755);
    if (strchr(name, '%')) {
      // GLib looks for the program before undoing the '%%' escape, then runs the unescaped
      // path: a stand-in at the still-escaped path lets it load the entry and must not run.
      std::string escaped;
      for (const char *c = name; *c; c += 1) escaped += *c == '%' ? std::string("%%") : std::string(1, *c);
      std::string stand_in = folders.Join(escaped);
      ASSERT_EQ(mkdir(stand_in.c_str(), 0700), 0);
      TestWriteFile(stand_in + "/probe", "#!/bin/sh\necho stand-in > " + Quoted(out) + "\n");
      chmod((stand_in + "/probe").c_str(), 0755);
    }
    ASSERT_TRUE(folders.Register(probe) & App_DesktopWrote_Entry);
    EXPECT_EQ(folders.Run("desktop-file-validate " + Quoted(folders.EntryPath())), "");
    std::string image = folders.Join("picture.png");
    TestWriteFile(image, "png");
    folders.Run("gio launch " + Quoted(folders.EntryPath()) + " " + Quoted(image));
    std::string got;
    for (int i = 0; i < 200 && got.size() < probe.size() + image.size() + 2; i += 1) {
      got = TestReadFile(out);
      if (got.size() < probe.size() + image.size() + 2) usleep(20000);
    }
    EXPECT_EQ(got, probe + "\n" + image + "\n");
  }
}

TEST(AppDesktopEntry, APathWithControlBytesRegistersNothing) {
  const char *paths[] = {"/opt/orlet\n[Desktop Entry]\nExec=evil/orlet", "/opt/tab\there/orlet", "/opt/bad\xff/orlet"};
  for (const char *path : paths) {
    DesktopFolders folders;
    EXPECT_EQ(folders.Register(path), (u32)App_DesktopRefused);
    EXPECT_FALSE(TestPathExists(folders.EntryPath()));
    EXPECT_FALSE(TestPathExists(folders.MimeAppsPath()));
    EXPECT_FALSE(TestPathExists(folders.RunsPath()));
  }
}

// Two types stand for the product's list; every line that is not theirs stays byte for byte.
TEST(AppDesktopEntry, MimeAppsMergeKeepsOtherLines) {
  struct Case {
    const char *name;
    const char *section;
    const char *before;
    const char *after;
  };
  const Case cases[] = {
      {"empty file", "Added Associations", "", "[Added Associations]\nimage/png=orlet.desktop;\nimage/gif=orlet.desktop;\n"},
      {"other sections, comments and a type already listed", "Added Associations",
       "# user's file\n[Default Applications]\ntext/plain=gedit.desktop;\n\n[Added Associations]\n# keep me\n"
       "image/png=gimp.desktop;\ntext/html=firefox.desktop\n\n[Removed Associations]\nimage/gif=eog.desktop;\n",
       "# user's file\n[Default Applications]\ntext/plain=gedit.desktop;\n\n[Added Associations]\n# keep me\n"
       "image/png=gimp.desktop;orlet.desktop;\ntext/html=firefox.desktop\nimage/gif=orlet.desktop;\n\n[Removed Associations]\n"
       "image/gif=eog.desktop;\n"},
      {"already there", "Added Associations", "[Added Associations]\r\nimage/gif=orlet.desktop;\r\nimage/png=a.desktop;orlet.desktop\r\n",
       "[Added Associations]\r\nimage/gif=orlet.desktop;\r\nimage/png=a.desktop;orlet.desktop\r\n"},
      {"no final line feed", "Added Associations", "[Other]\nx=y", "[Other]\nx=y\n\n[Added Associations]\nimage/png=orlet.desktop;\nimage/gif=orlet.desktop;\n"},
      {"section last without final line feed", "Added Associations", "[Added Associations]\nimage/png=a.desktop",
       "[Added Associations]\nimage/png=a.desktop;orlet.desktop;\nimage/gif=orlet.desktop;\n"},
      {"defaults put ours first", "Default Applications",
       "[Default Applications]\nimage/png=eog.desktop;orlet.desktop;gimp.desktop;\nimage/gif=orlet.desktop;eog.desktop;\n",
       "[Default Applications]\nimage/png=orlet.desktop;eog.desktop;gimp.desktop;\nimage/gif=orlet.desktop;eog.desktop;\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Arena *arena = ArenaAllocDefault();
    Str8List types = {};
    Str8ListPush(arena, &types, Str8Lit("image/png"));
    Str8ListPush(arena, &types, Str8Lit("image/gif"));
    Str8 merged = App_MimeAppsMerge(arena, Str8C(c.before), Str8C(c.section), &types);
    EXPECT_EQ(TestStdString(merged), std::string(c.after));
    ArenaRelease(arena);
  }
}

TEST(AppDesktopEntry, ProductTypesCoverTheRegisteredEndings) {
  Arena *arena = ArenaAllocDefault();
  Str8List types = App_ProductMimeTypes(arena);
  std::vector<std::string> list;
  for (Str8Node *n = types.first; n; n = n->next) list.push_back(TestStdString(n->string));
  for (const char *expected : {"image/png", "image/jpeg", "image/tiff", "image/webp", "image/x-adobe-dng", "image/x-canon-cr2",
                               "application/vnd.comicbook+zip", "application/pdf", "image/svg+xml"}) {
    EXPECT_NE(std::find(list.begin(), list.end(), expected), list.end()) << expected;
  }
  std::vector<std::string> sorted = list;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "each type once";
  ArenaRelease(arena);
}

// Every ending the product registers reaches the entry under the name the desktop's MIME
// database gives it, also where the format has no type of its own or the database another.
TEST(AppDesktopEntry, EntryListsTheDesktopsTypeOfEveryRegisteredEnding) {
  struct Case {
    const char *ending;
    const char *type;
  };
  const Case cases[] = {
      {".jxl", "image/jxl"},           {".kra", "application/x-krita"},
      {".krz", "application/x-krita"}, {".xbm", "image/x-xbitmap"},
      {".xpm", "image/x-xpixmap"},     {".emf", "image/emf"},
      {".wmf", "image/wmf"},           {".apng", "image/apng"},
      {".cur", "image/x-win-bitmap"},  {".j2k", "image/x-jp2-codestream"},
      {".jpx", "image/jpx"},           {".ras", "image/x-cmu-raster"},
      {".dds", "image/x-dds"},         {".sgi", "image/x-sgi"},
      {".rgb", "image/x-rgb"},         {".png", "image/png"},
      {".heic", "image/heic"},         {".pdf", "application/pdf"},
  };
  Arena *arena = ArenaAllocDefault();
  std::string entry = TestStdString(App_DesktopEntryText(arena, Str8Lit("/opt/orlet/orlet")));
  size_t at = entry.find("\nMimeType=");
  ASSERT_NE(at, std::string::npos) << entry;
  std::string list = ";" + entry.substr(at + 10, entry.find('\n', at + 1) - at - 10);
  for (const Case &c : cases) {
    EXPECT_NE(list.find(std::string(";") + c.type + ";"), std::string::npos) << c.ending << " " << c.type << "\n"
                                                                             << list;
  }
  // Each registered ending gives the entry at least one type.
  RasterEndingTable table = Raster_EndingTable();
  for (u32 i = 0; i < table.count; i += 1) {
    const RasterEnding *row = &table.rows[i];
    if (!(row->flags & RasterEndingFlag_Registers)) continue;
    EXPECT_TRUE(row->media_type || Raster_FormatMediaType(row->format).size) << row->text;
  }
  ArenaRelease(arena);
}

// Every type the entry lists is a name or an alias of the shared MIME database (shared-mime-info),
// so that the desktop matches files to it. The exceptions are named here: types that later
// releases of the database name so (Debian 12's release does not yet know them; where it names
// the format otherwise, that name is listed too), and formats that no release names.
TEST(AppDesktopEntry, EntryListsOnlyTypesTheSharedMimeDatabaseKnows) {
  std::string database = TestReadFile("/usr/share/mime/packages/freedesktop.org.xml");
  if (database.empty()) GTEST_SKIP() << "scripts/setup.sh --tests installs shared-mime-info";
  std::vector<std::string> known;
  for (const std::string tag : {"<mime-type type=\"", "<alias type=\""}) {
    for (size_t at = database.find(tag); at != std::string::npos; at = database.find(tag, at + 1)) {
      size_t start = at + tag.size();
      known.push_back(database.substr(start, database.find('"', start) - start));
    }
  }
  ASSERT_GT(known.size(), 500u) << "the database file reads as expected";
  struct Exception {
    const char *type;
    const char *older_name;  // the installed release's name, listed too; null: none
  };
  const Exception later[] = {
      {"image/vnd.ms-dds", "image/x-dds"}, {"image/apng", nullptr},       {"image/vnd.radiance", nullptr},
      {"image/qoi", nullptr},              {"image/x-farbfeld", nullptr}, {"image/x-aseprite", nullptr},
  };
  const char *unnamed[] = {"image/x-tinyvg", "image/x-psp", "image/mpo", "image/x-jps", "image/x-pns",
                           "application/x-vicar"};
  auto has = [](const std::vector<std::string> &list, const std::string &type) {
    return std::find(list.begin(), list.end(), type) != list.end();
  };

  Arena *arena = ArenaAllocDefault();
  std::string entry = TestStdString(App_DesktopEntryText(arena, Str8Lit("/opt/orlet/orlet")));
  size_t at = entry.find("\nMimeType=");
  ASSERT_NE(at, std::string::npos) << entry;
  std::vector<std::string> listed;
  std::string line = entry.substr(at + 10, entry.find('\n', at + 1) - at - 10);
  for (size_t from = 0, end; (end = line.find(';', from)) != std::string::npos; from = end + 1) {
    listed.push_back(line.substr(from, end - from));
  }
  ASSERT_GT(listed.size(), 40u) << line;
  for (const std::string &type : listed) {
    if (has(known, type)) continue;
    const Exception *exception = nullptr;
    for (const Exception &e : later) {
      if (type == e.type) exception = &e;
    }
    if (exception) {
      if (exception->older_name) {
        EXPECT_TRUE(has(known, exception->older_name) && has(listed, exception->older_name))
            << type << ": the installed database's " << exception->older_name << " is listed too";
      }
      continue;
    }
    bool is_unnamed = false;
    for (const char *u : unnamed) is_unnamed = is_unnamed || type == u;
    EXPECT_TRUE(is_unnamed) << type << " is neither a name nor an alias in the shared MIME database";
  }
  ArenaRelease(arena);
}

// The defaults claim the image types; documents keep their own programs and stay among the
// associations ("Open with").
TEST(AppDesktopEntry, DefaultAppsLeaveDocumentsToTheirPrograms) {
  struct Case {
    const char *type;
    bool is_default;
  };
  const Case cases[] = {
      {"image/png", true},
      {"image/jpeg", true},
      {"image/jxl", true},
      {"image/x-xbitmap", true},
      {"image/x-adobe-dng", true},
      {"application/pdf", false},
      {"application/postscript", false},
      {"application/vnd.oasis.opendocument.graphics", false},
      {"application/vnd.hp-hpgl", false},
      {"application/x-vicar", false},
      {"application/vnd.comicbook+zip", false},
  };
  DesktopFolders folders;
  folders.Register(ORLET_EXE);
  ASSERT_EQ(App_WriteDefaultApps(TestStr8(folders.Data()), TestStr8(folders.Config())), (u32)AppDefaultApps_Written);
  std::string list = TestReadFile(folders.MimeAppsPath());
  auto section = [&](const std::string &name) {
    size_t at = list.find("[" + name + "]\n");
    if (at == std::string::npos) return std::string();
    size_t end = list.find("\n[", at + 1);
    return list.substr(at, end == std::string::npos ? std::string::npos : end - at);
  };
  std::string defaults = section("Default Applications"), added = section("Added Associations");
  for (const Case &c : cases) {
    std::string line = std::string("\n") + c.type + "=orlet.desktop;\n";
    EXPECT_EQ(defaults.find(line) != std::string::npos, c.is_default) << c.type << "\n" << list;
    EXPECT_NE(added.find(line), std::string::npos) << c.type << "\n" << list;
  }
  if (ToolPresent("xdg-mime")) {
    EXPECT_EQ(folders.Run("xdg-mime query default image/png"), "orlet.desktop\n");
    EXPECT_NE(folders.Run("xdg-mime query default application/pdf"), "orlet.desktop\n");
  }
}

TEST(AppDesktopEntry, DefaultAppsWriterMakesOrletTheDefault) {
  if (!ToolPresent("xdg-mime")) GTEST_SKIP() << "scripts/setup.sh installs xdg-utils";
  DesktopFolders folders;
  std::string before = "[Default Applications]\nimage/jpeg=eog.desktop;\ntext/plain=gedit.desktop;\n";
  mkdir(folders.Config().c_str(), 0700);
  ASSERT_TRUE(TestWriteFile(folders.MimeAppsPath(), before));
  // Without the desktop entry the defaults would name nothing: the file stays as it was.
  EXPECT_EQ(App_WriteDefaultApps(TestStr8(folders.Data()), TestStr8(folders.Config())), (u32)AppDefaultApps_NoEntry);
  EXPECT_EQ(TestReadFile(folders.MimeAppsPath()), before);
  folders.Register(ORLET_EXE);
  TestWriteFile(folders.MimeAppsPath(), before);
  EXPECT_EQ(App_WriteDefaultApps(TestStr8(folders.Data()), TestStr8(folders.Config())), (u32)AppDefaultApps_Written);
  EXPECT_EQ(folders.Run("xdg-mime query default image/jpeg"), "orlet.desktop\n");
  std::string list = TestReadFile(folders.MimeAppsPath());
  EXPECT_NE(list.find("\nimage/jpeg=orlet.desktop;eog.desktop;\ntext/plain=gedit.desktop;\nimage/png=orlet.desktop;\n"), std::string::npos) << list;
}

namespace {

// The first read of a mimeapps.list reads the file and then holds its writer until released (at
// most 10 s); later reads are the system reader's.
std::atomic<u32> mimeapps_reads{0};
std::atomic<bool> mimeapps_released{false};
b32 HeldMimeAppsReader(Arena *arena, Str8 path, Str8 *out) {
  const char *tail = "/mimeapps.list";
  u64 n = strlen(tail);
  if (path.size < n || memcmp(path.str + path.size - n, tail, n) != 0) return 0;
  if (mimeapps_reads.fetch_add(1) != 0) return 0;
  *out = PushStr8Copy(arena, TestStr8(TestReadFile(TestStdString(path))));
  for (int i = 0; i < 2000 && !mimeapps_released.load(); i += 1) usleep(5000);
  return 1;
}

}  // namespace

// The start's registration and "Default apps…" reading mimeapps.list at the same time: the one
// that read second waits for the other's write, and the file keeps both sections.
TEST(AppDesktopEntry, TwoMimeAppsWritersKeepBothChanges) {
  DesktopFolders folders;
  folders.Register(ORLET_EXE);
  mkdir(folders.Config().c_str(), 0700);
  ASSERT_TRUE(TestWriteFile(folders.MimeAppsPath(), "[Other]\nx=y\n"));
  mimeapps_reads = 0;
  mimeapps_released = false;
  OS_SetWholeFileReader(HeldMimeAppsReader);
  u32 refusals = App_MimeAppsLockRefusals();
  // The registration reads first and is held before its write (threads of the OS layer: the
  // writers use scratch arenas).
  OS_Handle registration = OS_ThreadLaunch([](void *p) { ((DesktopFolders *)p)->Register(ORLET_EXE); }, &folders);
  u64 end = OS_NowMicroseconds() + 10000000;
  while (mimeapps_reads.load() == 0 && OS_NowMicroseconds() < end) usleep(1000);
  ASSERT_EQ(mimeapps_reads.load(), 1u);
  // "Default apps…" meanwhile; the registration goes on once it finished or waits for the lock.
  struct Click {
    DesktopFolders *folders;
    u32 result;
    std::atomic<bool> done;
  } defaults = {&folders, 0, {false}};
  OS_Handle click = OS_ThreadLaunch(
      [](void *p) {
        Click *c = (Click *)p;
        c->result = App_WriteDefaultApps(TestStr8(c->folders->Data()), TestStr8(c->folders->Config()));
        c->done = true;
      },
      &defaults);
  end = OS_NowMicroseconds() + 10000000;
  while (!defaults.done.load() && App_MimeAppsLockRefusals() == refusals && OS_NowMicroseconds() < end) usleep(1000);
  mimeapps_released = true;
  OS_ThreadJoin(registration, U64Max);
  OS_ThreadJoin(click, U64Max);
  OS_SetWholeFileReader(0);
  EXPECT_EQ(defaults.result, (u32)AppDefaultApps_Written);
  std::string list = TestReadFile(folders.MimeAppsPath());
  EXPECT_EQ(list.rfind("[Other]\nx=y\n", 0), 0u) << list;
  // Each section lists the product's types.
  auto section_has = [&](const std::string &section, const std::string &line) {
    size_t at = list.find("[" + section + "]\n");
    if (at == std::string::npos) return false;
    size_t end = list.find("\n[", at + 1);
    return list.substr(at, end == std::string::npos ? std::string::npos : end - at).find("\n" + line + "\n") != std::string::npos;
  };
  for (const char *section : {"Added Associations", "Default Applications"}) {
    EXPECT_TRUE(section_has(section, "image/png=orlet.desktop;")) << section << "\n" << list;
  }
}

// The click itself, in a process of its own whose XDG folders are the test's: this test binary
// started again on the child half below.
TEST(AppDesktopEntry, DefaultAppsClickSaysSo) {
  if (!ToolPresent("xdg-mime")) GTEST_SKIP() << "scripts/setup.sh installs xdg-utils";
  DesktopFolders folders;
  folders.Register(ORLET_EXE);
  std::string message = folders.Join("message.txt");
  std::string command = "ORLET_DEFAULT_APPS_MESSAGE=" + Quoted(message) +
                        " /proc/" + std::to_string(getpid()) + "/exe --gtest_filter=AppDesktopEntry.DefaultAppsClickChild";
  EXPECT_EQ(folders.Status(command), 0);
  EXPECT_EQ(TestReadFile(message), "Orlet is now the default app for its image types");
  // The lock and the file were waited for beside the frame, which got its message later.
  EXPECT_EQ(TestReadFile(message + ".where"), "read beside the frame, said later");
  EXPECT_EQ(folders.Run("xdg-mime query default image/png"), "orlet.desktop\n");

  // A configuration folder that cannot be written: the message says the click failed.
  std::string blocked = folders.Join("blocked");
  TestWriteFile(blocked, "a file, not a folder");
  EXPECT_EQ(folders.Status("env XDG_CONFIG_HOME=" + Quoted(blocked) + " " + command), 0);
  EXPECT_EQ(TestReadFile(message), "Could not make Orlet the default app: mimeapps.list not written");

  // A data folder without the desktop entry (its registration failed): the message says so and
  // no default names the missing entry.
  std::string bare = folders.Join("bare");
  mkdir(bare.c_str(), 0700);
  unlink(folders.MimeAppsPath().c_str());
  EXPECT_EQ(folders.Status("env XDG_DATA_HOME=" + Quoted(bare) + " " + command), 0);
  EXPECT_EQ(TestReadFile(message), "Could not make Orlet the default app: its desktop entry orlet.desktop is missing");
  EXPECT_FALSE(TestPathExists(folders.MimeAppsPath()));
}

namespace {

// Which thread read mimeapps.list; the reads themselves are the system's.
std::atomic<bool> mimeapps_read_on_click_thread{false};
pthread_t click_thread;
b32 WhereMimeAppsIsRead(Arena *, Str8 path, Str8 *) {
  const char *tail = "/mimeapps.list";
  u64 n = strlen(tail);
  if (path.size >= n && memcmp(path.str + path.size - n, tail, n) == 0 && pthread_equal(pthread_self(), click_thread)) {
    mimeapps_read_on_click_thread = true;
  }
  return 0;
}

}  // namespace

TEST(AppDesktopEntry, DefaultAppsClickChild) {
  const char *message_path = getenv("ORLET_DEFAULT_APPS_MESSAGE");
  if (!message_path) GTEST_SKIP() << "the child half of DefaultAppsClickSaysSo";
  Arena *arena = ArenaAllocDefault();
  AppState *state = PushStruct(arena, AppState);
  App_StateAttachAreas(state, arena);
  state->arena = arena;
  app_state = state;
  click_thread = pthread_self();
  OS_SetWholeFileReader(WhereMimeAppsIsRead);
  App_DefaultAppsApply();
  bool said_at_once = state->document->status_message.size > 0;
  // The frame takes the result once the write ended (a hang guard, not a pace).
  u64 end = OS_NowMicroseconds() + 20000000;
  while (state->document->status_message.size == 0 && OS_NowMicroseconds() < end) {
    App_DefaultAppsPoll();
    if (state->document->status_message.size == 0) usleep(1000);
  }
  OS_SetWholeFileReader(0);
  TestWriteFile(std::string(message_path) + ".where",
                std::string(mimeapps_read_on_click_thread ? "read on the frame" : "read beside the frame") +
                    (said_at_once ? ", said at once" : ", said later"));
  TestWriteFile(message_path, TestStdString(state->document->status_message));
  if (state->document->status_arena) ArenaRelease(state->document->status_arena);
  app_state = nullptr;
  ArenaRelease(arena);
}

}  // namespace
