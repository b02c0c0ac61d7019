// The settings store: layered lookups, CFG1 round trips and refusals, the text form and its
// value classification, the recent list and the window placement keys.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_temp_folder.h"
#include "tw_base/cfg.h"

namespace cfg_test {

struct CfgTest : ::testing::Test {
  Arena *arena = 0;
  Cfg cfg = {};
  void SetUp() override {
    arena = ArenaAlloc(ArenaParams{0, MB(64), KB(64), 0, "cfg_test"});
    cfg = Cfg{arena, 0, 0, 0};
  }
  void TearDown() override { ArenaRelease(arena); }
  Cfg Fresh() { return Cfg{arena, 0, 0, 0}; }
};

Str8 L(const char *s) { return Str8C(s); }
std::string Std(Str8 s) { return std::string((const char *)s.str, s.size); }

// key=type:value per set-layer node, in list order; defaults as key=d:...
std::string Dump(Cfg *cfg) {
  std::string out;
  for (CfgNode *n = cfg->first; n; n = n->next) {
    out += Std(n->key) + (n->layer == CfgLayer_Default ? "=d" : "=");
    switch (n->type) {
      case CfgType_B32: out += "b:" + std::to_string(n->bool_value); break;
      case CfgType_S64: out += "i:" + std::to_string(n->int_value); break;
      case CfgType_F64: {
        char buf[64];
        snprintf(buf, sizeof(buf), "f:%.17g", n->float_value);
        out += buf;
      } break;
      case CfgType_Str8: out += "s:" + Std(n->string_value); break;
    }
    out += ";";
  }
  return out;
}

u32 Fnv1a(const std::string &bytes) {
  u32 h = 0x811C9DC5u;
  for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  return h;
}

void PutU32(std::string &s, u32 v) {
  for (int i = 0; i < 4; i += 1) s += (char)(v >> (8 * i));
}
void PutU64(std::string &s, u64 v) {
  for (int i = 0; i < 8; i += 1) s += (char)(v >> (8 * i));
}

// A CFG1 file around a hand-made payload, with a correct checksum unless told otherwise.
std::string Cfg1File(u32 count, const std::string &payload, u64 declared_size, u32 version = 1) {
  std::string s;
  PutU32(s, 0x43464731u);
  PutU32(s, version);
  PutU32(s, count);
  PutU32(s, 0);
  PutU64(s, declared_size);
  PutU32(s, Fnv1a(payload.substr(0, std::min<u64>(declared_size, payload.size()))));
  PutU32(s, 0);
  return s + payload;
}

std::string Entry(const std::string &key, u8 type, const std::string &value) {
  std::string s;
  s += (char)(key.size() & 0xFF);
  s += (char)(key.size() >> 8);
  s += (char)type;
  s += (char)0;
  return s + key + value;
}

std::string U32Bytes(u32 v) {
  std::string s;
  PutU32(s, v);
  return s;
}


TEST_F(CfgTest, LayersAndLookups) {
  Cfg_SetDefaultF64(&cfg, L("zoom"), 2.5);
  Cfg_SetDefaultB32(&cfg, L("grid"), 1);
  Cfg_SetDefaultStr8(&cfg, L("palette.name"), L("dark"));
  EXPECT_EQ(Cfg_GetF64(&cfg, L("zoom"), 0), 2.5);
  EXPECT_TRUE(Cfg_GetB32(&cfg, L("grid"), 0));

  // A set-layer node of another type hides the float default.
  Cfg_SetStr8(&cfg, L("zoom"), L("fit"));
  EXPECT_EQ(Cfg_GetF64(&cfg, L("zoom"), -1), -1);
  EXPECT_EQ(Std(Cfg_NodeFromKey(&cfg, L("zoom"))->string_value), "fit");
  // A setter of another type retypes the same node in place.
  u64 count = cfg.count;
  Cfg_SetF64(&cfg, L("zoom"), 4);
  EXPECT_EQ(cfg.count, count);
  EXPECT_EQ(Cfg_GetF64(&cfg, L("zoom"), -1), 4);

  // Keys are case-sensitive.
  Cfg_SetF64(&cfg, L("window.dim.x"), 800);
  EXPECT_EQ(Cfg_NodeFromKey(&cfg, L("Window.dim.x")), nullptr);
  EXPECT_EQ(Cfg_GetB32(&cfg, L("missing"), 1), 1u);
  Cfg_SetPaletteName(&cfg, L("light"));
  EXPECT_EQ(Std(Cfg_NodeFromKey(&cfg, L("palette.name"))->string_value), "light");
  EXPECT_EQ(Cfg_NodeFromKey(&cfg, L("palette.name"))->layer, (u32)CfgLayer_Set);
  EXPECT_EQ(Cfg_NodeFromKey(&cfg, L("palette.name"))->string_value.str[5], 0);
}

TEST_F(CfgTest, Cfg1RoundTripsEveryTypeAndSkipsDefaults) {
  Cfg_SetDefaultF64(&cfg, L("default.only"), 9);
  Cfg_SetB32(&cfg, L("flag.on"), 1);
  Cfg_SetB32(&cfg, L("flag.off"), 0);
  Cfg_SetS64(&cfg, L("count"), -1234567890123ll);
  Cfg_SetS64(&cfg, L("max"), I64Max);
  Cfg_SetF64(&cfg, L("ratio"), -0.1);
  Cfg_SetF64(&cfg, L("tiny"), 5e-324);
  Cfg_SetStr8(&cfg, L("path"), L("/home/u/Pictures/\xC3\xA9t\xC3\xA9.png"));
  Cfg_SetStr8(&cfg, L("empty"), L(""));
  Cfg_SetDefaultB32(&cfg, L("flag.on"), 0);  // a default beside a set value is not written either
  std::string key(65535, 'k');
  Cfg_SetStr8(&cfg, Str8Make(key.data(), key.size()), L("long key"));

  TestTempFolder temp;
  std::string path = temp.Join("orletapp.cfg");
  ASSERT_TRUE(Cfg_Save(&cfg, TestStr8(path)));
  std::string file = TestReadFile(path);
  ASSERT_GE(file.size(), 32u);
  EXPECT_EQ(file.substr(0, 4), "1GFC");

  Cfg loaded = Fresh();
  ASSERT_TRUE(Cfg_Parse(&loaded, TestStr8(path)));
  std::string expected;
  std::string all = Dump(&cfg);
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find(';', at) + 1;
    std::string item = all.substr(at, end - at);
    if (item.find("=d") == std::string::npos) expected += item;
    at = end;
  }
  EXPECT_EQ(Dump(&loaded), expected);
  EXPECT_EQ(loaded.count, 9u);

