// The TLS client connection: BearSSL's full client profile limited to TLS 1.2, the trust
// anchors of the process, entropy from getrandom, the AES-GCM suites first with AES-NI, the
// explicit handshake loop and the low-level I/O on the socket with its deadlines.
#include "tw_tls/tls.h"

#include <errno.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tw_os/os_time.h"

Net_Status TLS_StatusFromEngine(TLS_Conn *conn, Str8 message) {
  u32 error = conn ? (u32)br_ssl_engine_last_error(&conn->client.eng) : 0;
  u32 kind = error ? Net_StatusKind_Other : Net_StatusKind_None;
  if (error == BR_ERR_IO && conn->timed_out) kind = Net_StatusKind_TimedOut;
  return Net_StatusFail(kind, error, message);
}

static void TLS_SetStatus(Net_Status *out, Net_Status status) {
  if (out) *out = status;
}

static int TLS_Fd(TLS_Conn *conn) { return (int)conn->socket.socket - 1; }

// Waits until the socket is ready (interest 1 readable, 2 writable) or the deadline passes:
// none (0) waits without limit; otherwise the time left, rounded up to whole milliseconds.
static b32 TLS_WaitReady(TLS_Conn *conn, u32 interest) {
  u64 deadline = interest == 1 ? conn->socket.receive_deadline : conn->socket.send_deadline;
  u32 timeout_ms = U32Max;
  if (deadline) {
    u64 now = OS_NowMicroseconds();
    if (now >= deadline) {
      conn->timed_out = 1;
      return 0;
    }
    timeout_ms = (u32)Max((u64)1, Min((deadline - now + 999) / 1000, (u64)0xFFFFFFFE));
  }
  Net_Status status = Socket_Wait(&conn->socket, interest, timeout_ms);
  if (status.kind == Net_StatusKind_TimedOut) conn->timed_out = 1;
  return status.ok;
}

// Non-blocking calls, with a wait only when the socket is not ready: a bulk transfer makes one
// system call per record piece, and no call waits past the deadline.
static i64 TLS_RecvSome(TLS_Conn *conn, u8 *buffer, u64 length) {
  if (!conn->socket.open) return -1;
  length = Min(length, (u64)0x7FFFFFFF);
  for (;;) {
    ssize_t got = recv(TLS_Fd(conn), buffer, length, MSG_DONTWAIT);
    if (got > 0) return (i64)got;
    if (got == 0) return -1;  // end of stream
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !TLS_WaitReady(conn, 1)) return -1;
  }
}

static i64 TLS_SendSome(TLS_Conn *conn, const u8 *buffer, u64 length) {
  if (!conn->socket.open) return -1;
  length = Min(length, (u64)0x7FFFFFFF);
  for (;;) {
    ssize_t sent = send(TLS_Fd(conn), buffer, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) return (i64)sent;
    if (sent == 0) return -1;
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !TLS_WaitReady(conn, 2)) return -1;
  }
}

int TLS_LowRead(void *ctx, unsigned char *buffer, size_t length) {
  return (int)TLS_RecvSome((TLS_Conn *)ctx, buffer, length);
}

int TLS_LowWrite(void *ctx, const unsigned char *buffer, size_t length) {
  return (int)TLS_SendSome((TLS_Conn *)ctx, buffer, length);
}

void TLS_PreferGcmSuites(br_ssl_engine_context *engine) {
  if (!engine || br_aes_x86ni_ctr_get_vtable() == 0) return;
  u16 offered[48];
  u64 count = engine->suites_num;
  if (count == 0 || count > ArrayCount(offered)) return;
  static const u16 preferred[] = {BR_TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256, BR_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,
                                  BR_TLS_RSA_WITH_AES_128_GCM_SHA256};
  u16 ordered[48];
  u64 front = 0;
  for (u64 i = 0; i < count; i += 1) {
    offered[i] = engine->suites_buf[i];
    for (u16 p : preferred) {
      if (offered[i] == p) ordered[front++] = offered[i];
    }
  }
  if (front == 0) return;
  u64 n = front;
  for (u64 i = 0; i < count; i += 1) {
    b32 is_preferred = 0;
    for (u16 p : preferred) is_preferred |= offered[i] == p;
    if (!is_preferred) ordered[n++] = offered[i];
  }
  br_ssl_engine_set_suites(engine, ordered, (size_t)count);
}

