// What only the real executable shows: one instance per desktop, the exit
// code of a build without its skin archive, and what a start on a folder
// that is no usable Wine prefix tells the user.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "run_program.h"
#include "scan_fixture.h"
#include "win32/prefix_fixture.h"
#include "win32/windows.h"

extern char** environ;

using namespace vx::test;

namespace {

pid_t Start(const char* path) {
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>(path), nullptr};
  if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// The exit code, or -1 when the process did not end in time (it is then
// killed).
int WaitExit(pid_t pid, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Another process's window appears without telling us: look for it until
// it is there.
HWND WaitForWindow(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (HWND hwnd = FindWindowW(u"vantolen", u"Vexilor")) return hwnd;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

TEST(Executable, SecondStartBringsTheFirstForwardAndExitsZero) {
  ASSERT_TRUE(UseOwnDisplayName());
  PrefixFixture prefix;
  prefix.WriteFile("system.reg", SystemRegText({}));
  ASSERT_EQ(FindWindowW(u"vantolen", u"Vexilor"), nullptr);
  pid_t first = Start(VX_VEXILOR);
  ASSERT_GT(first, 0);
  HWND window = WaitForWindow(30000);
  ASSERT_NE(window, nullptr);

  pid_t second = Start(VX_VEXILOR);
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitExit(second, 20000), 0);
  // The first one is still there, shown and not minimised.
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_FALSE(IsIconic(window));

  kill(first, SIGTERM);
  WaitExit(first, 10000);
}

TEST(Executable, BuildWithoutTheSkinArchiveExitsOne) {
  PrefixFixture prefix;
  pid_t pid = Start(VX_VEXILOR_NOSKIN);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid, 20000), 1);
}

namespace fs = std::filesystem;

// Every entry below a folder with its kind, to see that nothing was made.
std::string Listing(const std::string& root) {
  std::string out;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    out += it->path().string() + (it->is_symlink() ? " link\n" : it->is_directory() ? " dir\n" : " file\n");
  return out;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const char kWin64Reg[] = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
const char kWin32Reg[] = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n\n";

struct NotAPrefixCase {
  const char* name;
  std::function<void(const PrefixFixture&)> arrange;
  const char* folder;  // below the fixture root; "" for the root itself
  const char* reason;  // part of the Chinese reason
};

const NotAPrefixCase kNotAPrefixCases[] = {
    {"the folder does not exist", [](const PrefixFixture&) {}, "no-such-prefix", "这个文件夹不存在"},
    {"no system.reg", [](const PrefixFixture&) {}, "", "没有 system.reg"},
    {"no drive C",
     [](const PrefixFixture& p) {
       p.WriteFile("system.reg", kWin64Reg);
       ASSERT_EQ(unlink((p.Root() + "/dosdevices/c:").c_str()), 0);
     },
     "", "没有 dosdevices/c:"},
    {"a 32-bit prefix", [](const PrefixFixture& p) { p.WriteFile("system.reg", kWin32Reg); }, "", "32 位"},
};

std::string FolderOf(const PrefixFixture& prefix, const NotAPrefixCase& c) {
  return prefix.Root() + (*c.folder ? std::string("/") + c.folder : "");
}

TEST(Executable, AFolderThatIsNoUsablePrefixIsToldInABoxBeforeAnyWindowAndNothingIsMade) {
  ASSERT_TRUE(UseOwnDisplayName());
  for (size_t i = 0; i < std::size(kNotAPrefixCases); ++i) {
    const NotAPrefixCase& c = kNotAPrefixCases[i];
    SCOPED_TRACE(std::string("case ") + std::to_string(i) + ": " + c.name);
    PrefixFixture prefix;
    c.arrange(prefix);
    TempDir logs;
    const std::string folder = FolderOf(prefix, c), box = logs.Path() + "/box.txt";
    const std::string before = Listing(prefix.Root());

    ProgramRun run =
        RunProgram(VX_VEXILOR, {}, {{"WINEPREFIX", folder}, {"VEXILOR_TEST_MESSAGEBOX_LOG", box}}, 60000);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    const std::string shown = ReadText(box);
    EXPECT_EQ(shown.rfind("Vexilor\n", 0), 0u) << shown;
    for (const std::string& part : {folder, std::string(c.reason), std::string("wineboot -i"),
                                    std::string("WINEPREFIX="), std::string("Wine prefix")})
      EXPECT_NE(shown.find(part), std::string::npos) << "the box lacks \"" << part << "\":\n" << shown;
    EXPECT_EQ(Listing(prefix.Root()), before) << "something was made in the prefix";
    EXPECT_FALSE(fs::exists(prefix.Root() + "/no-such-prefix"));

    // The command-line scan says the same on stderr and exits 2.
    for (const char* json : {"", "--json"}) {
      std::vector<std::string> args = {"--scan"};
      if (*json) args.push_back(json);
      ProgramRun scan = RunProgram(VX_VEXILOR, args, {{"WINEPREFIX", folder}});
      EXPECT_EQ(scan.exitCode, 2) << json;
      EXPECT_EQ(scan.out, "") << json;
      EXPECT_NE(scan.err.find(folder), std::string::npos) << scan.err;
      EXPECT_NE(scan.err.find(c.reason), std::string::npos) << scan.err;
    }
    EXPECT_EQ(Listing(prefix.Root()), before) << "the command line made something in the prefix";
  }
}

TEST(Executable, WithoutADisplayTheReasonGoesToTheTerminal) {
  PrefixFixture prefix;
  TempDir logs;
  const std::string folder = prefix.Root() + "/no-such-prefix", box = logs.Path() + "/box.txt";
  ProgramRun run = RunProgram(VX_VEXILOR, {},
                              {{"WINEPREFIX", folder},
                               {"VEXILOR_TEST_MESSAGEBOX_LOG", box},
                               {"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_FALSE(fs::exists(box)) << "a box without a display";
  EXPECT_NE(run.err.find(folder), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("wineboot -i"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