  // Serialising the parsed store gives the same bytes again.
  Str8 again = Cfg_Serialize(arena, &loaded);
  EXPECT_EQ(Std(again), file);

  // Only defaults: a 32-byte file with count 0, which parses as an empty CFG1 file.
  Cfg defaults = Fresh();
  Cfg_SetDefaultB32(&defaults, L("grid"), 1);
  std::string empty_path = temp.Join("empty.cfg");
  ASSERT_TRUE(Cfg_Save(&defaults, TestStr8(empty_path)));
  std::string empty_file = TestReadFile(empty_path);
  ASSERT_EQ(empty_file.size(), 32u);
  EXPECT_EQ(empty_file, Cfg1File(0, "", 0));
  Cfg reread = Fresh();
  EXPECT_TRUE(Cfg_Parse(&reread, TestStr8(empty_path)));
  EXPECT_EQ(reread.count, 0u);

  EXPECT_FALSE(Cfg_Save(&cfg, L("")));
  EXPECT_FALSE(Cfg_Parse(&cfg, L("")));
  EXPECT_FALSE(Cfg_Parse(&cfg, TestStr8(temp.Join("absent.cfg"))));
}

TEST_F(CfgTest, DuplicateKeysInAFileKeepTheFirstPlaceAndTheLastValue) {
  std::string payload = Entry("a", 2, std::string(8, '\x01')) + Entry("b", 1, U32Bytes(7)) + Entry("a", 1, U32Bytes(0));
  std::string file = Cfg1File(3, payload, payload.size());
  ASSERT_TRUE(Cfg_ParseBinary(&cfg, Str8Make(file.data(), file.size())));
  EXPECT_EQ(Dump(&cfg), "a=b:0;b=b:1;");
}

