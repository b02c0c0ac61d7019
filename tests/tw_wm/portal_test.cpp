// The desktop portal's file chooser against a fake portal on a private session bus: the call
// and its options, the chosen URI, a cancel, a dialog given up, and a bus without a portal.
#include <gtest/gtest.h>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>

#include "test_temp_folder.h"
#include "tw_os/os_dialog.h"
#include "tw_os/os_time.h"
#include "tw_os_linux/window_manager/os_wm_linux.h"

// POSIX leaves it to the program to declare environ; posix_spawnp below passes it on so that the
// daemon inherits the test's environment.
extern char **environ;

namespace wm_portal_test {

// Shared by the test thread and the ServePortal thread. The test fills in address, response, uri
// and answers before the thread starts, and reads the recorded strings only after joining it.
// While both run, they communicate through the atomics alone.
struct FakePortal {
  std::string address;
  u32 response;      // 0 chosen, 1 cancelled
  const char *uri;
  bool answers = true;  // false: the dialog stands open until its request is closed
  std::string method, title, current_name, current_folder, token;
  std::string handle, closed;  // the request handed out, and the one closed
  // Set once the method reply with the request handle has been flushed, so a cancel sent after it
  // finds an open request.
  std::atomic<bool> asked{false};
  // Also set when the setup fails, otherwise the test's wait for it would never end.
  std::atomic<bool> ready{false};
  // Either side may set it: the server after its answer or a Close, the test to stop a server that
  // was never called.
  std::atomic<bool> done{false};
};

// Appends the results dictionary of type a{sv}. With a null uri the dictionary is still opened and
// closed, so the signal keeps its signature and merely carries no entries.
void AppendUris(DBusMessageIter *args, const char *uri) {
  DBusMessageIter dict, entry, variant, array;
  dbus_message_iter_open_container(args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  if (uri) {
    const char *key = "uris";
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, 0, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &array);
    dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &uri);
    // Containers close in the reverse order of opening; libdbus requires the innermost one to be
    // closed first.
    dbus_message_iter_close_container(&variant, &array);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
  }
  dbus_message_iter_close_container(args, &dict);
}

// Reads the options the caller sent: the handle token, the proposed name and folder.
void ReadOptions(FakePortal *portal, DBusMessageIter *iter) {
  DBusMessageIter dict;
  dbus_message_iter_recurse(iter, &dict);
  // Each entry is a string key followed by a variant, so the value is reached by stepping past the
  // key and recursing twice. Options of other names or types are passed over.
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
    DBusMessageIter entry, variant;
    const char *key = 0;
    dbus_message_iter_recurse(&dict, &entry);
    dbus_message_iter_get_basic(&entry, &key);
    dbus_message_iter_next(&entry);
    dbus_message_iter_recurse(&entry, &variant);
    std::string name = key;
    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING) {
      const char *value = 0;
      dbus_message_iter_get_basic(&variant, &value);
      if (name == "handle_token") portal->token = value;
      if (name == "current_name") portal->current_name = value;
    } else if (name == "current_folder") {
      DBusMessageIter bytes;
      dbus_message_iter_recurse(&variant, &bytes);
      const u8 *data = 0;
      int count = 0;
      dbus_message_iter_get_fixed_array(&bytes, &data, &count);
      // The folder comes as a byte array, not a string. Assigning by count keeps a trailing NUL,
      // which the test checks for.
      portal->current_folder.assign((const char *)data, (size_t)count);
    }
  }
}

