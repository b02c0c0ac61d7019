// Event gathering: the paced wait on the X connection (and the other descriptors that join
// it), and the translation of X, XKB and XInput events into the frame's OS_Events.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <xcb/xinput.h>

#include "tw_base/log.h"
#include "tw_os/os_time.h"
#include "tw_os_linux/window_manager/os_wm_linux.h"

// Set only while OS_LNX_WaitForEvents gathers.
static Arena *os_lnx_event_arena;
static OS_EventList os_lnx_event_list;
static u64 os_lnx_wait_us_current;
static u64 os_lnx_wait_us_previous;
static u32 os_lnx_x_errors_logged;

static u32 OS_LNX_CurrentModifiers(void) {
  struct xkb_state *state = os_lnx_wm ? os_lnx_wm->xkb_state : 0;
  if (!state) return 0;
  u32 modifiers = 0;
  if (xkb_state_mod_name_is_active(state, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0) modifiers |= OS_Modifier_Ctrl;
  if (xkb_state_mod_name_is_active(state, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE) > 0) modifiers |= OS_Modifier_Shift;
  if (xkb_state_mod_name_is_active(state, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0) modifiers |= OS_Modifier_Alt;
  return modifiers;
}

Arena *OS_LNX_EventArena(void) { return os_lnx_event_arena; }

OS_Event *OS_LNX_PushEvent(u32 kind, OS_Window *window) {
  if (!os_lnx_event_arena) return 0;
  OS_EventNode *node = PushStruct(os_lnx_event_arena, OS_EventNode);
  node->prev = os_lnx_event_list.last;
  if (os_lnx_event_list.last) {
    os_lnx_event_list.last->next = node;
  } else {
    os_lnx_event_list.first = node;
  }
  os_lnx_event_list.last = node;
  os_lnx_event_list.count += 1;
  node->event.timestamp = OS_NowMicroseconds();
  node->event.kind = kind;
  node->event.window = window;
  node->event.modifiers = OS_LNX_CurrentModifiers();
  return &node->event;
}

// Pointer motion between two gatherings is one move to the latest position, as long as
// nothing else happened in between.
static void OS_LNX_PushMouseMove(OS_Window *window, Vec2F32 position, u32 modifiers) {
  OS_EventNode *last = os_lnx_event_list.last;
  OS_Event *event = 0;
  if (last && last->event.kind == OS_EventKind_MouseMove && last->event.window == window) {
    event = &last->event;
    event->timestamp = OS_NowMicroseconds();
  } else {
    event = OS_LNX_PushEvent(OS_EventKind_MouseMove, window);
  }
  if (!event) return;
  event->position = position;
  event->modifiers = modifiers;
}

void OS_LNX_SetFrameDeadline(u64 deadline_us) {
  if (os_lnx_wm) os_lnx_wm->next_frame_deadline_us = deadline_us;
}
u64 OS_LNX_FrameDeadline(void) { return os_lnx_wm ? os_lnx_wm->next_frame_deadline_us : 0; }

void OS_LNX_WaitDescriptorAdd(i32 fd) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!wm || fd < 0) return;
  for (u32 i = 0; i < wm->extra_fd_count; i += 1) {
    if (wm->extra_fds[i] == fd) return;
  }
  Assert(wm->extra_fd_count < ArrayCount(wm->extra_fds));
  wm->extra_fds[wm->extra_fd_count++] = fd;
}

void OS_LNX_WaitDescriptorRemove(i32 fd) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!wm) return;
  for (u32 i = 0; i < wm->extra_fd_count; i += 1) {
    if (wm->extra_fds[i] == fd) {
      wm->extra_fds[i] = wm->extra_fds[--wm->extra_fd_count];
      return;
    }
  }
}

void OS_WaitDescriptorAdd(i32 fd) { OS_LNX_WaitDescriptorAdd(fd); }
void OS_WaitDescriptorRemove(i32 fd) { OS_LNX_WaitDescriptorRemove(fd); }

// The wake descriptor as background threads see it: published at start, retired under the lock
// before it is closed, so a thread that finishes after the window manager has gone writes nothing
// and never reads the freed window-manager record.
static pthread_mutex_t os_lnx_wake_lock = PTHREAD_MUTEX_INITIALIZER;
static i32 os_lnx_wake_fd = -1;