TEST_F(CfgTest, DamagedCfg1IsRefusedAndChangesNothing) {
  Cfg_SetS64(&cfg, L("keep"), 5);
  Cfg_SetB32(&cfg, L("a"), 1);
  std::string before = Dump(&cfg);

  std::string good_payload = Entry("a", 1, U32Bytes(0)) + Entry("zoom 2", 4, U32Bytes(3) + "abc");
  std::string good = Cfg1File(2, good_payload, good_payload.size());
  std::string flipped_checksum = good;
  flipped_checksum[24] ^= 0x10;

  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"checksum bit", flipped_checksum},
      {"version 2", Cfg1File(2, good_payload, good_payload.size(), 2)},
      {"payload past the end", Cfg1File(2, good_payload, good_payload.size() + 1)},
      {"more entries than the payload holds", Cfg1File(3, good_payload, good_payload.size())},
      {"fewer entries than the payload holds", Cfg1File(1, good_payload, good_payload.size())},
      {"count 0 with a payload", Cfg1File(0, good_payload, good_payload.size())},
      {"key length 0", Cfg1File(1, Entry("", 1, U32Bytes(1)), 8)},
      {"type 5", Cfg1File(1, Entry("k", 5, U32Bytes(1)), 9)},
      {"integer cut short", Cfg1File(1, Entry("k", 2, "1234"), 9)},
      {"string length past the end", Cfg1File(1, Entry("k", 4, U32Bytes(9) + "abc"), 12)},
      {"key past the end", Cfg1File(1, Entry("kkkk", 1, "") .substr(0, 6), 6)},
      {"shorter than the header", good.substr(0, 31)},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(Cfg_ParseBinary(&cfg, Str8Make(c.bytes.data(), c.bytes.size()))) << c.what;
    EXPECT_EQ(Dump(&cfg), before) << c.what;
  }

  // Through the file: bytes that carry the magic are never read as text lines, even though
  // "zoom 2" would make one.
  TestTempFolder temp;
  std::string path = temp.Join("damaged.cfg");
  ASSERT_TRUE(TestWriteFile(path, flipped_checksum));
  EXPECT_FALSE(Cfg_Parse(&cfg, TestStr8(path)));
  EXPECT_EQ(Dump(&cfg), before);
  // The same bytes with a good checksum apply whole.
  ASSERT_TRUE(TestWriteFile(path, good));
  EXPECT_TRUE(Cfg_Parse(&cfg, TestStr8(path)));
  EXPECT_EQ(Dump(&cfg), "keep=i:5;a=b:0;zoom 2=s:abc;");
}

TEST_F(CfgTest, TextValuesAreClassified) {
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"1", "b:1"},          {"true", "b:1"},      {"YES", "b:1"},        {"0", "b:0"},
      {"False", "b:0"},      {"no", "b:0"},        {"", "s:"},            {"12", "i:12"},
      {"-7", "i:-7"},        {"007", "i:7"},       {"-", "s:-"},          {"+5", "s:+5"},
      {".5", "f:0.5"},       {"-1.25", "f:-1.25"}, {"2E3", "f:2000"},     {"1e-3", "f:0.001"},
      {"+4.", "f:4"},        {"1.5.2", "s:1.5.2"}, {"1e5e", "s:1e5e"},    {"1e2.5", "s:1e2.5"},
      {"e5", "s:e5"},        {".", "s:."},         {"a b", "s:a b"},      {"0x10", "s:0x10"},
      {"12abc", "s:12abc"},  {"1,5", "s:1,5"},     {"2e+3", "f:2000"},    {"yes please", "s:yes please"},
  };
  for (const Case &c : cases) {
    Cfg one = Fresh();
    ASSERT_TRUE(Cfg_SetFromText(&one, L("k"), L(c.text))) << c.text;
    EXPECT_EQ(Dump(&one), std::string("k=") + c.expected + ";") << c.text;
  }
  EXPECT_FALSE(Cfg_SetFromText(&cfg, L(""), L("1")));
  EXPECT_EQ(cfg.count, 0u);
}

