// Single instance: the lock, the later start's hand-off and the running instance's listener.
#include "apps/orlet/app_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "apps/orlet/app_open.h"
#include "apps/orlet/app_state.h"
#include "tw_base/fmt.h"
#include "tw_os/os_file.h"
#include "tw_os/os_time.h"
#include "tw_os/os_window.h"

// Keeps one running process per user folder by a file lock, and lets later starts send it their
// path over a local socket. App_InstanceAcquire must come first, because App_InstanceListen does
// nothing without the lock. App_PollSingleInstanceOpen then accepts and reads without blocking,
// and App_ReleaseInstanceMutex takes everything down. They share app_instance, where a descriptor
// of -1 means not open. A message is a version and a payload length, then the path and, if there
// is one, a zero byte and the launch id.
static AppInstance app_instance = {0, {}, {}, {}, -1, -1, {}};
static b32 app_instance_slots_ready;

// The static initialiser leaves the connection slots at 0, which is a valid descriptor number, so
// they are set to -1 once before a slot is tested.
static void App_InstanceSlotsInit(void) {
  if (app_instance_slots_ready) return;
  app_instance_slots_ready = 1;
  for (u32 i = 0; i < APP_INSTANCE_CONNECTIONS; i += 1) app_instance.connections[i].fd = -1;
}