TLS_Conn *TLS_ClientOpen(Arena *arena, Net_Socket *sock, Str8 host, TLS_TrustAnchorList *anchors,
                         const TLS_SessionParams *session, Net_Status *out_status) {
  TLS_SetStatus(out_status, Net_StatusOk());
  if (!sock || !sock->open || !anchors || anchors->count == 0 || !arena || host.size == 0) {
    TLS_SetStatus(out_status, Net_StatusFail(Net_StatusKind_None, 0, Str8Lit("tls handshake: invalid args")));
    if (sock) Socket_Close(sock);
    return 0;
  }
  Str8 host_z = PushStr8Copy(arena, host);
  TLS_Conn *conn = PushStruct(arena, TLS_Conn);
  conn->socket = *sock;
  br_ssl_client_init_full(&conn->client, &conn->x509, anchors->anchors, anchors->count);
  conn->engine = &conn->client.eng;
  // TLS 1.0 and 1.1 peers are refused: nothing this client talks to needs them.
  br_ssl_engine_set_versions(conn->engine, BR_TLS12, BR_TLS12);
  TLS_PreferGcmSuites(conn->engine);
  u8 seed[32];
  if (getrandom(seed, sizeof(seed), 0) == (ssize_t)sizeof(seed)) br_ssl_engine_inject_entropy(conn->engine, seed, sizeof(seed));
  MemoryZero(seed, sizeof(seed));
  br_ssl_engine_set_buffer(conn->engine, conn->io_buffer, sizeof(conn->io_buffer), 1);
  int resume = 0;
  if (session && session->valid && session->session_id_length > 0 && session->session_id_length <= 32) {
    br_ssl_session_parameters params = {};
    MemoryCopy(params.session_id, session->session_id, session->session_id_length);
    params.session_id_len = session->session_id_length;
    params.version = session->version;
    params.cipher_suite = session->cipher_suite;
    MemoryCopy(params.master_secret, session->master_secret, sizeof(params.master_secret));
    br_ssl_engine_set_session_parameters(conn->engine, &params);
    MemoryZero(&params, sizeof(params));
    resume = 1;
  }
  if (!br_ssl_client_reset(&conn->client, (const char *)host_z.str, resume)) {
    TLS_SetStatus(out_status, TLS_StatusFromEngine(conn, Str8Lit("tls client reset")));
    Socket_Close(sock);
    MemoryZeroStruct(&conn->socket);
    return 0;
  }
  conn->established = 1;
  br_sslio_init(&conn->io, conn->engine, TLS_LowRead, conn, TLS_LowWrite, conn);
  return conn;
}

b32 TLS_Handshake(TLS_Conn *conn, Net_Status *out_status) {
  TLS_SetStatus(out_status, Net_StatusOk());
  if (!conn || !conn->established || !conn->engine) {
    TLS_SetStatus(out_status, Net_StatusFail(Net_StatusKind_None, 0, Str8Lit("tls finish: invalid conn")));
    return 0;
  }
  br_ssl_engine_context *engine = conn->engine;
  for (u32 round = 0; round < 100000; round += 1) {
    if (br_ssl_engine_last_error(engine) != 0) {
      TLS_SetStatus(out_status, TLS_StatusFromEngine(conn, Str8Lit("tls handshake")));
      return 0;
    }
    unsigned state = br_ssl_engine_current_state(engine);
    if (state & BR_SSL_CLOSED) {
      TLS_SetStatus(out_status, TLS_StatusFromEngine(conn, Str8Lit("tls handshake closed")));
      return 0;
    }
    if (state & BR_SSL_SENDREC) {
      size_t length = 0;
      unsigned char *buffer = br_ssl_engine_sendrec_buf(engine, &length);
      if (!buffer || length == 0) {
        TLS_SetStatus(out_status, Net_StatusFail(Net_StatusKind_None, 0, Str8Lit("tls sendrec empty")));
        return 0;
      }
      i64 sent = TLS_SendSome(conn, buffer, length);
      if (sent <= 0) {
        TLS_SetStatus(out_status, Net_StatusFail(conn->timed_out ? Net_StatusKind_TimedOut : Net_StatusKind_Other, BR_ERR_IO,
                                                 Str8Lit("tls sendrec io")));
        return 0;
      }
      br_ssl_engine_sendrec_ack(engine, (size_t)sent);
      continue;
    }
    if (state & (BR_SSL_SENDAPP | BR_SSL_RECVAPP)) {
      conn->handshake_done = 1;
      return 1;
    }
    if (state & BR_SSL_RECVREC) {
      size_t length = 0;
      unsigned char *buffer = br_ssl_engine_recvrec_buf(engine, &length);
      if (!buffer || length == 0) {
        TLS_SetStatus(out_status, Net_StatusFail(Net_StatusKind_None, 0, Str8Lit("tls recvrec empty")));
        return 0;
      }
      i64 got = TLS_RecvSome(conn, buffer, length);
      if (got <= 0) {
        TLS_SetStatus(out_status, Net_StatusFail(conn->timed_out ? Net_StatusKind_TimedOut : Net_StatusKind_Other, BR_ERR_IO,
                                                 Str8Lit("tls recvrec io")));
        return 0;
      }
      br_ssl_engine_recvrec_ack(engine, (size_t)got);
      continue;
    }
    usleep(1000);
  }
  TLS_SetStatus(out_status, Net_StatusFail(Net_StatusKind_None, 0, Str8Lit("tls handshake timeout")));
  return 0;
}

