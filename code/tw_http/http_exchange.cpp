// The HTTP exchange: one request per connection, the head and the body read with a deadline,
// bodies in memory or streamed into a file, redirects, cookies and the TLS session cache.
#include "tw_http/http.h"

#include "tw_net/resolve/net_resolve.h"
#include "tw_os/os_file.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"

// Carries out HTTP requests over blocking sockets. Http_Request loops over redirects, choosing
// cookies and a deadline for each hop, and hands the hop to Http_ExchangeWithDeadline, which
// resolves, connects, does the TLS handshake if needed, sends, and reads the reply into memory or
// through Http_PumpBodyToFile. Reads go through Http_Read, which applies the deadline and counts
// bytes. The last status and the byte count belong to the calling thread, while the TLS session
// cache is shared under a mutex that Net_Init must create first. Working data lives on scratch
// arenas, and what the caller receives is built on the caller's arena.
static thread_local Net_Status http_last_status;
// Zeroed once in Http_Request and not per exchange, so that the hops of a redirect chain add up.
static thread_local u64 http_last_received;

u64 Http_LastBytesReceived(void) { return http_last_received; }
static u32 http_default_timeout_ms = HTTP_DEFAULT_TIMEOUT_MS;

Net_Status Http_LastStatus(void) { return http_last_status; }

void Http_SetDefaultTimeoutMs(u32 timeout_ms) {
  http_default_timeout_ms = timeout_ms ? timeout_ms : HTTP_DEFAULT_TIMEOUT_MS;
}

// Recording the reason and returning an empty response in one call lets each failing step be a
// single assignment.
static HttpResponse Http_Fail(u32 kind, u32 code, Str8 message) {
  http_last_status = Net_StatusFail(kind, code, message);
  return HttpResponse{};
}

static HttpResponse Http_FailWith(Net_Status status) {
  http_last_status = status;
  return HttpResponse{};
}

// For example 404 gives 4; a value outside 100 to 599, such as the 0 of a failed response, gives
// 0.
u32 Http_StatusClass(i32 status) {
  if (status >= 100 && status <= 599) return (u32)(status / 100);
  return 0;
}

////////////////////////////////
// Start-up and the TLS session cache

struct Http_TlsSessionEntry {
  // Holds the bare host bytes without a terminator, so comparisons need host_length. Put and
  // lookup turn away hosts over 256 bytes, which keeps the copy within the array.
  u8 host[256];
  u64 host_length;
  Http_TlsSession session;
  u64 stamp;
};

static Http_TlsSessionEntry http_tls_sessions[HTTP_TLS_SESSION_CACHE_SIZE];
static OS_Handle http_tls_session_lock;
// Set after the mutex exists. Put, lookup and clear test it first, because before the start-up
// there is no lock to take.
static b32 http_tls_session_cache_enabled;
static u64 http_tls_session_last_stamp;

static b32 Net_InitOnce(void) {
  TLS_LoadSystemTrustAnchors();
  http_tls_session_lock = OS_MutexAlloc();
  http_tls_session_cache_enabled = 1;
  return 1;
}

void Net_Init(void) {
  // The first caller runs the start-up; the language makes the others wait for it.
  static b32 initialised = Net_InitOnce();
  (void)initialised;
}

void Http_TlsSessionCachePut(Str8 host, const Http_TlsSession *session) {
  if (!http_tls_session_cache_enabled || host.size == 0 || host.size > 256 || !session) return;
  if (!session->valid || session->session_id_length == 0) return;
  OS_MutexTake(http_tls_session_lock);
  Http_TlsSessionEntry *slot = 0;
  // Takes the first slot that is free or already holds this host. Slots fill from the front and
  // are emptied all together, so a free slot cannot come before the host's own entry, and a host
  // has at most one. Removing single entries would break this.
  for (u32 i = 0; i < HTTP_TLS_SESSION_CACHE_SIZE && !slot; i += 1) {
    Http_TlsSessionEntry *e = &http_tls_sessions[i];
    if (!e->session.valid || (e->host_length == host.size && memcmp(e->host, host.str, host.size) == 0)) slot = e;
  }
  if (!slot) {
    slot = &http_tls_sessions[0];
    for (u32 i = 1; i < HTTP_TLS_SESSION_CACHE_SIZE; i += 1) {
      if (http_tls_sessions[i].stamp < slot->stamp) slot = &http_tls_sessions[i];
    }
  }
  // Clears the old entry first, so that no bytes of a longer host name or of the former session
  // remain.
  MemoryZeroStruct(slot);
  MemoryCopy(slot->host, host.str, host.size);
  slot->host_length = host.size;
  slot->session = *session;
  // Stamps are strictly increasing so that two stores within one clock tick still order.
  u64 now = OS_NowMicroseconds();
  http_tls_session_last_stamp = Max(now, http_tls_session_last_stamp + 1);
  slot->stamp = http_tls_session_last_stamp;
  OS_MutexDrop(http_tls_session_lock);
}

