// The cookie jar: Set-Cookie values stored per name, domain and path, and the Cookie value
// for a URL (a reduced RFC 6265: domain with host-only flag, path, expiry, secure).
#pragma once

#include "tw_http/http_message.h"

struct HttpCookie {
  Str8 name;
  Str8 value;
  Str8 domain;  // without leading dots, or the request host
  Str8 path;
  u64 expiry;  // Unix seconds; 0 for none
  b32 secure;
  b32 host_only;
};

// Starts as {arena} with everything else 0; the array lives in the arena and doubles from 8.
struct HttpCookieJar {
  Arena *arena;
  HttpCookie *cookies;
  u64 count;
  u64 capacity;
};

Str8 Http_CookieHeader(Arena *arena, HttpCookieJar *jar, Str8 url);
void Http_CookieJarStore(HttpCookieJar *jar, const HttpResponse *response, Str8 url);
// A Domain attribute that the request host does not domain-match makes the whole cookie
// be refused.
void Http_ParseSetCookie(HttpCookieJar *jar, Str8 set_cookie, Str8 url);
// Unix seconds of a cookie date; 0 when the text is not a complete date; 1 for a complete
// date before 1970.
u64 Http_ParseCookieDate(Str8 text);
