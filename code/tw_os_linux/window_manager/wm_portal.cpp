// The desktop portal's file chooser over the session D-Bus: OpenFile or SaveFile, then the
// Response signal of the request object with the chosen file:// URI.
#include <stdlib.h>
#include <unistd.h>

#include <dbus/dbus.h>

#include "tw_base/fmt.h"
#include "tw_os/os_drop.h"
#include "tw_os_linux/window_manager/os_wm_linux.h"

// Runs one file dialog per call on its own bus connection and blocks the calling thread until an
// answer, a cancel or a lost connection. The request object's path is worked out beforehand from
// the connection's unique name and a token, so the signal match is in place before the method
// call; a different handle in the reply replaces it. The first URI in the answer is decoded into a
// local path in the caller's arena. Unavailable means that no portal replied, while Failed, Chosen
// and Cancelled are outcomes after a reply.
#define OS_LNX_PORTAL_NAME "org.freedesktop.portal.Desktop"
#define OS_LNX_PORTAL_PATH "/org/freedesktop/portal/desktop"
#define OS_LNX_PORTAL_REQUEST "org.freedesktop.portal.Request"

// Returns -1 for anything but a hex digit, so callers must test the sign before combining two
// digits.
static i32 OS_LNX_HexValue(u8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Str8 OS_LNX_PathFromFileUri(Arena *arena, Str8 uri) {
  Str8 scheme = Str8Lit("file:");
  if (uri.size < scheme.size || !Str8Match(Str8Prefix(uri, scheme.size), scheme, StringMatchFlag_CaseInsensitive)) {
    return Str8Zero();
  }
  Str8 rest = Str8Skip(uri, scheme.size);
  Str8 encoded = rest;
  // "file:/p" names the local path alone; "file://host/p" names a host first.
  if (rest.size >= 2 && rest.str[0] == '/' && rest.str[1] == '/') {
    rest = Str8Skip(rest, 2);
    u64 slash = 0;
    while (slash < rest.size && rest.str[slash] != '/') slash += 1;
    Str8 host = Str8Prefix(rest, slash);
    if (host.size && !Str8Match(host, Str8Lit("localhost"), StringMatchFlag_CaseInsensitive)) {
      // A file on another machine is not this machine's path, whatever its name.
      char name[256] = {};
      if (gethostname(name, sizeof(name) - 1) != 0 || !Str8Match(host, Str8C(name), StringMatchFlag_CaseInsensitive)) {
        return Str8Zero();
      }
    }
    // The slash stays with the path. A URI that ends after the host leaves nothing here and is
    // refused below.
    encoded = Str8Skip(rest, slash);
  } else if (rest.size == 0 || rest.str[0] != '/') {
    // Refuses relative forms such as "file:a".
    return Str8Zero();
  }
  if (encoded.size == 0) return Str8Zero();
  // Decoding never lengthens the text, since three bytes of an escape become one, so the encoded
  // size is enough for the path.
  u8 *out = PushStr8Buffer(arena, encoded.size);
  u64 size = 0;
  for (u64 i = 0; i < encoded.size; i += 1) {
    u8 c = encoded.str[i];
    if (c == '%') {
      // Both digits must lie inside the string: a "%" or "%4" at the very end is refused.
      if (i + 2 >= encoded.size) return Str8Zero();
      i32 h = OS_LNX_HexValue(encoded.str[i + 1]);
      i32 l = OS_LNX_HexValue(encoded.str[i + 2]);
      // A path never holds a zero byte, and an escaped "/" is a byte of a name, which no path
      // can hold; a broken escape is no path either.
      if (h < 0 || l < 0 || (h == 0 && l == 0) || (h == 2 && l == 15)) return Str8Zero();
      // "%2E" gives 2 * 16 + 14 = 46, a period.
      out[size++] = (u8)(h * 16 + l);
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      out[size++] = c;
    }
  }
  // Without escapes this index equals encoded.size, so the buffer has to hold one byte more than
  // was asked for.
  out[size] = 0;
  return Str8Make(out, size);
}

Str8 OS_PathFromFileUri(Arena *arena, Str8 uri) { return OS_LNX_PathFromFileUri(arena, uri); }

// Must follow the portal's own naming rule, or the match would wait on the wrong object. The name
// ":1.42" with token "t1" ends in "request/1_42/t1".
Str8 OS_LNX_PortalRequestPath(Arena *arena, Str8 unique_name, Str8 token) {
  TempArena scratch = ScratchBegin(&arena, 1);
  // The dots are replaced in a copy, leaving the caller's name as it was.
  Str8 sender = PushStr8Copy(scratch.arena, unique_name.size && unique_name.str[0] == ':' ? Str8Skip(unique_name, 1)
                                                                                           : unique_name);
  for (u64 i = 0; i < sender.size; i += 1) {
    if (sender.str[i] == '.') sender.str[i] = '_';
  }
  Str8 path = PushStr8F(arena, "/org/freedesktop/portal/desktop/request/%S/%S", sender, token);
  ScratchEnd(scratch);
  return path;
}

// Appends one {sv} entry. Containers must close in the reverse order of opening, and value must be
// zero-terminated UTF-8. libdbus takes the address of the value, here the address of the pointer
// itself.
static void OS_LNX_PortalAppendString(DBusMessageIter *dict, const char *key, const char *value) {
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, 0, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// The value must be a dbus_bool_t, because libdbus reads four bytes through the pointer and a
// narrower type would be misread.
static void OS_LNX_PortalAppendBool(DBusMessageIter *dict, const char *key, dbus_bool_t value) {
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, 0, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "b", &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &value);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// A folder travels as a byte array that ends in a zero byte.
static void OS_LNX_PortalAppendBytes(DBusMessageIter *dict, const char *key, Str8 bytes_with_zero) {
  DBusMessageIter entry, variant, array;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, 0, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "ay", &variant);
  dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "y", &array);
  const u8 *data = bytes_with_zero.str;
  // A fixed array is passed as the address of the pointer to its elements, with the count in
  // elements, here bytes.
  dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, (int)bytes_with_zero.size);
  dbus_message_iter_close_container(&variant, &array);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// The first URI of the results' "uris" entry.
