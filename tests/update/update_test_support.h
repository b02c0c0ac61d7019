// Updater test helpers: the Python publisher run with arguments, a key pair made per test
// binary, parsed manifests from files, and fake builds: shell scripts named like the program
// that answer -version and -track and leave a marker when started without arguments.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "apps/orlet/update/install.h"
#include "test_temp_folder.h"
#include "tw_base/arena.h"

struct UpdTestArena {
  Arena *arena = ArenaAllocDefault();
  ~UpdTestArena() { ArenaRelease(arena); }
  operator Arena *() const { return arena; }
};

inline std::string UpdQuote(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the publisher; true when it exited with 0.
inline bool UpdPublish(const std::vector<std::string> &args) {
  std::string command = std::string("/usr/bin/python3 ") + ORLET_UPDATE_PUBLISH;
  for (const std::string &a : args) command += " " + UpdQuote(a);
  return system(command.c_str()) == 0;
}

inline std::vector<u8> UpdHex(const std::string &hex) {
  std::vector<u8> out;
  for (size_t i = 0; i + 1 < hex.size() && isxdigit((unsigned char)hex[i]); i += 2) {
    out.push_back((u8)std::stoul(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The publisher's key pair and a second one (another publisher), made once per binary.
class UpdKeys {
 public:
  static UpdKeys &Get() {
    static UpdKeys keys;
    return keys;
  }
  std::string SecretPath(int which = 0) const { return folder_.Join(which ? "other.sk" : "key.sk"); }
  const u8 *Public(int which = 0) const { return which ? other_.data() : key_.data(); }
  bool Ready() const { return key_.size() == 32 && other_.size() == 32; }

 private:
  UpdKeys() {
    if (!UpdPublish({"keygen", folder_.Join("key")}) || !UpdPublish({"keygen", folder_.Join("other")})) return;
    key_ = UpdHex(TestReadFile(folder_.Join("key.pk")));
    other_ = UpdHex(TestReadFile(folder_.Join("other.pk")));
  }
  TestTempFolder folder_;
  std::vector<u8> key_, other_;
};

inline bool UpdLoadManifest(Arena *arena, const std::string &path, UpdateManifest *out) {
  std::string bytes = TestReadFile(path);
  Str8 copy = PushStr8Copy(arena, TestStr8(bytes));
  return Update_ParseManifest(arena, copy, out);
}

struct UpdFakeBuild {
  std::string version = "0.1.6";
  std::string track = "stable";
  std::string version_suffix;  // e.g. "\r" or " "
  bool slow = false;  // -version takes longer than the probe allows
  bool failing = false;  // every probe exits 1
};

inline std::string UpdFakeScript(const UpdFakeBuild &b) {
  std::string s = "#!/bin/sh\n";
  if (b.failing) s += "[ -n \"$UPD_PROBE\" ] && exit 1\n";
  s += "case \"$1\" in\n";
  s += "  -version) " + std::string(b.slow ? "sleep 8; " : "") + "printf '%s" + b.version_suffix + "\\n' '" + b.version +
       "' ;;\n";
  s += "  -track) printf '%s\\n' '" + b.track + "' ;;\n";
  s += "  *) echo started > relaunched.marker ;;\n";
  s += "esac\n";
  return s;
}

// Writes a build folder: the script "orlet" (0755) and the given extra files.
inline bool UpdWriteBuild(const std::string &folder, const UpdFakeBuild &b,
                          const std::vector<std::pair<std::string, std::string>> &files = {}) {
  mkdir(folder.c_str(), 0755);
  if (!TestWriteFile(folder + "/orlet", UpdFakeScript(b)) || chmod((folder + "/orlet").c_str(), 0755) != 0) return false;
  for (auto &f : files) {
    std::string path = folder + "/" + f.first;
    for (size_t at = path.find('/', folder.size() + 1); at != std::string::npos; at = path.find('/', at + 1)) {
      mkdir(path.substr(0, at).c_str(), 0755);
    }
    if (!TestWriteFile(path, f.second)) return false;
  }
  return true;
}

// Asks a build's script for its version the way a user would.
inline std::string UpdRunVersion(const std::string &executable) {
  std::string command = UpdQuote(executable) + " -version 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  char line[128] = {};
  if (!fgets(line, sizeof(line), pipe)) line[0] = 0;
  pclose(pipe);
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

#define UPD_REQUIRE_KEYS()     \
  UpdKeys &keys = UpdKeys::Get(); \
  ASSERT_TRUE(keys.Ready()) << "the publisher did not make the keys"
