// The HTTP/1.1 message format: request options, the request head, the response record and
// its parser, chunked bodies (whole and streamed), and the header readers the exchange uses
// while a body is still arriving. Pure functions over bytes in memory; nothing here fails
// loudly: an unreadable response is a zeroed record.
#pragma once

#include "tw_base/str8.h"
#include "tw_http/url.h"

enum HttpMethod : u32 {
  HttpMethod_Get = 0,
  HttpMethod_Head = 1,
  HttpMethod_Post = 2,
  HttpMethod_Put = 3,
  HttpMethod_Delete = 4,
  HttpMethod_Connect = 5,
  HttpMethod_Options = 6,
  HttpMethod_Trace = 7,
  HttpMethod_Patch = 8,
};

struct HttpCookieJar;

// Request options; a null pointer means all defaults.
struct HttpRequestParams {
  u32 method;  // HttpMethod
  Str8 user_agent;
  Str8 authorization;
  Str8 content_type;
  Str8 accept;
  Str8 extra_header_lines;  // raw lines, e.g. "Range: bytes=1000-\r\n"
  Str8 cookie;
  Str8 accept_encoding;
  HttpCookieJar *cookie_jar;
  b32 follow_redirects;
  u32 max_redirects;  // 0: 10
  u32 timeout_ms;  // 0: the default deadline (HTTP_DEFAULT_TIMEOUT_MS)
  u64 body_cap;  // 0: 256 MiB
  u64 output_file;  // an OS_FileOpen handle; not 0 streams the body into it
  u64 *output_end;  // not null: the end of the body written into output_file, stored as bytes arrive (atomic)
  void (*output_moved)(void);  // not null: called on the requesting thread after each store to output_end
  u64 resume_offset;  // the offset at which a 206 reply must start
  // Refuse every hop whose address is loopback, private, link-local, unique-local or otherwise
  // not public (for links that outside content chose).
  b32 public_targets_only;
  u64 deadline_us;  // not 0: the whole request, every hop together, ends by this time
};

struct HttpResponse {
  b32 ok;
  u32 status;
  Str8 body;
  Str8 content_type;
  Str8 content_encoding;
  Str8List header_lines;
  Str8 set_cookie;
  Str8 location;
  u64 bytes_written;
};

Str8 Http_MethodText(u32 method);
// The request head, or an empty string when the URL parts or an option would break the head
// (a control byte, CR or LF in the path, host or a single-line option).
Str8 Http_BuildRequest(Arena *arena, const HttpRequestParams *params, const UrlParts *url, Str8 body);
HttpResponse Http_ParseResponse(Arena *arena, Str8 raw, u32 method);
Str8 Http_Dechunk(Arena *arena, Str8 chunked);
// Value of the header whose name (with its colon, e.g. "Location:") starts a line of the
// head; with_break is the same name after "\r\n". Empty when absent.
Str8 Http_FindHeaderValue(Str8 head, Str8 with_break, Str8 name);
// The Content-Length of the head when it has one and every such line agrees (equal repeats
// are allowed); 0 otherwise.
b32 Http_ContentLengthFromHead(Str8 head, u64 *out);
// True when two Content-Length lines give different values: the response is refused.
b32 Http_ContentLengthsDisagree(Str8 head);
b32 Http_ContentRangeStart(Str8 head, u64 *out);
// True when a Transfer-Encoding line of the head names chunked.
b32 Http_HeadIsChunked(Str8 head);
// The status code of the status line ("HTTP/1.1 200 OK"): the digits after the first space,
// at most 3; 0 when there are none.
u32 Http_StatusFromHead(Str8 head);

// Streaming decoder of chunked bodies: fed pieces as they arrive, it hands the data bytes out
// and knows when the terminating chunk (and any trailer) has been read.
enum HttpDechunkState : u32 {
  HttpDechunkState_Size,
  HttpDechunkState_Extension,
  HttpDechunkState_SizeLf,
  HttpDechunkState_Data,
  HttpDechunkState_DataCr,
  HttpDechunkState_DataLf,
  HttpDechunkState_Trailer,
  HttpDechunkState_TrailerLf,
  HttpDechunkState_Done,
  HttpDechunkState_Error,
};

struct HttpDechunker {
  u32 state;
  u32 size_digits;
  u64 chunk_left;
  u64 line_length;  // bytes of the current trailer line
};

typedef b32 HttpDechunkSink(void *user, Str8 data);
// Feeds bytes; data goes to the sink as it is found. Returns the bytes consumed (fewer than
// given once the body is complete); the state tells Done or Error. A sink returning 0 is an
// error.
u64 Http_DechunkFeed(HttpDechunker *dechunker, Str8 input, HttpDechunkSink *sink, void *user);
