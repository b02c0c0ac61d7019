// URLs: splitting a URL into what a request needs, resolving a redirect's location against
// the URL it came from, and fetching the bytes behind a file or http(s) URL.
#pragma once

#include "tw_base/str8.h"

// ok is 0 for a URL no request may be built from: a scheme other than http or https, an
// empty host, a port that is not a number from 1 to 65535, or a control byte, space or
// DEL anywhere in the text (it would reach the request line).
struct UrlParts {
  b32 ok;
  b32 https;
  u16 port;
  Str8 host;  // zero-terminated; an IPv6 literal keeps its brackets
  Str8 path;  // from the first "/" after the host, query and fragment included; "/" when none
};

enum UrlFetchError : u32 {
  UrlFetchError_None = 0,
  UrlFetchError_Empty = 1,
  UrlFetchError_File = 2,
  UrlFetchError_NotUrl = 3,
  UrlFetchError_Request = 4,
  UrlFetchError_Status = 5,
};

struct UrlFetchResult {
  b32 ok;
  u32 error;  // UrlFetchError
  u32 status;
  Str8 data;
};

typedef u32 UrlFetchFlags;
enum : u32 {
  // The text came from a file the user opened or dropped; only then may it name a local file
  // (file:///). Text from fetched or dropped content never may.
  UrlFetchFlag_FromUserFile = 1,
};

UrlParts Url_Parse(Arena *arena, Str8 url);
// The absolute URL of location against base; empty when the location is empty.
Str8 Url_Join(Arena *arena, Str8 base, Str8 location);
UrlFetchResult Url_FetchBytes(Arena *arena, Str8 text, UrlFetchFlags flags);
