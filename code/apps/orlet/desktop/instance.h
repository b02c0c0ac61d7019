// One running instance per user: a lock file held for the process's life and a local socket
// that later starts hand their path to. Both live in a folder only the user can enter.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/cmdline.h"
#include "tw_base/str8.h"

#define APP_INSTANCE_MESSAGE_VERSION 1
#define APP_INSTANCE_HEADER_SIZE 8     // u32 version, u32 payload length
#define APP_INSTANCE_PAYLOAD_MAX 8192  // path, then a zero byte and the launch id
#define APP_INSTANCE_CONNECT_WAIT_US 4000000ull
#define APP_INSTANCE_READ_WAIT_US 2000000ull  // a connection that stalls longer is dropped
#define APP_INSTANCE_CONNECTIONS 4
// The running instance answers a message it took with this one byte. The later start waits
// for it longer than a stall lasts, so that stalled connections holding every slot only delay
// the hand-off; without the answer it runs on its own rather than end with its request lost.
#define APP_INSTANCE_ANSWER 0x06
#define APP_INSTANCE_ANSWER_WAIT_US 5000000ull

// A hand-off connection whose message is still arriving.
struct AppInstanceConnection {
  i32 fd;  // -1 when the slot is free
  u32 got;
  u64 started_us;
  u8 bytes[APP_INSTANCE_HEADER_SIZE + APP_INSTANCE_PAYLOAD_MAX];
};

// Process-wide: exists before the application state and outlives it.
struct AppInstance {
  Arena *arena;
  Str8 folder;
  Str8 lock_path;
  Str8 socket_path;
  u64 lock_file;       // the held lock file (OS_FileLockOpen); 0 when not held
  i32 listen_fd;       // -1 until the window is shown
  i32 stall_timer_fd;  // wakes the idle event wait when a held connection's time is up; -1 none
  b32 stall_timer_armed;
  b32 listen_watched;  // the listener is part of the event wait (not while every slot is taken)
  AppInstanceConnection connections[APP_INSTANCE_CONNECTIONS];
};

enum AppInstanceRole : u32 {
  AppInstanceRole_Running = 0,    // this process holds the lock and will listen
  AppInstanceRole_Alone = 1,      // runs without lock or listener (no folder, or nobody accepted)
  AppInstanceRole_HandedOff = 2,  // the running instance has the request; this process ends
};

// $XDG_RUNTIME_DIR/orlet, else $XDG_CACHE_HOME/orlet, else ~/.cache/orlet (only absolute
// XDG_ folders count), created with mode 0700; empty when it cannot be made or the folder is
// not the user's own.
Str8 App_InstanceFolder(Arena *arena);
// The message a later start sends: {version, length, path[, 0, launch id]}.
Str8 App_InstanceMessage(Arena *arena, Str8 absolute_path, Str8 startup_id);
// Takes the instance lock, or hands the first input argument (made absolute) and the launch id
// to the running instance, retrying the connection for up to 4 s; handed off only once the
// running instance answers that it took the message.
u32 App_InstanceAcquire(CmdLine *cmd_line);
// The running instance starts listening; called once its window is shown.
void App_InstanceListen(void);
// Per-frame: takes finished hand-offs from the user's own later starts and answers them. A
// message raises the window; one with a path also opens it. Connections that stall are dropped
// even while the window idles: a timer in the event wait is armed while any is held.
void App_PollSingleInstanceOpen(void);
// Closes the listener and its connections, removes the socket and releases the lock.
void App_ReleaseInstanceMutex(void);