void Http_TlsSessionCacheStore(Str8 host, TLS_Conn *conn) {
  TLS_SessionParams session;
  if (TLS_SessionFromConn(conn, &session)) Http_TlsSessionCachePut(host, &session);
  // The cache took its own copy under the lock, so the one on the stack is wiped whether or not it
  // was stored.
  MemoryZeroStruct(&session);
}

b32 Http_TlsSessionCacheLookup(Str8 host, Http_TlsSession *out) {
  if (!http_tls_session_cache_enabled || host.size == 0 || host.size > 256) return 0;
  b32 found = 0;
  OS_MutexTake(http_tls_session_lock);
  for (u32 i = 0; i < HTTP_TLS_SESSION_CACHE_SIZE && !found; i += 1) {
    Http_TlsSessionEntry *e = &http_tls_sessions[i];
    if (e->session.valid && e->host_length == host.size && memcmp(e->host, host.str, host.size) == 0) {
      // Copied out while the lock is held, because another thread may replace the slot right
      // after. With a null out the call just tells whether the host has an entry. The stamp is
      // left alone, so lookups do not delay replacement.
      if (out) *out = e->session;
      found = 1;
    }
  }
  OS_MutexDrop(http_tls_session_lock);
  return found;
}

void Http_TlsSessionCacheClear(void) {
  if (!http_tls_session_cache_enabled) return;
  OS_MutexTake(http_tls_session_lock);
  MemoryZero(http_tls_sessions, sizeof(http_tls_sessions));
  OS_MutexDrop(http_tls_session_lock);
}

////////////////////////////////
// Reading with the deadline

// One receive that never waits past the socket's receive deadline: the socket time-out is set
// to the time left before every read, so a peer that trickles bytes cannot stretch it.
static Net_Status Http_Read(Net_Socket *sock, TLS_Conn *tls, void *buffer, u64 capacity, Str8 *out) {
  *out = Str8Zero();
  // The TLS reads keep the socket's deadlines themselves.
  Net_Status status = {};
  if (tls) {
    status = TLS_ReadInto(tls, buffer, capacity, out);
  } else {
    // A deadline of 0 means that none is set, and the receive then runs with the socket's present
    // time-out. A deadline already passed fails here without a receive.
    u64 deadline = sock->receive_deadline;
    if (deadline) {
      if (OS_NowMicroseconds() >= deadline) return Net_StatusFail(Net_StatusKind_TimedOut, 0, Str8Lit("deadline"));
      Socket_SetDeadline(sock, 1, deadline);
    }
    status = Socket_Recv(sock, buffer, capacity, out);
  }
  http_last_received += out->size;
  return status;
}

static b32 Http_WriteFile(u64 file, u64 offset, Str8 data) {
  if (data.size == 0) return 1;
  // A short write counts as a failure; an empty piece succeeds without reaching the file system.
  return OS_FileWrite(file, R1U64(offset, offset + data.size), data.str) == data.size;
}

// State of one download. Written stays at or below cap, so cap - written cannot wrap; the next
// byte goes to offset + written.
struct Http_FileSink {
  u64 file;
  u64 offset;
  u64 written;
  u64 cap;
  u64 *end;  // not null: offset + written, stored atomically for another thread
  void (*end_moved)(void);
};

static b32 Http_FileSinkWrite(void *user, Str8 data) {
  Http_FileSink *sink = (Http_FileSink *)user;
  // A piece that would pass the cap is refused whole, with nothing written. The count, the shared
  // end and the callback follow in that order after a successful write, so a failure leaves the
  // published end where it was.
  if (data.size > sink->cap - sink->written) return 0;
  if (!Http_WriteFile(sink->file, sink->offset + sink->written, data)) return 0;
  sink->written += data.size;
  if (sink->end) __atomic_store_n(sink->end, sink->offset + sink->written, __ATOMIC_RELAXED);
  if (sink->end_moved) sink->end_moved();
  return 1;
}

