// The TLS client: the system CA bundle as trust anchors, https that fails closed on every
// certificate problem and on old protocol versions, session resumption per host (checked by
// the peers themselves), reads of odd sizes, and damaged record streams from a relay that cuts
// or flips the server's bytes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>

#include "http_tls_support.h"
#include "tw_http/http.h"
#include "tw_net/resolve/net_resolve.h"
#include "tw_os/os_time.h"

// Binds to port 0, which makes the kernel pick a free port, and returns that number in host byte
// order. The socket is closed before the return so that the server started next can bind the same
// port itself.
static int NetFreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, (sockaddr *)&a, sizeof(a));
  socklen_t len = sizeof(a);
  // This has to follow bind, because the port in the structure is still 0 until the kernel has
  // chosen one.
  getsockname(fd, (sockaddr *)&a, &len);
  close(fd);
  return ntohs(a.sin_port);
}

// openssl s_server on 127.0.0.1 as an independent TLS peer; it stops after a few connections,
// after 30 s, or when the test ends.
class OpensslServer {
 public:
  // Starts the server and returns only once it listens or the wait has run out, so callers must
  // check Ready() before they connect. The extra arguments go after the fixed ones: the timing
  // test repeats -naccept with 100 this way, since its 30 connections would not fit in the 20 set
  // here.
  OpensslServer(NetTlsPki &pki, const std::string &cert, const std::vector<std::string> &extra) {
    port_ = NetFreePort();
    // The port is part of the log name, so two servers that run at the same time in one test keep
    // separate logs.
    log_ = pki.Folder() + "/s_server_" + std::to_string(port_) + ".log";
    std::vector<std::string> args = {"/usr/bin/timeout", "30", "openssl", "s_server", "-accept",
                                     "127.0.0.1:" + std::to_string(port_), "-cert", pki.Cert(cert), "-key",
                                     pki.Key(cert), "-naccept", "20"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<const char *> argv;
    // argv holds pointers into the strings of args, so args must not change from here until the
    // spawn is done. The null entry marks the end of the list for posix_spawn.
    for (auto &a : args) argv.push_back(a.c_str());
    argv.push_back(0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to the log because the wait loop below looks there for the line that
    // says the server is accepting. O_TRUNC empties a log left by an earlier server on the same
    // port, whose old line would otherwise end the wait too early.
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawn does not search PATH, so the first argument is a full path; timeout then finds
    // openssl by itself. After a failure pid_ is set to 0, which skips the wait loop and keeps the
    // destructor from signalling a process that was never started.
    if (posix_spawn(&pid_, argv[0], &actions, 0, (char **)argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // Up to 300 looks at the log with 10 ms between them, so about 3 s at most. If the word never
    // shows up, ready_ stays false.
    for (int i = 0; i < 300 && pid_ > 0; i += 1) {
      if (TestReadFile(log_).find("ACCEPT") != std::string::npos) {
        ready_ = true;
        break;
      }
      usleep(10000);
    }
  }
  // The process held here is timeout, which passes SIGTERM on to openssl. The waitpid reaps it, so
  // no zombie stays behind for the rest of the test run.
  ~OpensslServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, 0, 0);
    }
  }
  bool Ready() const { return ready_; }
  int Port() const { return port_; }
  std::string Url(const std::string &host, const std::string &path = "/") const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
  std::string log_;
  bool ready_ = false;
};

// Everything but the timeout stays zero, so redirects are not followed and loopback targets are
// not refused. After a failure the reason is in Http_LastStatus().
static HttpResponse TlsGet(Arena *arena, const std::string &url, u32 timeout_ms = 3000) {
  HttpRequestParams params = {};
  params.timeout_ms = timeout_ms;
  return Http_Request(arena, TestStr8(url), Str8Zero(), &params);
}

TEST(TlsTrust, SystemBundleLoadsEveryCertificate) {
  std::string bundle = TestReadFile(TLS_SYSTEM_CA_BUNDLE);
  ASSERT_FALSE(bundle.empty());
  // The blocks are counted by plain text search, independent of the parser under test, so a
  // certificate that the parser skips shows up as a difference in the counts.
  u64 blocks = 0;
  for (size_t at = bundle.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = bundle.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    blocks += 1;
  }
  TLS_TrustAnchorList list = {};
  list.arena = ArenaAllocDefault();
  EXPECT_EQ(TLS_AddTrustAnchorsFromPem(&list, TestStr8(bundle)), blocks);
  EXPECT_EQ(list.count, blocks);
  for (u64 i = 0; i < list.count; i += 1) {
    EXPECT_GT(list.anchors[i].dn.len, 0u);
    EXPECT_TRUE(list.anchors[i].pkey.key_type == BR_KEYTYPE_RSA || list.anchors[i].pkey.key_type == BR_KEYTYPE_EC);
  }
  // Damaged input adds nothing and does not stop the blocks after it.
  u64 before = list.count;
  // The 26 characters are the 25 of the END line plus its newline, so the text is one damaged
  // block followed by the bundle's first certificate whole. That certificate is already in the
  // list, and the bound of 1 holds whether or not it is added a second time.
  std::string broken = "-----BEGIN CERTIFICATE-----\nAAAA!!!!\n-----END CERTIFICATE-----\n" +
                       bundle.substr(0, bundle.find("-----END CERTIFICATE-----") + 26);
  EXPECT_LE(TLS_AddTrustAnchorsFromPem(&list, TestStr8(broken)), 1u);
  // Five bytes are too short for any certificate. The count check after it also covers this call:
  // a refused certificate must not leave an entry behind.
  EXPECT_FALSE(TLS_AddTrustAnchorFromDer(&list, Str8Lit("\x30\x03\x02\x01\x01")));
  EXPECT_LE(list.count, before + 1);
  ArenaRelease(list.arena);
  EXPECT_TRUE(TLS_LoadSystemTrustAnchors());
  // The process-wide list may be longer than the bundle, since the test CA is added to it when an
  // earlier test in the same binary has made the certificates.
  EXPECT_GE(TLS_SystemTrustAnchors()->count, blocks);
}

TEST(TlsClient, OpensWithoutAnchorsOrSocketRefused) {
  NetTestArena arena;
  Net_Socket closed = {};
  TLS_TrustAnchorList empty = {};
  // The status starts uninitialised, so each call below has to fill it in on its failure path
  // before the checks read it.
  Net_Status status;
  EXPECT_EQ(TLS_ClientOpen(arena, &closed, Str8Lit("localhost"), TLS_SystemTrustAnchors(), 0, &status), nullptr);
  EXPECT_EQ(S(status.message), "tls handshake: invalid args");
  EXPECT_EQ(TLS_ClientOpen(arena, &closed, Str8Lit("localhost"), &empty, 0, &status), nullptr);
  EXPECT_EQ(status.kind, 0u);
  // A null connection, which is what a refused open returns, has to come back as an error from the
  // later calls instead of being dereferenced.
  EXPECT_FALSE(TLS_Handshake(0, &status));
  EXPECT_EQ(S(status.message), "tls finish: invalid conn");
  TLS_Read(&status, arena, 0, 10);
  EXPECT_EQ(S(status.message), "tls read: invalid conn");
}

// Each case starts its own server and expects one exact engine error, so a request that fails for
// some other reason does not pass. The servers for the two old protocol versions lower the OpenSSL
// security level to 0, because newer OpenSSL releases refuse those versions at their default
// level. The second extra argument labels the case in failure messages, so a new row needs at
// least two.
TEST(TlsClient, FailsClosedOnCertificatesAndOldVersions) {
  NET_REQUIRE_TLS_PKI();
  NetTestArena arena;
  struct Case {
    const char *cert;
    std::vector<std::string> extra;
    const char *host;
    u32 engine_error;
  } cases[] = {
      {"wrong-name", {"-www", "-no_tls1_3"}, "localhost", BR_ERR_X509_BAD_SERVER_NAME},
      {"expired", {"-www", "-no_tls1_3"}, "localhost", BR_ERR_X509_EXPIRED},
      {"untrusted", {"-www", "-no_tls1_3"}, "localhost", BR_ERR_X509_NOT_TRUSTED},
      {"good", {"-www", "-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, "localhost", BR_ERR_UNSUPPORTED_VERSION},
      {"good", {"-www", "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, "localhost", BR_ERR_UNSUPPORTED_VERSION},
  };
  for (auto &c : cases) {
    OpensslServer server(pki, c.cert, c.extra);
    ASSERT_TRUE(server.Ready()) << c.cert;
    // A resumed handshake carries no certificate. With a session for localhost left over from an
    // earlier test, the client could skip the very check this case is about.
    Http_TlsSessionCacheClear();
    HttpResponse r = TlsGet(arena, server.Url(c.host));
    EXPECT_FALSE(r.ok) << c.cert << " " << c.extra[1];
    // Nothing of a response may come through: no status and no body, even though the server has a
    // page ready.
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.body.size, 0u);
    Net_Status status = Http_LastStatus();
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.code, c.engine_error) << c.cert << " " << c.extra[1] << ": " << S(status.message);
    // Whatever the engine learnt of the session before it gave up is not kept.
    EXPECT_FALSE(Http_TlsSessionCacheLookup(Str8C(c.host), 0)) << c.cert;
  }
}

TEST(TlsClient, ResumesPerHostAndNeverAfterAFailure) {
  NET_REQUIRE_TLS_PKI();
  NetTestArena arena;
  // Both servers are held to TLS 1.2, where the session is settled within the handshake and the
  // page reports it as New or Reused.
  OpensslServer good(pki, "good", {"-www", "-no_tls1_3"});
  OpensslServer untrusted(pki, "untrusted", {"-www", "-no_tls1_3"});
  ASSERT_TRUE(good.Ready() && untrusted.Ready());
  Http_TlsSessionCacheClear();
  // s_server's page names the protocol and whether the session was reused.
  auto page = [&](const std::string &url) {
    // The lambda returns a value, so it cannot use ASSERT. A failed request is recorded here, and
    // the text checks of the caller then fail on the empty body as well.
    HttpResponse r = TlsGet(arena, url);
    EXPECT_TRUE(r.ok) << url << ": " << S(Http_LastStatus().message);
    return S(r.body);
  };
  std::string first = page(good.Url("localhost"));
  EXPECT_NE(first.find("New, TLSv1.2"), std::string::npos) << first.substr(0, 400);
  // Same host string as the first request, so the session stored by that one is offered and the
  // server reports it as reused.
  std::string second = page(good.Url("localhost"));
  EXPECT_NE(second.find("Reused, TLSv1.2"), std::string::npos) << second.substr(0, 400);
  // A certificate failure on another host stores nothing, and the next request there runs a
  // full handshake.
  EXPECT_FALSE(TlsGet(arena, untrusted.Url("127.0.0.1")).ok);
  EXPECT_FALSE(Http_TlsSessionCacheLookup(Str8Lit("127.0.0.1"), 0));
  // The good server is now reached under the host string that has just failed on the other port.
  // Its session for localhost does not count here, as the address is a different cache key.
  std::string after = page(good.Url("127.0.0.1"));
  EXPECT_NE(after.find("New, TLSv1.2"), std::string::npos) << after.substr(0, 400);
  Http_TlsSessionCacheClear();
}

// The cache keeps eight hosts, so nine successful requests must push out the first. Name lookup
// and certificate matching ignore case, which lets one server and one certificate stand for all
// nine.
TEST(TlsClient, NinthHostEvictsTheOldest) {
  NET_REQUIRE_TLS_PKI();
  OpensslServer server(pki, "good", {"-www", "-no_tls1_3"});
  ASSERT_TRUE(server.Ready());
  NetTestArena arena;
  Http_TlsSessionCacheClear();
  // Hosts are cached by their exact bytes: case variants of one name are nine hosts.
  std::vector<std::string> hosts;
  // Bit b of i puts letter b in upper case: 0 gives localhost, 1 Localhost, 3 LOcalhost and 7
  // LOCalhost. The last, i = 8, is replaced by LOCALHOST. All nine strings differ, which the
  // eviction count depends on.
  for (int i = 0; i < 9; i += 1) {
    std::string h = "localhost";
    for (int b = 0; b < 4; b += 1) {
      if (i & (1 << b)) h[b] = (char)toupper(h[b]);
    }
    if (i == 8) h = "LOCALHOST";
    hosts.push_back(h);
  }
  for (auto &h : hosts) {
    HttpResponse r = TlsGet(arena, server.Url(h));
    ASSERT_TRUE(r.ok) << h << ": " << S(Http_LastStatus().message);
    EXPECT_NE(S(r.body).find("New, TLSv1.2"), std::string::npos) << h;
  }
  // The lookups come before any further request, because a request to an evicted host stores a
  // session again and would change what is cached.
  EXPECT_FALSE(Http_TlsSessionCacheLookup(TestStr8(hosts[0]), 0));
  for (int i = 1; i < 9; i += 1) EXPECT_TRUE(Http_TlsSessionCacheLookup(TestStr8(hosts[i]), 0)) << hosts[i];
  // s_server's page tells whether the session was reused.
  EXPECT_NE(S(TlsGet(arena, server.Url(hosts[8])).body).find("Reused, TLSv1.2"), std::string::npos);
  // The first host was evicted, so the server sees a full handshake although it may still remember
  // the old session itself.
  EXPECT_NE(S(TlsGet(arena, server.Url(hosts[0])).body).find("New, TLSv1.2"), std::string::npos);
  Http_TlsSessionCacheClear();
}

// A body without a length ends where the connection ends, so close_notify is the only sign that it
// is complete. Without it a cut body would look the same as a whole one, and the client must
// report a failure and hand out no part of it.
TEST(TlsClient, EndWithoutCloseNotifyIsAFailure) {
  NET_REQUIRE_TLS_PKI();
  NetScenarioServer &server = NetServerFor("https");
  ASSERT_TRUE(server.Running());
  NetTestArena arena;
  HttpResponse r = TlsGet(arena, server.Url("/close-abrupt"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body.size, 0u);
  EXPECT_EQ(Http_LastStatus().code, (u32)BR_ERR_IO);
  // The same body ended with close_notify is whole.
  r = TlsGet(arena, server.Url("/close"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(S(r.body), "close-delimited body");
}

// Opens a plain TCP connection for tests that drive the TLS calls themselves. The status of the
// connect is dropped, so callers learn of a failure from sock.open.
static Net_Socket ConnectLoopback(Arena *arena, int port) {
  Net_Address address = {};
  Net_ResolveHost(arena, Str8Lit("127.0.0.1"), (u16)port, Net_AddressFamily_IPv4, OS_NowMicroseconds() + 5000000, &address);
  Net_Socket sock = {};
  Net_Status status;
  Socket_Connect(&sock, arena, 0, address, 2000, &status);
  // One absolute time serves both directions and is set only once. Handshake, writes and reads of
  // a test must therefore all be done within 3 s of connecting.
  u64 deadline = OS_NowMicroseconds() + 3000000;
  Socket_SetDeadline(&sock, 1, deadline);
  Socket_SetDeadline(&sock, 0, deadline);
  return sock;
}

// Uses the connection calls directly, in the order they need: open on a connected socket,
// handshake, write, then read.
TEST(TlsClient, ReadSizes) {
  NET_REQUIRE_TLS_PKI();
  NetScenarioServer &server = NetServerFor("https");
  ASSERT_TRUE(server.Running());
  NetTestArena arena;
  Net_Socket sock = ConnectLoopback(arena, server.PortA());
  ASSERT_TRUE(sock.open);
  Net_Status status;
  TLS_Conn *conn = TLS_ClientOpen(arena, &sock, Str8Lit("localhost"), TLS_SystemTrustAnchors(), 0, &status);
  ASSERT_NE(conn, nullptr) << S(status.message);
  ASSERT_TRUE(TLS_Handshake(conn, &status)) << S(status.message) << " " << status.code;
  // The 3,000,000 byte body is larger than the 1 MiB cap on one read, so the cap is what limits
  // the large read and not the end of the data.
  ASSERT_TRUE(TLS_WriteAll(conn, Str8Lit("GET /len/3000000 HTTP/1.1\r\nHost: localhost\r\n\r\n")).ok);
  // A read of at most 0 asks for one byte; one of 5,000,000 for at most 1 MiB.
  Str8 one = TLS_Read(&status, arena, conn, 0);
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(one.size, 1u);
  EXPECT_EQ(one.str[0], 'H');
  Str8 big = TLS_Read(&status, arena, conn, 5000000);
  EXPECT_TRUE(status.ok);
  // A read returns what has arrived so far, so the only sure lower bound is one byte.
  EXPECT_GT(big.size, 0u);
  EXPECT_LE(big.size, 1048576u);
  // Saved parameters without an id are ignored: a full handshake runs and succeeds.
  TLS_SessionParams no_id = {};
  // The parameters are marked valid but everything else is zero, so there is no session that could
  // be resumed.
  no_id.valid = 1;
  // The connection's own socket field is cleared before the close, so conn does not go on
  // referring to a socket that is gone. The timing test closes its sockets in the same order.
  MemoryZeroStruct(&conn->socket);
  Socket_Close(&sock);
  Net_Socket again = ConnectLoopback(arena, server.PortA());
  conn = TLS_ClientOpen(arena, &again, Str8Lit("localhost"), TLS_SystemTrustAnchors(), &no_id, &status);
  ASSERT_NE(conn, nullptr);
  EXPECT_TRUE(TLS_Handshake(conn, &status)) << S(status.message);
  Socket_Close(&again);
}

// A relay between the client and the TLS scenario server that cuts the server's stream after
// a number of bytes, or flips one bit at that offset. It serves one connection and stops.
struct TlsManglingRelay {
  int listen_fd = -1;
  int port = 0;
  std::thread thread;

  // Listening starts before the constructor returns, so a client can connect at once, even if the
  // thread has not reached accept yet. The thread starts last because Run reads listen_fd.
  TlsManglingRelay(int upstream_port, u64 offset, bool flip) {
    listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd, (sockaddr *)&a, sizeof(a));
    listen(listen_fd, 1);
    socklen_t len = sizeof(a);
    getsockname(listen_fd, (sockaddr *)&a, &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this, upstream_port, offset, flip] { Run(upstream_port, offset, flip); });
  }
  // Run uses listen_fd, so the thread has to end before the descriptor is closed. There is no stop
  // flag: the join relies on the time limits inside Run.
  ~TlsManglingRelay() {
    thread.join();
    close(listen_fd);
  }
  // Copies bytes both ways between the client, index 0, and the server, index 1, until either side
  // closes, the cut is made or about 4 s have passed. Only the server's bytes are counted and
  // damaged; the client's go through unchanged.
  void Run(int upstream_port, u64 offset, bool flip) {
    pollfd accept_poll = {listen_fd, POLLIN, 0};
    // If no client connects within 3 s the thread gives up, so the join in the destructor cannot
    // hang on accept.
    if (poll(&accept_poll, 1, 3000) != 1) return;
    int client = accept(listen_fd, 0, 0);
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((u16)upstream_port);
    if (client < 0 || connect(server, (sockaddr *)&a, sizeof(a)) != 0) {
      if (client >= 0) close(client);
      close(server);
      return;
    }
    u64 from_server = 0;
    u64 end = OS_NowMicroseconds() + 4000000;
    char buffer[16384];
    bool open = true;
    while (open && OS_NowMicroseconds() < end) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      // The 100 ms limit brings the loop back to its time check even when both sides are silent.
      if (poll(fds, 2, 100) <= 0) continue;
      for (int i = 0; i < 2 && open; i += 1) {
        // Hang-ups and errors also go on to recv, whose result of 0 or less ends the relay.
        // Skipping them would spin on a closed socket until the time is up.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = recv(fds[i].fd, buffer, sizeof(buffer), 0);
        if (got <= 0) {
          open = false;
          break;
        }
        if (i == 1) {
          // With a cut at 500 and 300 bytes already passed, a chunk of 400 would reach 700, so
          // only its first 200 bytes are sent. A chunk ending exactly at 500 passes whole.
          // from_server thus never exceeds offset in this mode, and the subtraction cannot wrap.
          if (!flip && from_server + (u64)got > offset) {
            send(client, buffer, offset - from_server, MSG_NOSIGNAL);
            open = false;
            break;
          }
          // With offset 500 and 300 bytes already passed, a chunk of 400 holds the target at index
          // 200. Exactly one bit changes and the length stays the same, so the stream goes on.
          if (flip && offset >= from_server && offset < from_server + (u64)got) buffer[offset - from_server] ^= 0x10;
          from_server += (u64)got;
        }
        send(i == 0 ? server : client, buffer, (size_t)got, MSG_NOSIGNAL);
      }
    }
    close(client);
    close(server);
  }
};

// Every damage must end in a failed request with no body, whether it hits the handshake or the
// data. The body has 20,000 bytes and the largest offset is 9,000, so each cut or flip falls
// before the end of the response. Any offset added here must keep to that.
TEST(TlsClient, CutAndFlippedRecordsFailCleanly) {
  NET_REQUIRE_TLS_PKI();
  NetScenarioServer &server = NetServerFor("https");
  ASSERT_TRUE(server.Running());
  NetTestArena arena;
  // Offsets in the server's handshake (record headers, hello, certificate, key exchange,
  // finished) and in the application data after it.
  const u64 offsets[] = {0, 1, 3, 4, 5, 20, 60, 100, 200, 300, 400, 500, 600, 700, 800, 1200, 3000, 9000};
  for (bool flip : {false, true}) {
    for (u64 offset : offsets) {
      // A cached session would shorten the handshake and move the offsets into other parts of the
      // stream.
      Http_TlsSessionCacheClear();
      // The relay belongs to one pass of the loop: its destructor waits for the thread before the
      // next offset is tried.
      TlsManglingRelay relay(server.PortA(), offset, flip);
      HttpResponse r = TlsGet(arena, "https://localhost:" + std::to_string(relay.port) + "/len/20000", 2000);
      EXPECT_FALSE(r.ok) << (flip ? "flip at " : "cut at ") << offset;
      EXPECT_EQ(r.body.size, 0u);
      EXPECT_FALSE(Http_LastStatus().ok);
      // A peer that goes away within its first handshake flight ends the explicit handshake.
      if (!flip && offset < 300) {
        EXPECT_EQ(S(Http_LastStatus().message), "tls recvrec io") << offset;
      }
      // This also holds for offsets in the application data, where the handshake had already
      // succeeded: a request that fails later must leave no session behind.
      EXPECT_FALSE(Http_TlsSessionCacheLookup(Str8Lit("localhost"), 0)) << offset;
    }
  }
  // The relay itself passes a whole exchange.
  TlsManglingRelay relay(server.PortA(), ~0ull, false);
  // The offset is the largest u64 and is never reached. This success shows that the failures above
  // come from the damage and not from the relay.
  HttpResponse r = TlsGet(arena, "https://localhost:" + std::to_string(relay.port) + "/len/20000");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body.size, 20000u);
  Http_TlsSessionCacheClear();
}

TEST(TlsClient, GcmSuitesFirstWithAesNi) {
  br_ssl_client_context client;
  br_x509_minimal_context x509;
  // No trust anchors are given, because the context is never connected; only its list of cipher
  // suites is looked at.
  br_ssl_client_init_full(&client, &x509, 0, 0);
  // The suites are copied out, because the call below reorders the engine's own buffer in place.
  std::vector<u16> before(client.eng.suites_buf, client.eng.suites_buf + client.eng.suites_num);
  TLS_PreferGcmSuites(&client.eng);
  std::vector<u16> after(client.eng.suites_buf, client.eng.suites_buf + client.eng.suites_num);
  std::vector<u16> expected;
  const u16 gcm[] = {0xC02B, 0xC02F, 0x009C};
  auto is_gcm = [&](u16 s) { return std::find(std::begin(gcm), std::end(gcm), s) != std::end(gcm); };
  // BearSSL returns a null table here when the CPU lacks AES-NI. The order must then stay as it
  // was.
  if (br_aes_x86ni_ctr_get_vtable() != 0) {
    // Two passes build a stable order: with g for a suite in the list above, a g1 b g2 becomes g1
    // g2 a b. The relative order within both groups is part of what is checked.
    for (u16 s : before) {
      if (is_gcm(s)) expected.push_back(s);
    }
    EXPECT_EQ(expected.size(), 3u);
    for (u16 s : before) {
      if (!is_gcm(s)) expected.push_back(s);
    }
  } else {
    expected = before;
  }
  EXPECT_EQ(after, expected);
}

// Handshake costs against s_server: connect, then open and handshake, full and resumed.
TEST(TlsClient, ResumedHandshakeTimingTable) {
  NET_REQUIRE_TLS_PKI();
  OpensslServer server(pki, "good", {"-www", "-no_tls1_3", "-naccept", "100"});
  ASSERT_TRUE(server.Ready());
  NetTestArena arena;
  const int runs = 15;
  std::vector<u64> full, resumed;
  TLS_SessionParams saved = {};
  // Full and resumed handshakes take turns, 15 of each, so a change in machine load touches both.
  // Each resumed run uses the session saved by the full run just before it.
  for (int i = 0; i < 2 * runs; i += 1) {
    bool resume = i % 2 == 1;
    Net_Socket sock = ConnectLoopback(arena, server.Port());
    ASSERT_TRUE(sock.open);
    Net_Status status;
    // The clock starts after the TCP connect, so only the open and the handshake are measured.
    u64 t0 = OS_NowMicroseconds();
    TLS_Conn *conn = TLS_ClientOpen(arena, &sock, Str8Lit("localhost"), TLS_SystemTrustAnchors(),
                                    resume ? &saved : 0, &status);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(TLS_Handshake(conn, &status)) << S(status.message);
    u64 t1 = OS_NowMicroseconds();
    (resume ? resumed : full).push_back(t1 - t0);
    // The page is read to its close_notify: s_server forgets sessions of connections that end
    // without one.
    ASSERT_TRUE(TLS_WriteAll(conn, Str8Lit("GET / HTTP/1.0\r\n\r\n")).ok);
    for (;;) {
      TLS_Read(&status, arena, conn, 65536);
      if (!status.ok) break;
    }
    // The loop ends on any failed read. This check tells the proper close from a timeout or a
    // broken connection.
    EXPECT_EQ(status.kind, (u32)Net_StatusKind_Closed);
    TLS_SessionParams got;
    ASSERT_TRUE(TLS_SessionFromConn(conn, &got));
    if (resume) {
      // In TLS 1.2 a server that resumes repeats the session id the client offered. A different id
      // means a full handshake ran and the time would be filed under the wrong heading.
      EXPECT_EQ(memcmp(got.session_id, saved.session_id, 32), 0) << "not resumed";
    } else {
      saved = got;
    }
    MemoryZeroStruct(&conn->socket);
    Socket_Close(&sock);
  }
  // After sorting, index 0 is the minimum, index 14 the maximum and index 7 the median of the 15
  // runs. The final check compares medians, so a few slow outliers do not decide it.
  std::sort(full.begin(), full.end());
  std::sort(resumed.begin(), resumed.end());
  printf("TLS 1.2 handshake against s_server, %d runs (us)\n", runs);
  printf("  %-10s %8s %8s %8s\n", "", "min", "median", "max");
  printf("  %-10s %8llu %8llu %8llu\n", "full", (unsigned long long)full[0], (unsigned long long)full[runs / 2],
         (unsigned long long)full[runs - 1]);
  printf("  %-10s %8llu %8llu %8llu\n", "resumed", (unsigned long long)resumed[0],
         (unsigned long long)resumed[runs / 2], (unsigned long long)resumed[runs - 1]);
  EXPECT_LT(resumed[runs / 2], full[runs / 2]);
}
