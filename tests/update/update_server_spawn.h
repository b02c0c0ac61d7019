// Starts the updater tests' bundle server (update_server.py) over a folder: its port comes from
// its first line, and it runs until its stdin closes or it is sent SIGTERM. Shared by the tests
// and the piece benchmark, so it needs no test framework.
#pragma once

#include <spawn.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

extern char **environ;

// The server's port, or 0 when it did not start; *pid and *to_server (its stdin) are set when
// it was spawned.
inline int UpdServerSpawn(const char *script, const std::string &cert, const std::string &key,
                          const std::string &files, const std::string &log, pid_t *pid, int *to_server) {
  *pid = 0;
  *to_server = -1;
  int out[2], in[2];
  if (pipe(out) != 0) return 0;
  if (pipe(in) != 0) {
    close(out[0]);
    close(out[1]);
    return 0;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  const char *argv[] = {"/usr/bin/python3", script, cert.c_str(), key.c_str(), files.c_str(), log.c_str(), 0};
  if (posix_spawn(pid, argv[0], &actions, 0, (char **)argv, environ) != 0) *pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(in[0]);
  *to_server = in[1];
  int port = 0;
  FILE *f = fdopen(out[0], "r");
  char line[64] = {};
  if (f && fgets(line, sizeof(line), f)) sscanf(line, "PORT %d", &port);
  if (f) fclose(f);
  return *pid > 0 ? port : 0;
}
