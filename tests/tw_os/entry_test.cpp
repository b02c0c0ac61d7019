// The process start-up run for real in a child: process options, run modes by executable
// name, the frame loop and a clean shutdown.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_temp_folder.h"
#include "test_user_folders.h"
#include "tw_os/os_entry.h"

// Starts built programs as child processes and judges them by exit code and printed text, and
// examines the built viewer with binary tools. RunChild serves the first kind: it sends both
// output streams to files in the test's temporary folder, builds the child's environment, waits
// for the end and reads the files back. ToolOutput serves the second kind by returning what
// objdump, readelf or nm prints, which the tests then take apart line by line. The two kinds share
// no state.
extern char **environ;

namespace entry_test {

// exit_code is -1 when the child could not be started or was ended by a signal, so it cannot be
// mistaken for a real exit code, which is 0 to 255.
struct ChildResult {
  int exit_code;
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string, so a test that needs output fails on its
// text comparison.
static std::string ReadWhole(const std::string &path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

static ChildResult RunChild(const TestTempFolder &folder, const std::string &program, std::vector<std::string> args,
                            std::vector<std::string> env_overrides = {}) {
  // The names are fixed, so a second run in the same folder overwrites the first one's output.
  // That does no harm because the text is already copied into the ChildResult.
  std::string out_path = folder.Join("out.txt"), err_path = folder.Join("err.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char *> argv;
  // The child sees the path it was started by as its first argument, which is how a link's name
  // reaches the code that picks the run mode.
  argv.push_back((char *)program.c_str());
  for (std::string &arg : args) argv.push_back((char *)arg.c_str());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // -1 does not read as a normal exit, so a failed spawn, which skips waitpid, is reported as
  // exit_code -1.
  int status = -1;
  // The environment with the overrides: "NAME=value" replaces NAME, "NAME" alone removes it.
  // Every child has per-user folders of its own: a viewer among them must not hand its
  // arguments to one the user has open.
  std::vector<std::string> user_folders = TestUserFolderEnv(folder.Path(), folder.Join("runtime"));
  // Going through the same list as the caller's overrides also drops the values these names have
  // in the parent's environment.
  env_overrides.insert(env_overrides.begin(), user_folders.begin(), user_folders.end());
  std::vector<std::string> env_text;
  for (char **e = environ; *e; e += 1) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string &o : env_overrides) {
      // Without a '=' find returns npos and substr keeps the whole text, so "DISPLAY" and
      // "DISPLAY=:1" both give the name DISPLAY.
      std::string name = o.substr(0, o.find('='));
      // The '=' belongs to the comparison, so a name that is only the beginning of a longer one
      // does not match. Comparing from position 0 keeps DISPLAY from removing WAYLAND_DISPLAY.
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) env_text.push_back(entry);
  }
  for (const std::string &o : env_overrides) {
    if (o.find('=') != std::string::npos) env_text.push_back(o);
  }
  std::vector<char *> envp;
  // These pointers lead into the strings of env_text, which must not change from here until the
  // spawn.
  for (std::string &e : env_text) envp.push_back((char *)e.c_str());
  envp.push_back(nullptr);
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return ChildResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWhole(out_path), ReadWhole(err_path)};
}

// Lets one probe program run under different names. The folder must be fresh for each name,
// because symlink fails when the link already exists.
static std::string LinkNamed(const TestTempFolder &folder, const std::string &name) {
  std::string link = folder.Join(name);
  EXPECT_EQ(symlink(ENTRY_PROBE_PATH, link.c_str()), 0);
  return link;
}

TEST(Entry, RunModesByExecutableName) {
  // info_logged says whether info lines are expected on standard output. The name sets the start,
  // matched in any case and with or without ".exe", and the arguments can change it: quaybox is
  // quiet until "--v", while ferrule logs until it is given an option such as "--list". Two plain
  // inputs leave ferrule logging.
  struct Case {
    const char *name;
    std::vector<std::string> args;
    bool info_logged;
  } cases[] = {
      {"entry_probe", {}, true},
      {"quaybox", {}, false},
      {"QUAYBOX.EXE", {}, false},
      {"quaybox", {"--v"}, true},
      {"quaybox", {"-verbose"}, true},
      {"quaybox", {"--Tolvan-twb-run"}, true},
      {"ferrule", {}, true},
      {"ferrule.exe", {"sessions", "--list"}, false},
      {"ferrule", {"--print-config"}, false},
      {"ferrule", {"a.png", "--test"}, false},
      {"ferrule", {"a.png", "b.png"}, true},
  };
  for (const Case &c : cases) {
    TestTempFolder folder;
    std::string program = LinkNamed(folder, c.name);
    ChildResult result = RunChild(folder, program, c.args);
    std::string label = std::string(c.name) + " " + (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(result.exit_code, 0) << label << result.err;
    EXPECT_EQ(result.out.find("[INFO][tolvan] probe info") != std::string::npos, c.info_logged) << label << result.out;
    // The warning is expected in every mode. It shows that a missing info line comes from the log
    // level and not from lost output.
    EXPECT_NE(result.out.find("[WARN][tolvan] probe warn"), std::string::npos) << label;
  }
}

TEST(Entry, ProcessOptionsWholeArgumentAnyCase) {
  // An option counts only as a whole argument, so "--quiet=1" leaves fatal_mode at 0. When both
  // mode options are given the later one wins: quiet then fatal_console gives 2, the reverse gives
  // 1.
  struct Case {
    std::vector<std::string> args;
    const char *expect;
  } cases[] = {
      {{}, "fatal_mode=0 dump=0 large_pages=0 inputs=0"},
      {{"--QUIET"}, "fatal_mode=1 dump=0 large_pages=0 inputs=0"},
      {{"-Quiet"}, "fatal_mode=1 dump=0 large_pages=0 inputs=0"},
      {{"--quiet=1"}, "fatal_mode=0 dump=0 large_pages=0 inputs=0"},
      {{"--quiet", "--fatal_console"}, "fatal_mode=2 dump=0 large_pages=0 inputs=0"},
      {{"--fatal_console", "-quiet"}, "fatal_mode=1 dump=0 large_pages=0 inputs=0"},
      {{"-gen_crash_dump"}, "fatal_mode=0 dump=1 large_pages=0 inputs=0"},
      {{"--large_pages"}, "fatal_mode=0 dump=0 large_pages=1 inputs=0"},
      // Process options stay arguments: after an input they are inputs of the command line.
      {{"a.png", "--quiet"}, "fatal_mode=1 dump=0 large_pages=0 inputs=2"},
  };
  for (const Case &c : cases) {
    TestTempFolder folder;
    ChildResult result = RunChild(folder, ENTRY_PROBE_PATH, c.args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(c.expect), std::string::npos) << (c.args.empty() ? "" : c.args[0]) << "\n" << result.out;
  }
}

TEST(Entry, FrameLoopRunsAndShutdownCompletes) {
  TestTempFolder folder;
  ChildResult result = RunChild(folder, ENTRY_PROBE_PATH, {});
  EXPECT_EQ(result.exit_code, 0);
  size_t frames = result.out.find("frames=3 finished=1");
  size_t shutdown = result.out.find("shutdown complete");
  ASSERT_NE(frames, std::string::npos) << result.out;
  ASSERT_NE(shutdown, std::string::npos) << result.out;
  // Finding both lines is not enough; the frame loop has to report its three frames before the
  // shutdown line is printed.
  EXPECT_LT(frames, shutdown);
  EXPECT_TRUE(result.err.empty()) << result.err;
}

TEST(Entry, StartedLayersReadFilesThroughTheLanes) {
  TestTempFolder folder;
  std::string path = folder.Join("data.bin");
  // The unnamed stream is closed at the end of this statement, so all 100000 bytes are in the file
  // before the child starts.
  std::ofstream(path) << std::string(100000, 'x');
  ChildResult result = RunChild(folder, ENTRY_PROBE_PATH, {"--async_thread_count=2", path});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The byte count proves that the whole file was read, and lanes=2 that the thread count option
  // took effect.
  EXPECT_NE(result.out.find("read=100000 lanes=2"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("shutdown complete"), std::string::npos) << result.out;
}

TEST(Entry, ViewerWithoutADisplaySaysSoAndEnds) {
  // With a display the viewer runs until its window is closed (the application tests drive
  // that); without one it starts every layer, says why it cannot show a window and ends.
  TestTempFolder folder;
  // The two names without '=' remove the display variables, so the outcome is the same on a
  // desktop and on a machine without one. The root points into the test folder to keep the child's
  // files there.
  ChildResult result = RunChild(folder, ORLET_PATH, {"picture.png"},
                                {"DISPLAY", "WAYLAND_DISPLAY", "TOLVAN_WORKBENCH_ROOT=" + folder.Join("root")});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_NE((result.out + result.err).find("no display to open the window on"), std::string::npos)
      << result.out << result.err;
}

// The text a tool prints about the built viewer.
static std::string ToolOutput(const std::string &command) {
  std::string text;
  // The command goes through a shell, which is why callers put paths in single quotes. Only
  // standard output is collected, and a tool that cannot run leaves the text empty, so each caller
  // also checks for something that must be present.
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, got);
  pclose(pipe);
  return text;
}

TEST(Entry, ProcessorCheckIsBuiltForProcessorsWithoutAVX2) {
  // Every instruction of the load-time check and what it calls must run on a plain x86-64
  // processor: no VEX or EVEX encoded instruction (their mnemonics begin with 'v'), no
  // 256/512-bit register, none of the bit-manipulation extensions.
  const char *functions[] = {"TW_CpuCheckAtLoad", "TW_CpuReadFeatureBits", "TW_IntrinsicsCapsFromBits"};
  // These instructions use the newer encodings or need newer processors, yet their names do not
  // begin with 'v', so they have to be listed one by one.
  const std::set<std::string> extensions = {"andn", "bextr", "blsi", "blsmsk", "blsr", "bzhi", "mulx", "pdep",
                                            "pext", "rorx", "sarx", "shlx", "shrx", "lzcnt", "popcnt"};
  for (const char *function : functions) {
    std::string listing = ToolOutput(std::string("objdump -d --no-show-raw-insn --disassemble=") + function + " '" +
                                     ORLET_PATH + "'");
    std::istringstream lines(listing);
    std::string line;
    u64 instructions = 0;
    while (std::getline(lines, line)) {
      // Instruction lines: "  addr:\tmnemonic operands".
      size_t tab = line.find(":\t");
      // Headings and blank lines have no ":\t" and are skipped, so they do not add to the
      // instruction count.
      if (tab == std::string::npos) continue;
      std::string rest = line.substr(tab + 2);
      // For "  4010:\tmov    %eax,%ebx" rest starts at "mov" and the mnemonic ends at the first
      // space, giving "mov".
      std::string mnemonic = rest.substr(0, rest.find_first_of(" \t"));
      instructions += 1;
      EXPECT_FALSE(mnemonic.empty() || mnemonic[0] == 'v' || extensions.count(mnemonic)) << function << ": " << line;
      EXPECT_EQ(rest.find("%ymm"), std::string::npos) << function << ": " << line;
      EXPECT_EQ(rest.find("%zmm"), std::string::npos) << function << ": " << line;
    }
    // A function that is not found yields no instruction lines, and the checks in the loop would
    // then pass without testing anything.
    EXPECT_GT(instructions, 5u) << function << " is not in the viewer\n" << listing;
  }
}

TEST(Entry, ProcessorCheckIsTheViewersFirstConstructor) {
  // The constructors run in the order of .init_array. Only the toolchain's own, with priorities
  // below the first a program may use (the sanitizers' module constructors), may come first.
  std::istringstream sections(ToolOutput(std::string("readelf -S -W '") + ORLET_PATH + "'"));
  std::string line;
  u64 offset = 0, size = 0;
  while (std::getline(sections, line)) {
    std::smatch m;
    // The first hexadecimal column, the address, is matched but not captured. The two groups are
    // the section's offset in the file and its size.
    if (std::regex_search(line, m, std::regex(R"(\] \.init_array\s+INIT_ARRAY\s+[0-9a-f]+ ([0-9a-f]+) ([0-9a-f]+))"))) {
      offset = std::stoull(m[1], nullptr, 16);
      size = std::stoull(m[2], nullptr, 16);
    }
  }
  ASSERT_GT(size, 0u);
  std::map<u64, std::string> names;
  std::istringstream symbols(ToolOutput(std::string("nm '") + ORLET_PATH + "'"));
  while (std::getline(symbols, line)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    // Undefined symbols are printed without an address, so their lines have two fields; reading
    // the third fails and the line is skipped.
    if (fields >> address >> kind >> name) names[std::stoull(address, nullptr, 16)] = name;
  }
  std::ifstream file(ORLET_PATH, std::ios::binary);
  // Each entry is an 8-byte pointer to a constructor, so a section of 0x18 bytes holds three. The
  // values are looked up among the addresses nm printed.
  std::vector<u64> entries(size / 8);
  file.seekg((std::streamoff)offset);
  file.read((char *)entries.data(), (std::streamsize)size);
  std::vector<std::string> before;
  bool found = false;
  for (u64 entry : entries) {
    // An address without a symbol becomes "?", which fails the prefix check below if it stands
    // ahead of the processor check.
    std::string name = names.count(entry) ? names[entry] : "?";
    // nm prints mangled C++ names, so the function's name is searched for inside the symbol
    // instead of compared with all of it.
    if (name.find("TW_CpuCheckConstructor") != std::string::npos) {
      found = true;
      break;
    }
    before.push_back(name);
  }
  EXPECT_TRUE(found);
  // rfind with position 0 tests for a prefix. The name carries the priority in five digits, so
  // _sub_I_00099 passes while _sub_I_00101, the first priority open to programs, does not.
  for (const std::string &name : before) EXPECT_EQ(name.rfind("_sub_I_000", 0), 0u) << name << " runs before the check";
}

TEST(Entry, ProcessorWithoutAVX2IsStoppedWithTheAssertionLine) {
  // The check runs on emulated processors: one before AVX2, one with it.
  if (system("command -v qemu-x86_64 >/dev/null 2>&1") != 0) GTEST_SKIP() << "qemu-x86_64 is not installed";
  TestTempFolder folder;
  ChildResult old_cpu = RunChild(folder, "/usr/bin/qemu-x86_64", {"-cpu", "Nehalem", CPU_CHECK_PROBE_PATH});
  EXPECT_EQ(old_cpu.exit_code, 1) << old_cpu.err;
  EXPECT_NE(old_cpu.err.find("Assert failed: caps.has_avx2 in TW_IntrinsicsInit at tw_base/intrinsics line 78\n"),
            std::string::npos)
      << old_cpu.err;
  // Nothing on standard output shows that the process was stopped before the probe's main printed
  // its line.
  EXPECT_EQ(old_cpu.out, "");
  // The same probe on a processor with AVX2 must get through, which rules out that the first run
  // failed because of the emulator or the probe itself.
  ChildResult new_cpu = RunChild(folder, "/usr/bin/qemu-x86_64", {"-cpu", "Haswell", CPU_CHECK_PROBE_PATH});
  EXPECT_EQ(new_cpu.exit_code, 0) << new_cpu.err;
  EXPECT_EQ(new_cpu.out, "reached main 2\n");
}

TEST(Entry, ViewerExportsTheHotReloadFunctions) {
  // -D lists the dynamic symbol table, the one a library loaded later can look names up in; a
  // function that is merely linked into the viewer does not show there.
  std::string symbols = ToolOutput(std::string("nm -D --defined-only '") + ORLET_PATH + "'");
  for (const char *name : {"OS_HotReload_HostSessionBlobCommit", "OS_HotReload_HostSessionBlobDecode",
                           "OS_HotReload_HostSessionBlobPtr", "OS_HotReload_HostSessionBlobReset"}) {
    // " T " stands for a global function defined in the viewer, and the line end after the name
    // keeps a longer name with the same beginning from matching.
    EXPECT_TRUE(std::regex_search(symbols, std::regex(std::string(" T ") + name + "\n"))) << name << "\n" << symbols.size();
  }
}

}  // namespace entry_test
