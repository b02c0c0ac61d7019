// Bundle verification against publisher-signed manifests, and the resumable download from a
// bundle server over TLS on loopback (the network tests' certificates, trusted through the test
// hook), with the server's request log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "tw_http/http.h"
#include "tw_tls/trust/tls_trust.h"
#include "update_server_support.h"

namespace {

// bundle and manifest are paths, while bundle_bytes is the bundle file as read back after
// publishing. Tests compare downloads with it and cut or damage copies of it.
struct Published {
  std::string bundle;
  std::string bundle_bytes;
  std::string manifest;
};

// A bundle of `size` pattern bytes (inside one entry) and its manifest.
Published UpdPublishBundle(const TestTempFolder &folder, const std::string &name, size_t payload,
                           const std::vector<std::string> &manifest_args = {}, int key = 0) {
  Published p;
  std::string contents(payload, '\0');
  // The pattern runs through 0 to 250 and repeats after 251 bytes (i = 36 gives 252 % 251 = 1).
  // Payload bytes written at a wrong offset therefore differ, unless the shift is a multiple of
  // 251.
  for (size_t i = 0; i < payload; i += 1) contents[i] = (char)(i * 7 % 251);
  TestWriteFile(folder.Join(name + ".payload"), contents);
  p.bundle = folder.Join(name);
  p.manifest = folder.Join(name + ".upd1");
  // The bundle has to be on disk before the manifest command below, which is given its path.
  UpdPublish({"bundle", p.bundle, "orlet=@" + folder.Join(name + ".payload")});
  std::vector<std::string> args = {"manifest", p.manifest, "--key", UpdKeys::Get().SecretPath(key), "--bundle", p.bundle};
  // The extra arguments follow the standard ones, so a caller can alter one aspect of an otherwise
  // ordinary manifest, such as "--size 2999".
  args.insert(args.end(), manifest_args.begin(), manifest_args.end());
  UpdPublish(args);
  p.bundle_bytes = TestReadFile(p.bundle);
  return p;
}

TEST(UpdateVerify, Refusals) {
  UPD_REQUIRE_KEYS();
  TestTempFolder folder;
  Published good = UpdPublishBundle(folder, "good.cvlu", 3000);
  // The last argument signs with the second secret key. The table then checks this one against the
  // first public key.
  Published other = UpdPublishBundle(folder, "other.cvlu", 3000, {}, 1);
  Published plain = UpdPublishBundle(folder, "plain.cvlu", 3000, {"--sign-digest"});
  Published wrong_size = UpdPublishBundle(folder, "size.cvlu", 3000, {"--size", "2999"});
  Published zero_size = UpdPublishBundle(folder, "zero.cvlu", 3000, {"--size", "0"});
  Published bad_sig = UpdPublishBundle(folder, "sig.cvlu", 3000, {"--flip-signature"});
  std::string flipped = folder.Join("flipped.cvlu");
  std::string bytes = good.bundle_bytes;
  // One bit changes and the length stays the same, so the size check cannot be what refuses this
  // file. The edit is made on a copy, leaving good.bundle intact for the genuine row.
  bytes[bytes.size() / 2] ^= 0x10;
  TestWriteFile(flipped, bytes);
  // The manifest and the bundle are separate columns so that a row can pair a genuine manifest
  // with a damaged or absent file. key picks the public key used for checking, not the one that
  // signed.
  struct {
    const char *label;
    const Published *published;
    std::string bundle;
    int key;
    bool ok;
  } cases[] = {
      {"genuine", &good, good.bundle, 0, true},
      {"signed with another key", &other, other.bundle, 0, false},
      {"genuine, checked with the other key", &good, good.bundle, 1, false},
      {"one flipped bundle byte", &good, flipped, 0, false},
      {"plain signature over the 16 digest bytes", &plain, plain.bundle, 0, false},
      {"flipped signature bit", &bad_sig, bad_sig.bundle, 0, false},
      {"wrong size", &wrong_size, wrong_size.bundle, 0, false},
      {"size 0 skips the size check", &zero_size, zero_size.bundle, 0, true},
      {"missing file", &good, folder.Join("absent.cvlu"), 0, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.label);
    UpdTestArena arena;
    UpdateManifest m;
    // Every manifest has to parse, even the altered ones, so a refusal comes from the verification
    // and not from loading.
    ASSERT_TRUE(UpdLoadManifest(arena, c.published->manifest, &m));
    EXPECT_EQ(Update_VerifyBundle(UpdKeys::Get().Public(c.key), &m, TestStr8(c.bundle)), (b32)c.ok);
  }
}

// This hook and the next ignore the path and differ only in the last field, 1 << 39 against 5999,
// so a differing outcome rests on that value.
OS_DiskSpace UpdPlentyOfSpace(Str8) { return OS_DiskSpace{10.f, 1ull << 40, 1ull << 39}; }
OS_DiskSpace UpdTooLittleSpace(Str8) { return OS_DiskSpace{10.f, 1ull << 40, 5999}; }

// The members are constructed before SetUp runs, so the server is already spawned, or has port 0,
// when it is checked. They are destroyed in reverse order, which stops the server last.
struct UpdDownloadFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(UpdKeys::Get().Ready());
    // Writing to a connection the peer has closed would otherwise end the whole test process.
    signal(SIGPIPE, SIG_IGN);
    Net_Init();
    ASSERT_TRUE(server.port != 0) << "the bundle server did not start";
    // Publishing into the server's own root is what makes the bundle reachable as /files/b.cvlu.
    published = UpdPublishBundle(server.root, "b.cvlu", 3000);
    Update_SetDiskSpaceHook(UpdPlentyOfSpace);
  }
  // The hook is process-wide and would otherwise stay set for later tests.
  void TearDown() override { Update_SetDiskSpaceHook(0); }
  UpdateManifest Manifest(Arena *arena, const std::string &address) {
    UpdateManifest m;
    EXPECT_TRUE(UpdLoadManifest(arena, published.manifest, &m));
    // The address is replaced after parsing, and such manifests still download successfully, so
    // the signature does not depend on it. The copy goes into the arena because callers pass
    // temporary strings.
    m.bundle_address = PushStr8Copy(arena, TestStr8(address));
    return m;
  }
  UpdateDownloadResult Download(Arena *arena, const UpdateManifest &m) {
    return Update_DownloadBundle(arena, UpdKeys::Get().Public(), &m, TestStr8(staging.Path()));
  }
  // These two names have to match the downloader's own: it resumes from the first and leaves the
  // finished bundle under the second.
  std::string Part() const { return staging.Join("bundle.part"); }
  std::string Bundle() const { return staging.Join("bundle.cvlu"); }
  UpdServer server;
  TestTempFolder staging;
  Published published;
};

