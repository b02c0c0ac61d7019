// Final lightness order and the SC_STAGE dump: line format, the on/off values, clamped
// out-of-gamut colours and a planted symbolic link that must not be followed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tw_base/arena.h"
#include "tw_color/palette_stage_dump.h"

namespace palette_stage_dump_test {

static PaletteEntry Entry(f32 L, f32 C, f32 h, u64 id) {
  PaletteEntry e = {};
  e.oklch.L = L, e.oklch.C = C, e.oklch.h = h, e.count = id;
  return e;
}

TEST(PaletteStageDump, SortByLightness) {
  PaletteEntry e[5] = {Entry(0.5f, 0.1f, 1.0f, 0), Entry(0.5000005f, 0.1f, 2.0f, 1), Entry(0.9f, 0.0f, 0.0f, 2),
                       Entry(0.5f, 0.2f, 0.5f, 3), Entry(0.1f, 0.3f, 3.0f, 4)};
  PaletteEntries_SortByLightness(e, 5);
  const u64 expected[5] = {2, 3, 1, 0, 4};  // equal L within 1e-6: chroma, then hue descending
  for (u32 i = 0; i < 5; i += 1) EXPECT_EQ(e[i].count, expected[i]) << i;
  PaletteEntries_SortByLightness(e, 0);
  PaletteEntries_SortByLightness(0, 3);
}

static std::string ReadAll(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

static PaletteCandidate Lab(f32 L, f32 a, f32 b) {
  PaletteCandidate c = {};
  c.c0 = L, c.c1 = a, c.c2 = b;
  return c;
}

struct DumpFolder {
  std::string root, file;
  DumpFolder() {
    char tmpl[] = "/tmp/orlet_stage_XXXXXX";
    root = mkdtemp(tmpl);
    setenv("XDG_STATE_HOME", root.c_str(), 1);
    file = root + "/Kettleworth/orlet/tmp/c_sc_stage.txt";
  }
  ~DumpFolder() {
    unsetenv("SC_STAGE");
    std::string cmd = "rm -rf '" + root + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
};

TEST(PaletteStageDump, LineFormatAndSwitch) {
  DumpFolder folder;
  PaletteCandidate list[3] = {Lab(1, 0, 0), Lab(0, 0, 0), Lab(0.7f, 0.4f, 0.0f)};  // white, black, out of gamut
  unsetenv("SC_STAGE");
  PaletteExtract_StageDump("rampTip", list, 3);
  setenv("SC_STAGE", "0", 1);
  PaletteExtract_StageDump("rampTip", list, 3);
  setenv("SC_STAGE", "", 1);
  PaletteExtract_StageDump("rampTip", list, 3);
  EXPECT_NE(access(folder.file.c_str(), F_OK), 0) << "unset, \"0\" and empty write nothing";
  setenv("SC_STAGE", "1", 1);
  PaletteExtract_StageDumpStart(Str8Lit("SC_STAGE selected_cap=8 soft_rescue=0 high=2 low=1 shadow=1\n"));
  PaletteExtract_StageDump("rampTip", list, 2);
  PaletteExtract_StageDump("empty", list, 0);
  PaletteExtract_StageDump("gamut", list + 2, 1);
  std::string text = ReadAll(folder.file);
  ASSERT_GE(text.size(), 10u);
  EXPECT_EQ(text.substr(0, text.find("SC_STAGE gamut")),
            "SC_STAGE selected_cap=8 soft_rescue=0 high=2 low=1 shadow=1\n"
            "SC_STAGE rampTip n=2 FFFFFF,000000\n"
            "SC_STAGE empty n=0\n");
  std::string gamut = text.substr(text.find("SC_STAGE gamut n=1 "));
  EXPECT_EQ(gamut.size(), std::string("SC_STAGE gamut n=1 FF0000\n").size());
  EXPECT_EQ(gamut.substr(19, 2), "FF") << "red channel clamped";
  EXPECT_EQ(gamut.substr(21, 2), "00") << "green channel clamped";
  struct stat st;
  ASSERT_EQ(stat(folder.file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((folder.root + "/Kettleworth/orlet").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A new summary starts a new file.
  PaletteExtract_StageDumpStart(Str8Lit("SC_STAGE selected_cap=4 soft_rescue=0 high=1 low=1 shadow=0\n"));
  EXPECT_EQ(ReadAll(folder.file), "SC_STAGE selected_cap=4 soft_rescue=0 high=1 low=1 shadow=0\n");
}

TEST(PaletteStageDump, PlantedLinkIsNotFollowed) {
  DumpFolder folder;
  std::string victim = folder.root + "/victim.txt";
  { std::ofstream(victim) << "precious\n"; }
  std::string dir = folder.root + "/Kettleworth/orlet/tmp";
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), folder.file.c_str()), 0);
  setenv("SC_STAGE", "1", 1);
  PaletteCandidate list[1] = {Lab(0.5f, 0, 0)};
  PaletteExtract_StageDumpStart(Str8Lit("SC_STAGE selected_cap=1 soft_rescue=0 high=0 low=1 shadow=0\n"));
  PaletteExtract_StageDump("minCount", list, 1);
  EXPECT_EQ(ReadAll(victim), "precious\n");
}

}  // namespace palette_stage_dump_test