b32 Http_PumpBodyToFile(Arena *arena, Net_Socket *sock, TLS_Conn *tls, u64 file, u64 file_offset, Str8 received,
                        u64 body_start, b32 has_length, u64 content_length, b32 chunked, u64 body_cap,
                        u64 *out_bytes_written, u64 *out_end, void (*end_moved)(void)) {
  if (out_bytes_written) *out_bytes_written = 0;
  if (!chunked && !has_length) return 0;
  if (body_cap == 0) body_cap = HTTP_DEFAULT_BODY_CAP;
  if (!chunked && content_length > body_cap) return 0;
  TempArena scratch = ScratchBegin(&arena, 1);
  u8 *buffer = PushArrayNoZero(scratch.arena, u8, HTTP_PUMP_PIECE);
  // A chunked body is limited by body_cap, counted on the dechunked data because the sink sees
  // only that. Otherwise the announced length is the limit, already checked against the cap above.
  Http_FileSink sink = {file, file_offset, 0, chunked ? body_cap : content_length, out_end, end_moved};
  HttpDechunker dechunker = {};
  Str8 pending = Str8Skip(received, body_start);
  b32 ok = 1;
  // Each turn consumes pending before reading again, since the next read reuses the buffer it may
  // point into. The first turn handles the bytes that came with the head, so an empty or already
  // complete body ends without a read.
  for (;;) {
    if (chunked) {
      Http_DechunkFeed(&dechunker, pending, Http_FileSinkWrite, &sink);
      if (dechunker.state == HttpDechunkState_Error) ok = 0;
      if (dechunker.state == HttpDechunkState_Error || dechunker.state == HttpDechunkState_Done) break;
    } else {
      // Cuts off bytes beyond the body. With a length of 100 and 30 bytes received, 30 are written
      // here and the next read asks for at most 70.
      Str8 piece = Str8Prefix(pending, content_length - sink.written);
      if (!Http_FileSinkWrite(&sink, piece)) {
        ok = 0;
        break;
      }
      if (sink.written == content_length) break;
    }
    u64 want = chunked ? HTTP_PUMP_PIECE : Min(HTTP_PUMP_PIECE, content_length - sink.written);
    Net_Status status = Http_Read(sock, tls, buffer, want, &pending);
    if (!status.ok) {
      // A cut connection before the length or the last chunk is a failed download.
      http_last_status = status;
      ok = 0;
      break;
    }
  }
  // Reported on failure too, so the caller learns how much reached the file.
  if (out_bytes_written) *out_bytes_written = sink.written;
  ScratchEnd(scratch);
  return ok;
}

////////////////////////////////
// One exchange

struct Http_BodySink {
  Arena *arena;
  Str8List pieces;
  u64 total;
  u64 cap;
};

// Copies the piece because callers reuse their read buffer. As with the file sink, a piece that
// does not fit is refused whole.
static b32 Http_BodySinkWrite(void *user, Str8 data) {
  Http_BodySink *sink = (Http_BodySink *)user;
  if (data.size > sink->cap - sink->total) return 0;
  Str8ListPush(sink->arena, &sink->pieces, PushStr8Copy(sink->arena, data));
  sink->total += data.size;
  return 1;
}