static Str8 OS_LNX_PortalFirstUri(DBusMessageIter *results) {
  // libdbus hands out strings that point into the message, so the result must be used before that
  // message is released.
  if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return Str8Zero();
  DBusMessageIter dict;
  dbus_message_iter_recurse(results, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
    DBusMessageIter entry, variant, uris;
    dbus_message_iter_recurse(&dict, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
    const char *key = 0;
    dbus_message_iter_get_basic(&entry, &key);
    if (!dbus_message_iter_next(&entry) || dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) continue;
    if (strcmp(key, "uris") != 0) continue;
    dbus_message_iter_recurse(&entry, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) return Str8Zero();
    dbus_message_iter_recurse(&variant, &uris);
    // An empty list has no string here and gives an empty result, which the caller reports as
    // Failed.
    if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) return Str8Zero();
    const char *uri = 0;
    dbus_message_iter_get_basic(&uris, &uri);
    return Str8C(uri);
  }
  return Str8Zero();
}

static OS_FileDialogResult OS_LNX_PortalFileDialog(Arena *arena, const OS_FileDialogRequest *request, void *) {
  OS_FileDialogResult result = {OS_DialogStatus_Unavailable, Str8Zero()};
  // Without a session bus libdbus would try to start one; there is then no portal either.
  const char *runtime_dir = getenv("XDG_RUNTIME_DIR");
  b32 bus_socket = 0;
  if (runtime_dir) {
    TempArena probe = ScratchBegin(&arena, 1);
    Str8 socket_path = PushStr8F(probe.arena, "%s/bus", runtime_dir);
    bus_socket = access((const char *)socket_path.str, F_OK) == 0;
    ScratchEnd(probe);
  }
  // Either the address variable or the socket file is enough to go on; with neither, libdbus is
  // not touched.
  if (!getenv("DBUS_SESSION_BUS_ADDRESS") && !bus_socket) return result;
  DBusError error;
  dbus_error_init(&error);
  // The loop below pops and discards every message on the connection. On the shared one it would
  // swallow messages meant for other users of the bus.
  DBusConnection *bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (!bus) {
    dbus_error_free(&error);
    return result;
  }
  // libdbus ends the process by default when a bus connection obtained this way drops.
  dbus_connection_set_exit_on_disconnect(bus, 0);
  TempArena scratch = ScratchBegin(&arena, 1);

  static u32 request_counter;
  // Keeps tokens of successive dialogs in this process apart. The token uses only letters, digits
  // and underscores because it becomes part of an object path.
  request_counter += 1;
  Str8 token = PushStr8F(scratch.arena, "orlet%u_%u", (u32)getpid(), request_counter);
  Str8 request_path = OS_LNX_PortalRequestPath(scratch.arena, Str8C(dbus_bus_get_unique_name(bus)), token);
  // Subscribe before calling, so that a quick answer cannot be missed.
  Str8 rule = PushStr8F(scratch.arena, "type='signal',interface='" OS_LNX_PORTAL_REQUEST "',member='Response',path='%S'",
                        request_path);
  // Given an error pointer, libdbus waits for the bus to confirm the rule, so it is active before
  // the call goes out. The error is then cleared, since libdbus needs an unset one for its next
  // use.
  dbus_bus_add_match(bus, (const char *)rule.str, &error);
  dbus_error_free(&error);

  DBusMessage *call = dbus_message_new_method_call(OS_LNX_PORTAL_NAME, OS_LNX_PORTAL_PATH,
                                                   "org.freedesktop.portal.FileChooser",
                                                   request->save ? "SaveFile" : "OpenFile");
  DBusMessageIter args, options;
  dbus_message_iter_init_append(call, &args);
  Str8 parent = Str8Lit("");
  // The portal expects the X window id in hex: 0x3a00007 becomes "x11:3a00007". Without a parent
  // the string stays empty.
  if (request->parent) parent = PushStr8F(scratch.arena, "x11:%llx", (unsigned long long)request->parent);
  const char *parent_text = (const char *)parent.str;
  Str8 title = PushStr8Copy(scratch.arena, request->title.size ? request->title
                                                               : (request->save ? Str8Lit("Save") : Str8Lit("Open")));
  const char *title_text = (const char *)title.str;
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent_text);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title_text);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &options);
  // Tells the portal which last path element to use, so that its request object matches
  // request_path.
  OS_LNX_PortalAppendString(&options, "handle_token", (const char *)token.str);
  OS_LNX_PortalAppendBool(&options, "modal", 1);
  if (request->folder.size) {
    Str8 folder = PushStr8Copy(scratch.arena, request->folder);
    // The extra byte is the copy's terminator: "/tmp" is sent as 5 bytes. This depends on
    // PushStr8Copy ending its copy with a zero.
    OS_LNX_PortalAppendBytes(&options, "current_folder", Str8Make(folder.str, folder.size + 1));
  }
  if (request->save && request->name.size) {
    OS_LNX_PortalAppendString(&options, "current_name", (const char *)PushStr8Copy(scratch.arena, request->name).str);
  }
  dbus_message_iter_close_container(&args, &options);

  // A portal that does not answer the call is no portal.
  DBusMessage *reply = dbus_connection_send_with_reply_and_block(bus, call, DBUS_TIMEOUT_USE_DEFAULT, &error);
  dbus_message_unref(call);
  if (!reply) {
    dbus_error_free(&error);
  } else {
    const char *handle = 0;
    if (dbus_message_get_args(reply, &error, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID) &&
        !Str8Match(Str8C(handle), request_path, 0)) {
      // Older portals choose the request path themselves.
      request_path = PushStr8Copy(scratch.arena, Str8C(handle));
      rule = PushStr8F(scratch.arena, "type='signal',interface='" OS_LNX_PORTAL_REQUEST "',member='Response',path='%S'",
                       request_path);
      dbus_bus_add_match(bus, (const char *)rule.str, 0);
    }
    dbus_error_free(&error);
    dbus_message_unref(reply);
    // Stays in force if the connection is lost before an answer arrives.
    result.status = OS_DialogStatus_Failed;
    b32 answered = 0;
    // The answer may already be queued with the method's reply: pop before blocking.
    for (;;) {
      DBusMessage *message = 0;
      // Stops popping once the answer is found, so a later message cannot overwrite the result.
      while (!answered && (message = dbus_connection_pop_message(bus))) {
        if (dbus_message_is_signal(message, OS_LNX_PORTAL_REQUEST, "Response") &&
            Str8Match(Str8C(dbus_message_get_path(message)), request_path, 0)) {
          answered = 1;
          DBusMessageIter iter;
          // Response codes are 0 for success, 1 for cancelled by the user and 2 for any other end.
          // Starting at 2 makes a malformed signal count as Failed.
          dbus_uint32_t response = 2;
          if (dbus_message_iter_init(message, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_UINT32) {
            dbus_message_iter_get_basic(&iter, &response);
            // Moves on to the results dictionary, where OS_LNX_PortalFirstUri expects the iterator
            // to stand.
            dbus_message_iter_next(&iter);
          }
          if (response == 0) {
            // Decoded while the message is still held, and into the caller's arena, so the path
            // outlives both the message and the scratch memory.
            Str8 path = OS_LNX_PathFromFileUri(arena, OS_LNX_PortalFirstUri(&iter));
            result.status = path.size ? OS_DialogStatus_Chosen : OS_DialogStatus_Failed;
            result.path = path;
          } else {
            result.status = response == 1 ? OS_DialogStatus_Cancelled : OS_DialogStatus_Failed;
          }
        }
        dbus_message_unref(message);
      }
      if (answered) break;
      // Checked only after the queue is drained, so an answer that has already arrived wins over a
      // cancel.
      if (request->cancel && __atomic_load_n(request->cancel, __ATOMIC_ACQUIRE)) {
        // The portal's dialog goes with its request, as its own Cancel would end it.
        DBusMessage *close = dbus_message_new_method_call(OS_LNX_PORTAL_NAME, (const char *)request_path.str,
                                                          OS_LNX_PORTAL_REQUEST, "Close");
        if (close) {
          dbus_message_set_no_reply(close, 1);
          dbus_connection_send(bus, close, 0);
          // The connection closes soon after, so the queued Close must be written out now or it
          // could be lost.
          dbus_connection_flush(bus);
          dbus_message_unref(close);
        }
        result.status = OS_DialogStatus_Cancelled;
        break;
      }
      // With a cancel flag the wait is cut into short polls so the flag is seen; without one it
      // sleeps until there is traffic. A false return means the connection is gone.
      if (!dbus_connection_read_write(bus, request->cancel ? OS_LNX_DIALOG_CANCEL_POLL_MS : -1)) break;
    }
  }
  ScratchEnd(scratch);
  // A private connection must be closed explicitly before its last reference is dropped.
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return result;
}

// The dialog function is static, so callers outside reach it through this record.
const OS_DialogProvider os_lnx_portal_provider = {"portal", OS_LNX_PortalFileDialog, 0, 0};
