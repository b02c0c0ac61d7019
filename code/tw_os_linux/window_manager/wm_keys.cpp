// Keys: X keysyms and keyboard positions to OS_Key and back, the X modifier mask, and the
// display label of a key combination.
#include <xkbcommon/xkbcommon-keysyms.h>

#include "tw_base/fmt.h"
#include "tw_os_linux/window_manager/os_wm_linux.h"

// Maps a keysym to an OS_Key by range arithmetic first and a linear table second, a keycode by its
// physical position, and an OS_Key back to a keysym through a table filled on first use. Several
// keysyms share one OS_Key, so the way back gives a single representative, such as the left Shift
// for either Shift. The side and keypad tests therefore take the keysym, which still holds what
// the OS_Key has lost. Modifier bits are translated separately, and the label function joins them
// with a key's name.
struct OS_LNX_KeysymKey {
  u32 keysym;
  u32 key;
};

// Keys outside the contiguous ranges handled in OS_LNX_KeyFromKeysym.
static const OS_LNX_KeysymKey os_lnx_keysym_keys[] = {
    {XKB_KEY_BackSpace, OS_Key_Backspace},
    {XKB_KEY_Tab, OS_Key_Tab},
    {XKB_KEY_ISO_Left_Tab, OS_Key_Tab},
    {XKB_KEY_Return, OS_Key_Return},
    {XKB_KEY_KP_Enter, OS_Key_Return},
    {XKB_KEY_Shift_L, OS_Key_Shift},
    {XKB_KEY_Shift_R, OS_Key_Shift},
    {XKB_KEY_Control_L, OS_Key_Ctrl},
    {XKB_KEY_Control_R, OS_Key_Ctrl},
    {XKB_KEY_Alt_L, OS_Key_Alt},
    {XKB_KEY_Alt_R, OS_Key_Alt},
    {XKB_KEY_Meta_L, OS_Key_Alt},
    {XKB_KEY_Meta_R, OS_Key_Alt},
    {XKB_KEY_ISO_Level3_Shift, OS_Key_Alt},
    {XKB_KEY_Pause, OS_Key_Pause},
    {XKB_KEY_Caps_Lock, OS_Key_CapsLock},
    {XKB_KEY_Escape, OS_Key_Esc},
    {XKB_KEY_space, OS_Key_Space},
    {XKB_KEY_Prior, OS_Key_PageUp},
    {XKB_KEY_Next, OS_Key_PageDown},
    {XKB_KEY_End, OS_Key_End},
    {XKB_KEY_Home, OS_Key_Home},
    {XKB_KEY_Left, OS_Key_Left},
    {XKB_KEY_Up, OS_Key_Up},
    {XKB_KEY_Right, OS_Key_Right},
    {XKB_KEY_Down, OS_Key_Down},
    {XKB_KEY_Insert, OS_Key_Insert},
    {XKB_KEY_Delete, OS_Key_Delete},
    {XKB_KEY_Menu, OS_Key_Menu},
    {XKB_KEY_KP_Multiply, OS_Key_NumStar},
    {XKB_KEY_KP_Add, OS_Key_NumPlus},
    {XKB_KEY_KP_Subtract, OS_Key_NumMinus},
    {XKB_KEY_KP_Decimal, OS_Key_NumPeriod},
    {XKB_KEY_KP_Separator, OS_Key_NumPeriod},
    {XKB_KEY_KP_Divide, OS_Key_NumSlash},
    // Without NumLock the pad keys are the navigation keys.
    {XKB_KEY_KP_Home, OS_Key_Home},
    {XKB_KEY_KP_Left, OS_Key_Left},
    {XKB_KEY_KP_Up, OS_Key_Up},
    {XKB_KEY_KP_Right, OS_Key_Right},
    {XKB_KEY_KP_Down, OS_Key_Down},
    {XKB_KEY_KP_Prior, OS_Key_PageUp},
    {XKB_KEY_KP_Next, OS_Key_PageDown},
    {XKB_KEY_KP_End, OS_Key_End},
    {XKB_KEY_KP_Insert, OS_Key_Insert},
    {XKB_KEY_KP_Delete, OS_Key_Delete},
    {XKB_KEY_Num_Lock, OS_Key_NumLock},
    {XKB_KEY_Scroll_Lock, OS_Key_ScrollLock},
    {XKB_KEY_semicolon, OS_Key_Semicolon},
    {XKB_KEY_equal, OS_Key_Equal},
    {XKB_KEY_comma, OS_Key_Comma},
    {XKB_KEY_minus, OS_Key_Minus},
    {XKB_KEY_period, OS_Key_Period},
    {XKB_KEY_slash, OS_Key_Slash},
    {XKB_KEY_grave, OS_Key_Tick},
    {XKB_KEY_bracketleft, OS_Key_LeftBracket},
    {XKB_KEY_backslash, OS_Key_BackSlash},
    {XKB_KEY_bracketright, OS_Key_RightBracket},
    {XKB_KEY_apostrophe, OS_Key_Quote},
    // The extra key between left Shift and Z on ISO keyboards.
    {XKB_KEY_less, OS_Key_Ex3},
};

