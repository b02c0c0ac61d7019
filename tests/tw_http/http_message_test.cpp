// The HTTP message format: request heads, response parsing, header lookups and chunked
// bodies, whole and streamed.
#include "tw_net/net_test_support.h"
#include "tw_http/http_message.h"


// Checks both directions of the HTTP message format: request heads built from a URL and
// parameters, and responses taken apart into status, headers and body. BuildHead runs a URL
// through Url_Parse and Http_BuildRequest and returns the text, where an empty string means the
// request was refused. The response tests cover whole messages first, then the single lookups for
// header values, lengths, ranges and status. Chunked bodies are decoded in one call and also by a
// streaming decoder that keeps its state between feeds and hands data to a sink.
static std::string BuildHead(Arena *arena, const char *url, const HttpRequestParams *params, const char *body) {
  UrlParts parts = Url_Parse(arena, Str8C(url));
  return S(Http_BuildRequest(arena, params, &parts, Str8C(body)));
}

TEST(HttpMessage, RequestHeadLinesInOrder) {
  NetTestArena arena;
  HttpRequestParams post = {};
  post.method = HttpMethod_Post;
  EXPECT_EQ(BuildHead(arena, "http://h/a?b=1", &post, "12345"),
            "POST /a?b=1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 5\r\n\r\n");
  // An empty body sends no Content-Length, whatever the method.
  EXPECT_EQ(BuildHead(arena, "http://h", &post, ""), "POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");

  HttpRequestParams all = {};
  all.method = 99;  // unknown methods are GET
  all.user_agent = Str8Lit("ua");
  all.authorization = Str8Lit("Bearer t");
  all.content_type = Str8Lit("text/plain");
  all.accept = Str8Lit("*/*");
  all.accept_encoding = Str8Lit("identity");
  // This line has no CR LF of its own; the builder adds one, otherwise the Cookie line would run
  // into it.
  all.extra_header_lines = Str8Lit("Range: bytes=1000-");
  all.cookie = Str8Lit("a=1");
  EXPECT_EQ(BuildHead(arena, "https://h:8443/p", &all, ""),
            "GET /p HTTP/1.1\r\nHost: h:8443\r\nConnection: close\r\nUser-Agent: ua\r\nAuthorization: Bearer t\r\n"
            "Content-Type: text/plain\r\nAccept: */*\r\nAccept-Encoding: identity\r\nRange: bytes=1000-\r\n"
            "Cookie: a=1\r\n\r\n");
  // Extra lines that end in CR LF go out unchanged; the default port is not written.
  all.extra_header_lines = Str8Lit("X-A: 1\r\nX-B: 2\r\n");
  all.method = HttpMethod_Head;
  // An empty field drops its whole line, rather than sending a name without a value.
  all.user_agent = all.authorization = all.content_type = all.accept = all.accept_encoding = all.cookie = Str8Zero();
  EXPECT_EQ(BuildHead(arena, "https://h:443/", &all, ""),
            "HEAD / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nX-A: 1\r\nX-B: 2\r\n\r\n");
  // Null parameters give a plain GET. The IPv6 host keeps its brackets, which separate the address
  // from the port.
  EXPECT_EQ(BuildHead(arena, "http://[::1]:8080/x", 0, ""), "GET /x HTTP/1.1\r\nHost: [::1]:8080\r\nConnection: close\r\n\r\n");
}

TEST(HttpMessage, RequestHeadRefusesInjection) {
  NetTestArena arena;
  // The first five hold a blank or a control byte that could break up the request line or a
  // header. The others have a foreign scheme, no host, and a port above 65535.
  const char *urls[] = {"http://h/a b", "http://h/a\r\nX-Evil: 1", "http://h\n/x", "http://h/\x7f", "http://h/a\tb",
                        "ftp://h/x", "http:///x", "http://h:99999/"};
  for (const char *url : urls) EXPECT_EQ(BuildHead(arena, url, 0, ""), "") << url;
  HttpRequestParams params = {};
  // Parameter values are checked like the URL, and a bad one refuses the whole request instead of
  // being stripped.
  params.user_agent = Str8Lit("ua\r\nX-Evil: 1");
  EXPECT_EQ(BuildHead(arena, "http://h/", &params, ""), "");
}

