// Local stream sockets: AF_UNIX stream sockets, close-on-exec, with SO_PEERCRED for the peer's
// user and poll for the waits.
#include "tw_os/os_socket.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tw_os/os_time.h"

// Creates and drives local stream sockets as plain descriptors, with -1 standing for failure.
// Listening and accepted sockets do not block, so a read on them can report pending, and
// OS_LocalSocketWaitReadable is the way to wait for data; connected sockets block, with a time
// limit on sends. Listening and connecting both build their address here, which refuses an empty
// path, one holding a zero byte, or one that leaves no room for the terminator.
static b32 OS_LNX_LocalSocketAddress(struct sockaddr_un *address, Str8 path) {
  MemoryZeroStruct(address);
  address->sun_family = AF_UNIX;
  if (path.size == 0 || path.size >= sizeof(address->sun_path) || memchr(path.str, 0, path.size) != 0) return 0;
  MemoryCopy(address->sun_path, path.str, path.size);
  return 1;
}

i32 OS_LocalSocketListen(Str8 path, u32 backlog) {
  struct sockaddr_un address;
  if (!OS_LNX_LocalSocketAddress(&address, path)) return -1;
  // bind fails when the path already exists, so a socket file left behind by an earlier listener
  // has to go first.
  unlink(address.sun_path);
  i32 fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, (struct sockaddr *)&address, sizeof(address)) != 0 || listen(fd, (int)backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

i32 OS_LocalSocketAccept(i32 listener) {
  if (listener < 0) return -1;
  i32 fd = accept4(listener, 0, 0, SOCK_NONBLOCK | SOCK_CLOEXEC);
  return fd < 0 ? -1 : fd;
}

b32 OS_LocalSocketPeerIsOwnUser(i32 socket) {
  struct ucred peer = {};
  socklen_t peer_size = sizeof(peer);
  return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0 && peer.uid == getuid();
}

i32 OS_LocalSocketConnect(Str8 path, u32 send_timeout_ms) {
  struct sockaddr_un address;
  if (!OS_LNX_LocalSocketAddress(&address, path)) return -1;
  i32 fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // 2500 ms becomes 2 s and 500000 us; zero means no limit. It is set before connect because Linux
  // applies it there too, when the listener's backlog is full.
  struct timeval timeout = {(time_t)(send_timeout_ms / 1000), (suseconds_t)(send_timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  if (connect(fd, (struct sockaddr *)&address, sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Returns the bytes the kernel took; fewer than data.size means an error, a timeout or, with
// no_wait, a full buffer.
u64 OS_LocalSocketWrite(i32 socket, Str8 data, b32 no_wait) {
  u64 done = 0;
  while (done < data.size) {
    // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE, which ends the process by
    // default.
    ssize_t n = send(socket, data.str + done, data.size - done, MSG_NOSIGNAL | (no_wait ? MSG_DONTWAIT : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (u64)n;
  }
  return done;
}

// A return of 0 for a nonzero size is the end of the stream, not a lack of data.
i64 OS_LocalSocketRead(i32 socket, void *dst, u64 size) {
  for (;;) {
    ssize_t n = read(socket, dst, size);
    if (n >= 0) return (i64)n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? OS_SOCKET_READ_PENDING : OS_SOCKET_READ_FAILED;
  }
}

b32 OS_LocalSocketWaitReadable(i32 socket, u64 deadline_us) {
  for (;;) {
    u64 now = OS_NowMicroseconds();
    if (now >= deadline_us) return 0;
    struct pollfd watch = {socket, POLLIN, 0};
    // Rounds up, so 1 us left waits 1 ms instead of polling with 0 and giving up early.
    i32 ready = poll(&watch, 1, (i32)Min((deadline_us - now + 999) / 1000, (u64)0x7FFFFFFF));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

void OS_LocalSocketClose(i32 socket) {
  if (socket >= 0) close(socket);
}