// Runs as a row of stages, each skipped once done is set; a failing stage fills response and sets
// done. There is no early return, so every path reaches the session store, the socket close and
// the scratch release at the end.
static HttpResponse Http_ExchangeWithDeadline(Arena *arena, Str8 url, Str8 body, const HttpRequestParams *params,
                                              u64 deadline) {
  http_last_status = Net_StatusOk();
  TempArena scratch = ScratchBegin(&arena, 1);
  HttpResponse response = {};
  Net_Socket sock = {};
  b32 done = 0;
  UrlParts parts = Url_Parse(scratch.arena, url);
  u64 body_cap = params->body_cap ? params->body_cap : HTTP_DEFAULT_BODY_CAP;
  u32 method = params->method;
  Net_Init();
  Str8 head_request = Http_BuildRequest(scratch.arena, params, &parts, body);
  if (!parts.ok || head_request.size == 0) {
    response = Http_Fail(Net_StatusKind_Other, 0, Str8Lit("bad url"));
    done = 1;
  }
  Net_Address address = {};
  if (!done) {
    Net_Status status =
        Net_ResolveHost(scratch.arena, parts.host, parts.port, Net_AddressFamily_PreferV4, deadline, &address);
    if (!status.ok) {
      response = Http_FailWith(status);
      done = 1;
    } else if (params->public_targets_only && !Net_AddressIsPublic(&address)) {
      // Judged on the address about to be connected, so a name cannot resolve differently later.
      response = Http_Fail(Net_StatusKind_Other, 0, Str8Lit("address not public"));
      done = 1;
    }
  }
  if (!done) {
    u64 now = OS_NowMicroseconds();
    // Microseconds are rounded up to milliseconds so that a short remainder does not become 0:
    // 1500 left gives 2, and 1 left gives 1. A deadline already passed also gives 1.
    u64 left_ms = deadline > now ? (deadline - now + 999) / 1000 : 1;
    Net_Status status;
    Socket_Connect(&sock, scratch.arena, 0, address, (u32)Min(left_ms, (u64)U32Max), &status);
    if (!status.ok) {
      response = Http_FailWith(status);
      done = 1;
    } else if (Socket_SetDeadline(&sock, 1, deadline)) {
      Socket_SetDeadline(&sock, 0, deadline);
    }
  }
  TLS_Conn *tls = 0;
  if (!done && parts.https) {
    TLS_SessionParams saved = {};
    b32 resume = Http_TlsSessionCacheLookup(parts.host, &saved);
    Net_Status status;
    TLS_LoadSystemTrustAnchors();
    tls = TLS_ClientOpen(scratch.arena, &sock, parts.host, TLS_SystemTrustAnchors(), resume ? &saved : 0, &status);
    MemoryZeroStruct(&saved);
    // The handshake runs before anything is sent, so that its failure is told apart from a
    // failed write.
    if (tls) TLS_Handshake(tls, &status);
    // When opening fails, the handshake is skipped and status still holds the reason from
    // TLS_ClientOpen.
    if (!tls || !status.ok) {
      response = Http_FailWith(status);
      done = 1;
    }
  }
  if (!done) {
    // Head and body are joined so that they go out in a single write call.
    Str8 message = body.size ? PushStr8Cat(scratch.arena, head_request, body) : head_request;
    if (OS_NowMicroseconds() >= deadline) {
      response = Http_Fail(Net_StatusKind_TimedOut, 0, Str8Lit("deadline"));
      done = 1;
    } else if (tls) {
      Net_Status status = TLS_WriteAll(tls, message);
      if (!status.ok) {
        response = Http_FailWith(status);
        done = 1;
      }
    } else {
      // The send deadline is set again right before sending, as resolving and connecting have used
      // up part of the time.
      Socket_SetDeadline(&sock, 0, deadline);
      if (!Socket_SendAll(sock.socket, message)) {
        response = Http_Fail(Net_StatusKind_Other, 0, Str8Lit("send"));
        done = 1;
      }
    }
  }
  // The head: reads of 4096 bytes until its end, at most 64 KiB.
  u8 *received = 0;
  u64 received_size = 0;
  u64 head_end = 0;
  if (!done) {
    // Another read starts only while received_size is at most HTTP_HEAD_CAP, so the extra 4096
    // bytes always leave room for a full one.
    u64 capacity = HTTP_HEAD_CAP + 4096;
    received = PushArrayNoZero(scratch.arena, u8, capacity);
    for (;;) {
      Str8 got;
      Net_Status status = Http_Read(&sock, tls, received + received_size, 4096, &got);
      if (!status.ok) {
        response = Http_FailWith(status.kind == Net_StatusKind_Closed
                                     ? Net_StatusFail(Net_StatusKind_Closed, 0, Str8Lit("eof in head"))
                                     : status);
        done = 1;
        break;
      }
      // Steps back three bytes because the four-byte terminator may be split between reads. After
      // 4096 bytes the next search starts at 4093 and finds a "\r\n\r" completed by a later "\n".
      u64 search_from = received_size >= 3 ? received_size - 3 : 0;
      received_size += got.size;
      head_end = Str8FindNeedle(Str8Make(received, received_size), search_from, Str8Lit("\r\n\r\n"), 0);
      if (head_end < received_size) {
        // The last read may end beyond the cap, so a terminator found there must still be checked
        // against the limit.
        if (head_end > HTTP_HEAD_CAP) {
          response = Http_Fail(Net_StatusKind_Other, 0, Str8Lit("head too large"));
          done = 1;
        }
        break;
      }
      if (received_size > HTTP_HEAD_CAP) {
        response = Http_Fail(Net_StatusKind_Other, 0, Str8Lit("head too large"));
        done = 1;
        break;
      }
    }
  }
  Str8 head = Str8Make(received, head_end);
  u32 status_code = 0;
  b32 chunked = 0;
  b32 has_length = 0;
  u64 content_length = 0;
  if (!done) {
    status_code = Http_StatusFromHead(head);
    chunked = Http_HeadIsChunked(head);
    // A chunked body ignores any Content-Length beside it.
    has_length = !chunked && Http_ContentLengthFromHead(head, &content_length);
    if (status_code == 0) {
      response = Http_Fail(Net_StatusKind_Other, 0, Str8Lit("bad status line"));
      done = 1;
    } else if (!chunked && Http_ContentLengthsDisagree(head)) {
      response = Http_Fail(Net_StatusKind_Other, 0, Str8Lit("conflicting lengths"));
      done = 1;
    } else if (has_length && content_length > body_cap) {
      response = Http_Fail(Net_StatusKind_Other, 0, Str8Lit("body over cap"));
      done = 1;
    }
  }
  // HEAD replies, 1xx, 204 and 304 carry no body whatever the head announces.
  b32 no_body = method == HttpMethod_Head || status_code / 100 == 1 || status_code == 204 || status_code == 304;
  Str8 raw_head = Str8Make(received, head_end + 4);
  // Reads do not stop at the end of the head, so the first body bytes may already be here. With
  // 4096 bytes received and head_end at 300, the body starts at 304 and 3792 bytes are carried
  // over; dropping them would lose the start of the body.
  Str8 after_head = Str8Substr(Str8Make(received, received_size), head_end + 4, received_size);
  if (!done && params->output_file) {
    u64 offset = 0;
    b32 write_body = 0;
    // A 200 brings the whole resource and is written from offset 0, even if a resume was asked
    // for. A 206 continues at resume_offset, and a Content-Range that starts elsewhere is refused
    // before anything is written. Other statuses leave the file untouched and return just the
    // head.
    if (status_code == 200) {
      write_body = !no_body;
    } else if (status_code == 206) {
      offset = params->resume_offset;
      u64 range_start = 0;
      if (Http_ContentRangeStart(head, &range_start) && range_start != params->resume_offset) {
        response = Http_Fail(Net_StatusKind_Other, 0, Str8Lit("range mismatch"));
        done = 1;
      }
      write_body = !no_body;
    }
    u64 written = 0;
    if (!done && write_body) {
      if (!chunked && !has_length) {
        response = Http_Fail(Net_StatusKind_Other, 0, Str8Lit("download without length"));
        done = 1;
      } else if (!Http_PumpBodyToFile(scratch.arena, &sock, tls, params->output_file, offset, after_head, 0,
                                      has_length, content_length, chunked, body_cap, &written, params->output_end,
                                      params->output_moved)) {
        // A failed read has already recorded its own reason, which is kept. The general one is for
        // failures that left the status ok, such as a refused write.
        if (http_last_status.ok) http_last_status = Net_StatusFail(Net_StatusKind_Other, 0, Str8Lit("short body"));
        response = HttpResponse{};
        done = 1;
      }
    }
    if (!done) {
      // Parsed as the reply to a HEAD request because the body went to the file; bytes_written
      // reports its size instead.
      response = Http_ParseResponse(arena, raw_head, HttpMethod_Head);
      response.bytes_written = written;
      done = 1;
    }
  }
  if (!done) {
    Str8 body_bytes = Str8Zero();
    if (no_body) {
    } else if (chunked) {
      // Pieces gather on the scratch arena and are joined once on the caller's arena, so partial
      // bodies of failed exchanges do not stay there.
      Http_BodySink sink = {scratch.arena, {}, 0, body_cap};
      HttpDechunker dechunker = {};
      Str8 pending = after_head;
      u8 *buffer = PushArrayNoZero(scratch.arena, u8, 4096);
      for (;;) {
        Http_DechunkFeed(&dechunker, pending, Http_BodySinkWrite, &sink);
        if (dechunker.state == HttpDechunkState_Done) break;
        if (dechunker.state == HttpDechunkState_Error) {
          response = Http_Fail(Net_StatusKind_Other, 0, Str8Lit("bad chunked body"));
          done = 1;
          break;
        }
        Net_Status status = Http_Read(&sock, tls, buffer, 4096, &pending);
        if (!status.ok) {
          response = Http_FailWith(status.kind == Net_StatusKind_Closed
                                       ? Net_StatusFail(Net_StatusKind_Closed, 0, Str8Lit("truncated chunked body"))
                                       : status);
          done = 1;
          break;
        }
      }
      if (!done) body_bytes = Str8ListJoin(arena, &sink.pieces, 0);
    } else if (has_length) {
      // Memory grows with what arrives: a head announcing the cap reserves nothing.
      Http_BodySink sink = {scratch.arena, {}, 0, content_length};
      // The sink's cap is the content length. This prefix and the reads below are cut to what is
      // left, so each write fits and its result needs no test.
      Http_BodySinkWrite(&sink, Str8Prefix(after_head, content_length));
      u8 *buffer = PushArrayNoZero(scratch.arena, u8, KB(64));
      while (sink.total < content_length) {
        Str8 got;
        Net_Status status = Http_Read(&sock, tls, buffer, Min((u64)KB(64), content_length - sink.total), &got);
        if (!status.ok) {
          response = Http_FailWith(status.kind == Net_StatusKind_Closed
                                       ? Net_StatusFail(Net_StatusKind_Closed, 0, Str8Lit("short body"))
                                       : status);
          done = 1;
          break;
        }
        Http_BodySinkWrite(&sink, got);
      }
      if (!done) body_bytes = Str8ListJoin(arena, &sink.pieces, 0);
    } else {
      // No length: the body runs to the end of the connection, which "Connection: close" asks.
      Http_BodySink sink = {scratch.arena, {}, 0, body_cap};
      b32 over = !Http_BodySinkWrite(&sink, after_head);
      u8 *buffer = PushArrayNoZero(scratch.arena, u8, 4096);
      while (!over) {
        Str8 got;
        Net_Status status = Http_Read(&sock, tls, buffer, 4096, &got);
        // Must come before the general failure test: here a closed connection is the normal end of
        // the body, while in the other two forms it means a truncated one.
        if (status.kind == Net_StatusKind_Closed) break;
        if (!status.ok) {
          response = Http_FailWith(status);
          done = 1;
          break;
        }
        over = !Http_BodySinkWrite(&sink, got);
      }
      if (over) {
        response = Http_Fail(Net_StatusKind_Other, 0, Str8Lit("body over cap"));
        done = 1;
      }
      if (!done) body_bytes = Str8ListJoin(arena, &sink.pieces, 0);
    }
    if (!done) {
      response = Http_ParseResponse(arena, raw_head, HttpMethod_Head);
      // The pieces were joined on the result arena: the body is not copied again.
      if (!no_body && body_bytes.size) response.body = body_bytes;
      if (!response.ok) http_last_status = Net_StatusFail(Net_StatusKind_Other, 0, Str8Lit("bad status line"));
    }
  }
  if (tls) {
    // Only a session whose handshake completed and whose engine saw no error is kept.
    Http_TlsSessionCacheStore(parts.host, tls);
    // The connection's socket is a copy of the one closed below; no close alert is sent.
    MemoryZeroStruct(&tls->socket);
  }
  // The response must not point into scratch memory from here on: head and body were both placed
  // on the caller's arena above.
  Socket_Close(&sock);
  ScratchEnd(scratch);
  return response;
}