TEST(HttpMessage, ParseResponseCases) {
  NetTestArena arena;
  // A length cuts the body, so 3 of the 10 bytes give 012, while a response with no length takes
  // everything after the head, as with nope. A HEAD reply has no body even though it announces 5
  // bytes. A head without its closing blank line fails, and failed rows expect status 0 and an
  // empty body.
  struct Case {
    const char *raw;
    u32 method;
    b32 ok;
    u32 status;
    const char *body;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n0123456789", HttpMethod_Get, 1, 200, "012"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", HttpMethod_Head, 1, 200, ""},
      {"HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\nignored", HttpMethod_Get, 1, 200, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n4\r\nWiki\r\n5;x=y\r\npedia\r\n0\r\n\r\n", HttpMethod_Get, 1,
       200, "Wikipedia"},
      {"HTTP/1.1 404 \r\n\r\nnope", HttpMethod_Get, 1, 404, "nope"},
      {"HTTP/1.1 204\r\n\r\n", HttpMethod_Get, 1, 204, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", HttpMethod_Get, 0, 0, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 10\r\n\r\n0123456789", HttpMethod_Get, 0, 0, ""},
      {"HTTP/1.1\r\n\r\n", HttpMethod_Get, 0, 0, ""},
      {"HTTP/1.1 20x OK\r\n\r\n", HttpMethod_Get, 0, 0, ""},
      {"", HttpMethod_Get, 0, 0, ""},
  };
  for (const Case &c : cases) {
    HttpResponse r = Http_ParseResponse(arena, Str8C(c.raw), c.method);
    EXPECT_EQ(r.ok, c.ok) << c.raw;
    EXPECT_EQ(r.status, c.status) << c.raw;
    EXPECT_EQ(S(r.body), c.body) << c.raw;
  }
}

TEST(HttpMessage, ParseResponseHeaders) {
  NetTestArena arena;
  const char *raw =
      "HTTP/1.1 302 Found\r\nX-Original-Location: /wrong\r\nlocation:   /right \r\nSet-Cookie: a=1\r\n"
      "Set-Cookie: b=2\r\nContent-Type: image/png\r\nContent-Encoding: gzip\r\nX-Empty:\r\nX-Next: v\r\n\r\n";
  HttpResponse r = Http_ParseResponse(arena, Str8C(raw), HttpMethod_Get);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(S(r.location), "/right ");  // trailing blanks stay
  // Only the first Set-Cookie lands in this field; a caller that needs them all has to go through
  // header_lines.
  EXPECT_EQ(S(r.set_cookie), "a=1");
  EXPECT_EQ(S(r.content_type), "image/png");
  EXPECT_EQ(S(r.content_encoding), "gzip");
  // Eight headers: both Set-Cookie lines and the empty X-Empty count, the status line does not.
  EXPECT_EQ(r.header_lines.node_count, 8u);
  EXPECT_EQ(S(r.header_lines.first->string), "X-Original-Location: /wrong");
  // Names count only at line starts; an empty value does not reach into the next line.
  Str8 head = Str8C("HTTP/1.1 200 OK\r\nX-Note: Location: /evil\r\nX-Empty:\r\nX-Next: v");
  EXPECT_EQ(S(Http_FindHeaderValue(head, Str8Lit("\r\nLocation:"), Str8Lit("Location:"))), "");
  EXPECT_EQ(S(Http_FindHeaderValue(head, Str8Lit("\r\nX-Empty:"), Str8Lit("X-Empty:"))), "");
  // The head carries no closing CR LF, so the last value runs to the end of the text.
  EXPECT_EQ(S(Http_FindHeaderValue(head, Str8Lit("\r\nX-Next:"), Str8Lit("X-Next:"))), "v");
}

