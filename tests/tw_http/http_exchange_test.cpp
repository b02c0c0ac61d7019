// HTTP exchanges against the loopback scenario server, each over plain TCP and over TLS:
// bodies, redirects, cookies, streaming into files, deadlines; https to a server that does not
// speak TLS, and the TLS session cache as a keyed store.
#include "http_tls_support.h"
#include "tw_http/http.h"
#include "tw_os/os_file.h"
#include "tw_os/os_time.h"


static HttpResponse Get(Arena *arena, const std::string &url, HttpRequestParams *params = 0) {
  HttpRequestParams defaults = {};
  defaults.timeout_ms = 5000;
  return Http_Request(arena, TestStr8(url), Str8Zero(), params ? params : &defaults);
}

// The case tables run over http and over https against the same scenarios.
class HttpExchangeOver : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Scheme, HttpExchangeOver, ::testing::Values("http", "https"),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });
#define NET_REQUIRE_EXCHANGE_SERVER()                              \
  NetScenarioServer &server = NetServerFor(GetParam());            \
  ASSERT_TRUE(GetParam() != "https" || NetTlsPki::Get().Ready());  \
  ASSERT_TRUE(server.Running()) << "the scenario server did not start"

TEST_P(HttpExchangeOver, Bodies) {
  NET_REQUIRE_EXCHANGE_SERVER();
  NetTestArena arena;
  struct Case {
    const char *path;
    b32 ok;
    u32 status;
    std::string body;
    const char *reason;  // of a failure
  } cases[] = {
      {"/len/1000", 1, 200, NetPattern(0, 1000), ""},
      {"/len/100000", 1, 200, NetPattern(0, 100000), ""},
      {"/len-extra", 1, 200, "abc", ""},
      {"/chunked", 1, 200, "Wikipedia", ""},
      {"/chunked-upper", 1, 200, "Wikipedia", ""},
      {"/chunked-big/20000", 1, 200, NetPattern(0, 20000), ""},
      {"/close", 1, 200, "close-delimited body", ""},
      {"/notfound", 1, 404, "not found", ""},
      {"/chunked-trunc", 0, 0, "", "truncated chunked body"},
      {"/cut", 0, 0, "", "short body"},
      {"/cut-at-cap", 0, 0, "", "short body"},
      {"/two-lengths", 0, 0, "", "conflicting lengths"},
      {"/bighead", 0, 0, "", "head too large"},
  };
  for (auto &c : cases) {
    HttpResponse r = Get(arena, server.Url(c.path));
    EXPECT_EQ(r.ok, c.ok) << c.path;
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_TRUE(S(r.body) == c.body) << c.path << " got " << r.body.size << " bytes";
    if (!c.ok) {
      EXPECT_EQ(S(Http_LastStatus().message), c.reason) << c.path;
    }
  }
  // A head announcing the body cap reserves nothing before the bytes arrive: 500 of them cost
  // far less than the 256 MiB announced.
  {
    u64 before = ArenaPeakCommittedReset();
    HttpResponse r = Get(arena, server.Url("/cut-at-cap"));
    EXPECT_FALSE(r.ok);
    EXPECT_LT(ArenaPeakCommitted() - before, (u64)MB(16));
  }
  // A zero length, a HEAD reply and a 204 end at once although the server keeps the
  // connection open.
  const char *quick[][2] = {{"GET", "/zero"}, {"HEAD", "/head-len"}, {"GET", "/nocontent"}};
  for (auto &q : quick) {
    HttpRequestParams params = {};
    params.timeout_ms = 5000;
    params.method = std::string(q[0]) == "HEAD" ? HttpMethod_Head : HttpMethod_Get;
    u64 start = OS_NowMicroseconds();
    HttpResponse r = Http_Request(arena, TestStr8(server.Url(q[1])), Str8Zero(), &params);
    EXPECT_TRUE(r.ok) << q[1];
    EXPECT_EQ(r.body.size, 0u) << q[1];
    EXPECT_LT(OS_NowMicroseconds() - start, 1500000u) << q[1];
  }
  // Over IPv6 loopback when the machine has it (plain TCP only: the TLS name check matches DNS
  // names, and an IPv6 literal is not one).
  if (server.PortV6() && GetParam() == "http") {
    HttpResponse r = Get(arena, GetParam() + "://[::1]:" + std::to_string(server.PortV6()) + "/len/10");
    EXPECT_TRUE(r.ok) << S(Http_LastStatus().message) << " " << Http_LastStatus().code;
    EXPECT_EQ(S(r.body), NetPattern(0, 10));
  }
  // A large request body goes out whole.
  HttpRequestParams post = {};
  post.method = HttpMethod_Put;
  post.timeout_ms = 5000;
  std::string big = NetPattern(7, 300000);
  HttpResponse echoed = Http_Request(arena, TestStr8(server.Url("/echo")), TestStr8(big), &post);
  ASSERT_TRUE(echoed.ok);
  std::string echo = S(echoed.body);
  EXPECT_EQ(echo.rfind("PUT /echo HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(echo.find("\r\nContent-Length: 300000\r\n"), std::string::npos);
  EXPECT_TRUE(echo.size() >= big.size() && echo.substr(echo.size() - big.size()) == big);
  // A body over the cap fails.
  HttpRequestParams capped = {};
  capped.timeout_ms = 5000;
  capped.body_cap = 999;
  EXPECT_FALSE(Get(arena, server.Url("/len/1000"), &capped).ok);
  EXPECT_FALSE(Get(arena, server.Url("/chunked-big/1000"), &capped).ok);
  EXPECT_TRUE(Get(arena, server.Url("/len/999"), &capped).ok);
}

TEST_P(HttpExchangeOver, RedirectMethodsAndLimits) {
  NET_REQUIRE_EXCHANGE_SERVER();
  NetTestArena arena;
  struct Case {
    int code;
    const char *first_line;
    bool keeps_body;
  } cases[] = {
      {301, "GET /redir/301/0 HTTP/1.1", false}, {302, "GET /redir/302/0 HTTP/1.1", false},
      {303, "GET /redir/303/0 HTTP/1.1", false}, {307, "POST /redir/307/0 HTTP/1.1", true},
      {308, "POST /redir/308/0 HTTP/1.1", true},
  };
  for (auto &c : cases) {
    HttpRequestParams params = {};
    params.method = HttpMethod_Post;
    params.content_type = Str8Lit("text/plain");
    params.follow_redirects = 1;
    params.timeout_ms = 5000;
    std::string url = server.Url("/redir/" + std::to_string(c.code) + "/1");
    HttpResponse r = Http_Request(arena, TestStr8(url), Str8Lit("hello"), &params);
    ASSERT_TRUE(r.ok) << c.code;
    EXPECT_EQ(r.status, 200u);
    std::string echo = S(r.body);
    EXPECT_EQ(echo.substr(0, echo.find("\r\n")), c.first_line) << c.code;
    EXPECT_EQ(echo.find("Content-Type: text/plain") != std::string::npos, c.keeps_body) << c.code;
    EXPECT_EQ(echo.size() >= 5 && echo.substr(echo.size() - 5) == "hello", c.keeps_body) << c.code;
  }
  HttpRequestParams follow = {};
  follow.follow_redirects = 1;
  follow.timeout_ms = 5000;
  // Ten redirects are followed; the eleventh redirect response comes back as it is.
  HttpResponse r = Get(arena, server.Url("/redir/302/10"), &follow);
  EXPECT_EQ(r.status, 200u);
  r = Get(arena, server.Url("/redir/302/11"), &follow);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 302u);
  EXPECT_EQ(S(r.location), "/redir/302/0");
  follow.max_redirects = 2;
  EXPECT_EQ(Get(arena, server.Url("/redir/301/3"), &follow).status, 301u);
  // Without following, the first response is returned.
  r = Get(arena, server.Url("/redir/301/1"));
  EXPECT_EQ(r.status, 301u);
  // A lower-case Location is followed; a Location-like name that is not Location is not.
  follow.max_redirects = 0;
  r = Get(arena, server.Url("/lower-location"), &follow);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(S(r.body), NetPattern(0, 5));
  r = Get(arena, server.Url("/fake-location"), &follow);
  EXPECT_EQ(r.status, 302u);
  // Another scheme in a Location fails the request.
  EXPECT_FALSE(Get(arena, server.Url("/to-http"), &follow).ok);
}

TEST_P(HttpExchangeOver, CrossOriginRedirectDropsCredentials) {
  NET_REQUIRE_EXCHANGE_SERVER();
  NetTestArena arena;
  for (const char *path : {"/same", "/cross"}) {
    bool same = std::string(path) == "/same";
    HttpRequestParams params = {};
    params.follow_redirects = 1;
    params.timeout_ms = 5000;
    params.authorization = Str8Lit("Bearer secret");
    params.cookie = Str8Lit("session=secret");
    params.extra_header_lines = Str8Lit("X-Token: secret");
    HttpResponse r = Http_Request(arena, TestStr8(server.Url(path)), Str8Zero(), &params);
    ASSERT_TRUE(r.ok) << path;
    std::string echo = S(r.body);
    EXPECT_EQ(echo.find("Host: 127.0.0.1:" + std::to_string(same ? server.PortA() : server.PortB())) !=
                  std::string::npos,
              true)
        << echo;
    EXPECT_EQ(echo.find("secret") != std::string::npos, same) << echo;
  }
}

TEST(HttpExchange, RedirectPolicyTable) {
  struct Case {
    const char *from;
    const char *to;
    b32 allowed;
    b32 same;
  } cases[] = {
      {"https://h/a", "http://h/a", 0, 0},      {"https://h/a", "https://h:443/b", 1, 1},
      {"http://h/a", "https://h/a", 1, 0},      {"http://h/a", "http://H:80/b", 1, 1},
      {"http://h/a", "http://h:8080/b", 1, 0},  {"http://h/a", "http://g/a", 1, 0},
      {"http://h/a", "ftp://h/a", 0, 0},        {"https://h/a", "file:///etc/passwd", 0, 0},
  };
  for (auto &c : cases) {
    EXPECT_EQ(Http_RedirectAllowed(Str8C(c.from), Str8C(c.to)), c.allowed) << c.to;
    EXPECT_EQ(Http_SameOrigin(Str8C(c.from), Str8C(c.to)), c.same) << c.to;
  }
}

TEST_P(HttpExchangeOver, CookieJarAcrossRedirects) {
  NET_REQUIRE_EXCHANGE_SERVER();
  NetTestArena arena;
  HttpCookieJar jar = {};
  jar.arena = arena;
  HttpRequestParams params = {};
  params.follow_redirects = 1;
  params.timeout_ms = 5000;
  params.cookie_jar = &jar;
  HttpResponse r = Http_Request(arena, TestStr8(server.Url("/setcookie")), Str8Zero(), &params);
  ASSERT_TRUE(r.ok);
  // The cookie for this host went along; the one for a foreign domain was refused.
  EXPECT_NE(S(r.body).find("\r\nCookie: sid=abc\r\n"), std::string::npos) << S(r.body);
  ASSERT_EQ(jar.count, 1u);
  EXPECT_EQ(S(jar.cookies[0].domain), "127.0.0.1");
}

struct TestFile {
  TestTempFolder folder;
  std::string path = folder.Join("download.bin");
  u64 handle = 0;
  explicit TestFile(const std::string &initial = "") {
    TestWriteFile(path, initial);
    handle = OS_FileOpen(OS_AccessFlag_Read | OS_AccessFlag_Write, TestStr8(path));
  }
  ~TestFile() { OS_FileClose(handle); }
  std::string Contents() { return TestReadFile(path); }
};

TEST_P(HttpExchangeOver, StreamingIntoFiles) {
  NET_REQUIRE_EXCHANGE_SERVER();
  NetTestArena arena;
  std::string before(1000, 'k');
  struct Case {
    const char *path;
    b32 ok;
    u32 status;
    u64 written;
    std::string contents;
  } cases[] = {
      {"/range?start=1000&code=206", 1, 206, 1000, before + NetPattern(1000, 1000)},
      {"/range?start=0&code=206", 0, 0, 0, before},
      {"/range?code=200", 1, 200, 2000, NetPattern(0, 2000)},
      {"/notfound", 1, 404, 0, before},
      {"/chunked-big/30000", 1, 200, 30000, NetPattern(0, 30000)},
      {"/cut", 0, 0, 0, ""},
      {"/nolength", 0, 0, 0, before},
      {"/chunked-trunc", 0, 0, 0, ""},
  };
  for (auto &c : cases) {
    TestFile file(before);
    ASSERT_NE(file.handle, 0u);
    HttpRequestParams params = {};
    params.timeout_ms = 5000;
    params.output_file = file.handle;
    params.resume_offset = 1000;
    params.extra_header_lines = Str8Lit("Range: bytes=1000-\r\n");
    HttpResponse r = Http_Request(arena, TestStr8(server.Url(c.path)), Str8Zero(), &params);
    EXPECT_EQ(r.ok, c.ok) << c.path;
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.bytes_written, c.written) << c.path;
    EXPECT_EQ(r.body.size, 0u) << c.path;
    // Failures after the first bytes leave what was written; only the cases that write
    // nothing are compared whole.
    if (c.contents.size()) {
      EXPECT_TRUE(file.Contents() == c.contents) << c.path;
    }
  }
  // A body over the cap is not written past the cap.
  TestFile file;
  HttpRequestParams params = {};
  params.timeout_ms = 5000;
  params.output_file = file.handle;
  params.body_cap = 20000;
  EXPECT_FALSE(Http_Request(arena, TestStr8(server.Url("/chunked-big/30000")), Str8Zero(), &params).ok);
  EXPECT_LE(file.Contents().size(), 20000u);
}