static u64 Http_DeadlineFromTimeout(u32 timeout_ms) {
  u32 ms = timeout_ms ? timeout_ms : http_default_timeout_ms;
  // The cast comes before the multiplication because a u32 product would wrap above 4294967 ms, a
  // little over 71 minutes.
  return OS_NowMicroseconds() + (u64)ms * 1000;
}

////////////////////////////////
// Requests with redirects

static b32 Http_OriginOf(Arena *arena, Str8 url, UrlParts *out) {
  *out = Url_Parse(arena, url);
  return out->ok;
}

b32 Http_SameOrigin(Str8 a_url, Str8 b_url) {
  TempArena scratch = ScratchBegin(0, 0);
  UrlParts a, b;
  // A URL that does not parse has no origin, so the answer is 0 even for two identical bad
  // strings. The comparison must finish before ScratchEnd, as the parts were parsed onto that
  // arena.
  b32 same = Http_OriginOf(scratch.arena, a_url, &a) && Http_OriginOf(scratch.arena, b_url, &b) &&
             a.https == b.https && a.port == b.port && Str8Match(a.host, b.host, StringMatchFlag_CaseInsensitive);
  ScratchEnd(scratch);
  return same;
}

b32 Http_RedirectAllowed(Str8 from_url, Str8 to_url) {
  TempArena scratch = ScratchBegin(0, 0);
  UrlParts from, to;
  b32 from_ok = Http_OriginOf(scratch.arena, from_url, &from);
  b32 to_ok = Http_OriginOf(scratch.arena, to_url, &to);
  // Http may move to http or https, and https only to https; a URL that fails to parse on either
  // side refuses the hop.
  b32 allowed = from_ok && to_ok && (!from.https || to.https);
  ScratchEnd(scratch);
  return allowed;
}

