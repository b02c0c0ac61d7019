// Addresses, name resolution with the name cache (injected resolver and clock), and sockets
// on the loopback interface.
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "net_test_support.h"
#include "tw_net/net.h"
#include "tw_net/resolve/net_resolve.h"
#include "tw_os/os_time.h"


////////////////////////////////
// Literals

TEST(NetAddress, LiteralTable) {
  // Family 0 is IPv4 and 1 is IPv6. The port column is the expected result: 80 is passed in as the
  // default, so only a literal that carries its own port differs, as "[::1]:8080" gives 8080. Rows
  // with ok = 0 use just the text; their other columns are not compared.
  struct Case {
    const char *text;
    b32 ok;
    u32 family;
    u16 port;
    u8 first;
    u8 last;
  } cases[] = {
      {"127.0.0.1", 1, 0, 80, 127, 1},
      {"255.255.255.255", 1, 0, 80, 255, 255},
      {"::1", 1, 1, 80, 0, 1},
      {"[::1]", 1, 1, 80, 0, 1},
      {"[::1]:8080", 1, 1, 8080, 0, 1},
      {"[fe80::2]", 1, 1, 80, 0xfe, 2},
      {"1.2.3.256", 0, 0, 80, 0, 0},
      {"1.2.3", 0, 0, 80, 0, 0},
      {"1.2.3.4.5", 0, 0, 80, 0, 0},
      {"-1.2.3.4", 0, 0, 80, 0, 0},
      {"1..3.4", 0, 0, 80, 0, 0},
      {"1.2.3.4 ", 0, 0, 80, 0, 0},
      {"1111.2.3.4", 0, 0, 80, 0, 0},
      {"[::1", 0, 1, 80, 0, 0},
      {"[::1]:", 0, 1, 80, 0, 0},
      {"[::1]:70000", 0, 1, 80, 0, 0},
      {":::", 0, 1, 80, 0, 0},
      {"", 0, 0, 80, 0, 0},
  };
  for (auto &c : cases) {
    Net_Address a;
    EXPECT_EQ(Net_AddressFromLiteral(Str8C(c.text), 80, &a), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a.family, c.family) << c.text;
      EXPECT_EQ(a.port, c.port) << c.text;
      EXPECT_EQ(a.address[0], c.first) << c.text;
      // An IPv4 address fills bytes 0 to 3 and an IPv6 address bytes 0 to 15, so the last byte
      // sits at 3 or 15. For "[fe80::2]" byte 0 is 0xfe and byte 15 is 2.
      EXPECT_EQ(a.address[c.family ? 15 : 3], c.last) << c.text;
    } else {
      // A failed literal never becomes a usable address.
      for (u8 b : a.address) EXPECT_EQ(b, 0) << c.text;
    }
  }
}

////////////////////////////////
// Name resolution with injected resolver and clock

static u64 test_clock_us;
// Counts the lookups that got past the literal parser and the cache. SetUp sets it to zero, so the
// totals in a test cover that test alone.
static int test_resolver_calls;

// Drives the age of cache entries only. Deadlines in these tests come from OS_NowMicroseconds, so
// moving test_clock_us forward ages an entry without using up the time a lookup has.
static u64 TestClock(void) { return test_clock_us; }

// Writes address bytes but neither family nor port, so the tests that compare those two check what
// the resolving code fills in around the hook.
static Net_Status TestResolver(Str8 host, u32 family, Net_Address *out) {
  test_resolver_calls += 1;
  std::string h = S(host);
  if (h == "fails.test") return Net_StatusFail(Net_StatusKind_NameResolution, 1, Str8Lit("getaddrinfo failed"));
  if (h == "v6only.test") {
    // Failing for IPv4 alone is what forces a PreferV4 lookup to make a second call for IPv6.
    if (family == 0) return Net_StatusFail(Net_StatusKind_NameResolution, 0, Str8Lit("no address for family"));
    out->address[15] = 2;
    return Net_StatusOk();
  }
  // hostN resolves to 10.0.0.N (IPv4) and ::N (IPv6).
  u8 n = (u8)atoi(h.c_str() + (h.size() > 4 ? 4 : h.size()));
  // The first four characters are skipped unread, so "host7" and "HOST7" both give n = 7 and
  // 10.0.0.7. A name of four characters or fewer leaves an empty string, which atoi turns into 0.
  if (family == 0) {
    out->address[0] = 10;
    out->address[3] = n;
  } else {
    out->address[15] = n;
  }
  return Net_StatusOk();
}

