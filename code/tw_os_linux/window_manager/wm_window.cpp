// The X11 window manager: connection and start-up (keyboard, raw motion, display facts),
// opening and closing windows, their properties, state, cursors and custom-frame moves.
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/randr.h>
#include <xcb/xcb_cursor.h>
#include <xcb/xinput.h>
#include <xkbcommon/xkbcommon-x11.h>

#include "tw_base/log.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"
#include "tw_os_linux/window_manager/os_wm_linux.h"

// Null until OS_WM_Init and again after shutdown. It is also set when no display could be reached,
// with connection left empty, so code that talks to the server has to test both.
OS_LNX_WMState *os_lnx_wm;
// OS_WindowOpen copies this into the new window, so setting another hook does not change windows
// that are already open.
static OS_WindowRepaintFn *os_lnx_repaint_hook;

// Spelled from the atom list itself, so the name at index i is the one interned into atoms[i].
static const char *os_lnx_atom_names[OS_LNX_Atom_COUNT] = {
#define OS_LNX_ATOM_NAME(name) #name,
    OS_LNX_ATOM_LIST(OS_LNX_ATOM_NAME)
#undef OS_LNX_ATOM_NAME
};

// Gives XCB_ATOM_NONE before start-up and for a name the server could not intern.
xcb_atom_t OS_LNX_Atom(u32 atom) { return os_lnx_wm ? os_lnx_wm->atoms[atom] : (xcb_atom_t)XCB_ATOM_NONE; }

// The property's value bytes copied into the arena (at most max_bytes); empty when absent.
static Str8 OS_LNX_GetProperty(Arena *arena, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                               u32 max_bytes) {
  xcb_connection_t *c = os_lnx_wm->connection;
  // The request counts its length in 4-byte units, hence the division; 4 bytes asks for one unit.
  // This waits for the server, so each call costs a round trip.
  xcb_get_property_reply_t *reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, max_bytes / 4), 0);
  Str8 result = {};
  if (reply) {
    i32 size = xcb_get_property_value_length(reply);
    // When the property has another type than the one asked for, the server reports that type with
    // no value bytes, so the size test rejects it as well.
    if (reply->type != XCB_ATOM_NONE && size > 0) {
      // The bytes lie inside the reply, so they have to be copied before it is freed.
      result = PushStr8Copy(arena, Str8Make(xcb_get_property_value(reply), (u64)size));
    }
    free(reply);
  }
  return result;
}

// count is in 32-bit items, not bytes. A count of 0 leaves the property present but empty.
static void OS_LNX_SetProperty32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const u32 *values,
                                 u32 count) {
  xcb_change_property(os_lnx_wm->connection, XCB_PROP_MODE_REPLACE, window, property, type, 32, count, values);
}

// Format 8 makes the length a byte count, and no terminating zero is needed.
static void OS_LNX_SetPropertyText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, Str8 text) {
  xcb_change_property(os_lnx_wm->connection, XCB_PROP_MODE_REPLACE, window, property, type, 8, (u32)text.size,
                      text.str);
}

// Requests to the desktop window manager go to the root window, with the affected window named
// inside the message. Nothing is flushed here; callers do that once their requests are complete.
static void OS_LNX_SendRootMessage(xcb_window_t window, xcb_atom_t type, u32 d0, u32 d1, u32 d2, u32 d3, u32 d4) {
  xcb_client_message_event_t message = {};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  message.data.data32[0] = d0;
  message.data.data32[1] = d1;
  message.data.data32[2] = d2;
  message.data.data32[3] = d3;
  message.data.data32[4] = d4;
  // These two masks are what a window manager selects on the root, so the event reaches it rather
  // than the window named in the message.
  xcb_send_event(os_lnx_wm->connection, 0, os_lnx_wm->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, (const char *)&message);
}

////////////////////////////////
// Keyboard

void OS_LNX_LoadKeymap(void) {
  OS_LNX_WMState *wm = os_lnx_wm;
  struct xkb_keymap *keymap =
      xkb_x11_keymap_new_from_device(wm->xkb_context, wm->connection, wm->xkb_device_id, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return;
  // The new keymap and state are both built before the old ones are let go. If either fails, the
  // previous pair stays in use and typing keeps working.
  struct xkb_state *state = xkb_x11_state_new_from_device(keymap, wm->connection, wm->xkb_device_id);
  if (!state) {
    xkb_keymap_unref(keymap);
    return;
  }
  // The two are replaced together, because a state is only meaningful with the keymap it was made
  // from.
  if (wm->xkb_state) xkb_state_unref(wm->xkb_state);
  if (wm->xkb_keymap) xkb_keymap_unref(wm->xkb_keymap);
  wm->xkb_keymap = keymap;
  wm->xkb_state = state;
}

// Each early return leaves the keymap unset, and OS_KeyIsDown then answers 0 for keyboard keys
// while mouse buttons still work.
static void OS_LNX_InitKeyboard(void) {
  OS_LNX_WMState *wm = os_lnx_wm;
  xcb_connection_t *c = wm->connection;
  u16 major = 0, minor = 0;
  u8 event_base = 0, error_base = 0;
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &event_base, &error_base)) {
    LogMsgF(LogLevel_Warn, "window manager: the display has no XKB extension; keys are not reported");
    return;
  }
  wm->xkb_event_base = event_base;
  wm->xkb_device_id = xkb_x11_get_core_keyboard_device_id(c);
  wm->xkb_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  // A negative device id means that the core keyboard could not be determined.
  if (!wm->xkb_context || wm->xkb_device_id < 0) return;
  OS_LNX_LoadKeymap();

  // Keymap changes and modifier/group state arrive as XKB events.
  u16 events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
               XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  u16 map_parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                  XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                  XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  u16 state_details = XCB_XKB_STATE_PART_MODIFIER_BASE | XCB_XKB_STATE_PART_MODIFIER_LATCH |
                      XCB_XKB_STATE_PART_MODIFIER_LOCK | XCB_XKB_STATE_PART_GROUP_BASE |
                      XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
  xcb_xkb_select_events_details_t details = {};
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  // The affect mask chooses which details to change and the second mask gives their new values, so
  // passing the same bits in both switches them on.
  details.affectState = state_details;
  details.stateDetails = state_details;
  xcb_xkb_select_events_aux(c, (xcb_xkb_device_spec_t)wm->xkb_device_id, events, 0, 0, map_parts, map_parts,
                            &details);

  // A held key then arrives as repeated presses without the releases in between.
  u32 flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  // The same flag is passed as the bit to change and as its value. The reply shows what the server
  // really set, so it is checked rather than assumed.
  xcb_xkb_per_client_flags_reply_t *flags = xcb_xkb_per_client_flags_reply(
      c, xcb_xkb_per_client_flags(c, (xcb_xkb_device_spec_t)wm->xkb_device_id, flag, flag, 0, 0, 0), 0);
  if (!flags || !(flags->value & flag)) {
    LogMsgF(LogLevel_Warn, "window manager: the display does not report key repeats as such");
  }
  free(flags);
}

////////////////////////////////
// Display facts

void OS_LNX_ReadDpi(void) {
  OS_LNX_WMState *wm = os_lnx_wm;
  TempArena scratch = ScratchBegin(0, 0);
  // The resource text is only needed for the parse, so it lives in scratch memory that is released
  // before returning.
  Str8 resources = OS_LNX_GetProperty(scratch.arena, wm->root, OS_LNX_Atom(OS_LNX_Atom_RESOURCE_MANAGER),
                                      XCB_ATOM_STRING, MB(1));
  f32 dpi = OS_LNX_DpiFromResources(resources);
  // A missing, malformed or out-of-range resource comes back as 0 and falls back to 96.
  wm->dpi = dpi > 0 ? dpi : 96.0f;
  ScratchEnd(scratch);
  // Open windows keep their own copy of the value, so a change of the resource has to be written
  // to each of them.
  for (OS_Window *w = wm->first_window; w; w = w->next) w->dpi = wm->dpi;
}