// Indexed by distance from A and used in both directions, so the letter values of OS_Key need not
// be consecutive.
static const u32 os_lnx_letter_keys[26] = {
    OS_Key_A, OS_Key_B, OS_Key_C, OS_Key_D, OS_Key_E, OS_Key_F, OS_Key_G, OS_Key_H, OS_Key_I,
    OS_Key_J, OS_Key_K, OS_Key_L, OS_Key_M, OS_Key_N, OS_Key_O, OS_Key_P, OS_Key_Q, OS_Key_R,
    OS_Key_S, OS_Key_T, OS_Key_U, OS_Key_V, OS_Key_W, OS_Key_X, OS_Key_Y, OS_Key_Z,
};

u32 OS_LNX_KeyFromKeysym(u32 keysym) {
  // Both cases give the same key: q and Q are each 16 past their A, which selects OS_Key_Q.
  if (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z) return os_lnx_letter_keys[keysym - XKB_KEY_a];
  if (keysym >= XKB_KEY_A && keysym <= XKB_KEY_Z) return os_lnx_letter_keys[keysym - XKB_KEY_A];
  // Here and in the next two ranges the OS_Key values must be consecutive and ascending, because
  // the offset is added directly: XKB_KEY_5 gives OS_Key_0 + 5.
  if (keysym >= XKB_KEY_0 && keysym <= XKB_KEY_9) return OS_Key_0 + (keysym - XKB_KEY_0);
  if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F24) return OS_Key_F1 + (keysym - XKB_KEY_F1);
  if (keysym >= XKB_KEY_KP_0 && keysym <= XKB_KEY_KP_9) return OS_Key_Num0 + (keysym - XKB_KEY_KP_0);
  for (u64 i = 0; i < ArrayCount(os_lnx_keysym_keys); i += 1) {
    if (os_lnx_keysym_keys[i].keysym == keysym) return os_lnx_keysym_keys[i].key;
  }
  // Keysyms without an entry end here, for example shifted symbols such as XKB_KEY_exclam.
  return OS_Key_Null;
}

