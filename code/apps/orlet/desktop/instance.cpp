// Single instance: the lock, the later start's hand-off and the running instance's listener.
#include "apps/orlet/desktop/instance.h"

#include <stdlib.h>
#include <string.h>

#include "apps/orlet/document/open.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/lifecycle_state.h"
#include "tw_base/fmt.h"
#include "tw_os/os_file.h"
#include "tw_os/os_socket.h"
#include "tw_os/os_time.h"
#include "tw_os/os_window.h"

static AppInstance app_instance = {0, {}, {}, {}, 0, -1, -1, 0, 0, {}};
static b32 app_instance_slots_ready;

static void App_InstanceSlotsInit(void) {
  if (app_instance_slots_ready) return;
  app_instance_slots_ready = 1;
  for (u32 i = 0; i < APP_INSTANCE_CONNECTIONS; i += 1) app_instance.connections[i].fd = -1;
}

// One level of folder with mode 0700 that must end up a real folder of this user.
static b32 App_InstanceMakeFolder(Str8 path) { return OS_MakeFolderOwnerOnly(path) && OS_FolderClaimPrivate(path); }

Str8 App_InstanceFolder(Arena *arena) {
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    Str8 folder = PushStr8F(arena, "%s/orlet", runtime);
    if (App_InstanceMakeFolder(folder)) return folder;
    return Str8{};
  }
  // A relative cache folder is ignored, as the XDG convention asks.
  const char *cache_home = getenv("XDG_CACHE_HOME");
  const char *home = getenv("HOME");
  Str8 cache = {};
  if (cache_home && cache_home[0] == '/') {
    cache = PushStr8F(arena, "%s", cache_home);
  } else if (home && home[0] == '/') {
    cache = PushStr8F(arena, "%s/.cache", home);
  } else {
    return Str8{};
  }
  if (!OS_MakeFolderOwnerOnly(cache)) return Str8{};
  Str8 folder = PushStr8F(arena, "%S/orlet", cache);
  if (App_InstanceMakeFolder(folder)) return folder;
  return Str8{};
}

Str8 App_InstanceMessage(Arena *arena, Str8 absolute_path, Str8 startup_id) {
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
  u32 version = APP_INSTANCE_MESSAGE_VERSION;
  u32 length = (u32)payload;
  MemoryCopy(bytes, &version, 4);
  MemoryCopy(bytes + 4, &length, 4);
  MemoryCopy(bytes + APP_INSTANCE_HEADER_SIZE, absolute_path.str, absolute_path.size);
  if (startup_id.size) {
    bytes[APP_INSTANCE_HEADER_SIZE + absolute_path.size] = 0;
    MemoryCopy(bytes + APP_INSTANCE_HEADER_SIZE + absolute_path.size + 1, startup_id.str, startup_id.size);
  }
  return Str8{bytes, APP_INSTANCE_HEADER_SIZE + payload};
}

enum AppInstanceSendResult : u32 {
  AppInstanceSend_NotSent = 0,     // no connection, or the message did not go out whole: nothing was taken
  AppInstanceSend_Answered = 1,    // the running instance took it
  AppInstanceSend_Unanswered = 2,  // sent, but no answer came: hung, ending, or refused
};

// Waits for the running instance's one-byte answer until the deadline.
static b32 App_InstanceAwaitAnswer(i32 fd, u64 deadline_us) {
  if (!OS_LocalSocketWaitReadable(fd, deadline_us)) return 0;
  u8 answer = 0;
  return OS_LocalSocketRead(fd, &answer, 1) == 1 && answer == APP_INSTANCE_ANSWER;
}

// One attempt: connect, write the whole message and wait for the answer.
static u32 App_InstanceSend(Str8 socket_path, Str8 message) {
  // A listener that accepts but never reads must not hold this start forever.
  i32 fd = OS_LocalSocketConnect(socket_path, 1000);
  if (fd < 0) return AppInstanceSend_NotSent;
  u32 result = AppInstanceSend_NotSent;
  if (OS_LocalSocketWrite(fd, message, 0) == message.size) {
    u64 deadline = OS_NowMicroseconds() + APP_INSTANCE_ANSWER_WAIT_US;
    result = App_InstanceAwaitAnswer(fd, deadline) ? AppInstanceSend_Answered : AppInstanceSend_Unanswered;
  }
  OS_LocalSocketClose(fd);
  return result;
}

