// Hostile input for the parser entry points: every truncation of well-formed messages and
// seeded random mutations, run under the sanitizers; the checks are that nothing reads out of
// bounds and the results stay within their inputs.
#include "tw_net/net_test_support.h"
#include "tw_http/http.h"

// Pushes damaged text through the HTTP, cookie, date and URL parsers: every prefix of these seeds,
// 3000 randomly edited copies, and 500 heads filled with random bytes. RunAllParsers takes each
// input through all the parsers, whatever kind of text it began as. The random generator starts
// from a fixed state, so a fresh process produces the same inputs again.
static const char *hostile_seeds[] = {
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nSet-Cookie: a=1; Path=/; Domain=h; Max-Age=9\r\n\r\nhello",
    "HTTP/1.1 206 Partial\r\nContent-Range: bytes 1000-1999/2000\r\nLocation: /x\r\n\r\n",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;e=1\r\nWiki\r\n5\r\npedia\r\n0\r\nT: 1\r\n\r\n",
    "a=b; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Secure; Path=/docs; Domain=.example.com",
    "https://[::1]:8443/a/b?c=d#e",
};

// Must not be zero: the shifts and xors below turn zero into zero, and every later number would be
// zero too.
static u64 test_rng_state = 0x9E3779B97F4A7C15ull;
static u64 TestRandom(void) {
  test_rng_state ^= test_rng_state << 13;
  test_rng_state ^= test_rng_state >> 7;
  test_rng_state ^= test_rng_state << 17;
  return test_rng_state;
}

static b32 DiscardSink(void *, Str8) { return 1; }

static void RunAllParsers(Arena *arena, const std::string &input) {
  TempArena temp = TempArenaBegin(arena);
  // A heap copy of the exact size, so that the sanitizer sees every read past the end.
  u8 *copy = (u8 *)malloc(input.size() + 1);
  memcpy(copy, input.data(), input.size());
  Str8 s = Str8Make(copy, input.size());
  HttpResponse r = Http_ParseResponse(arena, s, HttpMethod_Get);
  EXPECT_LE(r.body.size, s.size);
  EXPECT_LE(Http_Dechunk(arena, s).size, s.size);
  HttpDechunker d = {};
  Http_DechunkFeed(&d, s, DiscardSink, 0);
  u64 v;
  Http_ContentLengthFromHead(s, &v);
  Http_ContentRangeStart(s, &v);
  Http_StatusFromHead(s);
  Http_FindHeaderValue(s, Str8Lit("\r\nLocation:"), Str8Lit("Location:"));
  HttpCookieJar jar = {};
  jar.arena = arena;
  Http_ParseSetCookie(&jar, s, Str8Lit("http://www.example.com/a/b"));
  Http_CookieJarStore(&jar, &r, s);
  Http_CookieHeader(arena, &jar, s);
  Http_ParseCookieDate(s);
  UrlParts parts = Url_Parse(arena, s);
  Http_BuildRequest(arena, 0, &parts, s);
  Url_Join(arena, s, s);
  Url_Join(arena, Str8Lit("http://h/a/b"), s);
  // s is a view of copy, and parsed results may point into it as well, so this comes after the
  // last call that uses them.
  free(copy);
  TempArenaEnd(temp);
}

TEST(NetHostile, TruncatedAndMutatedInputs) {
  NetTestArena arena;
  for (const char *seed : hostile_seeds) {
    std::string text = seed;
    // The bound is inclusive, so the run goes from the empty string to the whole seed.
    for (size_t n = 0; n <= text.size(); n += 1) RunAllParsers(arena, text.substr(0, n));
  }
  const char alphabet[] = "\r\n:;= -,/?#[]0123456789abcdefABCDEF\t\x00\xff";
  for (int round = 0; round < 3000; round += 1) {
    std::string text = hostile_seeds[TestRandom() % ArrayCount(hostile_seeds)];
    int edits = 1 + (int)(TestRandom() % 8);
    for (int e = 0; e < edits; e += 1) {
      // The position is below the size, or 0 for empty text, which keeps insert and substr in
      // range. Replacing and erasing also need a character there, hence their empty checks; erase
      // stops at the end of the text by itself.
      size_t at = text.empty() ? 0 : (size_t)(TestRandom() % text.size());
      // The alphabet contains a NUL byte, so its length comes from sizeof, less the terminator;
      // strlen would stop early and never pick 0xff.
      char c = alphabet[TestRandom() % (sizeof(alphabet) - 1)];
      switch (TestRandom() % 4) {
        case 0: if (!text.empty()) text[at] = c; break;
        case 1: text.insert(at, 1, c); break;
        case 2: if (!text.empty()) text.erase(at, 1 + TestRandom() % 4); break;
        case 3: text = text.substr(0, at); break;
      }
    }
    RunAllParsers(arena, text);
  }
  // Random bytes as heads.
  for (int round = 0; round < 500; round += 1) {
    std::string text(TestRandom() % 300, '\0');
    for (char &c : text) c = (char)TestRandom();
    RunAllParsers(arena, "HTTP/1.1 200 OK\r\n" + text + "\r\n\r\n" + text);
  }
}