// Needs the atoms and the connection. Values that are absent or out of range leave the current
// setting alone, so the defaults from OS_WM_Init survive a desktop that publishes nothing.
void OS_LNX_ReadXSettings(void) {
  OS_LNX_WMState *wm = os_lnx_wm;
  xcb_connection_t *c = wm->connection;
  Str8 gtk_theme = Str8C(getenv("GTK_THEME"));
  // Set from the environment first, so that the early returns below leave a definite answer. A
  // theme name from the settings replaces it at the end.
  wm->desktop_dark = OS_LNX_DarkFromThemeNames(0, Str8Zero(), gtk_theme);
  // The program that publishes the settings owns this selection, and the settings are a property
  // on its window. No owner means no published settings.
  xcb_get_selection_owner_reply_t *owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, OS_LNX_Atom(OS_LNX_Atom__XSETTINGS_S0)), 0);
  if (!owner) return;
  xcb_window_t owner_window = owner->owner;
  free(owner);
  if (owner_window == XCB_WINDOW_NONE) return;
  // Changes of the owner's property arrive as PropertyNotify; they refresh these values.
  if (owner_window != wm->xsettings_owner) {
    // An event mask belongs to one client, so selecting here does not disturb what the owner
    // itself listens for.
    u32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, owner_window, XCB_CW_EVENT_MASK, &mask);
    wm->xsettings_owner = owner_window;
  }
  TempArena scratch = ScratchBegin(0, 0);
  xcb_atom_t settings_atom = OS_LNX_Atom(OS_LNX_Atom__XSETTINGS_SETTINGS);
  Str8 settings = OS_LNX_GetProperty(scratch.arena, owner_window, settings_atom, settings_atom, MB(1));
  i32 value = 0;
  // Milliseconds to seconds: 400 becomes 0.4. The upper bound discards absurd values.
  if (OS_LNX_XSettingsFindInt(settings, Str8Lit("Net/DoubleClickTime"), &value) && value > 0 && value < 10000) {
    wm->double_click_time = value / 1000.0f;
  }
  // The setting is the whole on-off cycle; the caret blink time is one phase of it.
  if (OS_LNX_XSettingsFindInt(settings, Str8Lit("Net/CursorBlinkTime"), &value) && value > 0 && value < 20000) {
    // A cycle of 1200 ms gives 0.6 s for one phase.
    wm->caret_blink_time = value / 2000.0f;
  }
  Str8 theme_name = {};
  // An empty name counts as unknown, so that the environment can still decide. theme_name points
  // into the scratch copy and must be used before ScratchEnd.
  b32 known = OS_LNX_XSettingsFindString(settings, Str8Lit("Net/ThemeName"), &theme_name) && theme_name.size > 0;
  wm->desktop_dark = OS_LNX_DarkFromThemeNames(known, theme_name, gtk_theme);
  ScratchEnd(scratch);
}

// Follows the chain from output to CRTC to mode and computes the rate from the mode's timings. Any
// missing link returns with refresh_rate unchanged.
static void OS_LNX_ReadRefreshRate(void) {
  OS_LNX_WMState *wm = os_lnx_wm;
  xcb_connection_t *c = wm->connection;
  const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (!ext || !ext->present) return;
  xcb_randr_query_version_reply_t *version =
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 3), 0);
  // The primary output and the current screen resources both need RandR 1.3.
  b32 usable = version && (version->major_version > 1 || version->minor_version >= 3);
  free(version);
  if (!usable) return;
  xcb_randr_get_screen_resources_current_reply_t *resources =
      xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, wm->root), 0);
  if (!resources) return;
  xcb_randr_get_output_primary_reply_t *primary =
      xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, wm->root), 0);
  xcb_randr_output_t output = primary ? primary->output : 0;
  free(primary);
  xcb_randr_output_t *outputs = xcb_randr_get_screen_resources_current_outputs(resources);
  i32 output_count = xcb_randr_get_screen_resources_current_outputs_length(resources);
  xcb_randr_crtc_t crtc = 0;
  // The round with i at -1 tries the primary output, then the others follow in order. An output
  // that is switched off has no CRTC, so the search goes on to the next one.
  for (i32 i = -1; i < output_count && !crtc; i += 1) {
    xcb_randr_output_t candidate = i < 0 ? output : outputs[i];
    if (!candidate) continue;
    xcb_randr_get_output_info_reply_t *info = xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, candidate, resources->config_timestamp), 0);
    if (info) crtc = info->crtc;
    // free accepts null, so a failed query needs no branch of its own.
    free(info);
  }
  if (crtc) {
    xcb_randr_get_crtc_info_reply_t *crtc_info =
        xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtc, resources->config_timestamp), 0);
    if (crtc_info) {
      xcb_randr_mode_info_t *modes = xcb_randr_get_screen_resources_current_modes(resources);
      i32 mode_count = xcb_randr_get_screen_resources_current_modes_length(resources);
      for (i32 i = 0; i < mode_count; i += 1) {
        if (modes[i].id != crtc_info->mode) continue;
        // The rate is the pixel clock over all pixels of a frame, blanking included: 148500000 /
        // (2200 * 1125) is 60. Double scan sends each line twice; interlace sends half the lines
        // per field, so 1125 counts as 562.5.
        f64 lines = modes[i].vtotal;
        if (modes[i].mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) lines *= 2;
        if (modes[i].mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) lines /= 2;
        // A mode with a zero total would divide by zero, so it is passed over.
        if (modes[i].htotal && lines > 0) wm->refresh_rate = (f32)(modes[i].dot_clock / (modes[i].htotal * lines));
      }
      free(crtc_info);
    }
  }
  free(resources);
}

// Decides how later calls act: with wm_running set, state changes, minimising and raising are
// requested from the desktop window manager, otherwise this code carries them out itself.
void OS_LNX_RefreshWMSupport(void) {
  OS_LNX_WMState *wm = os_lnx_wm;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 check = OS_LNX_GetProperty(scratch.arena, wm->root, OS_LNX_Atom(OS_LNX_Atom__NET_SUPPORTING_WM_CHECK),
                                  XCB_ATOM_WINDOW, 4);
  wm->wm_running = check.size == 4 && *(u32 *)check.str != 0;
  Str8 supported =
      OS_LNX_GetProperty(scratch.arena, wm->root, OS_LNX_Atom(OS_LNX_Atom__NET_SUPPORTED), XCB_ATOM_ATOM, KB(64));
  // Cleared before the list is read, so that support announced by an earlier window manager does
  // not outlive it.
  wm->wm_supports_moveresize = 0;
  wm->wm_supports_state = 0;
  // The property is an array of 4-byte atoms. Testing i + 4 keeps a trailing partial entry from
  // being read.
  for (u64 i = 0; i + 4 <= supported.size; i += 4) {
    u32 atom = *(u32 *)(supported.str + i);
    if (atom == OS_LNX_Atom(OS_LNX_Atom__NET_WM_MOVERESIZE)) wm->wm_supports_moveresize = 1;
    if (atom == OS_LNX_Atom(OS_LNX_Atom__NET_WM_STATE)) wm->wm_supports_state = 1;
  }
  ScratchEnd(scratch);
}