// One level of folder with mode 0700 that must end up a real folder of this user.
static b32 App_InstanceMakeFolder(Str8 path) {
  const char *cpath = (const char *)path.str;
  if (mkdir(cpath, 0700) != 0 && errno != EEXIST) return 0;
  struct stat info;
  // lstat looks at the entry itself, so a symbolic link at this path is refused even when it
  // points to a folder.
  if (lstat(cpath, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) return 0;
  // The folder may have existed with another mode, or the umask may have narrowed the one given to
  // mkdir.
  if ((info.st_mode & 0777) != 0700 && chmod(cpath, 0700) != 0) return 0;
  return 1;
}

Str8 App_InstanceFolder(Arena *arena) {
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  // A relative value counts as unset. An absolute one is final: if its folder cannot be used, the
  // result is empty and HOME is not tried.
  if (runtime && runtime[0] == '/') {
    Str8 folder = PushStr8F(arena, "%s/orlet", runtime);
    if (App_InstanceMakeFolder(folder)) return folder;
    return Str8{};
  }
  const char *home = getenv("HOME");
  if (!home || home[0] != '/') return Str8{};
  Str8 cache = PushStr8F(arena, "%s/.cache", home);
  if (mkdir((const char *)cache.str, 0700) != 0 && errno != EEXIST) return Str8{};
  Str8 folder = PushStr8F(arena, "%S/orlet", cache);
  if (App_InstanceMakeFolder(folder)) return folder;
  return Str8{};
}

Str8 App_InstanceMessage(Arena *arena, Str8 absolute_path, Str8 startup_id) {
  // The extra 1 is the zero byte between the parts: a path of 10 bytes and an id of 5 make a
  // payload of 16.
  u64 payload = absolute_path.size + (startup_id.size ? 1 + startup_id.size : 0);
  if (payload > APP_INSTANCE_PAYLOAD_MAX) {
    // An over-long launch id is dropped first; an over-long path leaves only the raise.
    payload = absolute_path.size;
    startup_id = Str8{};
    if (payload > APP_INSTANCE_PAYLOAD_MAX) {
      payload = 0;
      absolute_path = Str8{};
    }
  }
  u8 *bytes = PushArrayNoZero(arena, u8, APP_INSTANCE_HEADER_SIZE + payload);
  // Both numbers go out in the machine's own byte order, which is enough for a socket that stays
  // on one machine.
  u32 version = APP_INSTANCE_MESSAGE_VERSION;
  u32 length = (u32)payload;
  MemoryCopy(bytes, &version, 4);
  MemoryCopy(bytes + 4, &length, 4);
  MemoryCopy(bytes + APP_INSTANCE_HEADER_SIZE, absolute_path.str, absolute_path.size);
  if (startup_id.size) {
    // A Linux path cannot contain a zero byte, so App_InstanceTake can split at the first one.
    bytes[APP_INSTANCE_HEADER_SIZE + absolute_path.size] = 0;
    MemoryCopy(bytes + APP_INSTANCE_HEADER_SIZE + absolute_path.size + 1, startup_id.str, startup_id.size);
  }
  return Str8{bytes, APP_INSTANCE_HEADER_SIZE + payload};
}

static b32 App_InstanceSocketAddress(struct sockaddr_un *address, Str8 path) {
  MemoryZeroStruct(address);
  address->sun_family = AF_UNIX;
  // The size must stay below the array's, so that the zeroed structure leaves a terminating zero
  // after the path.
  if (path.size == 0 || path.size >= sizeof(address->sun_path)) return 0;
  MemoryCopy(address->sun_path, path.str, path.size);
  return 1;
}

// One attempt: connect and write the whole message. Nothing is waited for in return.
static b32 App_InstanceSend(Str8 socket_path, Str8 message) {
  struct sockaddr_un address;
  if (!App_InstanceSocketAddress(&address, socket_path)) return 0;
  i32 fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // A listener that accepts but never reads must not hold this start forever.
  struct timeval timeout = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  b32 sent = 0;
  if (connect(fd, (struct sockaddr *)&address, sizeof(address)) == 0) {
    u64 done = 0;
    while (done < message.size) {
      // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end this
      // process. A partial send moves done forward and the loop sends the rest.
      ssize_t n = send(fd, message.str + done, message.size - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += (u64)n;
    }
    sent = done == message.size;
  }
  close(fd);
  return sent;
}

static void App_InstanceSleepMs(u32 ms) {
  struct timespec duration = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  // An interrupted sleep writes the remaining time back into duration, so the repeat does not
  // start over. The call returns its error code directly and leaves errno alone.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &duration, &duration) == EINTR) {
  }
}

// Finds this process's role. A missing folder or an unopenable lock file gives Alone, so such a
// failure does not prevent the start; a repeated call by the lock's holder gives Running again.
u32 App_InstanceAcquire(CmdLine *cmd_line) {
  App_InstanceSlotsInit();
  if (app_instance.lock_fd >= 0) return AppInstanceRole_Running;
  // The paths live in this lasting arena because listening and release use them long after this
  // call.
  if (!app_instance.arena) app_instance.arena = ArenaAllocDefault();
  Arena *arena = app_instance.arena;
  app_instance.folder = App_InstanceFolder(arena);
  if (app_instance.folder.size == 0) return AppInstanceRole_Alone;
  app_instance.lock_path = PushStr8F(arena, "%S/instance.lock", app_instance.folder);
  app_instance.socket_path = PushStr8F(arena, "%S/instance.sock", app_instance.folder);
  i32 fd = open((const char *)app_instance.lock_path.str, O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return AppInstanceRole_Alone;
  // The kernel drops the lock when its holder ends, even by a crash, so a leftover lock file
  // blocks nobody.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    app_instance.lock_fd = fd;
    return AppInstanceRole_Running;
  }

  // Another instance holds the lock: hand it the path, made absolute here because the two
  // processes' working folders differ.
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 path = {};
  if (cmd_line && cmd_line->inputs.first && cmd_line->inputs.first->string.size) {
    path = cmd_line->inputs.first->string;
    if (path.str[0] != '/') path = PushStr8F(scratch.arena, "%S/%S", OS_CurrentFolderPath(scratch.arena), path);
  }
  const char *startup_id = getenv("DESKTOP_STARTUP_ID");
  Str8 message = App_InstanceMessage(scratch.arena, path, Str8C(startup_id));
  // The holder may have the lock but not listen yet, so a failed send is repeated about every 50
  // ms until the deadline. The deadline is checked after the attempt, so there is at least one.
  u64 deadline = OS_NowMicroseconds() + APP_INSTANCE_CONNECT_WAIT_US;
  u32 role = AppInstanceRole_Alone;
  for (;;) {
    if (App_InstanceSend(app_instance.socket_path, message)) {
      role = AppInstanceRole_HandedOff;
      break;
    }
    // The other instance may have ended meanwhile.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      app_instance.lock_fd = fd;
      // Ownership has moved to app_instance; closing this descriptor below would give the lock up
      // again.
      fd = -1;
      role = AppInstanceRole_Running;
      break;
    }
    if (OS_NowMicroseconds() >= deadline) break;
    App_InstanceSleepMs(50);
  }
  ScratchEnd(scratch);
  // Nobody accepted within the wait: this process runs on its own, holding nothing.
  if (fd >= 0) close(fd);
  return role;
}

void App_InstanceListen(void) {
  App_InstanceSlotsInit();
  if (app_instance.lock_fd < 0 || app_instance.listen_fd >= 0) return;
  struct sockaddr_un address;
  if (!App_InstanceSocketAddress(&address, app_instance.socket_path)) return;
  // The lock is this process's: a socket file left there belongs to an instance that ended.
  unlink((const char *)app_instance.socket_path.str);
  i32 fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (bind(fd, (struct sockaddr *)&address, sizeof(address)) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return;
  }
  app_instance.listen_fd = fd;
  OS_WaitDescriptorAdd(fd);
}

