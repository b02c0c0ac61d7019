// Requests for links that outside content chose: which addresses count as public, the request
// option that refuses the others on every hop, the overall deadline across redirects and name
// lookups, and the drop fetcher's request headers.
#include "tw_net/net_test_support.h"
#include "tw_http/http.h"
#include "tw_net/resolve/net_resolve.h"
#include "tw_os/os_drop.h"
#include "tw_os/os_time.h"

TEST(NetPublicTargets, AddressTable) {
  struct Case {
    const char *literal;
    b32 is_public;
  } cases[] = {
      {"93.184.216.34", 1}, {"8.8.8.8", 1},      {"172.15.255.255", 1}, {"172.32.0.1", 1},
      {"127.0.0.1", 0},     {"127.9.9.9", 0},    {"10.0.0.5", 0},       {"172.16.0.1", 0},
      {"172.31.255.255", 0}, {"192.168.1.1", 0}, {"169.254.1.1", 0},    {"100.64.0.1", 0},
      {"0.0.0.0", 0},       {"224.0.0.1", 0},    {"255.255.255.255", 0}, {"2606:2800:220:1::1", 1},
      {"::1", 0},           {"::", 0},           {"fe80::1", 0},        {"fd00::1", 0},
      {"fc00::1", 0},       {"fec0::1", 0},      {"ff02::1", 0},        {"::ffff:127.0.0.1", 0},
      {"::ffff:10.1.2.3", 0}, {"::ffff:8.8.8.8", 1},
      // NAT64 and 6to4 carry an IPv4 address and are judged by it.
      {"64:ff9b::127.0.0.1", 0}, {"64:ff9b::10.1.2.3", 0}, {"64:ff9b::169.254.169.254", 0}, {"64:ff9b::8.8.8.8", 1},
      {"2002:7f00:1::1", 0},  {"2002:c0a8:101::", 0}, {"2002:a9fe:a9fe:1::1", 0},   {"2002:808:808::1", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.literal);
    Net_Address address = {};
    ASSERT_TRUE(Net_AddressFromLiteral(Str8C(c.literal), 80, &address));
    EXPECT_EQ(Net_AddressIsPublic(&address), c.is_public);
  }
  // The test hook opens loopback on its port alone.
  Net_TestAllowLoopbackPort(8080);
  Net_Address loopback = {}, v6 = {};
  Net_AddressFromLiteral(Str8Lit("127.0.0.1"), 8080, &loopback);
  Net_AddressFromLiteral(Str8Lit("::1"), 8080, &v6);
  EXPECT_TRUE(Net_AddressIsPublic(&loopback));
  EXPECT_TRUE(Net_AddressIsPublic(&v6));
  loopback.port = 8081;
  EXPECT_FALSE(Net_AddressIsPublic(&loopback));
  Net_TestAllowLoopbackPort(0);
}

TEST(NetPublicTargets, RequestOptionRefusesEveryHop) {
  NET_REQUIRE_SERVER();
  NetTestArena arena;
  HttpRequestParams params = {};
  params.public_targets_only = 1;
  params.follow_redirects = 1;
  params.timeout_ms = 3000;
  // Without the hook the server itself is loopback.
  HttpResponse r = Http_Request(arena, TestStr8(server.Url("/len/5")), Str8Zero(), &params);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(S(Http_LastStatus().message), "address not public");
  // With it the first port serves, and a redirect to the other port is refused.
  Net_TestAllowLoopbackPort((u16)server.PortA());
  r = Http_Request(arena, TestStr8(server.Url("/len/5")), Str8Zero(), &params);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body.size, 5u);
  r = Http_Request(arena, TestStr8(server.Url("/cross")), Str8Zero(), &params);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(S(Http_LastStatus().message), "address not public");
  // A name is judged by the address it resolves to.
  Net_SetResolveHooks(Net_ResolveHooks{[](Str8, u32, Net_Address *out) {
                                          *out = Net_Address{};
                                          out->address[0] = 10;
                                          out->address[3] = 5;
                                          return Net_StatusOk();
                                        },
                                        0});
  Net_DnsCacheClear();
  u64 start = OS_NowMicroseconds();
  r = Http_Request(arena, Str8Lit("http://intranet.example/a.png"), Str8Zero(), &params);
  EXPECT_FALSE(r.ok);
  EXPECT_LT(OS_NowMicroseconds() - start, 1000000u);
  Net_SetResolveHooks(Net_ResolveHooks{});
  Net_DnsCacheClear();
  Net_TestAllowLoopbackPort(0);
}