void OS_LNX_ReadWorkArea(void) {
  OS_LNX_WMState *wm = os_lnx_wm;
  // The whole screen is the fallback, stored first so that an absent or rejected property still
  // leaves a usable area.
  wm->work_area_x = 0;
  wm->work_area_y = 0;
  wm->work_area_width = wm->screen->width_in_pixels;
  wm->work_area_height = wm->screen->height_in_pixels;
  TempArena scratch = ScratchBegin(0, 0);
  // Four cardinals (x, y, width, height) per desktop.
  Str8 areas =
      OS_LNX_GetProperty(scratch.arena, wm->root, OS_LNX_Atom(OS_LNX_Atom__NET_WORKAREA), XCB_ATOM_CARDINAL, KB(4));
  Str8 current =
      OS_LNX_GetProperty(scratch.arena, wm->root, OS_LNX_Atom(OS_LNX_Atom__NET_CURRENT_DESKTOP), XCB_ATOM_CARDINAL, 4);
  u32 desktop = 0;
  if (current.size == 4) memcpy(&desktop, current.str, 4);
  // A desktop number past the end of the list uses the first area. With 64 bytes there are four
  // areas, so desktop 5 becomes 0, while desktop 2 is read at offset 32.
  if (desktop >= areas.size / 16) desktop = 0;
  if (areas.size >= 16) {
    u32 area[4];
    memcpy(area, areas.str + (u64)desktop * 16, sizeof(area));
    // A desktop that sets a nonsense area is ignored.
    if (area[2] > 0 && area[3] > 0 && area[2] <= 65535 && area[3] <= 65535 && area[0] <= 65535 &&
        area[1] <= 65535) {
      wm->work_area_x = (i32)area[0];
      wm->work_area_y = (i32)area[1];
      wm->work_area_width = (i32)area[2];
      wm->work_area_height = (i32)area[3];
    }
  }
  ScratchEnd(scratch);
}

// Gives a zero size before start-up.
Vec2F32 OS_WorkAreaSize(void) {
  if (!os_lnx_wm) return Vec2F32{};
  return Vec2F32{(f32)os_lnx_wm->work_area_width, (f32)os_lnx_wm->work_area_height};
}

////////////////////////////////
// Start-up and shutdown

void OS_WM_SetRepaintHook(OS_WindowRepaintFn *repaint) { os_lnx_repaint_hook = repaint; }

// Must run before the first window is opened. Defaults that need no display are stored first, then
// the connection is made, then the display is read. Without a display the state still exists, and
// windows are then bare records with no native window.
void OS_WM_Init(void) {
  // A second call changes nothing.
  if (os_lnx_wm) return;
  Arena *arena = ArenaAllocDefault();
  OS_LNX_WMState *wm = PushStruct(arena, OS_LNX_WMState);
  wm->arena = arena;
  wm->ui_thread_id = OS_ThreadId();
  wm->raw_mouse = 1;
  wm->dpi = 96.0f;
  wm->double_click_time = 0.5f;
  wm->caret_blink_time = 0.53f;
  wm->desktop_dark = OS_LNX_DarkFromThemeNames(0, Str8Zero(), Str8C(getenv("GTK_THEME")));
  // Non-blocking, so neither a read of an empty counter nor a write to a full one can stall a
  // thread.
  wm->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Set this early because the helpers called below reach the state through this global, not
  // through a parameter.
  os_lnx_wm = wm;
  OS_LNX_WakePublish(wm->wake_fd);

  i32 screen_number = 0;
  xcb_connection_t *c = xcb_connect(0, &screen_number);
  // xcb_connect reports failure through the returned object, not by null, and that object must be
  // released with xcb_disconnect too.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    const char *display = getenv("DISPLAY");
    LogMsgF(LogLevel_Warn, "window manager: cannot connect to the X display \"%s\"", display ? display : "");
    return;
  }
  wm->connection = c;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Stops on the last screen if the display string names one beyond it.
  for (i32 i = 0; i < screen_number && screens.rem > 1; i += 1) xcb_screen_next(&screens);
  wm->screen = screens.data;
  wm->root = wm->screen->root;

  xcb_intern_atom_cookie_t cookies[OS_LNX_Atom_COUNT];
  for (u32 i = 0; i < OS_LNX_Atom_COUNT; i += 1) {
    // All requests are sent before the first reply is awaited, so the whole list costs about one
    // round trip instead of one for each atom.
    cookies[i] = xcb_intern_atom(c, 0, (u16)strlen(os_lnx_atom_names[i]), os_lnx_atom_names[i]);
  }
  for (u32 i = 0; i < OS_LNX_Atom_COUNT; i += 1) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookies[i], 0);
    wm->atoms[i] = reply ? reply->atom : (xcb_atom_t)XCB_ATOM_NONE;
    free(reply);
  }

  // The root's properties tell when a desktop window manager or new settings arrive.
  u32 root_mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, wm->root, XCB_CW_EVENT_MASK, &root_mask);

  // From here on the steps use the root window, and the readers further down also use the interned
  // atoms, so they cannot move above that part.
  OS_LNX_InitKeyboard();

  const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(c, &xcb_input_id);
  if (xinput && xinput->present) {
    xcb_input_xi_query_version_reply_t *version =
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 0), 0);
    if (version && version->major_version >= 2) {
      // The request expects a header followed directly by its mask words. The header's 1 is the
      // number of those words, so both have to sit together in one struct.
      struct {
        xcb_input_event_mask_t head;
        u32 mask;
      } raw = {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
      // Raw motion is delivered through the root window, so it is selected there and not on each
      // window.
      xcb_input_xi_select_events(c, wm->root, 1, &raw.head);
      // Stored only once the events are selected; it stays unset when the extension is absent or
      // older than version 2.
      wm->xinput_opcode = xinput->major_opcode;
    }
    free(version);
  }

  // Without a context OS_LNX_CursorForKind yields no themed cursors, and windows inherit the
  // root's cursor.
  if (xcb_cursor_context_new(c, wm->screen, &wm->cursor_context) < 0) wm->cursor_context = 0;
  OS_LNX_ReadDpi();
  OS_LNX_ReadXSettings();
  OS_LNX_ReadRefreshRate();
  OS_LNX_RefreshWMSupport();
  OS_LNX_ReadWorkArea();
  // The kind must be in place before a window opens, because OS_LNX_RefreshCursor takes its choice
  // from it. Loading the arrow now spares the first window that work.
  wm->current_cursor_kind = OS_CursorKind_Arrow;
  OS_LNX_CursorForKind(OS_CursorKind_Arrow);
  OS_LNX_ClipboardInit();
  OS_LNX_DropInit();
  xcb_flush(c);
}

// Takes things down in the reverse direction of their dependence: windows first, then what needs
// the connection, then the connection, and last the memory holding the state. Calling it without a
// start-up, or twice, does nothing.
void OS_WM_Shutdown(void) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!wm) return;
  OS_LNX_DialogShutdown();
  while (wm->first_window) OS_WindowClose(wm->first_window);
  if (wm->connection) {
    // Runs after the windows are closed, while the connection and the clipboard and drop state
    // still exist.
    OS_LNX_PumpMessages();
    OS_LNX_DropShutdown();
    OS_LNX_ClipboardShutdown();
    for (u32 i = 0; i < OS_CursorKind_COUNT; i += 1) {
      // The cached cursors are server resources and need the connection, so they go before the
      // disconnect.
      if (wm->cursors[i]) xcb_free_cursor(wm->connection, wm->cursors[i]);
    }
    if (wm->cursor_context) xcb_cursor_context_free(wm->cursor_context);
    xcb_disconnect(wm->connection);
  }
  if (wm->xkb_state) xkb_state_unref(wm->xkb_state);
  if (wm->xkb_keymap) xkb_keymap_unref(wm->xkb_keymap);
  if (wm->xkb_context) xkb_context_unref(wm->xkb_context);
  // The descriptor is withdrawn before it is closed. Otherwise a wake-up could write to a number
  // the system has already given to another file.
  OS_LNX_WakePublish(-1);
  if (wm->wake_fd >= 0) close(wm->wake_fd);
  // The state itself lives in this arena, so the global has to be cleared before the memory goes.
  os_lnx_wm = 0;
  ArenaRelease(wm->arena);
}

// Tells a real display connection apart from the state that OS_WM_Init leaves behind when
// connecting failed.
b32 OS_WM_Available(void) { return os_lnx_wm && os_lnx_wm->connection; }

