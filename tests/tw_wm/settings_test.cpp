// Desktop settings from the display: integer and string XSETTINGS entries in either byte order,
// cut-short properties, the desktop's light or dark look (also live, from a settings owner on the
// display) and the Xft.dpi resource.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wm_display.h"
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

std::vector<u8> MakeSettings(b32 big_endian, const std::string &theme_name = "Adwaita") {
  SettingsWriter w = {{}, big_endian};
  w.Put(big_endian ? 1 : 0, 1);
  w.Put(0, 3);
  w.Put(42, 4);  // serial
  w.Put(4, 4);   // four settings
  w.Header(1, "Net/ThemeName");
  w.Put((u32)theme_name.size(), 4);
  w.PutText(theme_name);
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

TEST(WmSettings, XSettingsStrings) {
  for (b32 big_endian = 0; big_endian < 2; big_endian += 1) {
    std::vector<u8> bytes = MakeSettings(big_endian, "Yaru-dark");
    Str8 data = Str8Make(bytes.data(), bytes.size());
    Str8 value = {};
    EXPECT_TRUE(OS_LNX_XSettingsFindString(data, Str8Lit("Net/ThemeName"), &value));
    EXPECT_TRUE(Str8Match(value, Str8Lit("Yaru-dark"), 0));
    // An integer setting is not a string; entries after a string are still found.
    EXPECT_FALSE(OS_LNX_XSettingsFindString(data, Str8Lit("Net/DoubleClickTime"), &value));
    i32 number = 0;
    EXPECT_TRUE(OS_LNX_XSettingsFindInt(data, Str8Lit("Net/DoubleClickTime"), &number));
    for (u64 size = 0; size < bytes.size(); size += 1) {
      std::vector<u8> cut(bytes.begin(), bytes.begin() + (long)size);
      b32 found = OS_LNX_XSettingsFindString(Str8Make(cut.data(), cut.size()), Str8Lit("Net/ThemeName"), &value);
      EXPECT_EQ(found, size >= 12 + 4 + 16 + 4 + 4 + 9) << size;  // header, entry head, name, serial, length, text
    }
  }
  // A string length past the end is not read.
  std::vector<u8> bytes = MakeSettings(0);
  bytes[38] = 0xFF, bytes[39] = 0xFF;  // the string length
  Str8 value = {};
  EXPECT_FALSE(OS_LNX_XSettingsFindString(Str8Make(bytes.data(), bytes.size()), Str8Lit("Net/ThemeName"), &value));
}

TEST(WmSettings, DarkFromThemeNames) {
  struct Case {
    b32 known;
    const char *theme_name;
    const char *gtk_theme;
    b32 dark;
  } cases[] = {
      {1, "Adwaita", "Adwaita:dark", 0}, {1, "Adwaita-dark", "", 1}, {1, "Yaru-Dark", "", 1},
      {1, "darkness", "", 0},            {0, "", "Adwaita:dark", 1}, {0, "", "Adwaita", 0},
      {0, "", "Arc-dark", 1},            {0, "", "Adwaita:light", 0}, {0, "", "", 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(OS_LNX_DarkFromThemeNames(c.known, Str8C(c.theme_name), Str8C(c.gtk_theme)), c.dark)
        << c.theme_name << " / " << c.gtk_theme;
  }
}

// A settings owner on the display switches its theme name to a dark one; the answer flips once
// the window manager has gathered the property change.
TEST(WmSettings, ThemeNameChangesOnTheDisplay) {
  using namespace wm_display;
  xcb_connection_t *driver = DriverConnect();
  if (!driver) GTEST_SKIP() << "no X display: DISPLAY is unset or cannot be reached (scripts/test.sh starts Xvfb)";
  DisplayLock lock;
  unsetenv("GTK_THEME");
  auto atom = [&](const char *name) {
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(driver, xcb_intern_atom(driver, 0, (u16)strlen(name), name), 0);
    xcb_atom_t a = r ? r->atom : (xcb_atom_t)XCB_ATOM_NONE;
    free(r);
    return a;
  };
  xcb_atom_t selection = atom("_XSETTINGS_S0"), property = atom("_XSETTINGS_SETTINGS");
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(driver)).data;
  xcb_window_t owner = xcb_generate_id(driver);
  xcb_create_window(driver, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, 0);
  auto publish = [&](const std::string &theme_name) {
    std::vector<u8> bytes = MakeSettings(0, theme_name);
    xcb_change_property(driver, XCB_PROP_MODE_REPLACE, owner, property, property, 8, (u32)bytes.size(), bytes.data());
    Sync(driver);
  };
  publish("Adwaita");
  xcb_set_selection_owner(driver, owner, selection, XCB_CURRENT_TIME);
  Sync(driver);

  OS_WM_Init();
  ASSERT_TRUE(OS_WM_Available());
  Arena *arena = ArenaAllocDefault();
  EXPECT_FALSE(OS_DesktopPrefersDark());
  publish("Adwaita-dark");
  PumpInput(driver, arena, [](const Collected &) { return OS_DesktopPrefersDark() != 0; });
  EXPECT_TRUE(OS_DesktopPrefersDark());
  publish("Adwaita");
  PumpInput(driver, arena, [](const Collected &) { return OS_DesktopPrefersDark() == 0; });
  EXPECT_FALSE(OS_DesktopPrefersDark());

  OS_WM_Shutdown();
  ArenaRelease(arena);
  xcb_destroy_window(driver, owner);
  Sync(driver);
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
