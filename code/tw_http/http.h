// The HTTP client: the network start-up, requests with redirects and cookies, one blocking
// exchange per connection (the body in memory or streamed into a file at an offset), and the
// per-host cache of TLS sessions. Every failure is a zeroed response; the reason of the last
// failure on the calling thread is kept for the caller (Http_LastStatus).
#pragma once

#include "tw_http/http_cookie.h"
#include "tw_http/http_message.h"
#include "tw_net/net.h"
#include "tw_tls/tls.h"

// A request without a timeout of its own ends at this deadline, so that a peer that keeps the
// connection open without sending cannot hold the caller for ever.
#define HTTP_DEFAULT_TIMEOUT_MS 15000u
#define HTTP_DEFAULT_BODY_CAP 0x10000000ull
#define HTTP_DEFAULT_MAX_REDIRECTS 10u
#define HTTP_HEAD_CAP 0x10000ull
// Bodies for a file go through a buffer of this size: bounded memory, few system calls.
#define HTTP_PUMP_PIECE 65536ull

// The fetch of a dropped link's image (the window manager's drop fetcher): GET with a browser's
// image request headers and the page as referrer, redirects followed (at most 10), public
// targets only, all of it within timeout_ms and body_cap.
struct OS_DropFetchResult;
OS_DropFetchResult Http_FetchDroppedImage(Arena *arena, Str8 link, Str8 page, u32 timeout_ms, u64 body_cap);

// Idempotent; the start-up calls it once and every exchange again.
void Net_Init(void);

HttpResponse Http_Request(Arena *arena, Str8 url, Str8 body, const HttpRequestParams *params);
u32 Http_StatusClass(i32 status);
// Bytes the last request on this thread read from its connections, head and body, every hop
// together, whether or not it succeeded.
u64 Http_LastBytesReceived(void);
// Why the last request or exchange on this thread failed ("tls unavailable", "connect", ...);
// ok when it succeeded.
Net_Status Http_LastStatus(void);
// The deadline of requests that give no timeout (tests shorten it); 0 restores the default.
void Http_SetDefaultTimeoutMs(u32 timeout_ms);

// Writes the body into the file: the bytes already received after the head first, then reads
// until the content length is reached or, for a chunked body, until its last chunk (the data
// is written dechunked). A body with neither ends in failure: its end cannot be told from a
// cut connection. 1 on success. out_end, when given, holds the file offset after the last byte
// written, stored as the bytes arrive; end_moved, when given, is called after each store.
b32 Http_PumpBodyToFile(Arena *arena, Net_Socket *sock, TLS_Conn *tls, u64 file, u64 file_offset, Str8 received,
                        u64 body_start, b32 has_length, u64 content_length, b32 chunked, u64 body_cap,
                        u64 *out_bytes_written, u64 *out_end, void (*end_moved)(void));

// Redirects: whether a hop from one URL to the next may be followed at all (never from https
// to anything else), and whether it stays on the same origin (scheme, host, port); headers
// with credentials go only to the same origin.
b32 Http_RedirectAllowed(Str8 from_url, Str8 to_url);
b32 Http_SameOrigin(Str8 a_url, Str8 b_url);

// The TLS session cache: 8 entries keyed by the exact host bytes; a full cache replaces the
// entry stored longest ago. An https exchange looks one up before opening a connection to the
// host and stores the connection's session after a completed handshake.
#define HTTP_TLS_SESSION_CACHE_SIZE 8
typedef TLS_SessionParams Http_TlsSession;
// Nothing is stored before Net_Init, for a host of 0 or more than 256 bytes, or for a session
// without an id.
void Http_TlsSessionCachePut(Str8 host, const Http_TlsSession *session);
b32 Http_TlsSessionCacheLookup(Str8 host, Http_TlsSession *out);
// Saves the session of a connection for the host, only when its handshake completed and the
// engine has no error.
void Http_TlsSessionCacheStore(Str8 host, TLS_Conn *conn);
// Empties the cache (tests).
void Http_TlsSessionCacheClear(void);
