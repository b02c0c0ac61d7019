// Sockets: status records, errno mapping, the connect with its time-out, deadlines as socket
// time-outs, waits, receives and whole-buffer sends.
#include "tw_net/net.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "tw_os/os_time.h"

static Net_PollFn *net_poll_hook;

void Net_SetPollHook(Net_PollFn *fn) { net_poll_hook = fn; }

static int Net_Poll(struct pollfd *fds, u64 count, int timeout_ms) {
  if (net_poll_hook) return net_poll_hook(fds, count, timeout_ms);
  int result;
  do {
    result = poll(fds, (nfds_t)count, timeout_ms);
  } while (result < 0 && errno == EINTR);
  return result;
}

Net_Status Net_StatusOk(void) { return Net_Status{1, 0, 0, Str8Zero()}; }

Net_Status Net_StatusFail(u32 kind, u32 code, Str8 message) { return Net_Status{0, kind, code, message}; }

u32 Net_StatusKindFromErrno(int error) {
  switch (error) {
    case 0: return Net_StatusKind_None;
    case ECONNREFUSED: return Net_StatusKind_Refused;
    case ETIMEDOUT: return Net_StatusKind_TimedOut;
    case EHOSTUNREACH:
    case ENETUNREACH: return Net_StatusKind_Unreachable;
    case ECONNRESET:
    case EPIPE: return Net_StatusKind_Reset;
    case EAGAIN:
    case EINPROGRESS: return Net_StatusKind_WouldBlock;
    default: return Net_StatusKind_Other;
  }
}

Net_Status Net_StatusFromErrno(int error, Str8 message) {
  return Net_StatusFail(Net_StatusKindFromErrno(error), (u32)error, message);
}

static int Socket_Fd(Net_Socket *sock) { return (int)sock->socket - 1; }

static socklen_t Socket_SockAddrFromAddress(Net_Address address, struct sockaddr_storage *out) {
  MemoryZeroStruct(out);
  if (address.family == 1) {
    struct sockaddr_in6 *a6 = (struct sockaddr_in6 *)out;
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(address.port);
    MemoryCopy(&a6->sin6_addr, address.address, 16);
    return sizeof(*a6);
  }
  struct sockaddr_in *a4 = (struct sockaddr_in *)out;
  a4->sin_family = AF_INET;
  a4->sin_port = htons(address.port);
  MemoryCopy(&a4->sin_addr, address.address, 4);
  return sizeof(*a4);
}

static b32 Socket_SetNonBlocking(int fd, b32 on) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return 0;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

Net_Socket Socket_Connect(Net_Socket *out, Arena *scratch, u32 kind, Net_Address address, u32 timeout_ms,
                          Net_Status *out_status) {
  (void)scratch;
  Net_Socket result = {};
  Net_Status status = Net_StatusOk();
  int family = address.family == 1 ? AF_INET6 : AF_INET;
  int type = kind == 1 ? SOCK_DGRAM : SOCK_STREAM;
  int protocol = kind == 1 ? IPPROTO_UDP : IPPROTO_TCP;
  int fd = socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    status = Net_StatusFromErrno(errno, Str8Lit("socket alloc"));
  } else if (!Socket_SetNonBlocking(fd, 1)) {
    status = Net_StatusFromErrno(errno, Str8Lit("set nonblocking"));
  } else {
    struct sockaddr_storage sa;
    socklen_t sa_size = Socket_SockAddrFromAddress(address, &sa);
    int rc;
    do {
      rc = connect(fd, (struct sockaddr *)&sa, sa_size);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      int error = errno;
      if (error == EINPROGRESS || error == EAGAIN) {
        struct pollfd pfd = {fd, POLLOUT, 0};
        int timeout = timeout_ms > (u32)0x7FFFFFFF ? 0x7FFFFFFF : (int)timeout_ms;
        int polled = Net_Poll(&pfd, 1, timeout);
        if (polled == 0) {
          status = Net_StatusFail(Net_StatusKind_TimedOut, ETIMEDOUT, Str8Lit("connect timeout"));
        } else if (polled > 0 && (pfd.revents & (POLLOUT | POLLHUP | POLLERR))) {
          int so_error = 0;
          socklen_t so_size = sizeof(so_error);
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_size) != 0) so_error = errno;
          if (so_error != 0) status = Net_StatusFromErrno(so_error, Str8Lit("connect"));
        } else {
          status = Net_StatusFromErrno(polled < 0 ? errno : 0, Str8Lit("connect poll"));
          if (status.kind == 0) status.kind = Net_StatusKind_Other;
        }
      } else {
        status = Net_StatusFromErrno(error, Str8Lit("connect"));
      }
    }
  }
  if (status.ok && !Socket_SetNonBlocking(fd, 0)) status = Net_StatusFromErrno(errno, Str8Lit("set nonblocking"));
  if (status.ok) {
    if (kind == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    result.socket = (u64)fd + 1;
    result.open = 1;
    result.peer = address;
  } else if (fd >= 0) {
    close(fd);
  }
  if (out) *out = result;
  if (out_status) *out_status = status;
  return result;
}