// Thread body of the fake portal: it joins the bus, claims the portal's name, reports ready, then
// serves calls until done is set, ten seconds pass or the bus disconnects.
void ServePortal(FakePortal *portal) {
  DBusError error;
  dbus_error_init(&error);
  // A private connection isn't shared with other libdbus users in this process, so this thread may
  // close it. It also has to be registered by hand before it can request a name.
  DBusConnection *bus = dbus_connection_open_private(portal->address.c_str(), &error);
  if (!bus || !dbus_bus_register(bus, &error) ||
      dbus_bus_request_name(bus, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
          DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    dbus_error_free(&error);
    portal->ready = true;
    portal->done = true;
    return;
  }
  portal->ready = true;
  u64 end = OS_NowMicroseconds() + 10000000;
  // Blocks for at most 50 ms at a time, so a done flag set by the test is noticed soon even when
  // no message arrives.
  while (!portal->done && OS_NowMicroseconds() < end && dbus_connection_read_write(bus, 50)) {
    // One read can bring in several messages, so the queue is emptied before blocking again.
    for (DBusMessage *call = dbus_connection_pop_message(bus); call; call = dbus_connection_pop_message(bus)) {
      if (dbus_message_is_method_call(call, "org.freedesktop.portal.Request", "Close")) {
        portal->closed = dbus_message_get_path(call);
        portal->done = true;
      } else if (dbus_message_get_type(call) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
          std::string(dbus_message_get_interface(call) ? dbus_message_get_interface(call) : "") ==
              "org.freedesktop.portal.FileChooser") {
        portal->method = dbus_message_get_member(call);
        DBusMessageIter args;
        dbus_message_iter_init(call, &args);
        dbus_message_iter_next(&args);  // parent window
        const char *title = 0;
        dbus_message_iter_get_basic(&args, &title);
        portal->title = title;
        dbus_message_iter_next(&args);
        ReadOptions(portal, &args);

        // The request path is built from the caller's unique name without its colon and with dots
        // replaced: ":1.7" and token "t" end in "/request/1_7/t". A portal client can work out the
        // same path beforehand and listen for the Response signal on it.
        std::string sender = dbus_message_get_sender(call) + 1;
        for (char &ch : sender) ch = ch == '.' ? '_' : ch;
        std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + portal->token;
        DBusMessage *reply = dbus_message_new_method_return(call);
        const char *handle = path.c_str();
        dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID);
        dbus_connection_send(bus, reply, 0);
        dbus_message_unref(reply);
        // Stored before asked is set, so the handle is in place once the test sees that flag.
        portal->handle = path;
        dbus_connection_flush(bus);
        portal->asked = true;
        if (!portal->answers) {
          // The continue skips the unref at the end of the loop body, so the call is released
          // here. The server then keeps polling until a Close arrives.
          dbus_message_unref(call);
          continue;
        }

        // The answer is a signal on the request's path, sent after the method reply: a response
        // code, then the results dictionary.
        DBusMessage *signal = dbus_message_new_signal(path.c_str(), "org.freedesktop.portal.Request", "Response");
        DBusMessageIter out;
        dbus_message_iter_init_append(signal, &out);
        dbus_uint32_t response = portal->response;
        dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &response);
        AppendUris(&out, portal->uri);
        dbus_connection_send(bus, signal, 0);
        dbus_message_unref(signal);
        // Sending only queues the message. The flush writes it out before done ends the loop and
        // the connection is closed.
        dbus_connection_flush(bus);
        portal->done = true;
      }
      dbus_message_unref(call);
    }
  }
  // libdbus wants a private connection closed before its last reference is dropped.
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