// X keycodes are evdev codes plus 8; this is the alphanumeric block of a PC keyboard.
u32 OS_LNX_KeyFromKeycode(u32 keycode) {
  // Each row is indexed by keycode minus the row's first keycode, so the answer names the position
  // on a US keyboard whatever layout is active. Keycode 10 is the 1 key, 19 the 0 key and 21 the
  // equal key.
  static const u32 row_digits[] = {OS_Key_1, OS_Key_2, OS_Key_3, OS_Key_4, OS_Key_5, OS_Key_6,
                                   OS_Key_7, OS_Key_8, OS_Key_9, OS_Key_0, OS_Key_Minus, OS_Key_Equal};
  static const u32 row_top[] = {OS_Key_Q, OS_Key_W, OS_Key_E, OS_Key_R, OS_Key_T, OS_Key_Y,
                                OS_Key_U, OS_Key_I, OS_Key_O, OS_Key_P, OS_Key_LeftBracket,
                                OS_Key_RightBracket};
  // The tick key closes this row because its keycode, 49, follows the quote key's 48, although it
  // sits beside the digit 1.
  static const u32 row_home[] = {OS_Key_A, OS_Key_S, OS_Key_D, OS_Key_F, OS_Key_G, OS_Key_H,
                                 OS_Key_J, OS_Key_K, OS_Key_L, OS_Key_Semicolon, OS_Key_Quote,
                                 OS_Key_Tick};
  static const u32 row_bottom[] = {OS_Key_Z, OS_Key_X, OS_Key_C, OS_Key_V, OS_Key_B,
                                   OS_Key_N, OS_Key_M, OS_Key_Comma, OS_Key_Period, OS_Key_Slash};
  // Twelve entries cover keycodes 10 to 21. Backspace (22) and Tab (23) lie between the rows and
  // fall through to OS_Key_Null.
  if (keycode >= 10 && keycode < 10 + ArrayCount(row_digits)) return row_digits[keycode - 10];
  if (keycode >= 24 && keycode < 24 + ArrayCount(row_top)) return row_top[keycode - 24];
  if (keycode >= 38 && keycode < 38 + ArrayCount(row_home)) return row_home[keycode - 38];
  // Keycode 50, the left Shift, separates the home row from this key, so neither row's table can
  // include it.
  if (keycode == 51) return OS_Key_BackSlash;
  if (keycode >= 52 && keycode < 52 + ArrayCount(row_bottom)) return row_bottom[keycode - 52];
  // The extra ISO key, which the keysym table reaches through XKB_KEY_less.
  if (keycode == 94) return OS_Key_Ex3;
  return OS_Key_Null;
}

u32 OS_LNX_KeysymFromKey(u32 key) {
  // Static storage starts as zeros, so a key that gets no entry below returns 0, which X reads as
  // no symbol.
  static u32 table[OS_Key_COUNT];
  static b32 built;
  // The flag is a plain variable without a lock, so the first call has to finish before another
  // thread makes one.
  if (!built) {
    // Letters map to the lowercase keysym, the one a key gives without Shift.
    for (u32 i = 0; i < 26; i += 1) table[os_lnx_letter_keys[i]] = XKB_KEY_a + i;
    for (u32 i = 0; i < 10; i += 1) table[OS_Key_0 + i] = XKB_KEY_0 + i;
    for (u32 i = 0; i < 24; i += 1) table[OS_Key_F1 + i] = XKB_KEY_F1 + i;
    for (u32 i = 0; i < 10; i += 1) table[OS_Key_Num0 + i] = XKB_KEY_KP_0 + i;
    table[OS_Key_Esc] = XKB_KEY_Escape;
    table[OS_Key_Tick] = XKB_KEY_grave;
    table[OS_Key_Minus] = XKB_KEY_minus;
    table[OS_Key_Equal] = XKB_KEY_equal;
    table[OS_Key_Backspace] = XKB_KEY_BackSpace;
    table[OS_Key_Tab] = XKB_KEY_Tab;
    // Where several keysyms lead to one key, one is picked: Return rather than KP_Enter, and below
    // it the left Shift, Control and Alt.
    table[OS_Key_Return] = XKB_KEY_Return;
    table[OS_Key_LeftBracket] = XKB_KEY_bracketleft;
    table[OS_Key_RightBracket] = XKB_KEY_bracketright;
    table[OS_Key_BackSlash] = XKB_KEY_backslash;
    table[OS_Key_CapsLock] = XKB_KEY_Caps_Lock;
    table[OS_Key_Semicolon] = XKB_KEY_semicolon;
    table[OS_Key_Quote] = XKB_KEY_apostrophe;
    table[OS_Key_Shift] = XKB_KEY_Shift_L;
    table[OS_Key_Ctrl] = XKB_KEY_Control_L;
    table[OS_Key_Alt] = XKB_KEY_Alt_L;
    table[OS_Key_Comma] = XKB_KEY_comma;
    table[OS_Key_Period] = XKB_KEY_period;
    table[OS_Key_Slash] = XKB_KEY_slash;
    table[OS_Key_Space] = XKB_KEY_space;
    table[OS_Key_Menu] = XKB_KEY_Menu;
    table[OS_Key_ScrollLock] = XKB_KEY_Scroll_Lock;
    table[OS_Key_Pause] = XKB_KEY_Pause;
    table[OS_Key_Insert] = XKB_KEY_Insert;
    table[OS_Key_Home] = XKB_KEY_Home;
    table[OS_Key_PageUp] = XKB_KEY_Prior;
    table[OS_Key_Delete] = XKB_KEY_Delete;
    table[OS_Key_End] = XKB_KEY_End;
    table[OS_Key_PageDown] = XKB_KEY_Next;
    table[OS_Key_Up] = XKB_KEY_Up;
    table[OS_Key_Left] = XKB_KEY_Left;
    table[OS_Key_Down] = XKB_KEY_Down;
    table[OS_Key_Right] = XKB_KEY_Right;
    table[OS_Key_Ex3] = XKB_KEY_less;
    table[OS_Key_NumLock] = XKB_KEY_Num_Lock;
    table[OS_Key_NumSlash] = XKB_KEY_KP_Divide;
    table[OS_Key_NumStar] = XKB_KEY_KP_Multiply;
    table[OS_Key_NumMinus] = XKB_KEY_KP_Subtract;
    table[OS_Key_NumPlus] = XKB_KEY_KP_Add;
    // KP_Separator also maps to this key on the way in, but never comes back out.
    table[OS_Key_NumPeriod] = XKB_KEY_KP_Decimal;
    built = 1;
  }
  // The bound check lets a caller pass any number; one out of range gives 0, like a key without an
  // entry.
  return key < OS_Key_COUNT ? table[key] : 0;
}