TEST(NetPublicTargets, DeadlineCoversEveryHop) {
  NET_REQUIRE_SERVER();
  NetTestArena arena;
  HttpRequestParams params = {};
  params.follow_redirects = 1;
  params.timeout_ms = 5000;
  params.deadline_us = OS_NowMicroseconds() + 300000;
  u64 start = OS_NowMicroseconds();
  HttpResponse r = Http_Request(arena, TestStr8(server.Url("/stall")), Str8Zero(), &params);
  EXPECT_FALSE(r.ok);
  EXPECT_LT(OS_NowMicroseconds() - start, 1500000u);
}

TEST(NetPublicTargets, DeadlineHoldsTheNameLookup) {
  NetTestArena arena;
  NetSlowResolver::Reset();
  Net_SetResolveHooks(Net_ResolveHooks{NetSlowResolver::Resolve, 0});
  Net_DnsCacheClear();
  HttpRequestParams params = {};
  params.timeout_ms = 300;
  u64 start = OS_NowMicroseconds();
  EXPECT_FALSE(Http_Request(arena, Str8Lit("http://slow.test:9/a.png"), Str8Zero(), &params).ok);
  EXPECT_LT(OS_NowMicroseconds() - start, 1000000u);
  EXPECT_GE(NetSlowResolver::started.load(), 1);
  // The lookup left behind ends before the hooks go back.
  NetSlowResolver::ReleaseAndWait();
  ASSERT_EQ(NetSlowResolver::finished.load(), NetSlowResolver::started.load());
  Net_SetResolveHooks(Net_ResolveHooks{});
  Net_DnsCacheClear();
}

TEST(NetPublicTargets, DropFetchHeaders) {
  NET_REQUIRE_SERVER();
  NetTestArena arena;
  Net_TestAllowLoopbackPort((u16)server.PortA());
  OS_DropFetchResult r = Http_FetchDroppedImage(arena, TestStr8(server.Url("/echo")), Str8Zero(), 3000, MB(1));
  ASSERT_TRUE(r.ok);
  std::string head = S(r.body);
  EXPECT_EQ(head.find("Referer:"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nSec-Fetch-Dest: image\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Site: cross-site\r\n"
                      "Viewport-Width: 8192\r\nDPR: 3\r\n"),
            std::string::npos)
      << head;
  EXPECT_NE(head.find("Accept: image/jpeg,image/png,image/webp,image/gif,image/apng,image/*;q=0.8\r\n"),
            std::string::npos)
      << head;
  r = Http_FetchDroppedImage(arena, TestStr8(server.Url("/echo")), Str8Lit("https://page.example/x"), 3000, MB(1));
  EXPECT_NE(S(r.body).find("\r\nReferer: https://page.example/x\r\nSec-Fetch-Dest: image\r\n"), std::string::npos);
  // A page address that would break the header line is left out.
  r = Http_FetchDroppedImage(arena, TestStr8(server.Url("/echo")), Str8Lit("https://page.example/x\r\nX-Evil: 1"), 3000,
                             MB(1));
  EXPECT_EQ(S(r.body).find("X-Evil"), std::string::npos);
  // A failed fetch still tells how much it read.
  r = Http_FetchDroppedImage(arena, TestStr8(server.Url("/nolength")), Str8Zero(), 3000, 100);
  EXPECT_FALSE(r.ok);
  EXPECT_GE(r.bytes_used, 100u);
  Net_TestAllowLoopbackPort(0);
}