TEST(WmPortal, FileChooserThroughAFakePortal) {
  if (!OS_LNX_ProgramOnPath(Str8Lit("dbus-daemon"))) GTEST_SKIP() << "dbus-daemon is not installed";
  Arena *arena = ArenaAllocDefault();
  // A private session bus, owned by the test: its address is the first line it prints. It has
  // no service folders, so nothing is started on demand: a portal installed on the machine
  // would open a real dialog on the display and wait for a person to answer it. Only the fake
  // portal answers, and without it there is no portal.
  TestTempFolder folder;
  std::string config = folder.Join("session.conf");
  ASSERT_TRUE(TestWriteFile(config,
                            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig>\n"
                            "  <type>session</type>\n"
                            "  <listen>unix:dir=" + folder.Path() + "</listen>\n"
                            "  <policy context=\"default\">\n"
                            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                            "    <allow eavesdrop=\"true\"/>\n"
                            "    <allow own=\"*\"/>\n"
                            "  </policy>\n"
                            "</busconfig>\n"));
  std::string config_option = "--config-file=" + config;
  int out[2];
  // Close-on-exec keeps both pipe ends out of the daemon; the copy made on descriptor 1 by the
  // dup2 action doesn't inherit the flag.
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // With --nofork the spawned pid stays the daemon's own, which the kill and waitpid at the end
  // depend on.
  const char *argv[] = {"dbus-daemon", config_option.c_str(), "--nofork", "--print-address=1", 0};
  pid_t daemon_pid = 0;
  ASSERT_EQ(posix_spawnp(&daemon_pid, argv[0], &actions, 0, (char *const *)argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a daemon that exits without printing gives end of file,
  // and the loop below ends with an empty address instead of hanging.
  close(out[1]);
  std::string address;
  char ch = 0;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') address.push_back(ch);
  close(out[0]);
  ASSERT_FALSE(address.empty());
  const char *saved = getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied at once, because the setenv below may invalidate the pointer from getenv. Later, saved
  // is only tested for null.
  std::string saved_address = saved ? saved : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  // With the portal as the only provider, each status below comes from it and not from a fallback.
  OS_DialogProvidersSet(&os_lnx_portal_provider, 1);

  struct Case {
    u32 response;
    const char *uri;
    const char *path;
    u32 status;
  } cases[] = {
      {0, "file:///tmp/picked%20file.png", "/tmp/picked file.png", OS_DialogStatus_Chosen},
      {1, 0, "", OS_DialogStatus_Cancelled},
  };
  for (const Case &c : cases) {
    FakePortal portal;
    portal.address = address;
    portal.response = c.response;
    portal.uri = c.uri;
    std::thread server(ServePortal, &portal);
    while (!portal.ready) usleep(1000);
    // The proposed path is split at its last slash: the portal should get "/tmp/some dir" as the
    // folder and "name.png" as the name.
    OS_FileDialogResult result = OS_FileDialogRun(arena, Str8Lit("Save image"), Str8Lit("/tmp/some dir/name.png"));
    portal.done = true;
    // Joining comes before the checks, since the server thread writes the strings they read.
    server.join();
    EXPECT_EQ(result.status, c.status) << c.response;
    EXPECT_EQ(std::string((const char *)result.path.str, result.path.size), c.path);
    EXPECT_EQ(portal.method, "SaveFile");
    EXPECT_EQ(portal.title, "Save image");
    EXPECT_EQ(portal.current_name, "name.png");
    // "/tmp/some dir" has 13 characters, so the length 14 includes the terminating NUL that the
    // portal expects.
    EXPECT_EQ(portal.current_folder, std::string("/tmp/some dir\0", 14));
  }

  // Given up while the portal's dialog stands open (the close prompt's cancel): its request is
  // closed, so the portal's dialog goes as its Cancel would end it, and the answer is a cancel.
  {
    FakePortal portal;
    portal.address = address;
    portal.response = 1;
    portal.uri = 0;
    portal.answers = false;
    std::thread server(ServePortal, &portal);
    while (!portal.ready) usleep(1000);
    // The tag 5 is the caller's own mark and must come back with the answer.
    ASSERT_TRUE(OS_FileDialogBegin(Str8Lit("Open image"), Str8Lit("/tmp/"), 5));
    // One ten-second limit covers all three waits below, for the call, the answer and the Close.
    u64 end = OS_NowMicroseconds() + 10000000;
    while (!portal.asked && OS_NowMicroseconds() < end) usleep(1000);
    EXPECT_TRUE(portal.asked.load());
    OS_FileDialogCancel();
    OS_FileDialogAnswer answer = {};
    bool answered = false;
    while (!(answered = OS_FileDialogTakeAnswer(arena, &answer)) && OS_NowMicroseconds() < end) usleep(1000);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.tag, 5u);
    EXPECT_EQ(answer.status, (u32)OS_DialogStatus_Cancelled);
    while (!portal.done && OS_NowMicroseconds() < end) usleep(1000);
    // Lets the server leave its loop even if no Close came, so the join can't wait for its full
    // time limit.
    portal.done = true;
    server.join();
    EXPECT_FALSE(portal.handle.empty());
    EXPECT_EQ(portal.closed, portal.handle) << "the portal's dialog stays open";
  }

  // A bus without a portal, where none can be started: the provider is unavailable, so the next
  // one would be asked.
  EXPECT_EQ(OS_FileDialogRun(arena, Str8Zero(), Str8Lit("/tmp")).status, (u32)OS_DialogStatus_Unavailable);

  OS_DialogProvidersSet(0, 0);
  if (saved) {
    setenv("DBUS_SESSION_BUS_ADDRESS", saved_address.c_str(), 1);
  } else {
    // A variable that was unset before is removed again, not left behind as an empty string.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  kill(daemon_pid, SIGTERM);
  // Reaps the daemon so that it doesn't remain as a zombie while the other tests run.
  waitpid(daemon_pid, 0, 0);
  ArenaRelease(arena);
}

}  // namespace wm_portal_test