b32 Socket_SetDeadline(Net_Socket *sock, b32 receive, u64 deadline_us) {
  if (!sock || !sock->open) return 0;
  if (receive) {
    sock->receive_deadline = deadline_us;
  } else {
    sock->send_deadline = deadline_us;
  }
  u64 ms = 0;
  if (deadline_us != 0) {
    u64 now = OS_NowMicroseconds();
    // A passed deadline becomes the shortest time-out, never 0 (which means none).
    ms = deadline_us <= now ? 1 : (deadline_us - now + 999) / 1000;
    if (ms > U32Max) ms = U32Max;
  }
  struct timeval tv;
  tv.tv_sec = (time_t)(ms / 1000);
  tv.tv_usec = (suseconds_t)((ms % 1000) * 1000);
  int option = receive ? SO_RCVTIMEO : SO_SNDTIMEO;
  return setsockopt(Socket_Fd(sock), SOL_SOCKET, option, &tv, sizeof(tv)) == 0;
}

Net_Status Socket_Wait(Net_Socket *sock, u32 interest, u32 timeout_ms) {
  if (!sock || !sock->open) return Net_StatusFail(Net_StatusKind_Closed, 0, Str8Lit("invalid conn"));
  if ((interest & 3) == 0) return Net_StatusFail(Net_StatusKind_TimedOut, 0, Str8Lit("wait: no interests"));
  short events = 0;
  if (interest & 1) events |= POLLIN;
  if (interest & 2) events |= POLLOUT;
  struct pollfd pfd = {Socket_Fd(sock), events, 0};
  int timeout = timeout_ms == U32Max ? -1 : (timeout_ms > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)timeout_ms);
  int polled = Net_Poll(&pfd, 1, timeout);
  if (polled < 0) return Net_StatusFromErrno(errno, Str8Lit("wait poll"));
  if (polled > 0 && (pfd.revents & (events | POLLERR | POLLHUP))) return Net_StatusOk();
  return Net_StatusFail(Net_StatusKind_TimedOut, 0, Str8Lit("wait timeout"));
}

// A receive that ran into the socket time-out reports EAGAIN here; it is the deadline.
static Net_Status Socket_RecvStatus(ssize_t got, int error) {
  if (got == 0) return Net_StatusFail(Net_StatusKind_Closed, 0, Str8Lit("eof"));
  if (error == EAGAIN || error == EWOULDBLOCK) {
    return Net_StatusFail(Net_StatusKind_TimedOut, (u32)error, Str8Lit("read"));
  }
  return Net_StatusFromErrno(error, Str8Lit("read"));
}

Net_Status Socket_Recv(Net_Socket *sock, void *buffer, u64 capacity, Str8 *out) {
  if (out) *out = Str8Zero();
  if (!sock || !sock->open) return Net_StatusFail(Net_StatusKind_Closed, 0, Str8Lit("invalid conn"));
  ssize_t got;
  do {
    got = recv(Socket_Fd(sock), buffer, capacity, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return Socket_RecvStatus(got, got < 0 ? errno : 0);
  if (out) *out = Str8Make(buffer, (u64)got);
  return Net_StatusOk();
}

Net_Status Socket_RecvAlloc(Arena *arena, Net_Socket *sock, u64 count, Str8 *out) {
  if (out) *out = Str8Zero();
  if (!sock || !sock->open) return Net_StatusFail(Net_StatusKind_Closed, 0, Str8Lit("invalid conn"));
  u8 *buffer = PushArrayNoZero(arena, u8, count);
  return Socket_Recv(sock, buffer, count, out);
}

b32 Socket_SendAll(u64 socket, Str8 data) {
  if (data.size == 0) return 1;
  int fd = (int)socket - 1;
  u64 sent = 0;
  while (sent < data.size) {
    u64 piece = Min(data.size - sent, (u64)0x7FFFFFFF);
    ssize_t n = send(fd, data.str + sent, piece, MSG_NOSIGNAL);
    if (n > 0) {
      sent += (u64)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A blocking socket reports EAGAIN only when its send time-out ran out: that is the end.
    return 0;
  }
  return 1;
}

void Socket_Close(Net_Socket *sock) {
  if (!sock || !sock->open) return;
  close(Socket_Fd(sock));
  MemoryZeroStruct(sock);
}