// ISO_Level3_Shift is AltGr, which takes the place of the right Alt on many layouts, so it counts
// as right side.
b32 OS_LNX_KeysymIsRightSide(u32 keysym) {
  return keysym == XKB_KEY_Shift_R || keysym == XKB_KEY_Control_R || keysym == XKB_KEY_Alt_R ||
         keysym == XKB_KEY_Meta_R || keysym == XKB_KEY_ISO_Level3_Shift;
}

// The range takes in KP_Enter and the pad's navigation keysyms, which OS_LNX_KeyFromKeysym merges
// with Return, Home and the rest. Num_Lock lies just below it and is not counted.
b32 OS_LNX_KeysymIsKeypad(u32 keysym) { return keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_Equal; }

// Other bits of the state, such as Caps Lock and the mouse buttons, are dropped.
u32 OS_LNX_ModifiersFromXState(u32 state) {
  u32 modifiers = 0;
  if (state & XCB_MOD_MASK_CONTROL) modifiers |= OS_Modifier_Ctrl;
  if (state & XCB_MOD_MASK_SHIFT) modifiers |= OS_Modifier_Shift;
  // Mod1 carries Alt by X convention; this does not look up the server's modifier mapping.
  if (state & XCB_MOD_MASK_1) modifiers |= OS_Modifier_Alt;
  return modifiers;
}

// Modifiers appear in the fixed order Ctrl, Shift, Alt. Ctrl and Alt with a key named S give "Ctrl
// + Alt + S".
Str8 OS_KeyComboLabel(Arena *arena, u32 modifiers, u32 key) {
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8List names = {};
  if (modifiers & OS_Modifier_Ctrl) Str8ListPush(scratch.arena, &names, Str8Lit("Ctrl"));
  if (modifiers & OS_Modifier_Shift) Str8ListPush(scratch.arena, &names, Str8Lit("Shift"));
  if (modifiers & OS_Modifier_Alt) Str8ListPush(scratch.arena, &names, Str8Lit("Alt"));
  Str8JoinParams join = {Str8Zero(), Str8Lit(" + "), Str8Zero()};
  Str8 joined = Str8ListJoin(scratch.arena, &names, &join);
  // The separator before the key is added only after a modifier, so a lone key gets no leading
  // plus. This string alone goes into the caller's arena; the pieces stay in scratch.
  Str8 label = PushStr8F(arena, "%S%s%S", joined, names.node_count ? " + " : "", OS_KeyName(key));
  ScratchEnd(scratch);
  return label;
}