class NetResolve : public ::testing::Test {
 protected:
  void SetUp() override {
    test_clock_us = 1000000000ull;
    test_resolver_calls = 0;
    // The hooks and the cache outlast a single test. The cache is emptied after the hooks are in
    // place so that no entry from an earlier test can answer in place of TestResolver.
    Net_SetResolveHooks(Net_ResolveHooks{TestResolver, TestClock});
    Net_DnsCacheClear();
  }
  void TearDown() override {
    // Empty hooks bring back the system resolver, which the NetResolveSystem tests rely on;
    // emptying the cache keeps the invented 10.0.0.N addresses out of later tests.
    Net_SetResolveHooks(Net_ResolveHooks{});
    Net_DnsCacheClear();
  }
  Net_Status Resolve(const char *host, u16 port, Net_AddressFamily family, Net_Address *out) {
    // The deadline is 5 s of real time, far more than the hook needs, so a failure seen through
    // this helper comes from the name or the family and not from a time-out.
    return Net_ResolveHost(arena, Str8C(host), port, family, OS_NowMicroseconds() + 5000000, out);
  }
  NetTestArena arena;
};

TEST_F(NetResolve, LiteralsNeverReachTheResolver) {
  const char *good[] = {"127.0.0.1", "[::1]", "::1", "[::1]:9"};
  for (const char *h : good) {
    Net_Address a;
    EXPECT_TRUE(Resolve(h, 80, Net_AddressFamily_PreferV4, &a).ok) << h;
  }
  // Several of these are old numeric spellings that a system resolver may accept: "127.1",
  // "0x7f.1" and 2130706433 (0x7f000001) all mean 127.0.0.1. They have to fail here instead of
  // being passed on as host names.
  const char *bad[] = {"1.2.3.256", "[::1", "1.2.3", "127.1", "0x7f.1", "0x7f000001", "2130706433", "[host.test]", ":x:"};
  for (const char *h : bad) {
    Net_Address a;
    Net_Status st = Resolve(h, 80, Net_AddressFamily_PreferV4, &a);
    EXPECT_FALSE(st.ok) << h;
    EXPECT_EQ(st.kind, (u32)Net_StatusKind_NameResolution) << h;
    for (u8 b : a.address) EXPECT_EQ(b, 0) << h;
  }
  // Checked after both loops: accepted and rejected literals alike are settled before the hook is
  // called.
  EXPECT_EQ(test_resolver_calls, 0);
}

TEST_F(NetResolve, CacheHitsExpiryAndPorts) {
  Net_Address a, b;
  ASSERT_TRUE(Resolve("host7", 80, Net_AddressFamily_IPv4, &a).ok);
  // 59 s keeps the entry just inside its 60 s life, so the next lookup must be a hit.
  test_clock_us += 59000000;
  ASSERT_TRUE(Resolve("HOST7", 8080, Net_AddressFamily_IPv4, &b).ok);  // case folded
  // Still one call although the second lookup asked for another port: the port is not part of the
  // cache key, and each caller gets back the port it passed.
  EXPECT_EQ(test_resolver_calls, 1);
  EXPECT_EQ(a.address[3], 7);
  EXPECT_EQ(b.address[3], 7);
  EXPECT_EQ(a.port, 80);
  EXPECT_EQ(b.port, 8080);
  // Each family has its own entry.
  ASSERT_TRUE(Resolve("host7", 80, Net_AddressFamily_IPv6, &b).ok);
  EXPECT_EQ(test_resolver_calls, 2);
  EXPECT_EQ(b.family, 1u);
  // 60 s after the first resolution the entry has expired.
  test_clock_us += 1000000;
  // The clock now stands at 59 + 1 = 60 s. The hit at 59 s did not extend the entry, and an age of
  // exactly 60 s already counts as expired.
  ASSERT_TRUE(Resolve("host7", 80, Net_AddressFamily_IPv4, &a).ok);
  EXPECT_EQ(test_resolver_calls, 3);
  // Failures are not cached.
  EXPECT_FALSE(Resolve("fails.test", 80, Net_AddressFamily_IPv4, &a).ok);
  EXPECT_FALSE(Resolve("fails.test", 80, Net_AddressFamily_IPv4, &a).ok);
  // Three calls so far plus one for each of the two failures.
  EXPECT_EQ(test_resolver_calls, 5);
}