TEST(HttpMessage, ContentLengthAndRange) {
  // A value that does not parse is passed over and does not count as a disagreement, so -5
  // followed by 6 gives 6. Trailing letters and overflow make a value unusable: 12abc is not read
  // as 12.
  struct Case {
    const char *head;
    b32 found;
    u64 value;
  } lengths[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 42", 1, 42},
      // Two values that disagree are no length at all (the exchange refuses the response);
      // equal repeats are one length.
      {"HTTP/1.1 200 OK\r\ncontent-length:\t7 \r\nContent-Length: 9", 0, 0},
      {"HTTP/1.1 200 OK\r\ncontent-length:\t7 \r\nContent-Length: 7", 1, 7},
      {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\nContent-Length: 6", 1, 6},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999", 0, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12abc", 0, 0},
      {"HTTP/1.1 200 OK\r\nX-Content-Length: 5", 0, 0},
      {"Content-Length: 5\r\nX: y", 0, 0},  // the status line is no header
  };
  for (auto &c : lengths) {
    u64 v = 0;
    EXPECT_EQ(Http_ContentLengthFromHead(Str8C(c.head), &v), c.found) << c.head;
    if (c.found) {
      EXPECT_EQ(v, c.value) << c.head;
    }
  }
  // An equals sign after bytes is accepted like a blank. A star in place of the range is reported
  // as found with start 0, so callers cannot tell it from a real range at 0.
  struct RangeCase {
    const char *head;
    b32 found;
    u64 start;
  } ranges[] = {
      {"HTTP/1.1 206 P\r\nContent-Range: bytes 1000-1999/2000", 1, 1000},
      {"HTTP/1.1 206 P\r\ncontent-range: bytes=0-9/10", 1, 0},
      {"HTTP/1.1 206 P\r\nContent-Range: bytes */10", 1, 0},
      {"HTTP/1.1 206 P\r\nContent-Range: items 1-2/3", 0, 0},
      {"HTTP/1.1 206 P", 0, 0},
  };
  for (auto &c : ranges) {
    // Preset to a value no row expects, so the rows with start 0 show that the function wrote its
    // result.
    u64 v = 77;
    EXPECT_EQ(Http_ContentRangeStart(Str8C(c.head), &v), c.found) << c.head;
    if (c.found) {
      EXPECT_EQ(v, c.start) << c.head;
    }
  }
}

TEST(HttpMessage, DechunkWhole) {
  NetTestArena arena;
  // Sizes are hexadecimal. Decoding stops at the first fault and keeps the chunks completed before
  // it, with no error reported. The 17-digit size would wrap to 4 in 64 bits and let abcd through,
  // which is why the digit count is limited.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\n", "Wikipedia"},
      {"4\r\nWiki\r\na\r\npedia", "Wiki"},  // a chunk announced with 10 bytes of which 5 arrived is dropped
      {"4\r\nWiki\r\n\r\nmore", "Wiki"},
      {"zz\r\nWiki\r\n", ""},
      {"FFFFFFFFFFFFFFFF\r\nabc\r\n", ""},  // never wraps past the end
      {"10000000000000004\r\nabcd\r\n", ""},  // more than 16 digits
      {"", ""},
  };
  for (auto &c : cases) EXPECT_EQ(S(Http_Dechunk(arena, TestStr8(c.in))), c.out) << c.in;
}

// user must point to a std::string. It appends because one chunk can arrive in several pieces when
// the input is split inside it.
static b32 AppendSink(void *user, Str8 data) {
  ((std::string *)user)->append((const char *)data.str, data.size);
  return 1;
}

TEST(HttpMessage, DechunkStreamedAnySplit) {
  // 44 bytes in all, of which the body with its trailer line takes 39 and EXTRA the last 5.
  std::string body = "4;name=v\r\nWiki\r\n5\r\npedia\r\n0\r\nX-T: 1\r\n\r\nEXTRA";
  for (size_t split = 0; split <= body.size(); split += 1) {
    HttpDechunker d = {};
    std::string out;
    u64 used = Http_DechunkFeed(&d, TestStr8(body.substr(0, split)), AppendSink, &out);
    // The first feed takes all it is given until the body ends: a split at 20 uses 20, a split at
    // 42 uses 39.
    EXPECT_EQ(used, std::min(split, body.size() - 5));
    // Splits from 39 on finish in the first feed, and the rest is then only part of EXTRA. For
    // smaller splits d carries the position inside a size line, chunk or trailer into the second
    // feed.
    if (d.state != HttpDechunkState_Done) used += Http_DechunkFeed(&d, TestStr8(body.substr(split)), AppendSink, &out);
    EXPECT_EQ(d.state, (u32)HttpDechunkState_Done) << split;
    EXPECT_EQ(out, "Wikipedia") << split;
    EXPECT_EQ(used, body.size() - 5) << split;  // bytes after the body are not taken
  }
  // In turn: a size that is not hexadecimal, chunk data not followed by CR LF, a 17-digit size,
  // and a CR without its LF. Unlike the whole-body decoder, the streaming one reports these in its
  // state.
  const char *bad[] = {"x\r\n", "4\r\nWikiXX", "11111111111111111\r\n", "4\rX"};
  for (const char *b : bad) {
    HttpDechunker d = {};
    std::string out;
    Http_DechunkFeed(&d, Str8C(b), AppendSink, &out);
    EXPECT_EQ(d.state, (u32)HttpDechunkState_Error) << b;
  }
}

TEST(HttpMessage, StatusFromHead) {
  // The code must be exactly three digits on the first line: 2000 is refused rather than cut to
  // 200, and the 200 in the X header is not picked up. The reason text may be missing.
  struct Case {
    const char *head;
    u32 status;
  } cases[] = {{"HTTP/1.1 200 OK", 200}, {"HTTP/1.1 404", 404}, {"HTTP/1.1 2000 X", 0},
               {"HTTP/1.1\r\nX: 200 y", 0}, {"HTTP/1.0 301 Moved\r\nLocation: /", 301}, {"", 0}};
  for (auto &c : cases) EXPECT_EQ(Http_StatusFromHead(Str8C(c.head)), c.status) << c.head;
}