void OS_LNX_WakePublish(i32 fd) {
  pthread_mutex_lock(&os_lnx_wake_lock);
  os_lnx_wake_fd = fd;
  pthread_mutex_unlock(&os_lnx_wake_lock);
}

void OS_LNX_WakeWait(void) {
  pthread_mutex_lock(&os_lnx_wake_lock);
  if (os_lnx_wake_fd >= 0) {
    u64 one = 1;
    ssize_t written = write(os_lnx_wake_fd, &one, sizeof(one));
    (void)written;  // a full counter already wakes the wait
  }
  pthread_mutex_unlock(&os_lnx_wake_lock);
}

void OS_WakeWait(void) { OS_LNX_WakeWait(); }

u64 OS_PreviousWaitMicroseconds(void) { return os_lnx_wait_us_previous; }

////////////////////////////////
// Translation of X events

static void OS_LNX_HandleKey(xcb_key_press_event_t *e, b32 press) {
  OS_LNX_WMState *wm = os_lnx_wm;
  u32 keycode = e->detail;
  b32 was_down = (wm->keys_down[keycode / 8] >> (keycode % 8)) & 1;
  if (press) {
    wm->keys_down[keycode / 8] |= (u8)(1u << (keycode % 8));
  } else {
    wm->keys_down[keycode / 8] &= (u8)~(1u << (keycode % 8));
  }
  OS_Window *window = OS_LNX_WindowFromNative(e->event);
  if (!window) return;
  b32 refused = OS_LNX_DialogRefusesInput();

  u32 keysym = 0;
  u32 key = OS_Key_Null;
  if (wm->xkb_keymap && wm->xkb_state) {
    // The key follows the unshifted symbol, so Shift+1 is still the key "1"; the pad keys
    // follow NumLock.
    xkb_layout_index_t layout = xkb_state_key_get_layout(wm->xkb_state, keycode);
    if (layout == XKB_LAYOUT_INVALID) layout = 0;
    const xkb_keysym_t *syms = 0;
    if (xkb_keymap_key_get_syms_by_level(wm->xkb_keymap, keycode, layout, 0, &syms) > 0) keysym = syms[0];
    if (OS_LNX_KeysymIsKeypad(keysym)) keysym = xkb_state_key_get_one_sym(wm->xkb_state, keycode);
    key = OS_LNX_KeyFromKeysym(keysym);
  }
  if (key == OS_Key_Null) key = OS_LNX_KeyFromKeycode(keycode);

  u32 modifiers = OS_LNX_ModifiersFromXState(e->state);
  // An open dialog takes the keyboard, as a modal one does: a first press of a key that is no
  // modifier is reported as refused, so that what the window shows over it may still answer.
  if (refused) {
    b32 modifier_only = key == OS_Key_Shift || key == OS_Key_Ctrl || key == OS_Key_Alt || key == OS_Key_Null;
    if (press && !was_down && !modifier_only) {
      OS_Event *event = OS_LNX_PushEvent(OS_EventKind_RefusedPress, window);
      if (event) {
        event->key = key;
        event->modifiers = modifiers;
        event->position = Vec2F32{(f32)e->event_x, (f32)e->event_y};
      }
    }
    return;
  }
  OS_Event *event = OS_LNX_PushEvent(press ? OS_EventKind_Press : OS_EventKind_Release, window);
  if (event) {
    event->key = key;
    event->repeat_count = 1;
    event->repeat = press && was_down;
    b32 modifier_key = key == OS_Key_Shift || key == OS_Key_Ctrl || key == OS_Key_Alt;
    event->right_side = modifier_key && OS_LNX_KeysymIsRightSide(keysym);
    // A modifier key does not carry its own modifier.
    if (key == OS_Key_Ctrl) modifiers &= ~OS_Modifier_Ctrl;
    if (key == OS_Key_Shift) modifiers &= ~OS_Modifier_Shift;
    if (key == OS_Key_Alt) modifiers &= ~OS_Modifier_Alt;
    event->modifiers = modifiers;
  }

  // Text: whole code points; control characters and Alt combinations (menu keys) give none.
  if (press && wm->xkb_state && !(OS_LNX_ModifiersFromXState(e->state) & OS_Modifier_Alt)) {
    u32 codepoint = xkb_state_key_get_utf32(wm->xkb_state, keycode);
    b32 printable = codepoint >= 32 && codepoint != 127 && codepoint <= 0x10FFFF &&
                    !(codepoint >= 0xD800 && codepoint <= 0xDFFF);
    if (printable) {
      OS_Event *text = OS_LNX_PushEvent(OS_EventKind_Text, window);
      if (text) {
        text->character = codepoint;
        text->modifiers = OS_LNX_ModifiersFromXState(e->state);
      }
    }
  }
}

