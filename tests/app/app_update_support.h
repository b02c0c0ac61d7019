// Helpers of the updater's application tests: builds published with the test-only key of
// tests/fixtures/update (the key the test-keyed program trusts), bundles of a given size, the
// per-user folder moved into a test folder, and an installation laid out as P/orlet.
#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include "apps/orlet/update/updater.h"
#include "apps/orlet/update/fetch.h"
#include "tw_os/os_sysinfo.h"
#include "update/update_server_support.h"

namespace app_update_test {

inline std::string TestKey() { return std::string(ORLET_FIXTURES_DIR) + "/update/test_key.sk"; }

struct PublishedRelease {
  std::string bundle;
  std::string manifest;
  std::string bundle_bytes;
};

// A bundle of exactly `total` bytes (one entry "orlet" of pattern bytes) in the folder, and its
// manifest offering it at the address; more manifest options after it.
inline PublishedRelease PublishSized(const std::string &folder, const std::string &name, size_t total, const std::string &address,
                            const std::vector<std::string> &options = {}) {
  PublishedRelease r;
  // 12 bytes of header, then a 2-byte path length, the path "orlet" and an 8-byte size.
  size_t payload = total - 12 - 2 - 5 - 8;
  std::string contents(payload, '\0');
  for (size_t i = 0; i < payload; i += 1) contents[i] = (char)(i * 13 % 251);
  std::string payload_path = folder + "/" + name + ".payload";
  TestWriteFile(payload_path, contents);
  r.bundle = folder + "/" + name;
  r.manifest = folder + "/" + name + ".upd1";
  UpdPublish({"bundle", r.bundle, "orlet=@" + payload_path});
  std::vector<std::string> args = {"manifest", r.manifest, "--key", TestKey(), "--bundle", r.bundle, "--address", address};
  args.insert(args.end(), options.begin(), options.end());
  UpdPublish(args);
  r.bundle_bytes = TestReadFile(r.bundle);
  return r;
}

// A bundle holding a fake build of the version, and its manifest offering it at the address.
inline PublishedRelease PublishBuild(const std::string &folder, const std::string &name, const UpdFakeBuild &build,
                            const std::string &address, const std::string &key = TestKey()) {
  PublishedRelease r;
  std::string build_folder = folder + "/" + name + ".build";
  UpdWriteBuild(build_folder, build);
  r.bundle = folder + "/" + name;
  r.manifest = folder + "/" + name + ".upd1";
  UpdPublish({"bundle-dir", r.bundle, build_folder});
  UpdPublish({"manifest", r.manifest, "--key", key, "--bundle", r.bundle, "--address", address, "--version", build.version});
  r.bundle_bytes = TestReadFile(r.bundle);
  return r;
}

// The system information is read once per process: the per-user folder is moved for the
// duration of a test, and put back.
class UserFolderScope {
 public:
  explicit UserFolderScope(const std::string &folder) : folder_(folder) {
    OS_SystemInfo *info = (OS_SystemInfo *)OS_SystemInfoGet();
    saved_ = info->local_data_folder;
    info->local_data_folder = Str8Make((u8 *)folder_.c_str(), folder_.size());
  }
  ~UserFolderScope() { ((OS_SystemInfo *)OS_SystemInfoGet())->local_data_folder = saved_; }
  std::string Staging(const std::string &version) const { return folder_ + "/Kettleworth/.update_staging/orlet/" + version; }

 private:
  std::string folder_;
  Str8 saved_;
};

inline void MakeFolders(const std::string &path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0755);
  }
  mkdir(path.c_str(), 0755);
}

// The server's request lines for one path, in order.
inline std::vector<std::string> RequestsFor(const UpdServer &server, const std::string &path) {
  std::vector<std::string> lines;
  std::string log = server.Requests();
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (line.compare(0, path.size() + 1, path + " ") == 0) lines.push_back(line.substr(path.size() + 1));
    start = end + 1;
  }
  return lines;
}

}  // namespace app_update_test
