// URLs: splitting, joining redirect locations, and the URL fetch of files and http URLs.
#include "tw_net/net_test_support.h"
#include "tw_http/http.h"
#include "tw_http/url.h"


// The host keeps its case and its brackets, the path keeps query and fragment, and an empty path
// becomes a slash. Refused URLs still carry the host and path that were split off, and these are
// checked too. Spaces and line breaks are refused because the path ends up in the request line.
TEST(Url, ParseTable) {
  NetTestArena arena;
  struct Case {
    const char *url;
    b32 ok;
    b32 https;
    u16 port;
    const char *host;
    const char *path;
  } cases[] = {
      {"https://h/a?b=1", 1, 1, 443, "h", "/a?b=1"},
      {"HTTP://h:8080", 1, 0, 8080, "h", "/"},
      {"HtTpS://Host.Example:8443/x/y#f", 1, 1, 8443, "Host.Example", "/x/y#f"},
      {"h/path", 1, 0, 80, "h", "/path"},  // no scheme: plain http
      {"http://[::1]:8080/x", 1, 0, 8080, "[::1]", "/x"},
      {"http://[::1]/", 1, 0, 80, "[::1]", "/"},
      {"ftp://x/y", 0, 0, 80, "x", "/y"},
      {"file:///etc/passwd", 0, 0, 80, "", "/etc/passwd"},
      {"http://h:/", 0, 0, 0, "h", "/"},
      {"http://h:0/", 0, 0, 0, "h", "/"},
      {"http://h:65536/", 0, 0, 0, "h", "/"},
      {"http://h:80x/", 0, 0, 0, "h", "/"},
      {"http://h/a b", 0, 0, 80, "h", "/a b"},
      {"http://h/a\r\nX: 1", 0, 0, 80, "h", "/a\r\nX: 1"},
      {"http://[::1/x", 0, 0, 80, "[::1", "/x"},
  };
  for (auto &c : cases) {
    UrlParts p = Url_Parse(arena, Str8C(c.url));
    EXPECT_EQ(p.ok, c.ok) << c.url;
    EXPECT_EQ(p.https, c.https) << c.url;
    // The port column of refused rows is not compared, so its values there carry no promise.
    if (c.ok) {
      EXPECT_EQ(p.port, c.port) << c.url;
    }
    EXPECT_EQ(S(p.host), c.host) << c.url;
    EXPECT_EQ(S(p.path), c.path) << c.url;
  }
}

// A location with its own scheme comes back unchanged, even ftp, so refusing a scheme is left to
// the later parse. Other results are built from the base and spell out the port, 443 or 80 if none
// was given. The base's query is dropped before its last slash is sought: /a/b?q=/z/ with c gives
// /a/c, not /a/b?q=/z/c.
TEST(Url, JoinTable) {
  NetTestArena arena;
  struct Case {
    const char *base;
    const char *location;
    const char *result;
  } cases[] = {
      {"https://h/a/b", "/x", "https://h:443/x"},
      {"https://h/a/b", "c", "https://h:443/a/c"},
      {"https://h/a/b", "  \t c", "https://h:443/a/c"},
      {"https://h/a/b?q=/z/", "c", "https://h:443/a/c"},
      {"http://h:8080/a/b", "../c", "http://h:8080/a/../c"},  // dot segments are left to the server
      {"http://h/a/b?old=1", "?q=1", "http://h:80/a/b?q=1"},
      {"http://h/a/b#old", "#f", "http://h:80/a/b#f"},
      {"http://h/a/b", "//other:81/p", "http://other:81/p"},
      {"http://h", "c", "http://h:80/c"},
      {"https://h/a", "ftp://x/y", "ftp://x/y"},
      {"https://h/a", "HTTP://Other/Z", "HTTP://Other/Z"},
      {"https://h/a", "", ""},
      {"https://h/a", "   ", ""},
  };
  for (auto &c : cases) EXPECT_EQ(S(Url_Join(arena, Str8C(c.base), Str8C(c.location))), c.result) << c.location;
}

TEST(Url, FetchFileOnlyFromUserFiles) {
  NetTestArena arena;
  TestTempFolder folder;
  ASSERT_TRUE(TestWriteFile(folder.Join("a.png"), "PNGDATA"));
  // The folder sub does not exist, so the read succeeds only if the dot segments are resolved in
  // the text before the file is opened. The scheme in capitals must be accepted as well.
  std::string url = "FILE://" + folder.Join("sub/../a.png");
  UrlFetchResult r = Url_FetchBytes(arena, TestStr8(url), UrlFetchFlag_FromUserFile);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(S(r.data), "PNGDATA");
  // The same text from fetched or dropped content never reads a local file.
  r = Url_FetchBytes(arena, TestStr8(url), 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, (u32)UrlFetchError_File);
  EXPECT_EQ(r.data.size, 0u);
  // All of these run with the flag that permits local files, so each error comes from the text
  // itself and not from the missing permission.
  struct Case {
    std::string text;
    u32 error;
  } cases[] = {
      {"", UrlFetchError_Empty},
      {"file:///" + folder.Path() + "/missing.png", UrlFetchError_File},
      {"file://" + folder.Path(), UrlFetchError_File},  // a folder
      {"just some text", UrlFetchError_NotUrl},
      {"ftp://127.0.0.1:1/x", UrlFetchError_Request},
  };
  for (auto &c : cases) {
    r = Url_FetchBytes(arena, TestStr8(c.text), UrlFetchFlag_FromUserFile);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

TEST(Url, FetchHttp) {
  NET_REQUIRE_SERVER();
  NetTestArena arena;
  UrlFetchResult r = Url_FetchBytes(arena, TestStr8(server.Url("/redir/302/2")), 0);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200u);
  // rfind with position 0 tests for a prefix. The server echoes the request it got, so the body
  // proves that both redirects were followed down to 0.
  EXPECT_EQ(S(r.data).rfind("GET /redir/302/0 HTTP/1.1\r\n", 0), 0u);
  r = Url_FetchBytes(arena, TestStr8(server.Url("/notfound")), 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, (u32)UrlFetchError_Status);
  // The status code is kept so that callers can tell a refusal by the server from a request that
  // got no answer, which leaves it at 0. The error page itself is not handed out as data.
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.data.size, 0u);
  // Nothing listens on port 1 of the loopback address.
  r = Url_FetchBytes(arena, Str8Lit("http://127.0.0.1:1/x"), 0);
  EXPECT_EQ(r.error, (u32)UrlFetchError_Request);
  EXPECT_EQ(r.status, 0u);
}
