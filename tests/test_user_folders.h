// The per-user folders of a viewer a test starts, all under the test's own folder: a runtime
// folder of mode 0700 (the single instance's lock and socket) and a home with its data,
// configuration and state folders. Started with them, the viewer passes beside one the user has
// open and hands that one nothing, however the tests are run.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

// The environment entries ("NAME=value") for the folders under root; the runtime folder and
// the home are made 0700 when missing. The cache folder stays the run's (scripts/test.sh keeps
// the GPU's pipelines in the build tree), else the private home's: with its own runtime folder
// the viewer never looks for its instance there.
inline std::vector<std::string> TestUserFolderEnv(const std::string &root, const std::string &runtime) {
  std::string home = root + "/home";
  mkdir(runtime.c_str(), 0700);
  mkdir(home.c_str(), 0700);
  return {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share",
          "XDG_CONFIG_HOME=" + home + "/.config", "XDG_STATE_HOME=" + home + "/.local/state"};
}

// Sets them in this process: a child about to start the viewer.
inline void TestUseUserFolders(const std::string &root, const std::string &runtime) {
  for (const std::string &entry : TestUserFolderEnv(root, runtime)) {
    size_t equals = entry.find('=');
    setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
}