void *OS_WindowSystemConnection(void) {
  OS_LNX_WMState *wm = os_lnx_wm;
  // Stricter than OS_WM_Available: a connection that was made but has since been lost also gives
  // null.
  return (wm && wm->connection && !wm->connection_lost) ? (void *)wm->connection : 0;
}
f32 OS_DoubleClickTime(void) { return os_lnx_wm ? os_lnx_wm->double_click_time : 0.5f; }
f32 OS_RefreshRate(void) { return os_lnx_wm ? os_lnx_wm->refresh_rate : 0; }

////////////////////////////////
// Windows

OS_Window *OS_LNX_WindowFromNative(xcb_window_t native) {
  // The none id is refused explicitly, because records without a native window hold 0 and would
  // otherwise match it.
  if (!os_lnx_wm || native == XCB_WINDOW_NONE) return 0;
  for (OS_Window *w = os_lnx_wm->first_window; w; w = w->next) {
    if (w->native_window == native) return w;
  }
  return 0;
}

// The test is written as a negation so that NaN, which fails every comparison, lands on lo. Limits
// are checked before the cast, as converting an out-of-range float to an integer is undefined.
static i32 OS_LNX_ClampCoord(f32 v, i32 lo, i32 hi) {
  if (!(v >= (f32)lo)) return lo;
  if (v >= (f32)hi) return hi;
  return (i32)v;
}

// A window's rectangle moved and, only where it is larger, shrunk into the work area, so that
// no edge is off it.
static void OS_LNX_FitToWorkArea(i32 *x, i32 *y, i32 *width, i32 *height) {
  // In an area from 0 to 1920, a window 800 wide at x 1500 moves to 1120. One 2500 wide becomes
  // 1920 wide at 0. The size is limited first, since the position limits depend on it.
  OS_LNX_WMState *wm = os_lnx_wm;
  i32 ax = wm->work_area_x, ay = wm->work_area_y, aw = wm->work_area_width, ah = wm->work_area_height;
  if (aw < 1 || ah < 1) return;
  *width = Min(*width, aw);
  *height = Min(*height, ah);
  *x = Max(ax, Min(*x, ax + aw - *width));
  *y = Max(ay, Min(*y, ay + ah - *height));
}

// Writes the complete property each time, so hints that are not passed in again are dropped.
// position_flags holds the raw flag bits of the property, not a yes or no.
static void OS_LNX_SetNormalHints(OS_Window *window, b32 position_flags, i32 x, i32 y) {
  // WM_SIZE_HINTS: flags, x, y, width, height, min size, max size, increments, aspects, base
  // size, gravity.
  u32 hints[18] = {};
  OS_WindowNative *native = window->native;
  hints[0] = position_flags;
  hints[1] = (u32)x;
  hints[2] = (u32)y;
  hints[3] = (u32)native->width;
  hints[4] = (u32)native->height;
  if (window->min_width > 0 || window->min_height > 0) {
    hints[0] |= 16;  // PMinSize
    // A limit on one axis alone still needs a value for the other, and 1 leaves that axis free.
    hints[5] = (u32)Max(window->min_width, 1);
    hints[6] = (u32)Max(window->min_height, 1);
  }
  // Remembered so that OS_LNX_ApplyMinSize can tell whether the server's copy is out of date.
  native->applied_min_width = window->min_width;
  native->applied_min_height = window->min_height;
  OS_LNX_SetProperty32((xcb_window_t)window->native_window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints,
                       18);
}

void OS_LNX_ApplyMinSize(OS_Window *window) {
  OS_WindowNative *native = window->native;
  if (!window->native_window) return;
  if (native->applied_min_width == window->min_width && native->applied_min_height == window->min_height) return;
  // Position bits are left out, as the window is already placed. When both limits were taken back
  // to 0 the minimum-size bit is missing too, which lifts the old limit.
  OS_LNX_SetNormalHints(window, 0, 0, 0);
}

// Returns a record even when there is no display or the server refuses the window; native_window
// is then 0, and calls that act on the native window return early. The window is created hidden
// and appears with OS_WindowShow.
OS_Window *OS_WindowOpen(Vec2F32 size, Vec2F32 position, u32 flags, Str8 title) {
  // Without initialisation there is nowhere to keep the record.
  Assert(os_lnx_wm != 0);
  OS_LNX_WMState *wm = os_lnx_wm;
  // Closed windows are reused before the arena grows, because an arena cannot give back single
  // records.
  OS_Window *window = wm->free_window;
  OS_WindowNative *native = 0;
  if (window) {
    wm->free_window = window->next;
    // Taken before the record is cleared, since clearing wipes the pointer to the native part.
    native = window->native;
  } else {
    window = PushStruct(wm->arena, OS_Window);
    native = PushStruct(wm->arena, OS_WindowNative);
  }
  // A reused record still holds the old window's state, such as its minimised flag or drag, so
  // both halves start from zero.
  MemoryZeroStruct(window);
  MemoryZeroStruct(native);
  window->native = native;
  window->prev = wm->last_window;
  if (wm->last_window) {
    wm->last_window->next = window;
  } else {
    wm->first_window = window;
  }
  wm->last_window = window;
  window->dpi = wm->dpi;
  window->repaint = os_lnx_repaint_hook;

  if (!wm->connection) return window;
  xcb_connection_t *c = wm->connection;
  xcb_screen_t *screen = wm->screen;
  // X coordinates and sizes are 16 bits wide on the wire; the limit keeps the casts below from
  // wrapping.
  i32 width = OS_LNX_ClampCoord(size.x, 1, 32767);
  i32 height = OS_LNX_ClampCoord(size.y, 1, 32767);
  // A coordinate left to the system centres the window on that axis in the work area; the
  // desktop window manager places it when both are. The window opens within the work area.
  b32 x_given = position.x >= 0;
  b32 y_given = position.y >= 0;
  // A window 800 wide in an area 1920 wide starting at 0 opens at 560. Taking the smaller width
  // keeps the offset from going negative when the window is wider than the area.
  i32 x = x_given ? OS_LNX_ClampCoord(position.x, 0, 32767)
                  : wm->work_area_x + (wm->work_area_width - Min(width, wm->work_area_width)) / 2;
  i32 y = y_given ? OS_LNX_ClampCoord(position.y, 0, 32767)
                  : wm->work_area_y + (wm->work_area_height - Min(height, wm->work_area_height)) / 2;
  // Runs before the geometry is stored, so the record and the create request agree.
  OS_LNX_FitToWorkArea(&x, &y, &width, &height);
  native->width = width;
  native->height = height;
  native->x = x;
  native->y = y;

  xcb_window_t id = xcb_generate_id(c);
  u32 event_mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                   XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                   XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                   XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_EXPOSURE;
  // No background: the GPU layer paints every pixel, and the server must not clear first.
  u32 values[2] = {XCB_BACK_PIXMAP_NONE, event_mask};
  // The checked form is worth its round trip: the error is seen here, before an id that names no
  // window is stored.
  xcb_void_cookie_t cookie = xcb_create_window_checked(
      c, XCB_COPY_FROM_PARENT, id, wm->root, (i16)x, (i16)y, (u16)native->width, (u16)native->height, 0,
      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
  xcb_generic_error_t *error = xcb_request_check(c, cookie);
  if (error) {
    LogMsgF(LogLevel_Error, "window manager: the window could not be created (X error %u)", (u32)error->error_code);
    free(error);
    return window;
  }
  window->native_window = id;

  xcb_atom_t utf8 = OS_LNX_Atom(OS_LNX_Atom_UTF8_STRING);
  // With this protocol the close button sends a message, so the program can decide. Without it a
  // window manager may simply cut the client's connection.
  u32 protocols[1] = {OS_LNX_Atom(OS_LNX_Atom_WM_DELETE_WINDOW)};
  OS_LNX_SetProperty32(id, OS_LNX_Atom(OS_LNX_Atom_WM_PROTOCOLS), XCB_ATOM_ATOM, protocols, 1);
  OS_LNX_SetPropertyText(id, OS_LNX_Atom(OS_LNX_Atom__NET_WM_NAME), utf8, title);
  // The older name property is written as well, for window managers and tools that do not read
  // _NET_WM_NAME.
  OS_LNX_SetPropertyText(id, XCB_ATOM_WM_NAME, utf8, title);
  // The property holds two strings, instance name and class name, each ended by a zero byte.
  OS_LNX_SetPropertyText(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, Str8Lit("orlet\0Orlet\0"));
  OS_LNX_SetPropertyText(id, OS_LNX_Atom(OS_LNX_Atom_WM_WINDOW_ROLE), XCB_ATOM_STRING, Str8Lit("graphical-window"));
  u32 pid = (u32)getpid();
  OS_LNX_SetProperty32(id, OS_LNX_Atom(OS_LNX_Atom__NET_WM_PID), XCB_ATOM_CARDINAL, &pid, 1);
  OS_LNX_DropRegisterWindow(id);
  char host[256] = {};
  // One byte is held back because a truncated host name may arrive unterminated; the zeroed last
  // byte then ends it.
  if (gethostname(host, sizeof(host) - 1) == 0) {
    OS_LNX_SetPropertyText(id, OS_LNX_Atom(OS_LNX_Atom_WM_CLIENT_MACHINE), XCB_ATOM_STRING, Str8C(host));
  }
  // WM_HINTS: input focus wanted, normal initial state.
  u32 wm_hints[9] = {1 | 2, 1, 1};
  OS_LNX_SetProperty32(id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, wm_hints, 9);
  // The bits are 1 for a user-given position and 4 for a program-given one. Both axes given yields
  // 5, one axis 4, and none 0, which leaves placement to the window manager.
  u32 position_flags = (x_given && y_given) ? (1 | 4) : (x_given || y_given) ? 4 : 0;  // USPosition, PPosition
  OS_LNX_SetNormalHints(window, position_flags | 8, x, y);                             // PSize

  if (flags & OS_WindowFlag_CustomFrame) {
    window->custom_frame = 1;
    // Holds the caption exclusions, which OS_WindowCaptionBegin discards as a whole. Its presence
    // also marks the windows for which those calls have an effect.
    window->custom_frame_arena = ArenaAllocDefault();
    // _MOTIF_WM_HINTS: flags = decorations given, functions, decorations = none, input mode, status.
    u32 motif[5] = {2, 0, 0, 0, 0};
    xcb_atom_t motif_atom = OS_LNX_Atom(OS_LNX_Atom__MOTIF_WM_HINTS);
    OS_LNX_SetProperty32(id, motif_atom, motif_atom, motif, 5);
  }
  OS_LNX_SampleMouse(window);
  // The point lies outside the window, so no resize edge is considered and the current kind is
  // applied.
  OS_LNX_RefreshCursor(window, Vec2F32{-1, -1});
  xcb_flush(c);
  return window;
}

// Null is accepted. The record goes to the free list and may become a different window at the next
// open, so callers must drop their pointer.
void OS_WindowClose(OS_Window *window) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!wm || !window) return;
  if (window->custom_frame_arena) ArenaRelease(window->custom_frame_arena);
  window->custom_frame_arena = 0;
  if (window->native_window && wm->connection) {
    xcb_destroy_window(wm->connection, (xcb_window_t)window->native_window);
    xcb_flush(wm->connection);
  }
  // A missing neighbour means the record is at that end of the list, so the list's own pointer is
  // moved instead.
  if (window->prev) {
    window->prev->next = window->next;
  } else {
    wm->first_window = window->next;
  }
  if (window->next) {
    window->next->prev = window->prev;
  } else {
    wm->last_window = window->prev;
  }
  window->native_window = 0;
  window->prev = 0;
  // The same link now chains the free list, so a loop over the windows has to read next before
  // closing one.
  window->next = wm->free_window;
  wm->free_window = window;
}

