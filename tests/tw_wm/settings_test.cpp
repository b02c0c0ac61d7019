// Desktop settings from the display: integer XSETTINGS entries in either byte order, cut-short
// properties, and the Xft.dpi resource.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tw_os_linux/window_manager/os_wm_linux.h"

namespace wm_settings_test {

struct SettingsWriter {
  std::vector<u8> bytes;
  b32 big_endian;
  void Put(u32 value, u32 size) {
    for (u32 i = 0; i < size; i += 1) {
      u32 shift = big_endian ? 8 * (size - 1 - i) : 8 * i;
      bytes.push_back((u8)(value >> shift));
    }
  }
  void PutText(const std::string &text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    while (bytes.size() % 4) bytes.push_back(0);
  }
  void Header(u32 type, const std::string &name) {
    Put(type, 1);
    Put(0, 1);
    Put((u32)name.size(), 2);
    PutText(name);
    Put(7, 4);  // last-change serial
  }
};

std::vector<u8> MakeSettings(b32 big_endian) {
  SettingsWriter w = {{}, big_endian};
  w.Put(big_endian ? 1 : 0, 1);
  w.Put(0, 3);
  w.Put(42, 4);  // serial
  w.Put(4, 4);   // four settings
  w.Header(1, "Net/ThemeName");
  w.Put(7, 4);
  w.PutText("Adwaita");
  w.Header(2, "Gtk/Color");
  w.Put(0x1111, 2), w.Put(0x2222, 2), w.Put(0x3333, 2), w.Put(0xFFFF, 2);
  w.Header(0, "Net/DoubleClickTime");
  w.Put(400, 4);
  w.Header(0, "Net/CursorBlinkTime");
  w.Put(1200, 4);
  return w.bytes;
}

TEST(WmSettings, XSettingsIntegers) {
  for (b32 big_endian = 0; big_endian < 2; big_endian += 1) {
    std::vector<u8> bytes = MakeSettings(big_endian);
    Str8 data = Str8Make(bytes.data(), bytes.size());
    i32 value = 0;
    EXPECT_TRUE(OS_LNX_XSettingsFindInt(data, Str8Lit("Net/DoubleClickTime"), &value));
    EXPECT_EQ(value, 400);
    EXPECT_TRUE(OS_LNX_XSettingsFindInt(data, Str8Lit("Net/CursorBlinkTime"), &value));
    EXPECT_EQ(value, 1200);
    // A string setting is not an integer, and absent names are absent.
    EXPECT_FALSE(OS_LNX_XSettingsFindInt(data, Str8Lit("Net/ThemeName"), &value));
    EXPECT_FALSE(OS_LNX_XSettingsFindInt(data, Str8Lit("Net/DoubleClick"), &value));
    // Every cut-short copy is read without going past its end (the sanitizer watches).
    for (u64 size = 0; size < bytes.size(); size += 1) {
      std::vector<u8> cut(bytes.begin(), bytes.begin() + (long)size);
      value = -1;
      b32 found = OS_LNX_XSettingsFindInt(Str8Make(cut.data(), cut.size()), Str8Lit("Net/CursorBlinkTime"), &value);
      EXPECT_FALSE(found) << size;
    }
  }
  // A count far beyond the data stops at the end.
  std::vector<u8> bytes = MakeSettings(0);
  bytes[8] = 0xFF, bytes[9] = 0xFF, bytes[10] = 0xFF, bytes[11] = 0x7F;
  i32 value = 0;
  EXPECT_FALSE(OS_LNX_XSettingsFindInt(Str8Make(bytes.data(), bytes.size()), Str8Lit("Missing"), &value));
}

TEST(WmSettings, DpiFromResources) {
  struct Case {
    const char *resources;
    f32 dpi;
  } cases[] = {
      {"Xft.dpi:\t120\n", 120},
      {"Xft.antialias:\t1\nXft.dpi:  144.5\nXft.hinting:\t1\n", 144.5f},
      {"Xft.dpi:\t96", 96},
      {"Xft.dpi:\t192\r\n", 192},
      {"Xft.dpi:\tabc\n", 0},
      {"Xft.dpi:\t\n", 0},
      {"Xft.dpi:\t100000\n", 0},
      {"Xft.dpi:\t12\n", 0},
      {"Xft.dpi:\t96 dots\n", 0},
      {"*dpi:\t120\nXft.dpix:\t1\n", 0},
      {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(OS_LNX_DpiFromResources(Str8C(c.resources)), c.dpi) << c.resources;
}

}  // namespace wm_settings_test