static void App_InstanceDrop(AppInstanceConnection *connection) {
  // Removal comes before the close, since the system may hand the same number to the next
  // descriptor opened.
  OS_WaitDescriptorRemove(connection->fd);
  close(connection->fd);
  connection->fd = -1;
  connection->got = 0;
}

// A complete message: raise the window; a path that is absolute is opened too.
static void App_InstanceTake(Str8 payload) {
  AppState *state = app_state;
  Str8 path = payload;
  Str8 startup_id = {};
  for (u64 i = 0; i < payload.size; i += 1) {
    if (payload.str[i] == 0) {
      path = Str8Prefix(payload, i);
      startup_id = Str8Skip(payload, i + 1);
      break;
    }
  }
  if (path.size && path.str[0] != '/') return;
  OS_WindowRaise(state->window, startup_id);
  app_lifecycle.run_loop.frame_requested = 1;
  if (path.size) App_OpenPath(path);
}

// Reads what has arrived; the connection ends with its message, at a fault or when it stalls.
static void App_InstanceRead(AppInstanceConnection *connection, u64 now) {
  for (;;) {
    u32 need = APP_INSTANCE_HEADER_SIZE;
    if (connection->got >= APP_INSTANCE_HEADER_SIZE) {
      u32 version = 0, length = 0;
      MemoryCopy(&version, connection->bytes, 4);
      MemoryCopy(&length, connection->bytes + 4, 4);
      // The length comes from the other process and becomes a read size, so it is checked before
      // use.
      if (version != APP_INSTANCE_MESSAGE_VERSION || length > APP_INSTANCE_PAYLOAD_MAX) {
        App_InstanceDrop(connection);
        return;
      }
      need += length;
      // This test precedes the read so that an empty payload completes here; a read of zero bytes
      // would return 0 and look like the end of the stream.
      if (connection->got == need) {
        App_InstanceTake(Str8{connection->bytes + APP_INSTANCE_HEADER_SIZE, length});
        App_InstanceDrop(connection);
        return;
      }
    }
    ssize_t n = read(connection->fd, connection->bytes + connection->got, need - connection->got);
    if (n > 0) {
      connection->got += (u32)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // End of stream before the whole message, or an error: nothing is taken.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      App_InstanceDrop(connection);
    } else if (now - connection->started_us > APP_INSTANCE_READ_WAIT_US) {
      App_InstanceDrop(connection);
    }
    return;
  }
}

void App_PollSingleInstanceOpen(void) {
  AppState *state = app_state;
  if (!state || !state->window || app_instance.listen_fd < 0) return;
  u64 now = OS_NowMicroseconds();
  // The bound keeps a burst of connections from holding up the caller; the others stay queued for
  // the next poll.
  for (u32 round = 0; round < 16; round += 1) {
    i32 fd = accept4(app_instance.listen_fd, 0, 0, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    // Only the user's own processes may ask; the folder's mode is the first fence, this the second.
    struct ucred peer = {};
    socklen_t peer_size = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != getuid()) {
      close(fd);
      continue;
    }
    AppInstanceConnection *slot = 0;
    for (u32 i = 0; i < APP_INSTANCE_CONNECTIONS && !slot; i += 1) {
      if (app_instance.connections[i].fd < 0) slot = &app_instance.connections[i];
    }
    if (!slot) {
      close(fd);
      continue;
    }
    slot->fd = fd;
    slot->got = 0;
    slot->started_us = now;
    OS_WaitDescriptorAdd(fd);
  }
  // Connections accepted just above are read in the same call, so a message that has already
  // arrived takes effect at once.
  for (u32 i = 0; i < APP_INSTANCE_CONNECTIONS; i += 1) {
    if (app_instance.connections[i].fd >= 0) App_InstanceRead(&app_instance.connections[i], now);
  }
}

// The lock goes last: while it is held no other instance can start listening, so the unlink cannot
// remove a successor's socket file. Each descriptor is reset to -1, which makes a second call
// harmless.
void App_ReleaseInstanceMutex(void) {
  App_InstanceSlotsInit();
  for (u32 i = 0; i < APP_INSTANCE_CONNECTIONS; i += 1) {
    if (app_instance.connections[i].fd >= 0) App_InstanceDrop(&app_instance.connections[i]);
  }
  if (app_instance.listen_fd >= 0) {
    OS_WaitDescriptorRemove(app_instance.listen_fd);
    close(app_instance.listen_fd);
    app_instance.listen_fd = -1;
    unlink((const char *)app_instance.socket_path.str);
  }
  if (app_instance.lock_fd >= 0) {
    close(app_instance.lock_fd);
    app_instance.lock_fd = -1;
  }
}
