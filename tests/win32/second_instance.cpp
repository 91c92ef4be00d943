#include "win32/second_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace vx::test {
namespace {

constexpr char kRoleVariable[] = "VX_TEST_CHILD_ROLE";
constexpr int kReadyFd = 3;
constexpr char kReady[] = "ready\n";
constexpr size_t kReadyLength = sizeof kReady - 1;

}  // namespace

const char* ChildRole() { return getenv(kRoleVariable); }

ChildProcess StartChild(const char* role, std::initializer_list<const char*> arguments) {
  int in[2], ready[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
  std::vector<const char*> argv = {"child"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back(nullptr);
  ChildProcess child;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(in[0], 0);
    // dup2 onto itself would keep the close-on-exec flag.
    if (ready[1] == kReadyFd)
      fcntl(kReadyFd, F_SETFD, 0);
    else
      dup2(ready[1], kReadyFd);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    setenv(kRoleVariable, role, 1);
    execv("/proc/self/exe", const_cast<char* const*>(argv.data()));
    _exit(5);
  }
  close(in[0]);
  close(ready[1]);
  child.toChild = in[1];
  char line[kReadyLength] = {};
  EXPECT_EQ(read(ready[0], line, sizeof line), static_cast<ssize_t>(kReadyLength)) << "the child did not come up";
  close(ready[0]);
  return child;
}

int StopChild(ChildProcess& child) {
  close(child.toChild);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ReportReady() { return write(kReadyFd, kReady, kReadyLength) == static_cast<ssize_t>(kReadyLength); }

void CloseWhenStdinCloses(HWND hwnd) {
  std::thread([hwnd] {
    char c;
    while (read(0, &c, 1) == 1) {
    }
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
  }).detach();
}

}  // namespace vx::test
