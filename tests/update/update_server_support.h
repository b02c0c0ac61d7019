// The updater tests' bundle server (update_server.py) on loopback over TLS with the network
// tests' certificates, trusted in this process through the test hook, and its request log.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tw_tls/trust/tls_trust.h"
#include "update_server_spawn.h"
#include "update_test_support.h"

extern char **environ;

// The network tests' certificate maker, run once per binary; the test CA is trusted by hook.
struct UpdPki {
  static UpdPki &Get() {
    static UpdPki pki;
    return pki;
  }
  TestTempFolder folder;
  bool ready = false;

 private:
  UpdPki() {
    std::string command = std::string("/bin/bash ") + ORLET_NET_MAKE_PKI + " " + folder.Path();
    if (system(command.c_str()) != 0) return;
    std::string ca = TestReadFile(folder.Join("ca.pem"));
    ready = !ca.empty() && TLS_AddTestTrustAnchorsPem(TestStr8(ca)) == 1;
  }
};

// The bundle server over a folder of its own, stopped when the test ends.
struct UpdServer {
  TestTempFolder root;
  pid_t pid = 0;
  int port = 0;
  int to_server = -1;
  UpdServer() {
    UpdPki &pki = UpdPki::Get();
    if (!pki.ready) return;
    port = UpdServerSpawn(ORLET_UPDATE_SERVER, pki.folder.Join("good.pem"), pki.folder.Join("good.key"),
                          root.Path(), Log(), &pid, &to_server);
  }
  ~UpdServer() {
    if (to_server >= 0) close(to_server);
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, 0, 0);
    }
  }
  std::string Log() const { return root.Join("requests.log"); }
  std::string Requests() const { return TestReadFile(Log()); }
  void ClearLog() const { TestWriteFile(Log(), ""); }
  std::string Url(const std::string &path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
};

// A plain listener on loopback that counts the connections made to it.
struct UpdListener {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int port = 0;
  UpdListener() {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(addr);
    if (fd < 0 || bind(fd, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, (sockaddr *)&addr, &size) != 0) {
      return;
    }
    port = ntohs(addr.sin_port);
  }
  ~UpdListener() {
    if (fd >= 0) close(fd);
  }
  int Connections() {
    int count = 0;
    for (int c; (c = accept(fd, 0, 0)) >= 0; count += 1) close(c);
    return count;
  }
};