HttpResponse Http_Request(Arena *arena, Str8 url, Str8 body, const HttpRequestParams *params) {
  HttpRequestParams options = {};
  // Works on a copy, since the hops change the method, headers and cookie and the caller's
  // parameters are const. Null params leave everything at its zero default.
  if (params) options = *params;
  // Counts redirects, not exchanges: a limit of 10 allows eleven exchanges, hops 0 to 10. With 0
  // the first redirect reply goes back to the caller as it is.
  u32 hop_limit = options.follow_redirects ? (options.max_redirects ? options.max_redirects : HTTP_DEFAULT_MAX_REDIRECTS) : 0;
  // Without a timeout of its own the whole request, every hop together, gets the default one.
  u64 overall_deadline = options.timeout_ms ? 0 : Http_DeadlineFromTimeout(0);
  TempArena scratch = ScratchBegin(&arena, 1);
  http_last_received = 0;
  Str8 current = PushStr8Copy(scratch.arena, url);
  HttpResponse response = {};
  Str8 caller_cookie = options.cookie;
  for (u32 hop = 0;; hop += 1) {
    // Restored on every hop, because the jar's value for the previous URL may have overwritten it.
    // When the jar has cookies for this URL they replace the caller's cookie and are not merged
    // with it.
    options.cookie = caller_cookie;
    if (options.cookie_jar) {
      Str8 cookie = Http_CookieHeader(scratch.arena, options.cookie_jar, current);
      if (cookie.size) options.cookie = cookie;
    }
    // A timeout given by the caller starts afresh for each hop. To bound the whole chain as well,
    // set deadline_us, which caps every hop at the same moment.
    u64 deadline = overall_deadline ? overall_deadline : Http_DeadlineFromTimeout(options.timeout_ms);
    if (options.deadline_us) deadline = Min(deadline, options.deadline_us);
    response = Http_ExchangeWithDeadline(arena, current, body, &options, deadline);
    // Stored before the redirect is followed, so a cookie set by the redirect reply can already go
    // out with the next hop.
    if (options.cookie_jar) Http_CookieJarStore(options.cookie_jar, &response, current);
    u32 s = response.status;
    b32 redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    // A redirect without a Location, or one past the limit, ends the loop with the redirect reply
    // itself as the result, not with a failure.
    if (!response.ok || !redirect || hop >= hop_limit || response.location.size == 0) break;
    Str8 next = Url_Join(scratch.arena, current, response.location);
    if (next.size == 0) break;
    if (!Http_RedirectAllowed(current, next)) {
      // Leaving https would send the rest of the request in the clear.
      response = Http_Fail(Net_StatusKind_Other, 0, Str8Lit("redirect refused"));
      break;
    }
    // Credentials dropped here stay dropped, even if a later hop returns to the first origin. Jar
    // cookies need no clearing, since they are chosen anew for each URL.
    if (!Http_SameOrigin(current, next)) {
      // Credentials and caller-made headers belong to the origin they were given for.
      options.authorization = Str8Zero();
      caller_cookie = Str8Zero();
      options.extra_header_lines = Str8Zero();
    }
    // The next hop becomes a GET without a body. 307 and 308 are left out because they repeat the
    // request with its method and body.
    if (s == 301 || s == 302 || s == 303) {
      options.method = HttpMethod_Get;
      options.content_type = Str8Zero();
      body = Str8Zero();
    }
    current = next;
  }
  ScratchEnd(scratch);
  return response;
}