void OS_WindowShow(OS_Window *window) {
  if (!window || !window->native_window || !os_lnx_wm->connection) return;
  // Showing overrides an earlier minimise done by unmapping, so the mark must not keep the window
  // reported as iconic.
  window->native->minimize_unmapped = 0;
  xcb_map_window(os_lnx_wm->connection, (xcb_window_t)window->native_window);
  xcb_flush(os_lnx_wm->connection);
}

// Replaces the whole state list, so states other than the two for maximising are lost. The count
// of 0 writes an empty list.
static void OS_LNX_WriteNetState(OS_Window *window, b32 maximized) {
  u32 atoms[2] = {OS_LNX_Atom(OS_LNX_Atom__NET_WM_STATE_MAXIMIZED_VERT),
                  OS_LNX_Atom(OS_LNX_Atom__NET_WM_STATE_MAXIMIZED_HORZ)};
  OS_LNX_SetProperty32((xcb_window_t)window->native_window, OS_LNX_Atom(OS_LNX_Atom__NET_WM_STATE), XCB_ATOM_ATOM,
                       atoms, maximized ? 2 : 0);
}

// There are three routes: write the initial state before mapping, ask the window manager once
// mapped, or resize the window directly when nobody else would do it.
void OS_WindowSetMaximized(OS_Window *window, b32 maximized) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!window || !window->native_window || !wm->connection) return;
  OS_WindowNative *native = window->native;
  xcb_connection_t *c = wm->connection;
  xcb_window_t id = (xcb_window_t)window->native_window;
  if (wm->wm_running && wm->wm_supports_state) {
    if (!native->mapped) {
      // The desktop window manager reads the initial state when the window is mapped.
      OS_LNX_WriteNetState(window, maximized);
    } else {
      // 1 adds and 0 removes the states. Both axes go in one message, so they change together. The
      // maximized flag is not touched here; OS_LNX_RefreshWindowState takes it from the resulting
      // property.
      OS_LNX_SendRootMessage(id, OS_LNX_Atom(OS_LNX_Atom__NET_WM_STATE), maximized ? 1 : 0,
                             OS_LNX_Atom(OS_LNX_Atom__NET_WM_STATE_MAXIMIZED_VERT),
                             OS_LNX_Atom(OS_LNX_Atom__NET_WM_STATE_MAXIMIZED_HORZ), 1, 0);
    }
  } else if (maximized != native->maximized) {
    // No desktop window manager: fill the work area and remember the geometry to go back to.
    if (maximized) {
      // Asks the server for the position relative to the root, which is what the later move back
      // needs. It must be read before the window is resized.
      Rect2F32 rect = OS_WindowRect(window);
      native->restore_x = (i32)rect.x0;
      native->restore_y = (i32)rect.y0;
      native->restore_width = native->width;
      native->restore_height = native->height;
      u32 geometry[4] = {(u32)wm->work_area_x, (u32)wm->work_area_y, (u32)wm->work_area_width,
                         (u32)wm->work_area_height};
      xcb_configure_window(c, id,
                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                               XCB_CONFIG_WINDOW_HEIGHT,
                           geometry);
    } else {
      // Back to the size before, within the work area as it is now.
      i32 x = native->restore_x, y = native->restore_y;
      i32 width = native->restore_width, height = native->restore_height;
      OS_LNX_FitToWorkArea(&x, &y, &width, &height);
      u32 geometry[4] = {(u32)x, (u32)y, (u32)width, (u32)height};
      xcb_configure_window(c, id,
                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                               XCB_CONFIG_WINDOW_HEIGHT,
                           geometry);
    }
    // Nobody else answers in this case, so the flag and the property are both updated here. The
    // comparison above keeps a repeated call from saving the maximised geometry as the one to
    // restore.
    native->maximized = maximized;
    OS_LNX_WriteNetState(window, maximized);
  }
  xcb_flush(c);
}

