// The HTTP/1.1 message format: request heads, response parsing and chunked bodies.
#include "tw_http/http_message.h"

#include "tw_base/fmt.h"

// Builds HTTP/1.1 request heads and turns raw reply bytes back into a status, headers and body,
// all in memory. The parser cuts a reply at its first empty line, reads the status line, walks the
// lines after it for the body framing, and copies what it keeps into the caller's arena. A chunked
// body is decoded either in one pass from a full buffer or piece by piece by a state machine that
// keeps its progress in the caller's HttpDechunker. Header values found in a head are views into
// it, so the head's bytes must outlive them unless they are copied.
static const char *http_method_texts[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

// The table is indexed by HttpMethod, so its order must follow the enum: PATCH is entry 8, and 9
// or anything above it falls back to entry 0, GET.
Str8 Http_MethodText(u32 method) {
  if (method >= ArrayCount(http_method_texts)) method = 0;
  return Str8C(http_method_texts[method]);
}

// Tab is the one control byte let through, since a header value may contain it. Bytes from 0x80 up
// pass as well, so UTF-8 text is accepted.
static b32 Http_HasLineBreakOrControl(Str8 text) {
  for (u64 i = 0; i < text.size; i += 1) {
    u8 c = text.str[i];
    if ((c < 0x20 && c != '\t') || c == 0x7F) return 1;
  }
  return 0;
}

static b32 Http_IsBlank(u8 c) { return c == ' ' || (c >= 9 && c <= 13); }

Str8 Http_BuildRequest(Arena *arena, const HttpRequestParams *params, const UrlParts *url, Str8 body) {
  HttpRequestParams defaults = {};
  // Null params read as the zeroed defaults: method 0 is GET, and the optional lines stay out
  // because they are written only when their text has bytes.
  if (!params) params = &defaults;
  if (!url || !url->ok) return Str8Zero();
  // Whatever goes into a single header line must not be able to end it early.
  Str8 single_line[] = {url->host, url->path, params->user_agent, params->authorization, params->content_type,
                        params->accept, params->accept_encoding, params->cookie};
  for (u64 i = 0; i < ArrayCount(single_line); i += 1) {
    if (Http_HasLineBreakOrControl(single_line[i])) return Str8Zero();
  }
  // Spaces separate the parts of the request line, so a blank inside the path would make the rest
  // of it read as the version. Header values may hold blanks, so the test above lets them pass.
  for (u64 i = 0; i < url->path.size; i += 1) {
    if (url->path.str[i] == ' ' || url->path.str[i] == '\t') return Str8Zero();
  }
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8List lines = {};
  Str8 path = url->path.size ? url->path : Str8Lit("/");
  Str8ListPushF(scratch.arena, &lines, "%S %S HTTP/1.1\r\n", Http_MethodText(params->method), path);
  u16 default_port = url->https ? 443 : 80;
  // The port is written only when it differs from the scheme's own: https on 443 gives a bare
  // host, https on 8080 adds ":8080", and https on 80 adds ":80".
  if (url->port != default_port) {
    Str8ListPushF(scratch.arena, &lines, "Host: %S:%u\r\n", url->host, (u32)url->port);
  } else {
    Str8ListPushF(scratch.arena, &lines, "Host: %S\r\n", url->host);
  }
  Str8ListPush(scratch.arena, &lines, Str8Lit("Connection: close\r\n"));
  if (params->user_agent.size) Str8ListPushF(scratch.arena, &lines, "User-Agent: %S\r\n", params->user_agent);
  if (params->authorization.size) Str8ListPushF(scratch.arena, &lines, "Authorization: %S\r\n", params->authorization);
  if (params->content_type.size) Str8ListPushF(scratch.arena, &lines, "Content-Type: %S\r\n", params->content_type);
  if (params->accept.size) Str8ListPushF(scratch.arena, &lines, "Accept: %S\r\n", params->accept);
  if (params->accept_encoding.size) {
    Str8ListPushF(scratch.arena, &lines, "Accept-Encoding: %S\r\n", params->accept_encoding);
  }
  Str8 extra = params->extra_header_lines;
  if (extra.size) {
    Str8ListPush(scratch.arena, &lines, extra);
    // Without a closing line break the next header would run on from the last extra line, so
    // "Range: bytes=1000-" gets one appended, while text that already ends in CR LF is left as it
    // is. A second break there would end the head early.
    b32 ends_with_break = extra.size >= 2 && extra.str[extra.size - 2] == '\r' && extra.str[extra.size - 1] == '\n';
    if (!ends_with_break) Str8ListPush(scratch.arena, &lines, Str8Lit("\r\n"));
  }
  if (params->cookie.size) Str8ListPushF(scratch.arena, &lines, "Cookie: %S\r\n", params->cookie);
  // Just the length goes into the head. The body bytes are not part of the returned string, so the
  // caller has to send them after it.
  if (body.size) Str8ListPushF(scratch.arena, &lines, "Content-Length: %I64u\r\n", body.size);
  Str8ListPush(scratch.arena, &lines, Str8Lit("\r\n"));
  // The pieces live in the scratch arena, so they must be joined into the caller's arena before
  // the scratch one ends.
  Str8 head = Str8ListJoin(arena, &lines, 0);
  ScratchEnd(scratch);
  return head;
}

// The number rule of Content-Length values: blanks, any run of signs (an odd count of '-'
// negates), decimal digits, then only blanks. False for no digits, a negative value, other
// trailing bytes or a value beyond 64 bits.
static b32 Http_ReadLength(Str8 text, u64 *out) {
  u64 i = 0;
  while (i < text.size && Http_IsBlank(text.str[i])) i += 1;
  u32 minus = 0;
  // Signs are counted rather than applied: "--5" has two and reads as 5, "-5" has one and is
  // refused at the end, and "-0" passes as 0.
  while (i < text.size && (text.str[i] == '+' || text.str[i] == '-')) {
    if (text.str[i] == '-') minus += 1;
    i += 1;
  }
  u64 value = 0;
  u64 digits = 0;
  while (i < text.size && text.str[i] >= '0' && text.str[i] <= '9') {
    // Both steps are checked, since either can pass 64 bits. 18446744073709551615 is the largest
    // value accepted; with a final 6 instead of 5 the multiplication still fits but the addition
    // overflows.
    if (MulU64Overflow(value, 10, &value) || AddU64Overflow(value, (u64)(text.str[i] - '0'), &value)) return 0;
    digits += 1;
    i += 1;
  }
  while (i < text.size && Http_IsBlank(text.str[i])) i += 1;
  if (digits == 0 || i != text.size) return 0;
  if ((minus & 1) && value != 0) return 0;
  *out = value;
  return 1;
}

static b32 Http_LineHasName(Str8 line, Str8 name) {
  // Callers pass the name with its colon, so a longer name such as "Content-Length-X:" does not
  // match. The size test comes first because a shorter line cannot hold the name.
  return line.size >= name.size && Str8Match(Str8Prefix(line, name.size), name, StringMatchFlag_CaseInsensitive);
}

// Walks the lines of a head (without its final empty line); line 0 is the status line.
struct Http_LineIter {
  Str8 head;
  u64 pos;
};

static b32 Http_NextLine(Http_LineIter *it, Str8 *line) {
  // Running off the end is marked by a position beyond the size, not equal to it. For "A\r\nB" (4
  // bytes) the first call leaves pos at 3, the second returns "B" and leaves it at 6, and the
  // third returns 0.
  if (it->pos > it->head.size) return 0;
  u64 end = Str8FindNeedle(it->head, it->pos, Str8Lit("\r\n"), 0);
  *line = Str8Substr(it->head, it->pos, end);
  it->pos = end + 2;
  return 1;
}

// 0 without a valid Content-Length; 1 with the value when every valid one agrees; 2 when two
// disagree, which the exchange refuses: a reader that takes the first and one that takes the
// last would frame the body differently.
static u32 Http_ContentLengths(Str8 head, u64 *out) {
  Http_LineIter it = {head, 0};
  Str8 line;
  b32 first = 1;
  u32 found = 0;
  u64 length = 0;
  while (Http_NextLine(&it, &line)) {
    if (first) {
      first = 0;
      continue;
    }
    Str8 name = Str8Lit("Content-Length:");
    u64 value;
    // A line whose value cannot be read is passed over and does not count as a disagreement: "5"
    // next to "abc" still yields 5.
    if (Http_LineHasName(line, name) && Http_ReadLength(Str8Skip(line, name.size), &value)) {
      if (found && value != length) return 2;
      found = 1;
      length = value;
    }
  }
  if (found && out) *out = length;
  return found;
}

b32 Http_ContentLengthFromHead(Str8 head, u64 *out) { return Http_ContentLengths(head, out) == 1; }

b32 Http_ContentLengthsDisagree(Str8 head) { return Http_ContentLengths(head, 0) == 2; }

b32 Http_HeadIsChunked(Str8 head) {
  Http_LineIter it = {head, 0};
  Str8 line;
  b32 first = 1;
  while (Http_NextLine(&it, &line)) {
    if (first) {
      first = 0;
      continue;
    }
    Str8 name = Str8Lit("Transfer-Encoding:");
    // The search starts behind the name and takes "chunked" anywhere in the value, so "gzip,
    // chunked" counts too.
    if (Http_LineHasName(line, name) &&
        Str8FindNeedle(line, name.size, Str8Lit("chunked"), StringMatchFlag_CaseInsensitive) < line.size) {
      return 1;
    }
  }
  return 0;
}

Str8 Http_FindHeaderValue(Str8 head, Str8 with_break, Str8 name) {
  // Names count only at the start of a line: "X-Original-Location:" or a value that holds
  // "Location:" is not the Location header.
  (void)name;
  // The break in front of the name ties the match to a line start and also keeps the status line
  // out, as nothing precedes it. With repeated headers the first one wins.
  u64 at = Str8FindNeedle(head, 0, with_break, StringMatchFlag_CaseInsensitive);
  if (at >= head.size) return Str8Zero();
  u64 start = at + with_break.size;
  // Only spaces and tabs are skipped, so that an empty value never reaches into the next line.
  while (start < head.size && (head.str[start] == ' ' || head.str[start] == '\t')) start += 1;
  u64 end = Str8FindNeedle(head, start, Str8Lit("\r\n"), 0);
  return Str8Substr(head, start, end);
}

b32 Http_ContentRangeStart(Str8 head, u64 *out) {
  Str8 value = Http_FindHeaderValue(head, Str8Lit("\r\nContent-Range:"), Str8Lit("Content-Range:"));
  u64 unit = Str8FindNeedle(value, 0, Str8Lit("bytes"), StringMatchFlag_CaseInsensitive);
  if (unit >= value.size) return 0;
  // Steps over the 5 letters of "bytes". For "bytes 1000-1999/5000" the digits then stop at the
  // '-', and the result is 1000.
  u64 i = unit + 5;
  while (i < value.size && (value.str[i] == ' ' || value.str[i] == '=')) i += 1;
  u64 start = 0;
  while (i < value.size && value.str[i] >= '0' && value.str[i] <= '9') {
    if (MulU64Overflow(start, 10, &start) || AddU64Overflow(start, (u64)(value.str[i] - '0'), &start)) return 0;
    i += 1;
  }
  if (out) *out = start;
  return 1;
}

u32 Http_StatusFromHead(Str8 head) {
  u64 line_end = Str8FindNeedle(head, 0, Str8Lit("\r\n"), 0);
  Str8 line = Str8Prefix(head, line_end);
  u64 space = Str8FindNeedle(line, 0, Str8Lit(" "), 0);
  if (space >= line.size) return 0;
  u64 i = space + 1;
  u32 status = 0;
  u32 digits = 0;
  // Stopping after three digits leaves a fourth in place for the check below: "200 OK" gives 200,
  // while "2000" stops in front of its last 0 and the result is 0.
  while (i < line.size && line.str[i] >= '0' && line.str[i] <= '9' && digits < 3) {
    status = status * 10 + (u32)(line.str[i] - '0');
    digits += 1;
    i += 1;
  }
  // The code is followed by the space before the reason phrase, or ends the line.
  if (digits != 3 || (i < line.size && line.str[i] != ' ')) return 0;
  return status;
}

static Str8 Http_CopyHeader(Arena *arena, Str8 head, Str8 with_break, Str8 name) {
  // The value found is a view into the raw reply; copying it lets the response outlive that
  // buffer.
  Str8 value = Http_FindHeaderValue(head, with_break, name);
  return value.size ? PushStr8Copy(arena, value) : Str8Zero();
}

HttpResponse Http_ParseResponse(Arena *arena, Str8 raw, u32 method) {
  HttpResponse response = {};
  u64 head_end = Str8FindNeedle(raw, 0, Str8Lit("\r\n\r\n"), 0);
  // Until the empty line after the headers is there, nothing is parsed and the record stays
  // zeroed, with ok at 0.
  if (head_end >= raw.size) return response;
  Str8 head = Str8Prefix(raw, head_end);
  Str8 body = Str8Skip(raw, head_end + 4);
  u32 status = Http_StatusFromHead(head);
  // This comes before the first push into the arena, so a refused reply returns an untouched
  // record and leaves nothing behind.
  if (status == 0 || Http_ContentLengthsDisagree(head)) return response;
  Http_LineIter it = {head, 0};
  Str8 line;
  b32 first = 1;
  b32 has_length = 0;
  u64 length = 0;
  while (Http_NextLine(&it, &line)) {
    if (first) {
      first = 0;
      continue;
    }
    if (line.size == 0) continue;
    Str8ListPush(arena, &response.header_lines, PushStr8Copy(arena, line));
    Str8 name = Str8Lit("Content-Length:");
    u64 value;
    if (Http_LineHasName(line, name) && Http_ReadLength(Str8Skip(line, name.size), &value)) {
      has_length = 1;
      // Overwriting is harmless here: replies with differing lengths were refused above, so a
      // repeat carries the same value.
      length = value;
    }
  }
  b32 chunked = Http_HeadIsChunked(head);
  TempArena scratch = ScratchBegin(&arena, 1);
  // Chunked framing takes precedence over a length. With neither, the body is everything after the
  // head, which fits the "Connection: close" that requests send.
  if (has_length && !chunked) body = Str8Prefix(body, length);
  if (chunked) body = Http_Dechunk(scratch.arena, body);
  response.ok = 1;
  response.status = status;
  response.set_cookie = Http_CopyHeader(arena, head, Str8Lit("\r\nSet-Cookie:"), Str8Lit("Set-Cookie:"));
  response.location = Http_CopyHeader(arena, head, Str8Lit("\r\nLocation:"), Str8Lit("Location:"));
  response.content_type = Http_CopyHeader(arena, head, Str8Lit("\r\nContent-Type:"), Str8Lit("Content-Type:"));
  response.content_encoding =
      Http_CopyHeader(arena, head, Str8Lit("\r\nContent-Encoding:"), Str8Lit("Content-Encoding:"));
  // A reply to HEAD may announce a length but carries no body, so none is stored. For chunked
  // replies this copy also moves the decoded bytes out of the scratch arena before it ends.
  if (method != HttpMethod_Head && body.size) response.body = PushStr8Copy(arena, body);
  ScratchEnd(scratch);
  return response;
}

// A chunk size: 1 to 16 hex digits, so that the value never wraps.
static b32 Http_ReadChunkSize(Str8 text, u64 *out) {
  u64 value = 0;
  u64 digits = 0;
  for (u64 i = 0; i < text.size; i += 1) {
    u8 c = text.str[i];
    u32 d;
    if (c >= '0' && c <= '9') {
      d = (u32)(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = (u32)(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = (u32)(c - 'A' + 10);
    } else {
      break;
    }
    // Sixteen digits of 4 bits fill the 64-bit value exactly, so a seventeenth is refused even if
    // the leading ones are zeros.
    if (digits == 16) return 0;
    value = (value << 4) | d;
    digits += 1;
  }
  if (digits == 0) return 0;
  *out = value;
  return 1;
}

// Collects views of the chunk data and joins them at the end: "4\r\nWiki\r\n0\r\n\r\n" gives
// "Wiki". A zero size, an unreadable size line or a chunk that runs past the input ends the loop,
// and the chunks gathered so far are returned without any sign of which case it was.
Str8 Http_Dechunk(Arena *arena, Str8 chunked) {
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8List pieces = {};
  u64 pos = 0;
  for (;;) {
    u64 line_end = Str8FindNeedle(chunked, pos, Str8Lit("\r\n"), 0);
    if (line_end >= chunked.size) break;
    Str8 size_line = Str8Substr(chunked, pos, line_end);
    u64 semicolon = Str8FindNeedle(size_line, 0, Str8Lit(";"), 0);
    size_line = Str8Prefix(size_line, semicolon);
    u64 size;
    if (size_line.size == 0 || !Http_ReadChunkSize(size_line, &size) || size == 0) break;
    u64 data_start = line_end + 2;
    // Compared without adding, so that no size can wrap past the end.
    if (size > chunked.size - data_start) break;
    Str8ListPush(scratch.arena, &pieces, Str8Substr(chunked, data_start, data_start + size));
    u64 next = data_start + size;
    if (chunked.size - next < 2) break;
    pos = next + 2;
  }
  Str8 result = Str8ListJoin(arena, &pieces, 0);
  ScratchEnd(scratch);
  return result;
}

#define HTTP_TRAILER_CAP 65536

// The decoder must start zeroed, which is the Size state, and be passed again with each further
// piece; a piece may end at any byte, even between CR and LF. One turn of the loop handles one
// byte, except in Data, which takes a whole run. Some turns change the state without consuming, so
// the next state sees the same byte.
u64 Http_DechunkFeed(HttpDechunker *d, Str8 input, HttpDechunkSink *sink, void *user) {
  u64 i = 0;
  while (i < input.size && d->state != HttpDechunkState_Done && d->state != HttpDechunkState_Error) {
    u8 c = input.str[i];
    switch (d->state) {
      case HttpDechunkState_Size: {
        // 16 is outside the hex range and stands for "not a digit".
        u32 digit = 16;
        if (c >= '0' && c <= '9') digit = (u32)(c - '0');
        if (c >= 'a' && c <= 'f') digit = (u32)(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') digit = (u32)(c - 'A' + 10);
        if (digit < 16) {
          if (d->size_digits == 16) {
            d->state = HttpDechunkState_Error;
            break;
          }
          // chunk_left is 0 whenever a size begins, since Data is left only once it has run down.
          // "1a" takes it from 0 to 1 to 26.
          d->chunk_left = (d->chunk_left << 4) | digit;
          d->size_digits += 1;
          i += 1;
        } else if (d->size_digits == 0) {
          d->state = HttpDechunkState_Error;
        } else if (c == '\r') {
          d->state = HttpDechunkState_SizeLf;
          i += 1;
        } else if (c == '\n') {
          // A bare LF is accepted as a line end: it stays unconsumed, and SizeLf takes it on the
          // next turn. Data ends and trailer lines work the same way.
          d->state = HttpDechunkState_SizeLf;
        } else {
          d->state = HttpDechunkState_Extension;
        }
      } break;
      case HttpDechunkState_Extension: {
        // Extensions (and blanks before them) are skipped to the end of the line.
        if (c == '\r') d->state = HttpDechunkState_SizeLf;
        if (c == '\n') {
          d->state = HttpDechunkState_SizeLf;
          break;
        }
        d->line_length += 1;
        // Bounds how much a sender can make the decoder skip: the state turns to Error once more
        // than 65536 bytes follow the size on one line.
        if (d->line_length > HTTP_TRAILER_CAP) d->state = HttpDechunkState_Error;
        i += 1;
      } break;
      case HttpDechunkState_SizeLf: {
        if (c != '\n') {
          d->state = HttpDechunkState_Error;
          break;
        }
        i += 1;
        // Both counters are used again, for the next size line or for the trailer, so they have to
        // start from 0 here.
        d->size_digits = 0;
        d->line_length = 0;
        d->state = d->chunk_left == 0 ? HttpDechunkState_Trailer : HttpDechunkState_Data;
      } break;
      case HttpDechunkState_Data: {
        // At least one byte is taken, as this state is entered only with chunk_left above 0. A
        // chunk split over several inputs reaches the sink in several calls.
        u64 take = Min(d->chunk_left, input.size - i);
        if (!sink(user, Str8Make(input.str + i, take))) {
          d->state = HttpDechunkState_Error;
          break;
        }
        i += take;
        d->chunk_left -= take;
        if (d->chunk_left == 0) d->state = HttpDechunkState_DataCr;
      } break;
      case HttpDechunkState_DataCr: {
        if (c == '\r') {
          i += 1;
          d->state = HttpDechunkState_DataLf;
        } else if (c == '\n') {
          d->state = HttpDechunkState_DataLf;
        } else {
          d->state = HttpDechunkState_Error;
        }
      } break;
      case HttpDechunkState_DataLf: {
        if (c != '\n') {
          d->state = HttpDechunkState_Error;
          break;
        }
        i += 1;
        d->state = HttpDechunkState_Size;
      } break;
      case HttpDechunkState_Trailer: {
        // Trailer lines are read and dropped; the empty line ends the body.
        if (c == '\r') {
          i += 1;
          d->state = HttpDechunkState_TrailerLf;
        } else if (c == '\n') {
          d->state = HttpDechunkState_TrailerLf;
        } else {
          d->size_digits = 1;
          // The count is not reset between trailer lines, so the cap covers the whole trailer
          // together.
          d->line_length += 1;
          if (d->line_length > HTTP_TRAILER_CAP) d->state = HttpDechunkState_Error;
          i += 1;
        }
      } break;
      case HttpDechunkState_TrailerLf: {
        if (c != '\n') {
          d->state = HttpDechunkState_Error;
          break;
        }
        i += 1;
        // size_digits marks a trailer line with bytes; a line without any is the empty line.
        if (d->size_digits == 0) {
          d->state = HttpDechunkState_Done;
        } else {
          d->size_digits = 0;
          d->state = HttpDechunkState_Trailer;
        }
      } break;
    }
  }
  // After Done, bytes behind the body are left unconsumed, and the caller can tell where they
  // begin from this count.
  return i;
}
