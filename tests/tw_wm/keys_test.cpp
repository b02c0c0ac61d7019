// Keys: keysyms and keyboard positions to keys, the inverse table, the X modifier mask, and
// key-combination labels.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <string>

#include "tw_os_linux/window_manager/os_wm_linux.h"

namespace wm_keys_test {

// Copies by pointer and size, because a Str8 carries its own length and nothing here relies on a
// terminator.
std::string Std(Str8 s) { return std::string((const char *)s.str, s.size); }

// Several keysyms may share one key: both Return and KP_Enter give OS_Key_Return, and letters
// match in either case, as the rows for a and Z show.
TEST(WmKeys, KeyFromKeysym) {
  struct Case {
    u32 keysym;
    u32 key;
  } cases[] = {
      {XKB_KEY_a, OS_Key_A},           {XKB_KEY_x, OS_Key_X},         {XKB_KEY_Z, OS_Key_Z},
      {XKB_KEY_0, OS_Key_0},           {XKB_KEY_9, OS_Key_9},         {XKB_KEY_F1, OS_Key_F1},
      {XKB_KEY_F24, OS_Key_F24},       {XKB_KEY_KP_7, OS_Key_Num7},   {XKB_KEY_KP_Home, OS_Key_Home},
      {XKB_KEY_KP_Enter, OS_Key_Return}, {XKB_KEY_Return, OS_Key_Return}, {XKB_KEY_Shift_R, OS_Key_Shift},
      {XKB_KEY_Control_L, OS_Key_Ctrl}, {XKB_KEY_Alt_R, OS_Key_Alt},  {XKB_KEY_ISO_Level3_Shift, OS_Key_Alt},
      {XKB_KEY_grave, OS_Key_Tick},    {XKB_KEY_less, OS_Key_Ex3},    {XKB_KEY_KP_Divide, OS_Key_NumSlash},
      {XKB_KEY_Prior, OS_Key_PageUp},  {XKB_KEY_Next, OS_Key_PageDown}, {XKB_KEY_ISO_Left_Tab, OS_Key_Tab},
      {XKB_KEY_apostrophe, OS_Key_Quote}, {XKB_KEY_Escape, OS_Key_Esc}, {XKB_KEY_Num_Lock, OS_Key_NumLock},
      // Keys the table has no name for.
      {XKB_KEY_Print, OS_Key_Null},    {XKB_KEY_Super_L, OS_Key_Null}, {XKB_KEY_KP_Begin, OS_Key_Null},
      {XKB_KEY_Cyrillic_ef, OS_Key_Null}, {0, OS_Key_Null},
  };
  for (const Case &c : cases) EXPECT_EQ(OS_LNX_KeyFromKeysym(c.keysym), c.key) << std::hex << c.keysym;
}

// X keycodes are the kernel's key codes plus 8, so the 1 key, kernel code 2, arrives as 10.
// Positions such as 9 (Escape) and 62 (right Shift) give Null here, although their keysyms do map
// to keys.
TEST(WmKeys, KeyFromKeyboardPosition) {
  struct Case {
    u32 keycode;
    u32 key;
  } cases[] = {
      {10, OS_Key_1}, {19, OS_Key_0}, {21, OS_Key_Equal}, {24, OS_Key_Q}, {35, OS_Key_RightBracket},
      {38, OS_Key_A}, {47, OS_Key_Semicolon}, {49, OS_Key_Tick}, {51, OS_Key_BackSlash}, {52, OS_Key_Z},
      {61, OS_Key_Slash}, {94, OS_Key_Ex3}, {9, OS_Key_Null}, {62, OS_Key_Null}, {255, OS_Key_Null},
  };
  for (const Case &c : cases) EXPECT_EQ(OS_LNX_KeyFromKeycode(c.keycode), c.key) << c.keycode;
}

// Only key to keysym and back has to be the identity. The other direction can't be, since several
// keysyms lead to the same key.
TEST(WmKeys, InverseTableRoundTrips) {
  u32 with_keysym = 0;
  for (u32 key = 0; key < OS_Key_COUNT; key += 1) {
    u32 keysym = OS_LNX_KeysymFromKey(key);
    // Zero means the key has no keysym. The count after the loop keeps this skip from hiding
    // entries that went missing from the table.
    if (!keysym) continue;
    with_keysym += 1;
    EXPECT_EQ(OS_LNX_KeyFromKeysym(keysym), key) << Std(OS_KeyName(key));
  }
  // Every key but Null, the 29 extra keys without a keysym and the three mouse buttons.
  EXPECT_EQ(with_keysym, OS_Key_COUNT - 1 - 29 - 3);
  EXPECT_EQ(OS_LNX_KeysymFromKey(OS_Key_LeftMouseButton), 0u);
  // OS_Key_COUNT is one past the last key, so this and the next check pin that an out-of-range key
  // gives 0.
  EXPECT_EQ(OS_LNX_KeysymFromKey(OS_Key_COUNT), 0u);
  EXPECT_EQ(OS_LNX_KeysymFromKey(0xFFFFFFFF), 0u);
}

// ISO_Level3_Shift (AltGr) counts as a right-side key, which fits its mapping to OS_Key_Alt above.
TEST(WmKeys, RightSideAndModifiers) {
  EXPECT_TRUE(OS_LNX_KeysymIsRightSide(XKB_KEY_Alt_R));
  EXPECT_TRUE(OS_LNX_KeysymIsRightSide(XKB_KEY_ISO_Level3_Shift));
  EXPECT_TRUE(OS_LNX_KeysymIsRightSide(XKB_KEY_Control_R));
  EXPECT_TRUE(OS_LNX_KeysymIsRightSide(XKB_KEY_Shift_R));
  EXPECT_FALSE(OS_LNX_KeysymIsRightSide(XKB_KEY_Alt_L));
  EXPECT_FALSE(OS_LNX_KeysymIsRightSide(XKB_KEY_a));

  struct Case {
    u32 state;
    u32 modifiers;
  } cases[] = {
      {0, 0},
      {XCB_MOD_MASK_CONTROL, OS_Modifier_Ctrl},
      {XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1, OS_Modifier_Shift | OS_Modifier_Alt},
      // Caps Lock, NumLock (Mod2), AltGr (Mod5) and buttons are no modifiers here.
      {XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2 | XCB_MOD_MASK_5 | XCB_BUTTON_MASK_1, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(OS_LNX_ModifiersFromXState(c.state), c.modifiers) << c.state;
}

// The modifier bits are 1 for Ctrl, 2 for Shift and 4 for Alt, and labels list them in that order:
// 3 is 1 | 2, giving "Ctrl + Shift + ". A key out of range adds an empty name, so the separator
// ends the label.
TEST(WmKeys, ComboLabels) {
  struct Case {
    u32 modifiers;
    u32 key;
    const char *label;
  } cases[] = {
      {3, OS_Key_S, "Ctrl + Shift + S"},
      {7, OS_Key_Delete, "Ctrl + Shift + Alt + Delete"},
      {4, OS_Key_F4, "Alt + F4"},
      {0, OS_Key_A, "A"},
      {1, OS_Key_X, "Ctrl + X"},
      {2, OS_Key_Num5, "Shift + Num5"},
      {8, OS_Key_Esc, "Esc"},  // no modifier of that bit
      {1, OS_Key_COUNT, "Ctrl + "},
  };
  // The result may go to a scratch arena; the label's own scratch work uses the other one.
  TempArena result = ScratchBegin(0, 0);
  for (const Case &c : cases) {
    EXPECT_EQ(Std(OS_KeyComboLabel(result.arena, c.modifiers, c.key)), c.label) << c.modifiers << " " << c.key;
  }
  // The labels of all cases pile up in this arena until here; Std has already copied each one for
  // its comparison.
  ScratchEnd(result);
}

}  // namespace wm_keys_test