u32 App_InstanceAcquire(CmdLine *cmd_line) {
  App_InstanceSlotsInit();
  if (app_instance.lock_file != 0) return AppInstanceRole_Running;
  if (!app_instance.arena) app_instance.arena = ArenaAllocDefault();
  Arena *arena = app_instance.arena;
  app_instance.folder = App_InstanceFolder(arena);
  if (app_instance.folder.size == 0) return AppInstanceRole_Alone;
  app_instance.lock_path = PushStr8F(arena, "%S/instance.lock", app_instance.folder);
  app_instance.socket_path = PushStr8F(arena, "%S/instance.sock", app_instance.folder);
  u64 lock = OS_FileLockOpen(app_instance.lock_path, OS_FileLockFlag_Create | OS_FileLockFlag_OwnerOnly);
  if (lock == 0) return AppInstanceRole_Alone;
  if (OS_FileLockTry(lock, 0)) {
    app_instance.lock_file = lock;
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
  u64 deadline = OS_NowMicroseconds() + APP_INSTANCE_CONNECT_WAIT_US;
  u32 role = AppInstanceRole_Alone;
  for (;;) {
    u32 sent = App_InstanceSend(app_instance.socket_path, message);
    if (sent == AppInstanceSend_Answered) {
      role = AppInstanceRole_HandedOff;
      break;
    }
    // The other instance may have ended meanwhile.
    if (OS_FileLockTry(lock, 0)) {
      app_instance.lock_file = lock;
      lock = 0;
      role = AppInstanceRole_Running;
      break;
    }
    // A message that went out whole is not sent again: a late answer would open the path twice.
    if (sent == AppInstanceSend_Unanswered) break;
    if (OS_NowMicroseconds() >= deadline) break;
    OS_SleepMilliseconds(50);
  }
  ScratchEnd(scratch);
  // Nobody took the request within the wait: this process runs on its own, holding nothing.
  if (lock != 0) OS_FileClose(lock);
  return role;
}

void App_InstanceListen(void) {
  App_InstanceSlotsInit();
  if (app_instance.lock_file == 0 || app_instance.listen_fd >= 0) return;
  // The lock is this process's: a socket file left there belongs to an instance that ended.
  i32 fd = OS_LocalSocketListen(app_instance.socket_path, 8);
  if (fd < 0) return;
  app_instance.listen_fd = fd;
  OS_WaitDescriptorAdd(fd);
  app_instance.listen_watched = 1;
  // Without it an idle window would hold a stalled connection until some input woke it.
  app_instance.stall_timer_fd = OS_WakeTimerCreate();
  app_instance.stall_timer_armed = 0;
  if (app_instance.stall_timer_fd >= 0) OS_WaitDescriptorAdd(app_instance.stall_timer_fd);
}

static void App_InstanceDrop(AppInstanceConnection *connection) {
  OS_WaitDescriptorRemove(connection->fd);
  OS_LocalSocketClose(connection->fd);
  connection->fd = -1;
  connection->got = 0;
}

// A complete message: raise the window; a path that is absolute is opened too. False when the
// message is refused.
static b32 App_InstanceTake(Str8 payload) {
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
  if (path.size && path.str[0] != '/') return 0;
  OS_WindowRaise(state->chrome->window, startup_id);
  app_lifecycle.run_loop.frame_requested = 1;
  if (path.size) App_OpenPath(path);
  return 1;
}

// Reads what has arrived; the connection ends with its message, at a fault or when it stalls.
static void App_InstanceRead(AppInstanceConnection *connection, u64 now) {
  for (;;) {
    u32 need = APP_INSTANCE_HEADER_SIZE;
    if (connection->got >= APP_INSTANCE_HEADER_SIZE) {
      u32 version = 0, length = 0;
      MemoryCopy(&version, connection->bytes, 4);
      MemoryCopy(&length, connection->bytes + 4, 4);
      if (version != APP_INSTANCE_MESSAGE_VERSION || length > APP_INSTANCE_PAYLOAD_MAX) {
        App_InstanceDrop(connection);
        return;
      }
      need += length;
      if (connection->got == need) {
        if (App_InstanceTake(Str8{connection->bytes + APP_INSTANCE_HEADER_SIZE, length})) {
          // Never blocks the frame; a sender that has gone no longer waits for it.
          u8 answer = APP_INSTANCE_ANSWER;
          OS_LocalSocketWrite(connection->fd, Str8{&answer, 1}, 1);
        }
        App_InstanceDrop(connection);
        return;
      }
    }
    i64 n = OS_LocalSocketRead(connection->fd, connection->bytes + connection->got, need - connection->got);
    if (n > 0) {
      connection->got += (u32)n;
      continue;
    }
    // End of stream before the whole message, or an error: nothing is taken.
    if (n != OS_SOCKET_READ_PENDING) {
      App_InstanceDrop(connection);
    } else if (now - connection->started_us >= APP_INSTANCE_READ_WAIT_US) {
      App_InstanceDrop(connection);
    }
    return;
  }
}

static AppInstanceConnection *App_InstanceFreeSlot(void) {
  for (u32 i = 0; i < APP_INSTANCE_CONNECTIONS; i += 1) {
    if (app_instance.connections[i].fd < 0) return &app_instance.connections[i];
  }
  return 0;
}

// Keeps the event wait in step with the held connections.
static void App_InstanceWatch(u64 now) {
  // With every slot taken, later starts wait in the listen queue for the next free slot; their
  // pending connections leave the listener readable, which must not wake every frame at once.
  b32 slot_free = App_InstanceFreeSlot() != 0;
  if (slot_free != app_instance.listen_watched) {
    if (slot_free) {
      OS_WaitDescriptorAdd(app_instance.listen_fd);
    } else {
      OS_WaitDescriptorRemove(app_instance.listen_fd);
    }
    app_instance.listen_watched = slot_free;
  }
  // A connection that stalls makes nothing readable, so the timer ends the wait when the oldest
  // held connection's time is up and the next frame drops it.
  if (app_instance.stall_timer_fd < 0) return;
  u64 due = 0;
  for (u32 i = 0; i < APP_INSTANCE_CONNECTIONS; i += 1) {
    AppInstanceConnection *connection = &app_instance.connections[i];
    if (connection->fd < 0) continue;
    u64 connection_due = connection->started_us + APP_INSTANCE_READ_WAIT_US;
    if (due == 0 || connection_due < due) due = connection_due;
  }
  if (due == 0 && !app_instance.stall_timer_armed) return;
  OS_WakeTimerSet(app_instance.stall_timer_fd, due == 0 ? 0 : due > now ? due - now : 1);
  app_instance.stall_timer_armed = due != 0;
}

void App_PollSingleInstanceOpen(void) {
  AppState *state = app_state;
  if (!state || !state->chrome->window || app_instance.listen_fd < 0) return;
  u64 now = OS_NowMicroseconds();
  // Held connections first: those that finished, failed or stalled free their slots for the
  // connections waiting in the listen queue.
  for (u32 i = 0; i < APP_INSTANCE_CONNECTIONS; i += 1) {
    if (app_instance.connections[i].fd >= 0) App_InstanceRead(&app_instance.connections[i], now);
  }
  for (u32 round = 0; round < 16; round += 1) {
    AppInstanceConnection *slot = App_InstanceFreeSlot();
    if (!slot) break;
    i32 fd = OS_LocalSocketAccept(app_instance.listen_fd);
    if (fd < 0) break;
    // Only the user's own processes may ask; the folder's mode is the first fence, this the second.
    if (!OS_LocalSocketPeerIsOwnUser(fd)) {
      OS_LocalSocketClose(fd);
      continue;
    }
    slot->fd = fd;
    slot->got = 0;
    slot->started_us = now;
    OS_WaitDescriptorAdd(fd);
    App_InstanceRead(slot, now);
  }
  App_InstanceWatch(now);
}

void App_ReleaseInstanceMutex(void) {
  App_InstanceSlotsInit();
  for (u32 i = 0; i < APP_INSTANCE_CONNECTIONS; i += 1) {
    if (app_instance.connections[i].fd >= 0) App_InstanceDrop(&app_instance.connections[i]);
  }
  if (app_instance.stall_timer_fd >= 0) {
    OS_WaitDescriptorRemove(app_instance.stall_timer_fd);
    OS_WakeTimerClose(app_instance.stall_timer_fd);
    app_instance.stall_timer_fd = -1;
    app_instance.stall_timer_armed = 0;
  }
  if (app_instance.listen_fd >= 0) {
    OS_WaitDescriptorRemove(app_instance.listen_fd);
    app_instance.listen_watched = 0;
    OS_LocalSocketClose(app_instance.listen_fd);
    app_instance.listen_fd = -1;
    OS_DeleteFile(app_instance.socket_path);
  }
  if (app_instance.lock_file != 0) {
    OS_FileClose(app_instance.lock_file);
    app_instance.lock_file = 0;
  }
}
