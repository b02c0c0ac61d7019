// What a web server's reply reaches: the response head and body, chunked bodies whole and fed
// in two pieces, the Set-Cookie parser and the URL parser (a Location is a URL from the peer). The
// first byte picks the request method and the split point of the streamed feed.
#include "fuzz_driver.h"

#include "tw_http/http_cookie.h"
#include "tw_http/http_message.h"
#include "tw_http/url.h"

static b32 Fuzz_DechunkSink(void *user, Str8 data) {
  u64 *total = (u64 *)user;
  *total += data.size;
  return 1;
}

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  if (bytes.size == 0) return;
  u8 selector = bytes.str[0];
  Str8 rest = Str8{bytes.str + 1, bytes.size - 1};

  HttpResponse response = Http_ParseResponse(arena, rest, selector & 3);
  if (response.ok && response.body.size) {
    volatile u8 last = response.body.str[response.body.size - 1];
    (void)last;
  }

  Str8 whole = Http_Dechunk(arena, rest);
  HttpDechunker dechunker = {};
  u64 streamed = 0;
  u64 split = rest.size ? (u64)selector % (rest.size + 1) : 0;
  u64 used = Http_DechunkFeed(&dechunker, Str8{rest.str, split}, Fuzz_DechunkSink, &streamed);
  if (used == split && dechunker.state != HttpDechunkState_Done && dechunker.state != HttpDechunkState_Error) {
    Http_DechunkFeed(&dechunker, Str8{rest.str + split, rest.size - split}, Fuzz_DechunkSink, &streamed);
  }
  (void)whole;

  UrlParts url = Url_Parse(arena, rest);
  (void)url;
  HttpCookieJar jar = {arena, 0, 0, 0};
  Http_ParseSetCookie(&jar, rest, Str8Lit("http://example.test/a/b"));
  Http_ParseCookieDate(rest);
}