static void OS_LNX_HandleButton(xcb_button_press_event_t *e, b32 press) {
  OS_Window *window = OS_LNX_WindowFromNative(e->event);
  if (!window) return;
  Vec2F32 position = {(f32)e->event_x, (f32)e->event_y};
  if (OS_LNX_DialogRefusesInput()) {
    // A move or resize begun before the dialog opened still ends with its release.
    if (!press && e->detail == 1 && window->native->drag.active) OS_LNX_FrameDragEnd(window);
    // A click is reported as refused, so that the window can say why nothing happened.
    if (press && e->detail >= 1 && e->detail <= 3) {
      OS_Event *event = OS_LNX_PushEvent(OS_EventKind_RefusedPress, window);
      if (event) {
        event->key = e->detail == 1 ? OS_Key_LeftMouseButton : e->detail == 2 ? OS_Key_MiddleMouseButton : OS_Key_RightMouseButton;
        event->position = position;
        event->modifiers = OS_LNX_ModifiersFromXState(e->state);
      }
    }
    return;
  }
  u32 modifiers = OS_LNX_ModifiersFromXState(e->state);
  if (e->detail >= 4 && e->detail <= 7) {
    // Wheel notches arrive as presses of buttons 4 to 7; their releases carry nothing.
    if (!press) return;
    OS_Event *event = OS_LNX_PushEvent(OS_EventKind_Scroll, window);
    if (!event) return;
    event->position = position;
    event->modifiers = modifiers;
    event->wheel = 1;
    if (e->detail == 4) event->scroll.y = 40;
    if (e->detail == 5) event->scroll.y = -40;
    if (e->detail == 6) event->scroll.x = -40;
    if (e->detail == 7) event->scroll.x = 40;
    return;
  }
  u32 key = e->detail == 1   ? OS_Key_LeftMouseButton
            : e->detail == 2 ? OS_Key_MiddleMouseButton
            : e->detail == 3 ? OS_Key_RightMouseButton
                             : OS_Key_Null;
  if (key == OS_Key_Null) return;
  if (press && e->detail == 1 && OS_LNX_FramePress(window, position, e->root_x, e->root_y, e->time)) return;
  if (!press && e->detail == 1 && window->native->drag.active) {
    OS_LNX_FrameDragEnd(window);
    return;
  }
  OS_Event *event = OS_LNX_PushEvent(press ? OS_EventKind_Press : OS_EventKind_Release, window);
  if (!event) return;
  event->key = key;
  event->position = position;
  event->modifiers = modifiers;
}

static void OS_LNX_HandleMotion(xcb_motion_notify_event_t *e) {
  OS_Window *window = OS_LNX_WindowFromNative(e->event);
  if (!window) return;
  Vec2F32 position = {(f32)e->event_x, (f32)e->event_y};
  if (window->native->drag.active) {
    OS_LNX_FrameDragMotion(window, e->root_x, e->root_y);
    return;
  }
  if (OS_LNX_DialogRefusesInput()) return;
  window->last_mouse = position;
  window->mouse_valid = 1;
  window->mouse_time = OS_NowMicroseconds();
  OS_LNX_PushMouseMove(window, position, OS_LNX_ModifiersFromXState(e->state));
  OS_LNX_RefreshCursor(window, position);
}

static void OS_LNX_HandleFocus(xcb_focus_in_event_t *e, b32 gained) {
  OS_Window *window = OS_LNX_WindowFromNative(e->event);
  if (!window) return;
  // Grabs (a desktop window manager moving the window) and pointer-only focus changes are
  // not focus changes of the window.
  if (e->mode == XCB_NOTIFY_MODE_GRAB || e->mode == XCB_NOTIFY_MODE_UNGRAB) return;
  if (e->detail == XCB_NOTIFY_DETAIL_POINTER || e->detail == XCB_NOTIFY_DETAIL_INFERIOR) return;
  OS_WindowNative *native = window->native;
  if (gained && !native->focused) {
    native->focused = 1;
    OS_LNX_PushEvent(OS_EventKind_Activated, window);
    OS_LNX_PushEvent(OS_EventKind_FocusGained, window);
  } else if (!gained && native->focused) {
    native->focused = 0;
    OS_LNX_FrameDragEnd(window);
    OS_LNX_PushEvent(OS_EventKind_FocusLost, window);
  }
}

