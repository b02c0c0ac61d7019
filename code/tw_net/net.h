// Sockets and addresses: IPv4/IPv6 socket addresses, the status record every network
// operation returns, blocking TCP connections opened without blocking so that the connect can
// time out, waits, deadlines as socket time-outs, receiving and sending whole buffers.
// Nothing here logs or asserts on outside input: every failure comes back as a Net_Status.
#pragma once

#include "tw_base/str8.h"

struct pollfd;

enum Net_StatusKind : u32 {
  Net_StatusKind_None = 0,
  Net_StatusKind_Refused = 1,
  Net_StatusKind_TimedOut = 2,
  Net_StatusKind_Unreachable = 3,
  Net_StatusKind_Reset = 4,
  Net_StatusKind_WouldBlock = 5,
  Net_StatusKind_Closed = 6,
  Net_StatusKind_NameResolution = 7,
  Net_StatusKind_Other = 8,
};

// ok 1, kind 0, code 0 and an empty message on success. code is the errno value, the
// getaddrinfo result or the TLS engine's error; message is a fixed text.
struct Net_Status {
  b32 ok;
  u32 kind;
  u32 code;
  Str8 message;
};

// family 0 IPv4 (first 4 address bytes, network order), 1 IPv6; port in host order. Zeroed is
// 0.0.0.0 port 0.
struct Net_Address {
  u32 family;
  u16 port;
  u8 address[16];
};

enum Net_AddressFamily : u32 {
  Net_AddressFamily_IPv4 = 0,
  Net_AddressFamily_IPv6 = 1,
  Net_AddressFamily_PreferV4 = 2,
};

// One connection, owned by value; zeroed is closed. Deadlines are OS_NowMicroseconds values,
// 0 for none.
struct Net_Socket {
  u64 socket;  // file descriptor + 1
  b32 open;
  Net_Address peer;
  u64 receive_deadline;
  u64 send_deadline;
};

Net_Status Net_StatusOk(void);
Net_Status Net_StatusFail(u32 kind, u32 code, Str8 message);
// The kind an errno value maps to (0 for 0).
u32 Net_StatusKindFromErrno(int error);
Net_Status Net_StatusFromErrno(int error, Str8 message);

// Opens a stream (kind 0) or datagram (kind 1) connection; the connect waits at most
// timeout_ms. The record is open on success and zeroed on failure.
Net_Socket Socket_Connect(Net_Socket *out, Arena *scratch, u32 kind, Net_Address address, u32 timeout_ms,
                          Net_Status *out_status);
// Stores the deadline and sets the matching socket time-out to the time left (1 ms when it
// has passed, none for 0). receive 1 for the receive deadline, 0 for the send deadline.
b32 Socket_SetDeadline(Net_Socket *sock, b32 receive, u64 deadline_us);
// Interest bits: 1 readable, 2 writable. timeout_ms 0xFFFFFFFF waits without limit.
Net_Status Socket_Wait(Net_Socket *sock, u32 interest, u32 timeout_ms);
Net_Status Socket_Recv(Net_Socket *sock, void *buffer, u64 capacity, Str8 *out);
Net_Status Socket_RecvAlloc(Arena *arena, Net_Socket *sock, u64 count, Str8 *out);
b32 Socket_SendAll(u64 socket, Str8 data);
void Socket_Close(Net_Socket *sock);

// Whether an address is one a link from outside content may reach: not unspecified, loopback,
// private (10/8, 172.16/12, 192.168/16, 100.64/10), link-local (169.254/16, fe80::/10),
// unique- or site-local (fc00::/7, fec0::/10), multicast or reserved; IPv6 forms that carry an
// IPv4 address (mapped ::ffff:0:0/96, NAT64 64:ff9b::/96, 6to4 2002::/16, compatible ::/96)
// are judged by that IPv4 address. Loopback passes only with the test hook's port.
b32 Net_AddressIsPublic(const Net_Address *address);
// Tests only: lets loopback addresses with this port count as public, so that a local server
// can stand in for the web while its other port stays refused; 0 turns it off.
void Net_TestAllowLoopbackPort(u16 port);

// The system's poll, replaceable so that tests can make a connect wait run out at once.
// Null restores poll(2).
typedef int Net_PollFn(struct pollfd *fds, u64 count, int timeout_ms);
void Net_SetPollHook(Net_PollFn *fn);
