// Windows and window messages without a display.
//
// Every window belongs to the thread that created it, and every thread that
// owns a window (or sends to one) has a message queue. PostMessageW appends
// to the owner's queue; SendMessageW from another thread hands the message to
// the owner and waits, handling messages sent to its own thread meanwhile, so
// two threads that send to each other never deadlock. Whenever the owner
// looks at its queue (GetMessageW, PeekMessageW, or a wait of threads.h) it
// delivers sent messages before posted ones.
//
// A test makes a receiving window with no display like this, on the thread
// that will pump it:
//
//   static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
//     ... record msg ...
//     return DefWindowProcW(hwnd, msg, wp, lp);
//   }
//   HWND hwnd = vx::win32::CreatePlainWindow(Proc);   // or RegisterClassExW
//                                                     // + CreateWindowExW
//   MSG msg;
//   while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
//
// Workers then PostMessageW/SendMessageW to hwnd; PostQuitMessage(0) from the
// window procedure (or a posted WM_QUIT) ends the loop.
//
// The toolkit draws windows with GTK; it attaches a WindowHost to its windows
// so that ShowWindow and SetForegroundWindow reach the real window, and
// watches the queue's wake-up descriptor from its main loop.
#pragma once

#include <functional>

#include "win32/types.h"

struct HMENU__;
using HMENU = HMENU__*;

using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HANDLE hCursor;
  HANDLE hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_USERDATA = -21;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_APP = 0x8000;

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount);
int GetClassNameW(HWND hwnd, LPWSTR buffer, int maxCount);
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
void PostQuitMessage(int exitCode);

// Top-level windows by class and title: of this process, or of another
// process of the same user on the same display and prefix, each prefix being
// a machine of its own (then a stand-in handle whose
// ShowWindow, SetForegroundWindow and IsIconic act on the other process's
// window through its owner thread).
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
BOOL ShowWindow(HWND hwnd, int command);
BOOL SetForegroundWindow(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);

namespace vx::win32 {

// A window procedure-less window for tests and helpers: registers a private
// class on first use and creates a top-level window on the calling thread.
HWND CreatePlainWindow(WNDPROC proc, LPCWSTR title = nullptr);

// What a drawing layer attaches to its windows. Called on the owner thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void HostShow(int command) = 0;
  virtual void HostBringToFront() = 0;
  virtual bool HostIsIconic() const = 0;
  virtual bool HostIsVisible() const = 0;
};
// Null detaches. The host must outlive its attachment.
void SetWindowHost(HWND hwnd, WindowHost* host);

// Runs `call` on the thread that owns `hwnd` and returns its result: at once
// when that is the calling thread, otherwise as a sent message (delivered
// before posted ones, the caller keeps delivering what is sent to it). 0 when
// the window does not exist (any more).
LRESULT CallOnWindowThread(HWND hwnd, const std::function<LRESULT()>& call);

// The wake-up descriptor of the calling thread's queue (an eventfd), created
// on first use. It becomes readable when a message is posted or sent to the
// thread or a waitable object is signalled; whoever then looks at the queue
// resets it.
int MessageQueueWakeFd();

// True when the calling thread's queue holds a sent or posted message or a
// quit request (without taking anything).
bool MessageQueueHasWork();

}  // namespace vx::win32
