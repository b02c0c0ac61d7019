// The TLS client over BearSSL: one connection per exchange over a connected socket, TLS 1.2
// only with the server name always checked against the certificate, sessions resumed from
// saved parameters, an explicit handshake loop, reads and writes that keep the socket's
// deadlines, and engine errors as Net_Status records.
#pragma once

#include <bearssl.h>

#include "tw_net/net.h"
#include "tw_tls/trust/tls_trust.h"

// A saved session, as the engine keeps it.
struct TLS_SessionParams {
  u8 session_id[32];
  u8 session_id_length;
  u16 version;
  u16 cipher_suite;
  u8 master_secret[48];
  b32 valid;
};

// The library's size for one bidirectional buffer (BR_SSL_BUFSIZE_BIDI).
#define TLS_IO_BUFFER_SIZE 33178
#define TLS_READ_MAX 1048576ull

struct TLS_Conn {
  Net_Socket socket;
  b32 established;
  // Set once a handshake has completed; only such a session may be saved.
  b32 handshake_done;
  // Set when a socket read or write stopped at the deadline, so that the engine's I/O error
  // reports as a time-out.
  b32 timed_out;
  br_ssl_engine_context *engine;
  br_ssl_client_context client;
  br_x509_minimal_context x509;
  br_sslio_context io;
  u8 io_buffer[TLS_IO_BUFFER_SIZE];
};

// Opens a client connection to host over the connected socket, resuming the session when one
// is given with an id. Null on failure, with the socket closed. The handshake runs inside the
// first write, or earlier through TLS_Handshake.
TLS_Conn *TLS_ClientOpen(Arena *arena, Net_Socket *sock, Str8 host, TLS_TrustAnchorList *anchors,
                         const TLS_SessionParams *session, Net_Status *out_status);
// Runs the handshake to its end; 1 when application data may flow.
b32 TLS_Handshake(TLS_Conn *conn, Net_Status *out_status);
// Reads at most max bytes (1 to 1 MiB) into a new arena buffer. A peer's close_notify ends the
// stream with kind Closed; any other end is an engine failure.
Str8 TLS_Read(Net_Status *out_status, Arena *arena, TLS_Conn *conn, u64 max);
// The same into the caller's buffer (capacity at least 1).
Net_Status TLS_ReadInto(TLS_Conn *conn, void *buffer, u64 capacity, Str8 *out);
// Writes all of data and flushes it.
Net_Status TLS_WriteAll(TLS_Conn *conn, Str8 data);
Net_Status TLS_StatusFromEngine(TLS_Conn *conn, Str8 message);
// With AES-NI, moves the AES-128-GCM suites to the front of the engine's offered list.
void TLS_PreferGcmSuites(br_ssl_engine_context *engine);
// The session of a connection whose handshake completed and whose engine has no error; 0
// otherwise (a failed handshake's session must never be resumed: resumption skips the
// certificate checks).
b32 TLS_SessionFromConn(TLS_Conn *conn, TLS_SessionParams *out);

int TLS_LowRead(void *ctx, unsigned char *buffer, size_t length);
int TLS_LowWrite(void *ctx, const unsigned char *buffer, size_t length);
