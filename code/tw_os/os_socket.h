// Local stream sockets between processes of one machine: a listener at a path, connections to
// it, the peer's user, reads that do not wait and whole writes. Each socket is a descriptor
// that OS_WaitDescriptorAdd takes; -1 means none.
#pragma once

#include "tw_base/str8.h"

// A read found nothing yet on a socket that does not wait.
#define OS_SOCKET_READ_PENDING (-1)
// A read failed: the connection is broken.
#define OS_SOCKET_READ_FAILED (-2)

// Listens at the path with a queue of `backlog` waiting connections; the listener and every
// socket it accepts never wait. A file already at the path is removed first, so only call it
// while holding what says the path is this process's. -1 on failure.
i32 OS_LocalSocketListen(Str8 path, u32 backlog);
// The next waiting connection, or -1 when none waits.
i32 OS_LocalSocketAccept(i32 listener);
// True when the process at the other end runs as this process's user.
b32 OS_LocalSocketPeerIsOwnUser(i32 socket);
// Connects to the listener at the path; a write that cannot go on for send_timeout_ms gives
// up. Reads wait. -1 when nothing listens there.
i32 OS_LocalSocketConnect(Str8 path, u32 send_timeout_ms);
// Writes until all is written, a write fails or (no_wait) would have to wait; the bytes
// written. A peer that has gone raises no signal.
u64 OS_LocalSocketWrite(i32 socket, Str8 data, b32 no_wait);
// Reads what has arrived, up to size bytes: the count, 0 at the end of the stream,
// OS_SOCKET_READ_PENDING or OS_SOCKET_READ_FAILED.
i64 OS_LocalSocketRead(i32 socket, void *dst, u64 size);
// Waits until the socket can be read (or has ended) or the deadline passes (microseconds of
// OS_NowMicroseconds); true when it can be read.
b32 OS_LocalSocketWaitReadable(i32 socket, u64 deadline_us);
// Closes the socket; a listener's path stays (OS_DeleteFile removes it).
void OS_LocalSocketClose(i32 socket);
