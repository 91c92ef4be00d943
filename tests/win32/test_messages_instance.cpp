// FindWindowW across processes: a child process of this very test program
// owns a plain window; this process finds it by class and title and works
// it through the stand-in handle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "win32/second_instance.h"
#include "win32/windows.h"

namespace {

constexpr char16_t kClass[] = u"VxInstanceTestClass";

LRESULT ChildProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The child: one window, then ready, and runs until stdin closes.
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
  vx::test::CloseWhenStdinCloses(hwnd);
  if (!vx::test::ReportReady()) _exit(4);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  _exit(0);
}

const bool childMode = [] {
  if (const char* title = vx::test::ChildRole()) RunChild(title);
  return false;
}();

}  // namespace

TEST(SingleInstance, AWindowOfAnotherProcessIsFoundByClassAndTitleAndObeys) {
  (void)childMode;
  const char* title = "Vx instance test";
  vx::test::ChildProcess child = vx::test::StartChild(title);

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

  EXPECT_EQ(vx::test::StopChild(child), 0);
  EXPECT_FALSE(IsWindow(remote)) << "the window went with its process";
  EXPECT_EQ(FindWindowW(kClass, u"Vx instance test"), nullptr);
}