TEST_F(NetResolve, SixtyFifthHostEvictsTheOldest) {
  Net_Address a;
  for (int i = 0; i < 64; i += 1) {
    std::string h = "host" + std::to_string(i);
    ASSERT_TRUE(Resolve(h.c_str(), 80, Net_AddressFamily_IPv4, &a).ok);
    // Gives every entry its own age, so that the oldest is well defined. The 64 steps add up to
    // 640 us, far below the 60 s life, so nothing expires on its own.
    test_clock_us += 10;
  }
  EXPECT_EQ(test_resolver_calls, 64);
  ASSERT_TRUE(Resolve("host64", 80, Net_AddressFamily_IPv4, &a).ok);
  EXPECT_EQ(test_resolver_calls, 65);
  // host1 is the next oldest after host0. That it and host64 are both hits, leaving the count at
  // 65, shows that exactly one entry made room.
  ASSERT_TRUE(Resolve("host1", 80, Net_AddressFamily_IPv4, &a).ok);
  ASSERT_TRUE(Resolve("host64", 80, Net_AddressFamily_IPv4, &a).ok);
  EXPECT_EQ(test_resolver_calls, 65);
  ASSERT_TRUE(Resolve("host0", 80, Net_AddressFamily_IPv4, &a).ok);  // evicted
  EXPECT_EQ(test_resolver_calls, 66);
}

TEST_F(NetResolve, PreferV4FallsBackToV6AndErrors) {
  Net_Address a;
  ASSERT_TRUE(Resolve("v6only.test", 443, Net_AddressFamily_PreferV4, &a).ok);
  EXPECT_EQ(a.family, 1u);
  EXPECT_EQ(a.address[15], 2);
  EXPECT_EQ(a.port, 443);
  // One call for IPv4, which fails, and one for IPv6, which answers.
  EXPECT_EQ(test_resolver_calls, 2);
  Net_Status st = Net_Resolve(arena, Str8Zero(), 80, 0, OS_NowMicroseconds() + 5000000, &a);
  EXPECT_EQ(S(st.message), "empty hostname");
  // Net_Resolve takes a single family, 0 or 1. Net_ResolveHost is the one that turns a preference
  // into separate lookups, so the value 2 is refused here.
  st = Net_Resolve(arena, Str8Lit("x"), 80, 2, OS_NowMicroseconds() + 5000000, &a);
  EXPECT_EQ(S(st.message), "internal: PreferV4 must be expanded");
  EXPECT_EQ(st.kind, (u32)Net_StatusKind_NameResolution);
}

TEST_F(NetResolve, ALookupEndsAtItsDeadline) {
  NetSlowResolver::Reset();
  Net_SetResolveHooks(Net_ResolveHooks{NetSlowResolver::Resolve, TestClock});
  Net_Address a;
  u64 start = OS_NowMicroseconds();
  // The hook holds its answer for up to 5 s while the deadline is 200 ms away. Returning in under
  // 1 s shows that the caller stops waiting although the lookup is still running.
  Net_Status st = Net_ResolveHost(arena, Str8Lit("slow.test"), 80, Net_AddressFamily_PreferV4, start + 200000, &a);
  EXPECT_FALSE(st.ok);
  EXPECT_EQ(st.kind, (u32)Net_StatusKind_TimedOut);
  EXPECT_LT(OS_NowMicroseconds() - start, 1000000u);
  // Lookups left behind count against the bound until they end; beyond it a lookup waits for
  // room until its deadline and then fails.
  while (NetSlowResolver::started < NET_LOOKUPS_RUNNING_MAX) {
    // Each call gives up after 1 ms and leaves one more lookup stuck in the hook. The loop watches
    // the started counter, not the status, because every one of these calls is expected to fail.
    Net_ResolveHost(arena, Str8Lit("slow.test"), 80, Net_AddressFamily_IPv4, OS_NowMicroseconds() + 1000, &a);
  }
  start = OS_NowMicroseconds();
  st = Net_ResolveHost(arena, Str8Lit("slow.test"), 80, Net_AddressFamily_IPv4, start + 100000, &a);
  EXPECT_FALSE(st.ok);
  EXPECT_EQ(S(st.message), "too many name lookups");
  EXPECT_GE(OS_NowMicroseconds() - start, 100000u);
  // The count has not moved, so the refused lookup never entered the hook.
  EXPECT_EQ(NetSlowResolver::started.load(), (int)NET_LOOKUPS_RUNNING_MAX);
  // Once they end, lookups run again and answer within their deadline.
  NetSlowResolver::ReleaseAndWait();
  ASSERT_EQ(NetSlowResolver::finished.load(), NetSlowResolver::started.load());
  // The hook raises finished before it returns, so a lookup may still hold its place for a moment
  // after ReleaseAndWait. Up to 100 tries with 10 ms between them cover that gap.
  for (int i = 0; i < 100; i += 1) {
    st = Net_ResolveHost(arena, Str8Lit("slow.test"), 80, Net_AddressFamily_IPv4, OS_NowMicroseconds() + 5000000, &a);
    if (st.ok) break;
    usleep(10000);
  }
  ASSERT_TRUE(st.ok) << S(st.message);
  EXPECT_EQ(a.address[3], 9);
}