static void OS_LNX_HandleXkb(xcb_generic_event_t *event) {
  OS_LNX_WMState *wm = os_lnx_wm;
  struct OS_LNX_XkbAny {
    u8 response_type;
    u8 xkb_type;
    u16 sequence;
    xcb_timestamp_t time;
    u8 device_id;
  };
  OS_LNX_XkbAny *any = (OS_LNX_XkbAny *)event;
  if ((i32)any->device_id != wm->xkb_device_id) return;
  switch (any->xkb_type) {
    case XCB_XKB_NEW_KEYBOARD_NOTIFY: {
      xcb_xkb_new_keyboard_notify_event_t *e = (xcb_xkb_new_keyboard_notify_event_t *)event;
      if (e->changed & XCB_XKB_NKN_DETAIL_KEYCODES) OS_LNX_LoadKeymap();
    } break;
    case XCB_XKB_MAP_NOTIFY: OS_LNX_LoadKeymap(); break;
    case XCB_XKB_STATE_NOTIFY: {
      xcb_xkb_state_notify_event_t *e = (xcb_xkb_state_notify_event_t *)event;
      if (wm->xkb_state) {
        xkb_state_update_mask(wm->xkb_state, e->baseMods, e->latchedMods, e->lockedMods, (xkb_layout_index_t)e->baseGroup,
                              (xkb_layout_index_t)e->latchedGroup, e->lockedGroup);
      }
    } break;
  }
}

// One of the windows destroyed by another program (its DestroyNotify, or the error of a request
// that found it gone): its close is reported once, as a lost display's is, and its id is
// forgotten so that no request goes to it again.
static void OS_LNX_WindowDestroyedElsewhere(xcb_window_t id) {
  OS_Window *window = OS_LNX_WindowFromNative(id);
  if (!window) return;
  LogMsgF(LogLevel_Error, "window manager: the window was destroyed by another program");
  window->native_window = 0;
  window->native->mapped = 0;
  window->native->focused = 0;
  window->native->drag.active = 0;
  OS_LNX_PushEvent(OS_EventKind_Close, window);
}

