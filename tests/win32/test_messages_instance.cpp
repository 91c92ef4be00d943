// FindWindowW across processes: a child process of this very test program
// owns a plain window; this process finds it by class and title and works
// it through the stand-in handle.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "win32/windows.h"

namespace {

constexpr char16_t kClass[] = u"VxInstanceTestClass";

LRESULT ChildProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The child: one window, "ready" on stdout, runs until stdin closes.
[[noreturn]] void RunChild(const char* title) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ChildProc;
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);
  std::u16string wideTitle = vx::win32::FromUtf8(title);
  HWND hwnd = CreateWindowExW(0, kClass, wideTitle.c_str(), WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              nullptr);
  if (!hwnd) _exit(3);
  std::thread([hwnd] {
    char c;
    while (read(0, &c, 1) == 1) {
    }
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
  }).detach();
  if (write(1, "ready\n", 6) != 6) _exit(4);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  _exit(0);
}

const bool childMode = [] {
  if (const char* title = getenv("VX_INSTANCE_CHILD")) RunChild(title);
  return false;
}();

struct Child {
  pid_t pid = -1;
  int toChild = -1;
};

Child StartChild(const char* title) {
  int in[2], out[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    setenv("VX_INSTANCE_CHILD", title, 1);
    execl("/proc/self/exe", "child", static_cast<char*>(nullptr));
    _exit(5);
  }
  close(in[0]);
  close(out[1]);
  child.toChild = in[1];
  char line[6] = {};
  EXPECT_EQ(read(out[0], line, sizeof line), 6) << "the child did not make its window";
  close(out[0]);
  return child;
}

int StopChild(Child& child) {
  close(child.toChild);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(SingleInstance, AWindowOfAnotherProcessIsFoundByClassAndTitleAndObeys) {
  (void)childMode;
  const char* title = "Vx instance test";
  Child child = StartChild(title);

  static const struct {
    const char16_t* className;
    const char16_t* title;
    bool found;
  } cases[] = {
      {kClass, u"Vx instance test", true},
      {u"vxinstancetestCLASS", u"Vx instance test", true},  // classes ignore case
      {kClass, u"Vx instance TEST", false},                 // titles do not
      {kClass, u"Another title", false},
      {u"OtherClass", u"Vx instance test", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    HWND hwnd = FindWindowW(cases[i].className, cases[i].title);
    EXPECT_EQ(hwnd != nullptr, cases[i].found) << "case " << i;
  }

  HWND remote = FindWindowW(kClass, u"Vx instance test");
  ASSERT_NE(remote, nullptr);
  EXPECT_TRUE(IsWindow(remote));
  EXPECT_FALSE(IsIconic(remote));
  ShowWindow(remote, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(remote));
  ShowWindow(remote, SW_RESTORE);
  EXPECT_FALSE(IsIconic(remote));
  EXPECT_TRUE(SetForegroundWindow(remote));

  EXPECT_EQ(StopChild(child), 0);
  EXPECT_FALSE(IsWindow(remote)) << "the window went with its process";
  EXPECT_EQ(FindWindowW(kClass, u"Vx instance test"), nullptr);
}
