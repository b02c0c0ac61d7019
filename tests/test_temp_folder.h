// Test helpers: a private temporary folder under /tmp removed with everything in it when the
// test ends, and small file helpers that do not go through the code under test.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tw_base/str8.h"

class TestTempFolder {
 public:
  TestTempFolder() {
    char name[] = "/tmp/orlet_test_XXXXXX";
    char *made = mkdtemp(name);
    path_ = made ? made : "";
  }
  ~TestTempFolder() {
    if (!path_.empty()) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  TestTempFolder(const TestTempFolder &) = delete;
  TestTempFolder &operator=(const TestTempFolder &) = delete;

  const std::string &Path() const { return path_; }
  std::string Join(const std::string &name) const { return path_ + "/" + name; }

 private:
  static int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
  }
  std::string path_;
};

inline Str8 TestStr8(const std::string &s) { return Str8Make(s.data(), s.size()); }
inline std::string TestStdString(Str8 s) { return std::string((const char *)s.str, s.size); }

inline bool TestWriteFile(const std::string &path, const std::string &content) {
  FILE *file = fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = fwrite(content.data(), 1, content.size(), file) == content.size();
  return fclose(file) == 0 && ok;
}

inline std::string TestReadFile(const std::string &path) {
  std::string content;
  FILE *file = fopen(path.c_str(), "rb");
  if (!file) return content;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) content.append(buffer, got);
  fclose(file);
  return content;
}

inline bool TestPathExists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
