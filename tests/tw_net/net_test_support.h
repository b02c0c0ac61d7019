// Network test helpers: an arena per test and the loopback scenario server, started once per
// test binary and stopped when the binary ends (the server also stops by itself when its parent
// goes away or its lifetime runs out).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "test_temp_folder.h"
#include "tw_base/arena.h"
#include "tw_base/str8.h"
#include "tw_net/net.h"

extern char **environ;

struct NetTestArena {
  Arena *arena = ArenaAllocDefault();
  ~NetTestArena() { ArenaRelease(arena); }
  operator Arena *() const { return arena; }
};

inline std::string S(Str8 s) { return TestStdString(s); }

// A name server (a resolve hook) that does not answer until the test lets it (5 s at most); it
// answers 10.0.0.9.
struct NetSlowResolver {
  static inline std::atomic<int> started, finished, release;
  static void Reset() { started = finished = release = 0; }
  static Net_Status Resolve(Str8, u32, Net_Address *out) {
    started += 1;
    for (int i = 0; i < 500 && !release; i += 1) usleep(10000);
    out->address[0] = 10;
    out->address[3] = 9;
    finished += 1;
    return Net_StatusOk();
  }
  // Lets every waiting lookup answer and waits (5 s at most) until they have.
  static void ReleaseAndWait() {
    release = 1;
    for (int i = 0; i < 500 && finished < started; i += 1) usleep(10000);
  }
};

inline std::string NetPattern(unsigned start, unsigned count) {
  std::string s(count, '\0');
  for (unsigned i = 0; i < count; i += 1) s[i] = (char)((start + i) % 251);
  return s;
}

class NetScenarioServer {
 public:
  static NetScenarioServer &Get() {
    static NetScenarioServer server("http", {});
    return server;
  }
  // The same server over TLS with the given certificate chain and key.
  static NetScenarioServer &GetTls(const std::string &cert, const std::string &key) {
    static NetScenarioServer server("https", {"--tls", cert, key});
    return server;
  }
  bool Running() const { return port_a_ != 0; }
  int PortA() const { return port_a_; }
  int PortB() const { return port_b_; }
  int PortV6() const { return port_v6_; }
  std::string Url(const std::string &path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_a_) + path;
  }
  // With a host name in place of the address (TLS checks names).
  std::string UrlFor(const std::string &host, const std::string &path) const {
    return scheme_ + "://" + host + ":" + std::to_string(port_a_) + path;
  }

 private:
  NetScenarioServer(const std::string &scheme, std::vector<std::string> extra) : scheme_(scheme) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<const char *> argv = {"/usr/bin/python3", ORLET_NET_SCENARIO_SERVER};
    for (auto &e : extra) argv.push_back(e.c_str());
    argv.push_back(0);
    if (posix_spawn(&pid_, argv[0], &actions, 0, (char **)argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    FILE *out = fdopen(fds[0], "r");
    char line[128] = {};
    if (out && fgets(line, sizeof(line), out)) sscanf(line, "PORTS %d %d %d", &port_a_, &port_b_, &port_v6_);
    if (out) fclose(out);
  }
  ~NetScenarioServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, 0, 0);
    }
  }
  std::string scheme_;
  pid_t pid_ = 0;
  int port_a_ = 0;
  int port_b_ = 0;
  int port_v6_ = 0;
};

#define NET_REQUIRE_SERVER()                                          \
  NetScenarioServer &server = NetScenarioServer::Get();               \
  ASSERT_TRUE(server.Running()) << "the scenario server did not start"