Net_Status TLS_ReadInto(TLS_Conn *conn, void *buffer, u64 capacity, Str8 *out) {
  if (out) *out = Str8Zero();
  if (!conn || !conn->established || !conn->engine) {
    return Net_StatusFail(Net_StatusKind_None, 0, Str8Lit("tls read: invalid conn"));
  }
  u64 n = Max((u64)1, Min(capacity, TLS_READ_MAX));
  int got = br_sslio_read(&conn->io, buffer, (size_t)n);
  if (got < 0) {
    Net_Status status = TLS_StatusFromEngine(conn, Str8Lit("tls read"));
    // No engine error means the peer ended the stream with close_notify: a clean close.
    if (status.code == 0) status.kind = Net_StatusKind_Closed;
    return status;
  }
  // Application data flows only after a completed handshake.
  if (got > 0) conn->handshake_done = 1;
  if (out) *out = Str8Make((u8 *)buffer, (u64)got);
  return Net_StatusOk();
}

Str8 TLS_Read(Net_Status *out_status, Arena *arena, TLS_Conn *conn, u64 max) {
  u64 n = Max((u64)1, Min(max, TLS_READ_MAX));
  Str8 got = Str8Zero();
  u8 *buffer = arena ? PushArrayNoZero(arena, u8, n) : 0;
  Net_Status status = buffer ? TLS_ReadInto(conn, buffer, n, &got)
                             : Net_StatusFail(Net_StatusKind_None, 0, Str8Lit("tls read: invalid conn"));
  TLS_SetStatus(out_status, status);
  return got;
}

Net_Status TLS_WriteAll(TLS_Conn *conn, Str8 data) {
  if (!conn || !conn->established || !conn->engine) {
    return Net_StatusFail(Net_StatusKind_None, 0, Str8Lit("tls write: invalid conn"));
  }
  u64 done = 0;
  while (done < data.size) {
    u64 piece = Min(data.size - done, (u64)16384);
    if (br_sslio_write_all(&conn->io, data.str + done, (size_t)piece) < 0) {
      return TLS_StatusFromEngine(conn, Str8Lit("tls write"));
    }
    done += piece;
  }
  if (br_sslio_flush(&conn->io) < 0) return TLS_StatusFromEngine(conn, Str8Lit("tls flush"));
  conn->handshake_done = 1;
  return Net_StatusOk();
}

b32 TLS_SessionFromConn(TLS_Conn *conn, TLS_SessionParams *out) {
  MemoryZeroStruct(out);
  if (!conn || !conn->engine || !conn->handshake_done) return 0;
  if (br_ssl_engine_last_error(conn->engine) != 0) return 0;
  br_ssl_session_parameters params;
  br_ssl_engine_get_session_parameters(conn->engine, &params);
  if (params.session_id_len == 0 || params.session_id_len > 32) return 0;
  MemoryCopy(out->session_id, params.session_id, params.session_id_len);
  out->session_id_length = (u8)params.session_id_len;
  out->version = params.version;
  out->cipher_suite = params.cipher_suite;
  MemoryCopy(out->master_secret, params.master_secret, sizeof(out->master_secret));
  out->valid = 1;
  MemoryZero(&params, sizeof(params));
  return 1;
}