static void OS_LNX_HandleEvent(xcb_generic_event_t *event) {
  OS_LNX_WMState *wm = os_lnx_wm;
  u8 type = event->response_type & 0x7F;
  if (OS_LNX_ClipboardHandleEvent(event)) return;
  switch (type) {
    case 0: {
      xcb_generic_error_t *error = (xcb_generic_error_t *)event;
      if (os_lnx_x_errors_logged < 8) {
        os_lnx_x_errors_logged += 1;
        LogMsgF(LogLevel_Warn, "window manager: X error %u for request %u", (u32)error->error_code,
                (u32)error->major_code);
      }
      if (error->error_code == XCB_WINDOW) OS_LNX_WindowDestroyedElsewhere(error->resource_id);
    } break;
    case XCB_KEY_PRESS: OS_LNX_HandleKey((xcb_key_press_event_t *)event, 1); break;
    case XCB_KEY_RELEASE: OS_LNX_HandleKey((xcb_key_press_event_t *)event, 0); break;
    case XCB_BUTTON_PRESS: OS_LNX_HandleButton((xcb_button_press_event_t *)event, 1); break;
    case XCB_BUTTON_RELEASE: OS_LNX_HandleButton((xcb_button_press_event_t *)event, 0); break;
    case XCB_MOTION_NOTIFY: OS_LNX_HandleMotion((xcb_motion_notify_event_t *)event); break;
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: {
      xcb_enter_notify_event_t *e = (xcb_enter_notify_event_t *)event;
      OS_Window *window = OS_LNX_WindowFromNative(e->event);
      if (!window) break;
      b32 enter = type == XCB_ENTER_NOTIFY;
      window->native->pointer_inside = enter;
      Vec2F32 position = {(f32)e->event_x, (f32)e->event_y};
      if (enter) OS_LNX_RefreshCursor(window, position);
      // The pointer's arrival and departure move it as a motion does: the point kept for the
      // frame is this one, not the last motion's inside the window, and the frame that shows
      // the change (a hover ended, a marker gone) is asked for. A pointer that leaves while over
      // the client area (another client's grab) is away from it.
      b32 over_client = position.x >= 0 && position.y >= 0 && position.x < window->native->width &&
                        position.y < window->native->height;
      if (!enter && over_client) position = Vec2F32{-100000, -100000};
      if (window->native->drag.active || OS_LNX_DialogRefusesInput()) break;
      window->last_mouse = position;
      window->mouse_valid = 1;
      window->mouse_time = OS_NowMicroseconds();
      OS_LNX_PushMouseMove(window, position, OS_LNX_ModifiersFromXState(e->state));
    } break;
    case XCB_FOCUS_IN: OS_LNX_HandleFocus((xcb_focus_in_event_t *)event, 1); break;
    case XCB_FOCUS_OUT: OS_LNX_HandleFocus((xcb_focus_in_event_t *)event, 0); break;
    case XCB_CONFIGURE_NOTIFY: {
      xcb_configure_notify_event_t *e = (xcb_configure_notify_event_t *)event;
      OS_Window *window = OS_LNX_WindowFromNative(e->window);
      if (!window) break;
      window->native->width = e->width;
      window->native->height = e->height;
    } break;
    case XCB_DESTROY_NOTIFY: OS_LNX_WindowDestroyedElsewhere(((xcb_destroy_notify_event_t *)event)->window); break;
    case XCB_MAP_NOTIFY: {
      OS_Window *window = OS_LNX_WindowFromNative(((xcb_map_notify_event_t *)event)->window);
      if (!window) break;
      window->native->mapped = 1;
      window->native->minimize_unmapped = 0;
      OS_LNX_RefreshWindowState(window);
    } break;
    case XCB_UNMAP_NOTIFY: {
      OS_Window *window = OS_LNX_WindowFromNative(((xcb_unmap_notify_event_t *)event)->window);
      if (!window) break;
      window->native->mapped = 0;
      if (window->native->minimize_unmapped) OS_LNX_RefreshWindowState(window);
    } break;
    case XCB_PROPERTY_NOTIFY: {
      xcb_property_notify_event_t *e = (xcb_property_notify_event_t *)event;
      if (e->window == wm->root) {
        if (e->atom == OS_LNX_Atom(OS_LNX_Atom__NET_SUPPORTED) ||
            e->atom == OS_LNX_Atom(OS_LNX_Atom__NET_SUPPORTING_WM_CHECK)) {
          OS_LNX_RefreshWMSupport();
        } else if (e->atom == OS_LNX_Atom(OS_LNX_Atom_RESOURCE_MANAGER)) {
          OS_LNX_ReadDpi();
        } else if (e->atom == OS_LNX_Atom(OS_LNX_Atom__NET_WORKAREA) ||
                   e->atom == OS_LNX_Atom(OS_LNX_Atom__NET_CURRENT_DESKTOP)) {
          OS_LNX_ReadWorkArea();
        }
        break;
      }
      if (e->window == wm->xsettings_owner && e->atom == OS_LNX_Atom(OS_LNX_Atom__XSETTINGS_SETTINGS)) {
        OS_LNX_ReadXSettings();
        break;
      }
      OS_Window *window = OS_LNX_WindowFromNative(e->window);
      if (window && (e->atom == OS_LNX_Atom(OS_LNX_Atom_WM_STATE) || e->atom == OS_LNX_Atom(OS_LNX_Atom__NET_WM_STATE))) {
        OS_LNX_RefreshWindowState(window);
      }
    } break;
    case XCB_CLIENT_MESSAGE: {
      xcb_client_message_event_t *e = (xcb_client_message_event_t *)event;
      if (OS_LNX_DropHandleMessage(e)) break;
      OS_Window *window = OS_LNX_WindowFromNative(e->window);
      // A close request only reports; the application closes the window itself.
      if (window && e->format == 32 && e->type == OS_LNX_Atom(OS_LNX_Atom_WM_PROTOCOLS) &&
          e->data.data32[0] == OS_LNX_Atom(OS_LNX_Atom_WM_DELETE_WINDOW)) {
        OS_LNX_PushEvent(OS_EventKind_Close, window);
      }
    } break;
    case XCB_GE_GENERIC: {
      xcb_ge_generic_event_t *e = (xcb_ge_generic_event_t *)event;
      if (wm->xinput_opcode && e->extension == wm->xinput_opcode && e->event_type == XCB_INPUT_RAW_MOTION) {
        wm->raw_motion_seen = 1;
      }
    } break;
    default:
      if (wm->xkb_event_base && type == wm->xkb_event_base) OS_LNX_HandleXkb(event);
      break;
  }
}