void OS_WindowMinimize(OS_Window *window) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!window || !window->native_window || !wm->connection) return;
  if (wm->wm_running) {
    // 3 is the iconic state in the WM_STATE numbering.
    OS_LNX_SendRootMessage((xcb_window_t)window->native_window, OS_LNX_Atom(OS_LNX_Atom_WM_CHANGE_STATE), 3, 0, 0,
                           0, 0);
  } else {
    // Without a desktop window manager an iconic window is simply unmapped.
    window->native->minimize_unmapped = 1;
    xcb_unmap_window(wm->connection, (xcb_window_t)window->native_window);
  }
  xcb_flush(wm->connection);
}

// Reports the last known state; after a request to a window manager it changes only once the
// property has been read again.
b32 OS_WindowIsMaximized(OS_Window *window) { return window && window->native && window->native->maximized; }
b32 OS_WindowIsActive(OS_Window *window) { return window && window->native_window && window->native->focused; }

// The X server time in a launch id ("..._TIME<n>"); 0 (the current time) without one.
static u32 OS_LNX_StartupIdTime(Str8 startup_id) {
  // The position just after the last "_TIME"; 0 when there is none.
  u64 at = Str8FindNeedleReverse(startup_id, 0, Str8Lit("_TIME"), 0);
  if (at == 0) return 0;
  // For "app_TIME1234" at is 8 and the digits give 1234; reading stops at the first other
  // character.
  u64 time = 0;
  u64 digits = 0;
  for (u64 i = at; i < startup_id.size && startup_id.str[i] >= '0' && startup_id.str[i] <= '9'; i += 1) {
    time = time * 10 + (u64)(startup_id.str[i] - '0');
    digits += 1;
    // Server times have 32 bits. Testing after every digit also keeps the 64-bit sum from
    // overflowing on a long run of digits.
    if (time > 0xFFFFFFFFull) return 0;
  }
  return digits ? (u32)time : 0;
}

// Restores the window if it was minimised, then brings it to the front, either by request or
// directly.
void OS_WindowRaise(OS_Window *window, Str8 startup_id) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!window || !window->native_window || !wm || !wm->connection) return;
  xcb_connection_t *c = wm->connection;
  xcb_window_t id = (xcb_window_t)window->native_window;
  u32 time = OS_LNX_StartupIdTime(startup_id);
  // Mapping an iconic window restores it; a window not shown yet stays hidden.
  if (window->minimized || window->native->minimize_unmapped) {
    window->native->minimize_unmapped = 0;
    xcb_map_window(c, id);
  }
  if (wm->wm_running) {
    // Source indication 1: an application's request.
    OS_LNX_SendRootMessage(id, OS_LNX_Atom(OS_LNX_Atom__NET_ACTIVE_WINDOW), 1, time, 0, 0, 0);
  } else if (window->native->mapped) {
    u32 above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    // The launch time lets the server ignore a request older than the latest focus change; 0
    // stands for the current time.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, id, time);
  }
  xcb_flush(c);
}

void OS_WindowResizeKeepPosition(OS_Window *window, Vec2F32 size) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!window || !window->native_window || !wm || !wm->connection) return;
  i32 width = OS_LNX_ClampCoord(size.x, 1, 32767), height = OS_LNX_ClampCoord(size.y, 1, 32767);
  // Without a desktop window manager the window moves only where it would grow off the work area.
  Rect2F32 rect = OS_WindowRect(window);
  i32 x = (i32)rect.x0, y = (i32)rect.y0;
  if (!wm->wm_running) OS_LNX_FitToWorkArea(&x, &y, &width, &height);
  // When the position is unchanged only the size is sent. Growing from 300 to 800 at x 1500 in an
  // area 1920 wide does need a move, to 1120, and then all four values go in one request so the
  // window does not jump in two steps.
  if (wm->wm_running || (x == (i32)rect.x0 && y == (i32)rect.y0)) {
    u32 geometry[2] = {(u32)width, (u32)height};
    xcb_configure_window(wm->connection, (xcb_window_t)window->native_window,
                         XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, geometry);
  } else {
    u32 geometry[4] = {(u32)x, (u32)y, (u32)width, (u32)height};
    xcb_configure_window(wm->connection, (xcb_window_t)window->native_window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         geometry);
  }
  xcb_flush(wm->connection);
}

// Brings the record in line with what the server's properties say and reports changes. The window
// must have a native id and the connection must exist, as neither is tested.
void OS_LNX_RefreshWindowState(OS_Window *window) {
  OS_LNX_WMState *wm = os_lnx_wm;
  OS_WindowNative *native = window->native;
  xcb_window_t id = (xcb_window_t)window->native_window;
  TempArena scratch = ScratchBegin(0, 0);
  xcb_atom_t wm_state_atom = OS_LNX_Atom(OS_LNX_Atom_WM_STATE);
  Str8 wm_state = OS_LNX_GetProperty(scratch.arena, id, wm_state_atom, wm_state_atom, 8);
  Str8 net_state = OS_LNX_GetProperty(scratch.arena, id, OS_LNX_Atom(OS_LNX_Atom__NET_WM_STATE), XCB_ATOM_ATOM, KB(4));
  // Three signs count as minimised: this code's own unmapping, the iconic value 3 in WM_STATE, and
  // the hidden state in the loop below.
  b32 iconic = native->minimize_unmapped || (wm_state.size >= 4 && *(u32 *)wm_state.str == 3);
  b32 vert = 0, horz = 0;
  for (u64 i = 0; i + 4 <= net_state.size; i += 4) {
    u32 atom = *(u32 *)(net_state.str + i);
    if (atom == OS_LNX_Atom(OS_LNX_Atom__NET_WM_STATE_HIDDEN)) iconic = 1;
    if (atom == OS_LNX_Atom(OS_LNX_Atom__NET_WM_STATE_MAXIMIZED_VERT)) vert = 1;
    if (atom == OS_LNX_Atom(OS_LNX_Atom__NET_WM_STATE_MAXIMIZED_HORZ)) horz = 1;
  }
  ScratchEnd(scratch);
  // Both axes are needed, since a window can be maximised in one alone. Without a window manager
  // the flag set by OS_WindowSetMaximized stands.
  if (wm->wm_running) native->maximized = vert && horz;
  // Events are pushed only when the state flips, so repeated property changes do not repeat them.
  if (iconic && !window->minimized) {
    window->minimized = 1;
    OS_LNX_PushEvent(OS_EventKind_Minimized, window);
  } else if (!iconic && window->minimized) {
    window->minimized = 0;
    OS_LNX_PushEvent(OS_EventKind_Restored, window);
  }
}

// Uses the size kept in the record and makes no request to the server.
Rect2F32 OS_WindowClientRect(OS_Window *window) {
  if (!window || !window->native_window) return Rect2F32{};
  return Rect2F32{0, 0, (f32)window->native->width, (f32)window->native->height};
}

Rect2F32 OS_WindowRect(OS_Window *window) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!window || !window->native_window || !wm || !wm->connection) return Rect2F32{};
  xcb_connection_t *c = wm->connection;
  // Translating the window's own corner gives its place on the root even when a window manager has
  // put it inside a frame, where its own coordinates would be relative to that frame.
  xcb_translate_coordinates_reply_t *reply = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, (xcb_window_t)window->native_window, wm->root, 0, 0), 0);
  if (!reply) return Rect2F32{};
  f32 x = reply->dst_x, y = reply->dst_y;
  free(reply);
  // Position comes from the server, size from the record. A failed query returns an empty
  // rectangle at the origin, which looks like a real position to a caller that takes only x0 and
  // y0.
  return Rect2F32{x, y, x + window->native->width, y + window->native->height};
}

// Where the pointer reads while it is not over the window: far outside every client area.
static const Vec2F32 os_lnx_pointer_away = {-100000, -100000};