TEST_P(HttpExchangeOver, DeadlinesAndRefusal) {
  NET_REQUIRE_EXCHANGE_SERVER();
  NetTestArena arena;
  for (const char *path : {"/stall", "/trickle"}) {
    HttpRequestParams params = {};
    params.timeout_ms = 400;
    u64 start = OS_NowMicroseconds();
    HttpResponse r = Http_Request(arena, TestStr8(server.Url(path)), Str8Zero(), &params);
    u64 elapsed = OS_NowMicroseconds() - start;
    EXPECT_FALSE(r.ok) << path;
    EXPECT_EQ(Http_LastStatus().kind, (u32)Net_StatusKind_TimedOut) << path;
    EXPECT_GE(elapsed, 350000u) << path;
    EXPECT_LT(elapsed, 1500000u) << path;
  }
  // Without a timeout the default deadline ends the request.
  Http_SetDefaultTimeoutMs(300);
  u64 start = OS_NowMicroseconds();
  HttpResponse r = Http_Request(arena, TestStr8(server.Url("/stall")), Str8Zero(), 0);
  Http_SetDefaultTimeoutMs(0);
  EXPECT_FALSE(r.ok);
  EXPECT_LT(OS_NowMicroseconds() - start, 1500000u);
  // Nothing listens on port 1: refused, and the kind says so.
  r = Http_Request(arena, Str8Lit("http://127.0.0.1:1/"), Str8Zero(), 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Http_LastStatus().kind, (u32)Net_StatusKind_Refused);
  // Malformed literals fail as names.
  for (const char *url : {"http://1.2.3.256/", "http://1.2.3/", "http://[::1/"}) {
    EXPECT_FALSE(Http_Request(arena, Str8C(url), Str8Zero(), 0).ok) << url;
  }
}

