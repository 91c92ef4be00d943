// What only the real executable shows: one instance per prefix, and the
// exit code of a build without its skin archive.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "scan_fixture.h"
#include "win32/machine.h"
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

// Windows are one per user, display name, class and title. Other window
// tests may run beside this one on the same display: this test and the
// programs it starts use another name of the same display ("unix:N" for
// ":N"), so that only its own instances meet.
void UseOwnDisplayName() {
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  std::string name = display;
  if (name.rfind("unix", 0) != 0 && !name.empty() && name[0] == ':') setenv("DISPLAY", ("unix" + name).c_str(), 1);
}

TEST(Executable, SecondStartBringsTheFirstForwardAndExitsZero) {
  UseOwnDisplayName();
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

// Points this process, and the programs it starts after, at a prefix.
void UsePrefix(const std::string& root) {
  setenv("WINEPREFIX", root.c_str(), 1);
  vx::win32::ResetMachine();
}

// Each prefix is a machine: a start on another prefix opens its own window,
// a start on the same prefix (however it is spelt) hands over to the window
// already there.
TEST(Executable, EachPrefixHasItsOwnInstance) {
  UseOwnDisplayName();
  PrefixFixture first;
  first.WriteFile("system.reg", SystemRegText({}));
  PrefixFixture second;
  second.WriteFile("system.reg", SystemRegText({}));
  TempDir links;
  std::string alias = links.Path() + "/first";
  ASSERT_EQ(symlink(first.Root().c_str(), alias.c_str()), 0);

  UsePrefix(first.Root());
  ASSERT_EQ(FindWindowW(u"vantolen", u"Vexilor"), nullptr);
  pid_t firstPid = Start(VX_VEXILOR);
  ASSERT_GT(firstPid, 0);
  HWND firstWindow = WaitForWindow(30000);
  ASSERT_NE(firstWindow, nullptr);

  UsePrefix(second.Root());
  pid_t secondPid = Start(VX_VEXILOR);
  ASSERT_GT(secondPid, 0);
  HWND secondWindow = WaitForWindow(30000);
  EXPECT_NE(secondWindow, nullptr) << "a start on another prefix opens its own window";
  EXPECT_NE(secondWindow, firstWindow);
  EXPECT_EQ(waitpid(secondPid, nullptr, WNOHANG), 0) << "the start on another prefix is still running";

  // The first prefix again, through a link: the window there comes forward
  // and this start ends.
  static const std::string kSpellings[] = {first.Root(), alias, first.Root() + "/"};
  for (const std::string& spelling : kSpellings) {
    UsePrefix(spelling);
    pid_t again = Start(VX_VEXILOR);
    ASSERT_GT(again, 0);
    EXPECT_EQ(WaitExit(again, 20000), 0) << spelling;
    EXPECT_EQ(FindWindowW(u"vantolen", u"Vexilor"), firstWindow) << spelling;
  }
  EXPECT_EQ(waitpid(firstPid, nullptr, WNOHANG), 0);
  EXPECT_EQ(waitpid(secondPid, nullptr, WNOHANG), 0);
  EXPECT_TRUE(IsWindowVisible(firstWindow));
  UsePrefix(second.Root());
  EXPECT_TRUE(IsWindowVisible(secondWindow));

  kill(firstPid, SIGTERM);
  kill(secondPid, SIGTERM);
  WaitExit(firstPid, 10000);
  WaitExit(secondPid, 10000);
  UsePrefix(first.Root());
  EXPECT_FALSE(IsWindow(firstWindow));
}

TEST(Executable, BuildWithoutTheSkinArchiveExitsOne) {
  PrefixFixture prefix;
  pid_t pid = Start(VX_VEXILOR_NOSKIN);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid, 20000), 1);
}

}  // namespace