TEST_F(UpdDownloadFixture, ResumesWithARangeFromThePartSize) {
  UpdTestArena arena;
  UpdateManifest m = Manifest(arena, server.Url("/files/b.cvlu"));
  // Bytes 0 to 1233 are present and correct, so the first missing one is 1234, the start of the
  // range expected in the log.
  TestWriteFile(Part(), published.bundle_bytes.substr(0, 1234));
  UpdateDownloadResult r = Download(arena, m);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(TestStdString(r.path), Bundle());
  EXPECT_EQ(TestReadFile(Bundle()), published.bundle_bytes);
  EXPECT_FALSE(TestPathExists(Part()));
  EXPECT_EQ(server.Requests(), "/files/b.cvlu bytes=1234-\n");
  // A fresh download asks without a range.
  unlink(Bundle().c_str());
  // The log accumulates, so it is emptied for the next comparison to see only the second request.
  server.ClearLog();
  ASSERT_TRUE(Download(arena, m).ok);
  EXPECT_EQ(server.Requests(), "/files/b.cvlu -\n");
}

TEST_F(UpdDownloadFixture, AWholeReplyRewritesThePart) {
  UpdTestArena arena;
  UpdateManifest m = Manifest(arena, server.Url("/full/b.cvlu"));
  // A part whose bytes are wrong: the 200 reply replaces them from byte 0.
  TestWriteFile(Part(), std::string(1500, 'z'));
  ASSERT_TRUE(Download(arena, m).ok);
  EXPECT_EQ(TestReadFile(Bundle()), published.bundle_bytes);
  // The part is shorter than the bundle, so a range is still requested; its wrong contents do not
  // show at that point.
  EXPECT_EQ(server.Requests(), "/full/b.cvlu bytes=1500-\n");
}

