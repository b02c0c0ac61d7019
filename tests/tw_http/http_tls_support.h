// TLS test helpers: keys and certificates made once per test binary with the openssl tool (a
// test CA that the process trusts through the test hook, and server certificates), and the
// scenario server over TLS.
#pragma once

#include "tw_net/net_test_support.h"
#include "tw_tls/trust/tls_trust.h"

class NetTlsPki {
 public:
  static NetTlsPki &Get() {
    static NetTlsPki pki;
    return pki;
  }
  bool Ready() const { return ready_; }
  std::string Cert(const std::string &name) const { return folder_.Join(name + ".pem"); }
  std::string Key(const std::string &name) const { return folder_.Join(name + ".key"); }
  std::string Folder() const { return folder_.Path(); }

 private:
  NetTlsPki() {
    std::string command = std::string("/bin/bash ") + ORLET_NET_MAKE_PKI + " " + folder_.Path();
    if (system(command.c_str()) != 0) return;
    std::string ca = TestReadFile(Cert("ca"));
    ready_ = !ca.empty() && TLS_AddTestTrustAnchorsPem(TestStr8(ca)) == 1;
  }
  TestTempFolder folder_;
  bool ready_ = false;
};

inline NetScenarioServer &NetServerFor(const std::string &scheme) {
  if (scheme != "https") return NetScenarioServer::Get();
  NetTlsPki &pki = NetTlsPki::Get();
  return NetScenarioServer::GetTls(pki.Cert("good"), pki.Key("good"));
}

#define NET_REQUIRE_TLS_PKI() \
  NetTlsPki &pki = NetTlsPki::Get(); \
  ASSERT_TRUE(pki.Ready()) << "the test certificates were not made"