// Asks the server where the pointer is and stores point, time and validity together. On failure
// the previous sample stays, and its age shows through mouse_time.
void OS_LNX_SampleMouse(OS_Window *window) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!window || !window->native_window || !wm || !wm->connection) return;
  xcb_connection_t *c = wm->connection;
  xcb_query_pointer_reply_t *reply =
      xcb_query_pointer_reply(c, xcb_query_pointer(c, (xcb_window_t)window->native_window), 0);
  if (!reply) return;
  // On another screen the window-relative coordinates carry no meaning.
  if (reply->same_screen) {
    Vec2F32 p = {(f32)reply->win_x, (f32)reply->win_y};
    // Until the pointer enters the window, and after it leaves, a point over the client area is
    // not the pointer's: the window is not mapped yet, another window covers the point, or the
    // answer is old (Xwayland keeps the last point it saw once the pointer is over another
    // client). A held button keeps the pointer this window's while it drags.
    b32 over_client = p.x >= 0 && p.y >= 0 && p.x < window->native->width && p.y < window->native->height;
    // Only the three main buttons count; the wheel buttons do not make a drag.
    b32 held = (reply->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3)) != 0;
    if (over_client && !window->native->pointer_inside && !held) p = os_lnx_pointer_away;
    window->last_mouse = p;
    window->mouse_valid = 1;
    window->mouse_time = OS_NowMicroseconds();
  }
  free(reply);
}

Vec2F32 OS_MouseFromWindowNow(OS_Window *window) {
  if (!window || !window->native_window) return Vec2F32{};
  // Costs a round trip; OS_MouseFromWindow is the cheaper choice where a recent sample is enough.
  OS_LNX_SampleMouse(window);
  // A pointer never seen is not over the window, whose top-left corner (0, 0) is.
  return window->mouse_valid ? window->last_mouse : os_lnx_pointer_away;
}

Vec2F32 OS_MouseFromWindow(OS_Window *window) {
  if (!window || !window->native_window) return Vec2F32{};
  u64 now = OS_NowMicroseconds();
  // A sample younger than 50000 microseconds, or 50 ms, is returned as it is; an older one, or
  // raw_mouse being off, leads to a fresh query.
  if (os_lnx_wm->raw_mouse && window->mouse_valid && window->mouse_time && now - window->mouse_time < 50000) {
    return window->last_mouse;
  }
  return OS_MouseFromWindowNow(window);
}

// Both requests go out before either reply is awaited, so the pair is one round trip.
static void OS_LNX_KeyStateRefresh(OS_LNX_WMState *wm) {
  xcb_connection_t *c = wm->connection;
  xcb_query_keymap_cookie_t keymap_cookie = xcb_query_keymap(c);
  xcb_query_pointer_cookie_t pointer_cookie = xcb_query_pointer(c, wm->root);
  xcb_query_keymap_reply_t *keymap = xcb_query_keymap_reply(c, keymap_cookie, 0);
  xcb_query_pointer_reply_t *pointer = xcb_query_pointer_reply(c, pointer_cookie, 0);
  wm->key_state_round_trips += 1;
  // Cleared first, so that a failed query reads as no key held rather than repeating an old state.
  MemoryZero(wm->key_state_keys, sizeof(wm->key_state_keys));
  if (keymap) MemoryCopy(wm->key_state_keys, keymap->keys, sizeof(wm->key_state_keys));
  wm->key_state_pointer_mask = pointer ? pointer->mask : 0;
  // Set even when a reply failed. The snapshot then serves further questions without new requests
  // until the flag is cleared elsewhere.
  wm->key_state_valid = 1;
  free(keymap);
  free(pointer);
}

// Answers from one snapshot of keys and buttons, so several questions in a row agree with each
// other and share one round trip.
b32 OS_KeyIsDown(u32 key) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!wm || !wm->connection || wm->connection_lost) return 0;
  u32 button_mask = key == OS_Key_LeftMouseButton     ? XCB_BUTTON_MASK_1
                    : key == OS_Key_MiddleMouseButton ? XCB_BUTTON_MASK_2
                    : key == OS_Key_RightMouseButton  ? XCB_BUTTON_MASK_3
                                                      : 0;
  u32 keysym = button_mask ? 0 : OS_LNX_KeysymFromKey(key);
  // Leaves before the refresh, so a key that cannot be looked up costs no request.
  if (!button_mask && (!keysym || !wm->xkb_keymap)) return 0;
  if (!wm->key_state_valid) OS_LNX_KeyStateRefresh(wm);
  if (button_mask) return (wm->key_state_pointer_mask & button_mask) != 0;
  xkb_keycode_t min = xkb_keymap_min_keycode(wm->xkb_keymap);
  // The snapshot has one bit for each of 256 keycodes, so a keymap with higher codes must not be
  // followed past 255.
  xkb_keycode_t max = Min(xkb_keymap_max_keycode(wm->xkb_keymap), 255u);
  for (xkb_keycode_t code = min; code <= max; code += 1) {
    // Keycode 38 is bit 6 of byte 4.
    if (!(wm->key_state_keys[code / 8] & (1u << (code % 8)))) continue;
    const xkb_keysym_t *syms = 0;
    // Layout 0 and level 0 are used whatever is active, so holding Shift or switching the layout
    // does not change which key is found.
    i32 count = xkb_keymap_key_get_syms_by_level(wm->xkb_keymap, code, 0, 0, &syms);
    for (i32 i = 0; i < count; i += 1) {
      // Lowered because the wanted symbol is in lower case, while the base level of a key may
      // carry a capital.
      if (xkb_keysym_to_lower(syms[i]) == keysym) return 1;
    }
  }
  return 0;
}

////////////////////////////////
// Custom frame

void OS_WindowCaptionBegin(OS_Window *window, f32 caption_height, f32 resize_border) {
  // Starts a new description of the caption, to be followed by the OS_WindowCaptionExclude calls.
  // Windows without a custom frame have no arena and are left alone.
  if (!window || !window->custom_frame_arena) return;
  ArenaPopTo(window->custom_frame_arena, 0);
  // The nodes were in the memory just released, so both ends of the list must be cleared with it.
  window->exclusion_first = 0;
  window->exclusion_last = 0;
  window->caption_height = caption_height;
  window->resize_border = resize_border;
}

// Appends, so the areas keep the order in which they were given. They last until the next
// OS_WindowCaptionBegin or until the window closes.
void OS_WindowCaptionExclude(OS_Window *window, Rect2F32 rect) {
  if (!window || !window->custom_frame_arena) return;
  OS_CaptionExclusion *node = PushStruct(window->custom_frame_arena, OS_CaptionExclusion);
  node->rect = rect;
  if (window->exclusion_last) {
    window->exclusion_last->next = node;
  } else {
    window->exclusion_first = node;
  }
  window->exclusion_last = node;
}

// Gathers the window's current size, caption and exclusions for the shared hit test, so presses
// and the cursor shape agree on what lies under a point.
static u32 OS_LNX_FrameHitAt(OS_Window *window, Vec2F32 point) {
  OS_FrameHitParams params = {};
  params.point = point;
  params.client_size = Vec2F32{(f32)window->native->width, (f32)window->native->height};
  params.caption_height = window->caption_height;
  params.exclusions = window->exclusion_first;
  params.maximized = window->native->maximized;
  params.metrics = OS_FrameMetricsForDpi(window->dpi);
  return OS_FrameHitTest(&params);
}