TEST(NetResolveSystem, ReservedInvalidDomainFailsWithoutALookup) {
  NetTestArena arena;
  Net_Address a;
  // The reserved domain has to match in any case, with a trailing dot, and as a bare label with
  // nothing before it.
  const char *names[] = {"updates.example.invalid", "UPDATES.X.INVALID.", "invalid"};
  for (const char *name : names) {
    Net_Status st = Net_ResolveHost(arena, Str8C(name), 443, Net_AddressFamily_PreferV4, OS_NowMicroseconds() + 5000000, &a);
    EXPECT_FALSE(st.ok) << name;
    EXPECT_EQ(st.kind, (u32)Net_StatusKind_NameResolution) << name;
    EXPECT_EQ((int)st.code, EAI_NONAME) << name;
  }
}

TEST(NetResolveSystem, LocalhostThroughTheSystem) {
  NetTestArena arena;
  Net_Address a;
  Net_Status st = Net_ResolveHost(arena, Str8Lit("localhost"), 8, Net_AddressFamily_PreferV4, OS_NowMicroseconds() + 5000000, &a);
  ASSERT_TRUE(st.ok) << S(st.message);
  EXPECT_EQ(a.port, 8);
  // Which family answers depends on how the machine is set up, so the address is checked only for
  // IPv4, where loopback is 127.x.x.x.
  if (a.family == 0) {
    EXPECT_EQ(a.address[0], 127);
  }
}

////////////////////////////////
// Sockets

// A loopback listener on an ephemeral port.
struct TestListener {
  int fd = -1;
  u16 port = 0;
  // The port in sa is left at 0, so the kernel picks a free one and getsockname reads it back.
  // With listening false the port stays reserved by the bind but refuses connections.
  explicit TestListener(int backlog, bool listening = true) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (struct sockaddr *)&sa, sizeof(sa));
    socklen_t size = sizeof(sa);
    getsockname(fd, (struct sockaddr *)&sa, &size);
    port = ntohs(sa.sin_port);
    if (listening) listen(fd, backlog);
  }
  ~TestListener() { close(fd); }
  Net_Address Address() const {
    Net_Address a = {};
    // The literal has no port of its own, so the default argument supplies the listener's port.
    Net_AddressFromLiteral(Str8Lit("127.0.0.1"), port, &a);
    return a;
  }
};

// A result of 0 is how poll reports that its time ran out.
static int TestPollTimesOut(struct pollfd *, u64, int) { return 0; }

TEST(NetSocket, ConnectRefusedAndTimeouts) {
  NetTestArena arena;
  Net_Status st;
  {
    // A bound port that does not listen refuses.
    TestListener closed(0, false);
    Net_Socket s = Socket_Connect(0, arena, 0, closed.Address(), 1000, &st);
    EXPECT_FALSE(st.ok);
    EXPECT_FALSE(s.open);
    EXPECT_EQ(st.kind, (u32)Net_StatusKind_Refused);
    EXPECT_EQ(st.code, (u32)ECONNREFUSED);
    EXPECT_EQ(S(st.message), "connect");
  }
  TestListener listener(0);
  // The connect wait, through the injected poll, runs out.
  Net_SetPollHook(TestPollTimesOut);
  Net_Socket s = Socket_Connect(0, arena, 0, listener.Address(), 30000, &st);
  // The real poll must be back before the next part, which measures an actual wait. The 30000 ms
  // limit above was never waited for, since the hook answers at once.
  Net_SetPollHook(0);
  EXPECT_FALSE(s.open);
  EXPECT_EQ(st.kind, (u32)Net_StatusKind_TimedOut);
  EXPECT_EQ(st.code, (u32)ETIMEDOUT);
  EXPECT_EQ(S(st.message), "connect timeout");
  // A listener whose backlog is full drops the handshake: the real wait runs out in 100 ms.
  Net_Socket held[8] = {};
  bool timed_out = false;
  u64 start = OS_NowMicroseconds();
  // How many connections the kernel queues for a backlog of 0 is not fixed here, so up to 8 are
  // tried. Those that succeed are kept open to fill the queue, and the first time-out ends the
  // loop. Even 8 waits of 100 ms stay well under the 3 s limit below.
  for (int i = 0; i < 8 && !timed_out; i += 1) {
    held[i] = Socket_Connect(0, arena, 0, listener.Address(), 100, &st);
    timed_out = !st.ok && st.kind == Net_StatusKind_TimedOut;
  }
  for (Net_Socket &h : held) Socket_Close(&h);
  EXPECT_TRUE(timed_out);
  EXPECT_LT(OS_NowMicroseconds() - start, 3000000u);
}