// Raw motion moves the pointer of a focused window even where the window gets no motion
// events; each such window gets at most one move per gathering.
static void OS_LNX_RawMouseEvents(void) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!wm->raw_mouse || OS_LNX_DialogRefusesInput()) {
    for (OS_Window *w = wm->first_window; w; w = w->next) w->mouse_moved = 0;
    wm->raw_motion_seen = 0;
    return;
  }
  if (wm->raw_motion_seen) {
    for (OS_Window *w = wm->first_window; w; w = w->next) {
      if (!w->native->focused || w->native->drag.active) continue;
      Vec2F32 old = w->last_mouse;
      b32 had_sample = w->mouse_valid;
      OS_LNX_SampleMouse(w);
      f32 dx = w->last_mouse.x - old.x;
      f32 dy = w->last_mouse.y - old.y;
      if (had_sample && w->mouse_valid && dx * dx + dy * dy > 0.25f) w->mouse_moved = 1;
    }
  }
  wm->raw_motion_seen = 0;
  for (OS_Window *w = wm->first_window; w; w = w->next) {
    if (w->mouse_moved && w->mouse_valid) {
      w->mouse_moved = 0;
      OS_LNX_PushMouseMove(w, w->last_mouse, OS_LNX_CurrentModifiers());
    }
  }
}

static void OS_LNX_DrainConnection(xcb_generic_event_t *first) {
  OS_LNX_WMState *wm = os_lnx_wm;
  xcb_connection_t *c = wm->connection;
  if (first) {
    OS_LNX_HandleEvent(first);
    free(first);
  }
  // Events held back by a clipboard wait come before the newer ones.
  for (xcb_generic_event_t *event = OS_LNX_ClipboardTakeDeferred(); event; event = OS_LNX_ClipboardTakeDeferred()) {
    OS_LNX_HandleEvent(event);
    free(event);
  }
  for (xcb_generic_event_t *event = xcb_poll_for_event(c); event; event = xcb_poll_for_event(c)) {
    OS_LNX_HandleEvent(event);
    free(event);
  }
  if (!wm->connection_lost && xcb_connection_has_error(c)) {
    // The display is gone: one close without a window lets the application end.
    wm->connection_lost = 1;
    LogMsgF(LogLevel_Error, "window manager: the connection to the X display was lost");
    OS_LNX_PushEvent(OS_EventKind_Close, 0);
  }
}

OS_EventList OS_LNX_WaitForEvents(Arena *arena, b32 wait) {
  OS_LNX_WMState *wm = os_lnx_wm;
  OS_EventList result = {};
  if (!wm) return result;
  os_lnx_event_arena = arena;
  MemoryZeroStruct(&os_lnx_event_list);
  xcb_connection_t *c = wm->connection_lost ? 0 : wm->connection;

  xcb_generic_event_t *pending = 0;
  if (c) {
    for (OS_Window *w = wm->first_window; w; w = w->next) OS_LNX_ApplyMinSize(w);
    xcb_flush(c);
    // Events already read off the socket would not wake the poll below.
    pending = OS_LNX_ClipboardTakeDeferred();
    if (!pending) pending = xcb_poll_for_queued_event(c);
  }
  b32 input = 1;
  if (wait && !pending) {
    i32 timeout_ms = -1;
    if (wm->next_frame_deadline_us) {
      u64 now = OS_NowMicroseconds();
      // Rounded up: a wake before the deadline would find the frame not yet due.
      u64 remaining_ms = wm->next_frame_deadline_us > now ? (wm->next_frame_deadline_us - now + 999) / 1000 : 0;
      timeout_ms = (i32)Min(remaining_ms, (u64)0x7FFFFFFF);
    } else if (!c && wm->extra_fd_count == 0) {
      // Nothing could ever end an endless wait without a display.
      timeout_ms = 0;
    }
    struct pollfd fds[2 + ArrayCount(wm->extra_fds)];
    u32 fd_count = 0;
    if (c) fds[fd_count++] = {xcb_get_file_descriptor(c), POLLIN, 0};
    if (wm->wake_fd >= 0) fds[fd_count++] = {wm->wake_fd, POLLIN, 0};
    for (u32 i = 0; i < wm->extra_fd_count; i += 1) fds[fd_count++] = {wm->extra_fds[i], POLLIN, 0};
    i32 ready = poll(fds, fd_count, timeout_ms);
    if (ready == 0) {
      wm->next_frame_deadline_us = 0;
      OS_LNX_PushEvent(OS_EventKind_WakeUp, 0);
      input = 0;
    } else if (ready < 0) {
      input = 0;  // interrupted; the next frame gathers
    } else if (wm->wake_fd >= 0) {
      u64 count = 0;
      ssize_t got = read(wm->wake_fd, &count, sizeof(count));
      (void)got;
    }
  }
  if (input && c) {
    OS_LNX_DrainConnection(pending);
    OS_LNX_RawMouseEvents();
  }
  if (c) {
    OS_LNX_DropPoll();
    xcb_flush(c);
  }
  OS_LNX_DialogPoll();
  // Key state answers are as of the latest gathering; the next question reads it afresh.
  wm->key_state_valid = 0;
  result = os_lnx_event_list;
  os_lnx_event_arena = 0;
  MemoryZeroStruct(&os_lnx_event_list);
  return result;
}