// Returns 1 when the frame used up the press and 0 when it belongs to the content. root_x and
// root_y are in root coordinates, point in window coordinates.
b32 OS_LNX_FramePress(OS_Window *window, Vec2F32 point, i32 root_x, i32 root_y, u32 time) {
  OS_LNX_WMState *wm = os_lnx_wm;
  OS_WindowNative *native = window->native;
  if (!window->custom_frame) return 0;
  u32 hit = OS_LNX_FrameHitAt(window, point);
  u32 direction = OS_LNX_MoveResizeDirectionFromHit(hit);
  if (direction == OS_LNX_MOVERESIZE_NONE) return 0;

  if (hit == OS_FrameHit_Caption) {
    // A double click on the caption maximises or restores, as on other desktops.
    u64 now = OS_NowMicroseconds();
    f32 dx = point.x - native->last_caption_press.x;
    f32 dy = point.y - native->last_caption_press.y;
    // At 0.5 s the limit is 500000 microseconds. The distance is compared squared, so 16 means 4
    // pixels: an offset of 3 and 2 gives 13 and passes, 4 and 1 gives 17 and does not.
    if (native->last_caption_press_us && now - native->last_caption_press_us <= (u64)(wm->double_click_time * 1e6f) &&
        dx * dx + dy * dy <= 16) {
      // Forgetting the press stops a third click from counting as another double click and undoing
      // the change.
      native->last_caption_press_us = 0;
      OS_WindowSetMaximized(window, !native->maximized);
      return 1;
    }
    native->last_caption_press_us = now;
    native->last_caption_press = point;
  }

  if (wm->wm_running && wm->wm_supports_moveresize) {
    // The desktop window manager takes the pointer over; it must not be grabbed by the
    // press any more.
    xcb_ungrab_pointer(wm->connection, time);
    // The last two values are the left button and the source indication for an application.
    OS_LNX_SendRootMessage((xcb_window_t)window->native_window, OS_LNX_Atom(OS_LNX_Atom__NET_WM_MOVERESIZE),
                           (u32)root_x, (u32)root_y, direction, 1, 1);
    xcb_flush(wm->connection);
    return 1;
  }
  // A maximised window is not dragged here, but the press is still used up and does not reach the
  // content.
  if (native->maximized) return 1;
  Rect2F32 rect = OS_WindowRect(window);
  // From here OS_LNX_FrameDragMotion moves the window until OS_LNX_FrameDragEnd. The start values
  // stay fixed meanwhile, and pointer and window are both noted relative to the root.
  native->drag.active = 1;
  native->drag.hit = hit;
  native->drag.start_root_x = root_x;
  native->drag.start_root_y = root_y;
  native->drag.start_x = (i32)rect.x0;
  native->drag.start_y = (i32)rect.y0;
  native->drag.start_width = native->width;
  native->drag.start_height = native->height;
  return 1;
}

// Works from the start of the drag and the total pointer travel, not from the previous step.
// Skipped motion events and size limits therefore leave no drift. Root coordinates are needed,
// since the window moves under the pointer.
void OS_LNX_FrameDragMotion(OS_Window *window, i32 root_x, i32 root_y) {
  OS_LNX_FrameDrag *drag = &window->native->drag;
  OS_LNX_Geometry start = {drag->start_x, drag->start_y, drag->start_width, drag->start_height};
  OS_LNX_Geometry g = OS_LNX_DragGeometry(drag->hit, start, root_x - drag->start_root_x, root_y - drag->start_root_y,
                                          window->min_width, window->min_height);
  u32 values[4] = {(u32)g.x, (u32)g.y, (u32)g.width, (u32)g.height};
  xcb_configure_window(os_lnx_wm->connection, (xcb_window_t)window->native_window,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
}

void OS_LNX_FrameDragEnd(OS_Window *window) { window->native->drag.active = 0; }

////////////////////////////////
// Cursors

struct OS_LNX_CursorNames {
  // Tried from left to right until one loads; a null ends the list early.
  const char *names[3];
};

// Theme names first, then names the core cursor font also has.
static const OS_LNX_CursorNames os_lnx_cursor_names[OS_CursorKind_Hidden] = {
    {{"left_ptr", "default", 0}},
    {{"xterm", "text", 0}},
    {{"sb_h_double_arrow", "ew-resize", 0}},
    {{"sb_v_double_arrow", "ns-resize", 0}},
    {{"bd_double_arrow", "nwse-resize", "bottom_right_corner"}},
    {{"fd_double_arrow", "nesw-resize", "bottom_left_corner"}},
    {{"fleur", "move", 0}},
    {{"crosshair", "cross", 0}},
    {{"hand2", "pointer", 0}},
    {{"hand2", "pointer", 0}},
    {{"hand2", "pointer", 0}},
    {{"not-allowed", "crossed_circle", "X_cursor"}},
};

u32 OS_LNX_CursorForKind(u32 kind) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!wm || !wm->connection || kind >= OS_CursorKind_COUNT) return 0;
  // A failed load is stored as 0, which this test does not count as cached, so the names are tried
  // again at the next call.
  if (wm->cursors[kind]) return wm->cursors[kind];
  xcb_connection_t *c = wm->connection;
  u32 cursor = 0;
  // This kind has no row in the name table, whose size ends before it, so it must be handled
  // before the lookup.
  if (kind == OS_CursorKind_Hidden) {
    // An empty one-pixel cursor: its mask lets nothing through.
    xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 1, pixmap, wm->root, 1, 1);
    // A new pixmap's contents are undefined; the mask must be clear.
    xcb_gcontext_t gc = xcb_generate_id(c);
    u32 foreground = 0;
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &foreground);
    xcb_rectangle_t all = {0, 0, 1, 1};
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
    xcb_free_gc(c, gc);
    cursor = xcb_generate_id(c);
    // The one cleared bitmap serves as both shape and mask. The server keeps what it needs, so the
    // pixmap can be freed right after.
    xcb_create_cursor(c, cursor, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0);
    xcb_free_pixmap(c, pixmap);
  } else if (wm->cursor_context) {
    for (u32 i = 0; i < 3 && !cursor && os_lnx_cursor_names[kind].names[i]; i += 1) {
      cursor = xcb_cursor_load_cursor(wm->cursor_context, os_lnx_cursor_names[kind].names[i]);
    }
  }
  wm->cursors[kind] = cursor;
  return cursor;
}

// Chooses between the program's cursor and a resize arrow for this window. Callers flush, as the
// change is only queued here.
void OS_LNX_RefreshCursor(OS_Window *window, Vec2F32 pointer) {
  OS_LNX_WMState *wm = os_lnx_wm;
  OS_WindowNative *native = window->native;
  // During a drag the cursor keeps its shape, even when the pointer runs ahead of the edge it
  // holds.
  if (!window->native_window || native->drag.active) return;
  u32 kind = wm->current_cursor_kind;
  Vec2F32 size = {(f32)native->width, (f32)native->height};
  if (window->custom_frame && !native->maximized &&
      OS_FramePointOnResizeBorder(pointer, size, window->resize_border)) {
    u32 edge_kind = OS_CursorKindFromFrameHit(OS_LNX_FrameHitAt(window, pointer));
    // OS_CursorKind_COUNT says that the hit has no cursor of its own, so the current kind stays.
    if (edge_kind != OS_CursorKind_COUNT) kind = edge_kind;
  }
  // A cursor the system could not load inherits the root's cursor.
  u32 cursor = OS_LNX_CursorForKind(kind);
  // Spares the server a request on each call that changes nothing.
  if (cursor == native->applied_cursor) return;
  native->applied_cursor = cursor;
  xcb_change_window_attributes(wm->connection, (xcb_window_t)window->native_window, XCB_CW_CURSOR, &cursor);
}

void OS_SetCursor(u32 kind) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!wm || kind >= OS_CursorKind_COUNT) return;
  OS_LNX_CursorForKind(kind);
  for (OS_Window *w = wm->first_window; w; w = w->next) {
    // Leaves before the kind is recorded, so a change asked for during a drag is dropped, and
    // asking again afterwards still takes effect.
    if (w->native->drag.active) return;
  }
  if (kind == wm->current_cursor_kind) return;
  wm->current_cursor_kind = kind;
  // Each window decides for itself, as one with the pointer on its resize edge keeps the arrow.
  for (OS_Window *w = wm->first_window; w; w = w->next) OS_LNX_RefreshCursor(w, w->last_mouse);
  if (wm->connection) xcb_flush(wm->connection);
}