TEST_F(CfgTest, TextFileLines) {
  std::string text =
      "# comment 1\n"
      "\n"
      "  zoom\t1\r\n"
      "size 12\n"
      "title   a  b \n"
      "lonely\n"
      "   \t\n"
      "ratio .5";
  TestTempFolder temp;
  std::string path = temp.Join("hand.cfg");
  ASSERT_TRUE(TestWriteFile(path, text));
  ASSERT_TRUE(Cfg_Parse(&cfg, TestStr8(path)));
  EXPECT_EQ(Dump(&cfg), "zoom=b:1;size=i:12;title=s:a  b;ratio=f:0.5;");

  ASSERT_TRUE(TestWriteFile(path, "# only a comment\nkeyonly\n"));
  Cfg none = Fresh();
  EXPECT_FALSE(Cfg_Parse(&none, TestStr8(path)));
  EXPECT_EQ(none.count, 0u);
  ASSERT_TRUE(TestWriteFile(path, ""));
  EXPECT_FALSE(Cfg_Parse(&none, TestStr8(path)));
}

TEST_F(CfgTest, RecentList) {
  auto list = [&]() {
    std::string out;
    Str8List l = Cfg_RecentList(arena, &cfg);
    for (Str8Node *n = l.first; n; n = n->next) out += Std(n->string) + "|";
    return out;
  };
  Cfg_RecentPush(&cfg, L("/a"), 10);
  Cfg_RecentPush(&cfg, L("/b"), 10);
  Cfg_RecentPush(&cfg, L("/c"), 10);
  EXPECT_EQ(list(), "/c|/b|/a|");
  // The third entry moves to the front; the others keep their order.
  Cfg_RecentPush(&cfg, L("/a"), 10);
  EXPECT_EQ(list(), "/a|/c|/b|");
  EXPECT_EQ(Std(Cfg_NodeFromKey(&cfg, L("recent.0"))->string_value), "/a");
  // Empty path or count 0 change nothing.
  Cfg_RecentPush(&cfg, L(""), 10);
  Cfg_RecentPush(&cfg, L("/d"), 0);
  EXPECT_EQ(list(), "/a|/c|/b|");
  // The count cuts the tail; stray "recent." keys go, other keys stay.
  Cfg_SetS64(&cfg, L("recent.x"), 1);
  Cfg_SetB32(&cfg, L("other"), 1);
  Cfg_RecentPush(&cfg, L("/e"), 2);
  EXPECT_EQ(list(), "/e|/a|");
  EXPECT_EQ(Cfg_NodeFromKey(&cfg, L("recent.x")), nullptr);
  EXPECT_EQ(Cfg_NodeFromKey(&cfg, L("recent.2")), nullptr);
  EXPECT_NE(Cfg_NodeFromKey(&cfg, L("other")), nullptr);
  Cfg_RecentPush(&cfg, L("/f"), 1);
  EXPECT_EQ(list(), "/f|");

  // The list stops at a gap, a non-string or an empty string, and ignores defaults.
  Cfg gap = Fresh();
  Cfg_SetStr8(&gap, L("recent.0"), L("/x"));
  Cfg_SetStr8(&gap, L("recent.2"), L("/z"));
  EXPECT_EQ(Cfg_RecentList(arena, &gap).node_count, 1u);
  Cfg_SetS64(&gap, L("recent.1"), 3);
  EXPECT_EQ(Cfg_RecentList(arena, &gap).node_count, 1u);
  Cfg_SetStr8(&gap, L("recent.0"), L(""));
  EXPECT_EQ(Cfg_RecentList(arena, &gap).node_count, 0u);
  Cfg defaults = Fresh();
  Cfg_SetDefaultStr8(&defaults, L("recent.0"), L("/d"));
  EXPECT_EQ(Cfg_RecentList(arena, &defaults).node_count, 0u);
}

