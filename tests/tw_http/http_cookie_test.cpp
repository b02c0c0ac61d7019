// The cookie jar: storing Set-Cookie values, the Cookie value per URL, and cookie dates.
#include "tw_net/net_test_support.h"
#include "tw_http/http_cookie.h"
#include "tw_os/os_time.h"


// Exercises a cookie jar through a small fixture: Set parses one Set-Cookie value as if the given
// URL had sent it, and For renders the Cookie value the jar gives for a URL. The tests cover
// scoping by domain, path and scheme, refused domains, replacement and expiry, storing from a
// parsed response, and date parsing. The constructor hands the arena to the jar before any Set can
// run. Cookies accumulate for the life of a TestJar, so expected counts and indexes depend on the
// earlier Set calls in the same test.
struct TestJar {
  NetTestArena arena;
  HttpCookieJar jar = {};
  TestJar() { jar.arena = arena; }
  void Set(const char *url, const char *value) { Http_ParseSetCookie(&jar, Str8C(value), Str8C(url)); }
  std::string For(const char *url) { return S(Http_CookieHeader(arena, &jar, Str8C(url))); }
};

TEST(HttpCookie, DomainPathSecureTable) {
  TestJar t;
  t.Set("http://www.example.com/docs/index.html", "host=1");  // host only, default path /docs
  t.Set("http://www.example.com/", "dom=2; Domain=.example.com");
  t.Set("http://www.example.com/", "p=3; Path=/docs");
  t.Set("https://www.example.com/", "sec=4; Secure; HttpOnly; SameSite=Lax");
  ASSERT_EQ(t.jar.count, 4u);
  EXPECT_EQ(S(t.jar.cookies[0].path), "/docs");
  EXPECT_TRUE(t.jar.cookies[0].host_only);
  EXPECT_EQ(S(t.jar.cookies[1].domain), "example.com");
  EXPECT_FALSE(t.jar.cookies[1].host_only);
  // Expected cookies are listed in the order they were stored. The path /docs covers itself,
  // /docs/ and /docs/a but not /docsx, so a prefix counts only when it ends at a slash or at the
  // end of the path. The https row lacks host and p because its path is /, not because of the
  // scheme.
  struct Case {
    const char *url;
    const char *cookie;
  } cases[] = {
      {"http://www.example.com/docs", "host=1; dom=2; p=3"},
      {"http://www.example.com/docs/", "host=1; dom=2; p=3"},
      {"http://www.example.com/docs/a?q=/x", "host=1; dom=2; p=3"},
      {"http://www.example.com/docsx", "dom=2"},
      {"http://WWW.EXAMPLE.COM/", "dom=2"},
      {"https://www.example.com/", "dom=2; sec=4"},
      {"http://a.www.example.com/docs", "dom=2"},  // host-only cookies skip subdomains
      {"http://example.com/", "dom=2"},
      {"http://badexample.com/docs", ""},  // same letters, no dot before them
      {"http://other.org/", ""},
  };
  for (auto &c : cases) EXPECT_EQ(t.For(c.url), c.cookie) << c.url;
}

TEST(HttpCookie, ForeignDomainRefused) {
  TestJar t;
  const char *refused[] = {"a=1; Domain=evil.com", "a=1; Domain=ample.com", "a=1; Domain=www.example.com.evil",
                           "a=1; Domain=sub.www.example.com", "a=1; Domain=com", "a=1; Domain=.com",
                           "a=1; Domain=COM"};
  for (const char *v : refused) {
    t.Set("http://www.example.com/", v);
    EXPECT_EQ(t.jar.count, 0u) << v;
  }
  t.Set("http://www.example.com/", "a=1; Domain=WWW.Example.com");
  EXPECT_EQ(t.jar.count, 1u);
  // A single label is a domain only for the host of that name.
  TestJar single;
  single.Set("http://a.example.com/", "a=1; Domain=com");
  EXPECT_EQ(single.jar.count, 0u);
  single.Set("http://localhost/", "b=2; Domain=localhost");
  EXPECT_EQ(single.jar.count, 1u);
}

