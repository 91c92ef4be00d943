// One instance per desktop with two real processes: the second finds the
// first one's window by class and title, restores it and brings it forward.
#include <gtest/gtest.h>
#include <unistd.h>

#include "toolkit_fixture.h"
#include "win32/second_instance.h"

namespace {

constexpr char16_t kClass[] = u"vxInstanceSample";
constexpr char16_t kTitle[] = u"Vexilor instance test";

}  // namespace

TEST(Instance, ChildIsTheFirstInstance) {
  if (!vx::test::ChildRole()) GTEST_SKIP() << "runs as the child of the test below";
  ASSERT_TRUE(vx::test::UseSampleSkinArchive());
  vx::test::SampleWindow window(kClass);
  // Once the loop runs (it shows the window normally), minimise and report.
  constexpr UINT kMinimise = WM_USER + 1;
  window.onMessage = [&window](UINT message, WPARAM, LPARAM, bool& handled) -> LRESULT {
    if (message != kMinimise) return 0;
    handled = true;
    ShowWindow(window.GetHWND(), SW_MINIMIZE);
    if (!vx::test::ReportReady()) _exit(6);
    return 0;
  };
  HWND hwnd = window.Create(nullptr, kTitle, WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0);
  ASSERT_NE(hwnd, nullptr);
  PostMessageW(hwnd, kMinimise, 0, 0);
  vx::test::CloseWhenStdinCloses(hwnd);
  window.ShowModal();
  _exit(IsWindow(hwnd) ? 4 : 0);
}

TEST(Instance, TheSecondStartFindsRestoresAndRaisesTheFirst) {
  // This test program again, as the first instance: it returns once the
  // child's window is up (and minimised).
  vx::test::ChildProcess first =
      vx::test::StartChild("first instance", {"--gtest_filter=Instance.ChildIsTheFirstInstance"});

  EXPECT_EQ(FindWindowW(kClass, u"Vexilor instance"), nullptr) << "same class, another title";
  EXPECT_EQ(FindWindowW(u"vxOtherClass", kTitle), nullptr);
  HWND found = FindWindowW(kClass, kTitle);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(IsIconic(found));
  ShowWindow(found, SW_RESTORE);
  EXPECT_TRUE(SetForegroundWindow(found));
  EXPECT_FALSE(IsIconic(found));
  EXPECT_TRUE(IsWindowVisible(found));

  EXPECT_EQ(vx::test::StopChild(first), 0);
  EXPECT_FALSE(IsWindow(found));
}