TEST(HttpExchange, HttpsToPlainServerFailsCleanly) {
  NET_REQUIRE_SERVER();
  NetTestArena arena;
  HttpRequestParams params = {};
  params.timeout_ms = 500;
  HttpResponse r = Http_Request(arena, TestStr8("https://127.0.0.1:" + std::to_string(server.PortA()) + "/len/5"),
                                Str8Zero(), &params);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.body.size, 0u);
  EXPECT_FALSE(Http_LastStatus().ok);
  EXPECT_EQ(Http_StatusClass(199), 1u);
  EXPECT_EQ(Http_StatusClass(200), 2u);
  EXPECT_EQ(Http_StatusClass(599), 5u);
  EXPECT_EQ(Http_StatusClass(600), 0u);
  EXPECT_EQ(Http_StatusClass(-200), 0u);
}

TEST(HttpTlsSessionCache, KeyedStoreWithEviction) {
  Net_Init();
  Http_TlsSessionCacheClear();
  auto session = [](u8 tag) {
    Http_TlsSession s = {};
    s.valid = 1;
    s.session_id_length = 32;
    s.session_id[0] = tag;
    return s;
  };
  for (u8 i = 0; i < 8; i += 1) {
    std::string host = "h" + std::to_string(i);
    Http_TlsSession s = session(i);
    Http_TlsSessionCachePut(TestStr8(host), &s);
  }
  // Storing for a known host replaces its entry and makes it the newest.
  Http_TlsSession again = session(100);
  Http_TlsSessionCachePut(Str8Lit("h0"), &again);
  Http_TlsSession ninth = session(8);
  Http_TlsSessionCachePut(Str8Lit("h8"), &ninth);
  Http_TlsSession out = {};
  EXPECT_FALSE(Http_TlsSessionCacheLookup(Str8Lit("h1"), &out));  // the oldest stamp
  ASSERT_TRUE(Http_TlsSessionCacheLookup(Str8Lit("h0"), &out));
  EXPECT_EQ(out.session_id[0], 100);
  ASSERT_TRUE(Http_TlsSessionCacheLookup(Str8Lit("h8"), &out));
  EXPECT_EQ(out.session_id[0], 8);
  EXPECT_FALSE(Http_TlsSessionCacheLookup(Str8Lit("H8"), &out));  // exact bytes
  // No id, no host, or a host over 256 bytes stores nothing.
  Http_TlsSession no_id = session(9);
  no_id.session_id_length = 0;
  Http_TlsSessionCachePut(Str8Lit("h9"), &no_id);
  EXPECT_FALSE(Http_TlsSessionCacheLookup(Str8Lit("h9"), &out));
  std::string long_host(257, 'a');
  Http_TlsSession s = session(10);
  Http_TlsSessionCachePut(TestStr8(long_host), &s);
  EXPECT_FALSE(Http_TlsSessionCacheLookup(TestStr8(long_host), &out));
  Http_TlsSessionCachePut(Str8Zero(), &s);
  EXPECT_FALSE(Http_TlsSessionCacheLookup(Str8Zero(), &out));
  Http_TlsSessionCacheClear();
}
