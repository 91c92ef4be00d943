// One instance per desktop with two real processes: the second finds the
// first one's window by class and title, restores it and brings it forward.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "toolkit_fixture.h"

namespace {

constexpr char16_t kClass[] = u"vxInstanceSample";
constexpr char16_t kTitle[] = u"Vexilor instance test";

struct Child {
  pid_t pid = -1;
  int toChild = -1;
};

// Runs this test program again as the first instance; returns once its
// window is up (and minimised).
Child StartFirstInstance() {
  int in[2], ready[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(in[0], 0);
    dup2(ready[1], 3);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    setenv("VX_INSTANCE_CHILD", "1", 1);
    execl("/proc/self/exe", "child", "--gtest_filter=Instance.ChildIsTheFirstInstance", static_cast<char*>(nullptr));
    _exit(5);
  }
  close(in[0]);
  close(ready[1]);
  child.toChild = in[1];
  char line[6] = {};
  EXPECT_EQ(read(ready[0], line, sizeof line), 6) << "the first instance did not come up";
  close(ready[0]);
  return child;
}

int StopFirstInstance(Child& child) {
  close(child.toChild);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Instance, ChildIsTheFirstInstance) {
  if (!getenv("VX_INSTANCE_CHILD")) GTEST_SKIP() << "runs as the child of the test below";
  ASSERT_TRUE(vx::test::UseSampleSkinArchive());
  vx::test::SampleWindow window(kClass);
  // Once the loop runs (it shows the window normally), minimise and report.
  constexpr UINT kMinimise = WM_USER + 1;
  window.onMessage = [&window](UINT message, WPARAM, LPARAM, bool& handled) -> LRESULT {
    if (message != kMinimise) return 0;
    handled = true;
    ShowWindow(window.GetHWND(), SW_MINIMIZE);
    if (write(3, "ready\n", 6) != 6) _exit(6);
    return 0;
  };
  HWND hwnd = window.Create(nullptr, kTitle, WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0);
  ASSERT_NE(hwnd, nullptr);
  PostMessageW(hwnd, kMinimise, 0, 0);
  std::thread([hwnd] {
    char c;
    while (read(0, &c, 1) == 1) {
    }
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
  }).detach();
  window.ShowModal();
  _exit(IsWindow(hwnd) ? 4 : 0);
}

TEST(Instance, TheSecondStartFindsRestoresAndRaisesTheFirst) {
  Child first = StartFirstInstance();

  EXPECT_EQ(FindWindowW(kClass, u"Vexilor instance"), nullptr) << "same class, another title";
  EXPECT_EQ(FindWindowW(u"vxOtherClass", kTitle), nullptr);
  HWND found = FindWindowW(kClass, kTitle);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(IsIconic(found));
  ShowWindow(found, SW_RESTORE);
  EXPECT_TRUE(SetForegroundWindow(found));
  EXPECT_FALSE(IsIconic(found));
  EXPECT_TRUE(IsWindowVisible(found));

  EXPECT_EQ(StopFirstInstance(first), 0);
  EXPECT_FALSE(IsWindow(found));
}
