// The system folders: the executable's folder and the XDG data and configuration folders.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "test_temp_folder.h"
#include "tw_os/os_sysinfo.h"

namespace os_sysinfo_test {

// Checks the reported folders against values worked out separately from /proc/self/exe and the
// environment. An XDG variable counts only when it holds an absolute path; unset, empty or
// relative values fall back to a folder under HOME, so HOME=/h gives /h/.config.
std::string XdgExpectation(const char *variable, const char *fallback) {
  const char *value = getenv(variable);
  if (value && value[0] == '/') return value;
  const char *home = getenv("HOME");
  return std::string(home ? home : "") + "/" + fallback;
}

TEST(OSSystemInfo, FoldersComeFromTheExecutableAndXdg) {
  const OS_SystemInfo *info = OS_SystemInfoGet();
  char exe[4096];
  // readlink writes no terminator, so the string below is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(length, 0);
  std::string exe_path(exe, (size_t)length);
  // Cutting at the last slash leaves the folder without a trailing slash, as the loop below also
  // requires of the others.
  EXPECT_EQ(TestStdString(info->exe_folder), exe_path.substr(0, exe_path.rfind('/')));
  Arena *arena = ArenaAllocDefault();
  Str8 exe_full = OS_ExecutablePath(arena);
  EXPECT_EQ(TestStdString(exe_full), exe_path);
  EXPECT_EQ(exe_full.str[exe_full.size], 0);
  ArenaRelease(arena);

  ASSERT_NE(getenv("HOME"), nullptr);
  EXPECT_EQ(TestStdString(info->local_data_folder), XdgExpectation("XDG_DATA_HOME", ".local/share"));
  EXPECT_EQ(TestStdString(info->roaming_data_folder), XdgExpectation("XDG_CONFIG_HOME", ".config"));

  const Str8 strings[] = {info->exe_folder, info->local_data_folder, info->roaming_data_folder};
  for (Str8 s : strings) {
    ASSERT_GT(s.size, 0u);
    EXPECT_EQ(s.str[s.size], 0);  // zero-terminated
    EXPECT_NE(s.str[s.size - 1], '/');
  }
  // Filled once: a second call gives the same strings.
  EXPECT_EQ(OS_SystemInfoGet()->exe_folder.str, info->exe_folder.str);
}

}  // namespace os_sysinfo_test