TEST_F(UpdDownloadFixture, BadPartsAreDeleted) {
  UpdTestArena arena;
  UpdateManifest m = Manifest(arena, server.Url("/files/b.cvlu"));
  // Oversized: deleted, the download starts from 0.
  TestWriteFile(Part(), published.bundle_bytes + "extra");
  ASSERT_TRUE(Download(arena, m).ok);
  EXPECT_EQ(server.Requests(), "/files/b.cvlu -\n");
  EXPECT_EQ(TestReadFile(Bundle()), published.bundle_bytes);
  unlink(Bundle().c_str());
  // Full size with a wrong digest: nothing is requested, the part is deleted, the attempt fails
  // and the next one starts from 0.
  server.ClearLog();
  std::string damaged = published.bundle_bytes;
  // The size still equals the bundle's, so nothing is left to fetch and only the digest can expose
  // the change.
  damaged[10] ^= 1;
  TestWriteFile(Part(), damaged);
  EXPECT_FALSE(Download(arena, m).ok);
  EXPECT_FALSE(TestPathExists(Part()));
  EXPECT_EQ(server.Requests(), "");
  ASSERT_TRUE(Download(arena, m).ok);
  EXPECT_EQ(server.Requests(), "/files/b.cvlu -\n");
}

TEST_F(UpdDownloadFixture, RefusedTransfers) {
  // Created before the table because two of the addresses contain its port.
  UpdListener plain;
  ASSERT_NE(plain.port, 0);
  struct {
    const char *label;
    std::string address;
    bool local_manifest;
    // The bundle server's exact log: an empty string means the address was refused before that
    // server was asked. The redirect row expects one line, for the request that was answered with
    // the redirect.
    std::string expected_log;
  } cases[] = {
      {"body longer than the bundle", server.Url("/long/b.cvlu"), false, "/long/b.cvlu -\n"},
      {"http address", "http://127.0.0.1:" + std::to_string(plain.port) + "/files/b.cvlu", false, ""},
      {"https to http redirect", server.Url("/to-http/" + std::to_string(plain.port) + "/b.cvlu"), false,
       "/to-http/" + std::to_string(plain.port) + "/b.cvlu -\n"},
      {"local path in a fetched manifest", published.bundle, false, ""},
      {"unknown file", server.Url("/files/absent.cvlu"), false, "/files/absent.cvlu -\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.label);
    server.ClearLog();
    UpdTestArena arena;
    UpdateManifest m = Manifest(arena, c.address);
    m.read_from_local_path = c.local_manifest;
    EXPECT_FALSE(Download(arena, m).ok);
    EXPECT_FALSE(TestPathExists(Bundle()));
    EXPECT_EQ(server.Requests(), c.expected_log);
    // A part left by one row would make the next request carry a range, while the expected logs
    // end in "-".
    unlink(Part().c_str());
  }
  // Nothing ever connected in the clear, neither for the http address nor after the redirect.
  EXPECT_EQ(plain.Connections(), 0);
}

TEST_F(UpdDownloadFixture, LocalBundlesAndDiskSpace) {
  UpdTestArena arena;
  // A manifest read from a locally configured path may name a local bundle.
  UpdateManifest m = Manifest(arena, published.bundle);
  // Without this flag the same local address is refused, as RefusedTransfers shows.
  m.read_from_local_path = 1;
  ASSERT_TRUE(Download(arena, m).ok);
  EXPECT_EQ(TestReadFile(Bundle()), published.bundle_bytes);
  unlink(Bundle().c_str());
  // A local source is read only up to the bundle's size.
  std::string longer = staging.Join("longer.cvlu");
  // Extra bytes in a local source are left unread and the download succeeds, whereas an overlong
  // reply from the server is a failure.
  TestWriteFile(longer, published.bundle_bytes + "trailing");
  m.bundle_address = TestStr8(longer);
  ASSERT_TRUE(Download(arena, m).ok);
  EXPECT_EQ(TestReadFile(Bundle()), published.bundle_bytes);
  unlink(Bundle().c_str());
  // Too little room fails before any request.
  Update_SetDiskSpaceHook(UpdTooLittleSpace);
  server.ClearLog();
  UpdateManifest n = Manifest(arena, server.Url("/files/b.cvlu"));
  EXPECT_FALSE(Download(arena, n).ok);
  EXPECT_EQ(server.Requests(), "");
  // Size 0 verifies but cannot be downloaded.
  Update_SetDiskSpaceHook(UpdPlentyOfSpace);
  // Ample space is reported again and the address is a working one, so the zero size alone
  // explains the failure.
  n.bundle_size = 0;
  EXPECT_FALSE(Download(arena, n).ok);
  EXPECT_EQ(server.Requests(), "");
}

}  // namespace