TEST(HttpCookie, ReplaceRemoveAndExpiry) {
  TestJar t;
  u64 now = OS_NowUnixSeconds();
  t.Set("http://h/", "a=1; Path=/");
  t.Set("http://h/", "b=2; Path=/");
  t.Set("http://h/", "a=3; Path=/");
  ASSERT_EQ(t.jar.count, 2u);
  // Replacement keeps the slot: a has its new value but still comes before b.
  EXPECT_EQ(t.For("http://h/"), "a=3; b=2");
  // Max-Age 0 removes the stored cookie and stores nothing.
  t.Set("http://h/", "a=x; Path=/; Max-Age=0");
  EXPECT_EQ(t.jar.count, 1u);
  EXPECT_EQ(t.For("http://h/"), "b=2");
  // Max-Age wins over Expires whichever comes first.
  t.Set("http://h/", "m1=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:10 GMT");
  t.Set("http://h/", "m2=1; Expires=Thu, 01 Jan 1970 00:00:10 GMT; Max-Age=60");
  ASSERT_EQ(t.jar.count, 3u);
  // Removing a moved b to index 0, so m1 and m2 sit at 1 and 2.
  for (u64 i = 1; i < 3; i += 1) {
    EXPECT_GE(t.jar.cookies[i].expiry, now + 59);
    EXPECT_LE(t.jar.cookies[i].expiry, now + 62);
  }
  // A past Expires alone stores nothing; a far Max-Age saturates.
  t.Set("http://h/", "old=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT");
  t.Set("http://h/", "far=1; Max-Age=99999999999999999999999");
  EXPECT_EQ(t.jar.count, 4u);
  // old took no slot, so index 3 is far. Its Max-Age does not fit in 64 bits; a wrapped value
  // could land in the past and lose the cookie.
  EXPECT_GE(t.jar.cookies[3].expiry, (u64)I64Max);
  // Malformed values store nothing.
  const char *bad[] = {"", ";;", "novalue", "=v", "  ; a=1"};
  for (const char *b : bad) t.Set("http://h/", b);
  EXPECT_EQ(t.jar.count, 4u);
  // The jar grows past its first 8 entries.
  for (int i = 0; i < 20; i += 1) {
    std::string v = "n" + std::to_string(i) + "=" + std::to_string(i);
    t.Set("http://h/", v.c_str());
  }
  EXPECT_EQ(t.jar.count, 24u);
}

TEST(HttpCookie, StoreFromResponseLines) {
  TestJar t;
  HttpResponse r = Http_ParseResponse(
      t.arena, Str8Lit("HTTP/1.1 200 OK\r\nset-cookie:  a=1 \r\nX: y\r\nSet-Cookie: b=2; Path=/\r\n\r\n"), HttpMethod_Get);
  Http_CookieJarStore(&t.jar, &r, Str8Lit("http://h/x/y"));
  // A null jar and a null response are both accepted and leave the stored cookies as they were.
  Http_CookieJarStore(0, &r, Str8Lit("http://h/"));
  Http_CookieJarStore(&t.jar, 0, Str8Lit("http://h/"));
  // a has no Path and takes /x from /x/y, so it goes to /x/z but not to /; b names / and goes to
  // both.
  EXPECT_EQ(t.For("http://h/x/z"), "a=1; b=2");
  EXPECT_EQ(t.For("http://h/"), "b=2");
}

TEST(HttpCookie, Dates) {
  // The first three rows are one instant in three layouts. Zero means the text did not parse, so a
  // complete date before 1970 gives 1 to stay distinct from failure.
  struct Case {
    const char *text;
    u64 value;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Thu, 01 Jan 1970 00:00:10 GMT", 10},
      {"Wed, 01 Mar 2000 00:00:00 GMT", 951868800},
      {"Fri, 31 Dec 2049 23:59:59 GMT", 2524607999},
      {"01 Jan 69 00:00:00", 3124224000},  // two-digit years below 70 are 20xx
      {"Sun, 06 Nov 1994", 0},  // no time
      {"06 1994 08:49:37", 0},  // no month
      {"", 0},
      {"Thu, 01 Jan 1960 00:00:00 GMT", 1},  // complete but before 1970
  };
  for (auto &c : cases) EXPECT_EQ(Http_ParseCookieDate(Str8C(c.text)), c.value) << c.text;
}