TEST(NetSocket, WaitRecvDeadlinesAndClose) {
  NetTestArena arena;
  TestListener listener(4);
  Net_Status st;
  Net_Socket s = Socket_Connect(0, arena, 0, listener.Address(), 1000, &st);
  ASSERT_TRUE(st.ok) << S(st.message);
  int peer = accept(listener.fd, 0, 0);
  ASSERT_GE(peer, 0);
  // The second argument is a set of interests: 1 is readable, 2 is writable, and 0 is an error. A
  // fresh connection can be written at once but has nothing to read, so only the wait for 1 runs
  // out.
  EXPECT_EQ(S(Socket_Wait(&s, 0, 10).message), "wait: no interests");
  EXPECT_TRUE(Socket_Wait(&s, 2, 10).ok);
  Net_Status wait = Socket_Wait(&s, 1, 20);
  EXPECT_EQ(S(wait.message), "wait timeout");
  EXPECT_EQ(wait.kind, (u32)Net_StatusKind_TimedOut);
  // A passed deadline is the shortest time-out, not none.
  ASSERT_TRUE(Socket_SetDeadline(&s, 1, 1));
  struct timeval tv = {};
  socklen_t size = sizeof(tv);
  // The handle stores the descriptor plus one, which leaves 0 free to mean no socket.
  getsockopt((int)s.socket - 1, SOL_SOCKET, SO_RCVTIMEO, &tv, &size);
  EXPECT_EQ(tv.tv_sec, 0);
  // For SO_RCVTIMEO a zero timeval means to wait without limit, so a passed deadline must end up
  // as a small value above zero.
  EXPECT_GT(tv.tv_usec, 0);
  EXPECT_LE(tv.tv_usec, 4000);  // the kernel rounds to its tick
  char buffer[16];
  Str8 got;
  st = Socket_Recv(&s, buffer, sizeof(buffer), &got);
  EXPECT_EQ(st.kind, (u32)Net_StatusKind_TimedOut);
  ASSERT_TRUE(Socket_SetDeadline(&s, 1, 0));
  ASSERT_TRUE(Socket_SendAll(s.socket, Str8Lit("ping")));
  char ping[4];
  ASSERT_EQ(recv(peer, ping, 4, MSG_WAITALL), 4);
  ASSERT_EQ(send(peer, "pong", 4, 0), 4);
  // 16 is the most to receive; the result has the length that arrived, here 4.
  st = Socket_RecvAlloc(arena, &s, 16, &got);
  ASSERT_TRUE(st.ok);
  EXPECT_EQ(S(got), "pong");
  close(peer);
  // "pong" has been read already, so the peer's close is the next thing the socket sees and is
  // reported as Closed, not as an empty success.
  st = Socket_Recv(&s, buffer, sizeof(buffer), &got);
  EXPECT_EQ(S(st.message), "eof");
  EXPECT_EQ(st.kind, (u32)Net_StatusKind_Closed);
  Socket_Close(&s);
  EXPECT_FALSE(s.open);
  EXPECT_EQ(s.socket, 0u);
  // Closing twice has to be harmless, and the calls after it must report the closed socket instead
  // of using an old descriptor.
  Socket_Close(&s);
  EXPECT_EQ(S(Socket_Recv(&s, buffer, sizeof(buffer), &got).message), "invalid conn");
  EXPECT_EQ(S(Socket_Wait(&s, 1, 0).message), "invalid conn");
  EXPECT_FALSE(Socket_SetDeadline(&s, 1, 5));
  // With no bytes to send there is nothing that can fail, even on handle 0.
  EXPECT_TRUE(Socket_SendAll(s.socket, Str8Zero()));
}