// Opening image after image sets the session image and pushes onto the recent list each time:
// once every entry has its node and a buffer for paths of that length, the store takes no more
// memory. A string set from its own node, a longer one and a shorter one come out right.
TEST_F(CfgTest, RepeatedSetsAndPushesReuseTheirNodes) {
  auto path = [](u32 i) {
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "/home/u/Pictures/holiday/img_%04u.png", i % 200);
    return std::string(buffer);
  };
  for (u32 i = 0; i < 20; i += 1) {
    std::string p = path(i);
    Cfg_SetStr8(&cfg, L("session.image"), TestStr8(p));
    Cfg_RecentPush(&cfg, TestStr8(p), 8);
  }
  u64 pos = ArenaPos(arena);
  u64 count = cfg.count;
  for (u32 i = 20; i < 10000; i += 1) {
    std::string p = path(i);
    Cfg_SetStr8(&cfg, L("session.image"), TestStr8(p));
    Cfg_RecentPush(&cfg, TestStr8(p), 8);
  }
  EXPECT_EQ(ArenaPos(arena), pos);
  EXPECT_EQ(cfg.count, count);
  EXPECT_EQ(Std(Cfg_NodeFromKey(&cfg, L("session.image"))->string_value), path(9999));
  Str8List recent = Cfg_RecentList(arena, &cfg);
  ASSERT_EQ(recent.node_count, 8u);
  u32 i = 9999;
  for (Str8Node *n = recent.first; n; n = n->next, i -= 1) EXPECT_EQ(Std(n->string), path(i));

  CfgNode *node = Cfg_NodeFromKey(&cfg, L("session.image"));
  Cfg_SetStr8(&cfg, L("session.image"), Str8Skip(node->string_value, 8));
  EXPECT_EQ(Std(node->string_value), path(9999).substr(8));
  std::string longer(300, 'x');
  Cfg_SetStr8(&cfg, L("session.image"), TestStr8(longer));
  EXPECT_EQ(Std(node->string_value), longer);
  Cfg_SetStr8(&cfg, L("session.image"), L("/a"));
  EXPECT_EQ(Std(node->string_value), "/a");
  EXPECT_EQ(node->string_value.str[2], 0);
}

TEST_F(CfgTest, WindowPlacement) {
  WindowPlacement given = {640, 480, 10, 20, 0, 0};
  WindowPlacement p = Cfg_WindowPlacement(&cfg, given);
  EXPECT_EQ(memcmp(&p, &given, sizeof(p)), 0);

  // One key of a pair is enough; the other falls back to the given value.
  Cfg_SetF64(&cfg, L("window.dim.x"), 1024);
  p = Cfg_WindowPlacement(&cfg, given);
  EXPECT_TRUE(p.has_size);
  EXPECT_FALSE(p.has_position);
  EXPECT_EQ(p.width, 1024);
  EXPECT_EQ(p.height, 480);

  Cfg_SetWindowPlacement(&cfg, WindowPlacement{800, 600, -5, 7, 1, 1});
  p = Cfg_WindowPlacement(&cfg, given);
  EXPECT_TRUE(p.has_size && p.has_position);
  EXPECT_EQ(p.width, 800);
  EXPECT_EQ(p.height, 600);
  EXPECT_EQ(p.x, -5);
  EXPECT_EQ(p.y, 7);

  // Defaults alone do not count as a stored placement.
  Cfg defaults = Fresh();
  Cfg_SetDefaultF64(&defaults, L("window.xy.x"), 3);
  EXPECT_FALSE(Cfg_WindowPlacement(&defaults, given).has_position);
}

}  // namespace cfg_test