void OS_LNX_PumpMessages(void) {
  OS_LNX_WMState *wm = os_lnx_wm;
  if (!wm || !wm->connection || wm->connection_lost) return;
  xcb_connection_t *c = wm->connection;
  xcb_flush(c);
  for (u32 round = 0; round < 64; round += 1) {
    xcb_generic_event_t *event = xcb_poll_for_event(c);
    if (!event) break;
    OS_LNX_DrainConnection(event);
  }
}

////////////////////////////////
// Frame pacing

OS_FramePacing OS_FramePacingFromRunLoop(const AppRunLoop *loop, u64 now_us) {
  OS_FramePacing pacing = {};
  if (!loop) {
    pacing.keep_deadline = 1;
    return pacing;
  }
  // A frame due at a time is a frame asked for, later: an unfocused window still draws it.
  b32 wanted = loop->frame_requested || loop->frame_due_us;
  b32 idle = loop->background_idling && (loop->minimised || (!loop->focused && !wanted));
  if (!idle && !loop->frame_requested && loop->timed_frames) {
    f32 rate = loop->target_frame_rate >= 1.0f ? loop->target_frame_rate : 15.0f;
    pacing.deadline_us = now_us + (u64)(1000000.0f / rate);
  }
  if (!idle && !loop->frame_requested && loop->frame_due_us) {
    u64 due = Max(loop->frame_due_us, now_us);
    if (!pacing.deadline_us || due < pacing.deadline_us) pacing.deadline_us = due;
  }
  pacing.block = idle || (loop->waiting_allowed && !loop->frame_requested);
  return pacing;
}

OS_EventList OS_GetEvents(Arena *arena, AppRunLoop *loop, OS_Window *window) {
  OS_LNX_WMState *wm = os_lnx_wm;
  u64 now = OS_NowMicroseconds();
  OS_FramePacing pacing = OS_FramePacingFromRunLoop(loop, now);
  if (wm && !pacing.keep_deadline) wm->next_frame_deadline_us = pacing.deadline_us;
  os_lnx_wait_us_previous = os_lnx_wait_us_current;
  os_lnx_wait_us_current = 0;
  OS_EventList list = OS_LNX_WaitForEvents(arena, pacing.block);
  if (pacing.block) os_lnx_wait_us_current += OS_NowMicroseconds() - now;
  if (loop) {
    for (OS_EventNode *node = list.first; node; node = node->next) {
      OS_Event *event = &node->event;
      if (window && event->window != window) continue;
      switch (event->kind) {
        case OS_EventKind_FocusGained:
        case OS_EventKind_Activated: loop->focused = 1; break;
        case OS_EventKind_Minimized: loop->minimised = 1; break;
        case OS_EventKind_Restored:
          loop->focused = 1;
          loop->minimised = 0;
          break;
        case OS_EventKind_FocusLost: loop->focused = 0; break;
      }
    }
  }
  return list;
}
