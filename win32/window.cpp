// Window classes and the windows of this process: creation and
// destruction, the window longs and texts, showing, and the calls that reach
// a window on its owner thread.
#include <algorithm>
#include <deque>

#include "win32/errors.h"
#include "win32/messages.h"
#include "win32/messages_internal.h"
#include "win32/strings.h"
#include "win32/threads.h"

namespace vx::win32 {
namespace {

constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;

void SetWideText(LPWSTR buffer, int maxCount, const std::u16string& text, int& written) {
  written = 0;
  if (!buffer || maxCount <= 0) return;
  size_t n = std::min(text.size(), static_cast<size_t>(maxCount - 1));
  std::copy(text.begin(), text.begin() + static_cast<ptrdiff_t>(n), buffer);
  buffer[n] = 0;
  written = static_cast<int>(n);
}

LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

}  // namespace

BOOL LocalWindow::Show(int command) {
  return static_cast<BOOL>(CallOnWindowThread(handle, [&]() -> LRESULT {
    if (host) {
      bool wasVisible = host->HostIsVisible();
      host->HostShow(command);
      return wasVisible;
    }
    std::lock_guard<std::mutex> lock(TheStation().mutex);
    bool wasVisible = visible;
    switch (command) {
      case SW_HIDE:
        visible = false;
        break;
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
        visible = true;
        iconic = true;
        break;
      case SW_SHOW:
        visible = true;
        break;
      default:  // normal, restore, maximise
        visible = true;
        iconic = false;
        break;
    }
    return wasVisible;
  }));
}

BOOL LocalWindow::BringToFront() {
  return static_cast<BOOL>(CallOnWindowThread(handle, [&]() -> LRESULT {
    if (host) host->HostBringToFront();
    return TRUE;
  }));
}

BOOL LocalWindow::Iconic() {
  return static_cast<BOOL>(CallOnWindowThread(handle, [&]() -> LRESULT {
    if (host) return host->HostIsIconic();
    std::lock_guard<std::mutex> lock(TheStation().mutex);
    return iconic;
  }));
}

BOOL LocalWindow::Visible() {
  return static_cast<BOOL>(CallOnWindowThread(handle, [&]() -> LRESULT {
    if (host) return host->HostIsVisible();
    std::lock_guard<std::mutex> lock(TheStation().mutex);
    return visible;
  }));
}

std::u16string LocalWindow::Title() {
  std::lock_guard<std::mutex> lock(TheStation().mutex);
  return title;
}

std::u16string LocalWindow::ClassName() { return className; }

void LocalWindow::Forget() { StopListener(listener); }

HWND CreatePlainWindow(WNDPROC proc, LPCWSTR title) {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"VexilorPlainWindow";
    RegisterClassExW(&wc);
  });
  HWND hwnd = CreateWindowExW(0, u"VexilorPlainWindow", title ? title : u"", 0, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr);
  if (hwnd) SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
  return hwnd;
}

void SetWindowHost(HWND hwnd, WindowHost* host) {
  auto window = FindLocalWindow(hwnd);
  if (!window) return;
  std::lock_guard<std::mutex> lock(TheStation().mutex);
  window->host = host;
}

LRESULT CallOnWindowThread(HWND hwnd, const std::function<LRESULT()>& call) {
  auto window = FindLocalWindow(hwnd);
  if (!window) return 0;
  if (window->ownerThread == GetCurrentThreadId()) return call();
  LRESULT result = 0;
  return SendToQueue(window->queue, call, result) ? result : 0;
}

}  // namespace vx::win32

using namespace vx::win32;

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
  if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Station& station = TheStation();
  std::lock_guard<std::mutex> lock(station.mutex);
  auto [it, inserted] = station.classes.emplace(Folded(windowClass->lpszClassName), *windowClass);
  if (!inserted) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // The copy must not point at the caller's text.
  static std::deque<std::u16string> names;
  names.emplace_back(windowClass->lpszClassName);
  it->second.lpszClassName = names.back().c_str();
  return static_cast<ATOM>(0xC000 + station.classes.size());
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  if (!className) return FALSE;
  Station& station = TheStation();
  std::lock_guard<std::mutex> lock(station.mutex);
  return station.classes.erase(Folded(className)) ? TRUE : FALSE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!className) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  Queue& queue = EnsureQueue();
  auto window = std::make_shared<LocalWindow>();
  HWND hwnd;
  {
    Station& station = TheStation();
    std::lock_guard<std::mutex> lock(station.mutex);
    auto cls = station.classes.find(Folded(className));
    if (cls == station.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    window->ownerThread = queue.threadId;
    window->queue = CurrentQueue();
    window->proc = cls->second.lpfnWndProc;
    window->className = cls->second.lpszClassName;
    window->title = windowName ? windowName : u"";
    window->style = style;
    window->exStyle = exStyle;
    window->parent = parent;
    window->visible = (style & WS_VISIBLE) != 0;
    hwnd = AddWindowLocked(station, window);
    window->handle = hwnd;
  }
  // Findable from other processes from the start, as the window is from
  // this one: a second start during a long WM_CREATE finds the first.
  if (!(style & WS_CHILD)) {
    auto listener = StartListener(hwnd, window->className, window->title);
    std::lock_guard<std::mutex> lock(TheStation().mutex);
    window->listener = listener;
  }
  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                   windowName, className, exStyle};
  if (!SendMessageW(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    StopListener(window->listener);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  auto window = FindLocalWindow(hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (window->ownerThread != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Station& station = TheStation();
  {
    std::lock_guard<std::mutex> lock(station.mutex);
    if (window->destroying) return TRUE;
    window->destroying = true;
  }
  StopListener(window->listener);
  if (WNDPROC proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC))) {
    proc(hwnd, WM_DESTROY, 0, 0);
    proc(hwnd, WM_NCDESTROY, 0, 0);
  }
  std::lock_guard<std::mutex> lock(station.mutex);
  station.windows.erase(reinterpret_cast<uintptr_t>(hwnd));
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  auto window = FindWindowObject(hwnd);
  return window && window->Exists() ? TRUE : FALSE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
  }
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  auto window = FindLocalWindow(hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> lock(TheStation().mutex);
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_USERDATA:
      old = window->userData;
      window->userData = value;
      break;
    case GWL_STYLE:
      old = window->style;
      window->style = static_cast<DWORD>(value);
      break;
    case GWL_EXSTYLE:
      old = window->exStyle;
      window->exStyle = static_cast<DWORD>(value);
      break;
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(window->proc);
      window->proc = reinterpret_cast<WNDPROC>(value);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
  }
  return old;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  auto window = FindLocalWindow(hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> lock(TheStation().mutex);
  switch (index) {
    case GWLP_USERDATA:
      return window->userData;
    case GWL_STYLE:
      return window->style;
    case GWL_EXSTYLE:
      return window->exStyle;
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(window->proc);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  auto window = FindLocalWindow(hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::shared_ptr<Listener> old;
  bool topLevel;
  {
    std::lock_guard<std::mutex> lock(TheStation().mutex);
    window->title = text ? text : u"";
    old = std::move(window->listener);
    topLevel = !(window->style & WS_CHILD);
  }
  // The window is found under its new title from now on.
  StopListener(old);
  if (topLevel) {
    auto listener = StartListener(hwnd, window->className, text ? text : u"");
    std::lock_guard<std::mutex> lock(TheStation().mutex);
    window->listener = listener;
  }
  SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  return TRUE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
  auto window = FindWindowObject(hwnd);
  int written = 0;
  SetWideText(buffer, maxCount, window ? window->Title() : std::u16string(), written);
  return written;
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int maxCount) {
  auto window = FindWindowObject(hwnd);
  int written = 0;
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  SetWideText(buffer, maxCount, window->ClassName(), written);
  return written;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  auto window = FindLocalWindow(hwnd);
  if (!window) return 0;
  if (processId) *processId = GetCurrentProcessId();
  return window->ownerThread;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> target;
  if (!hwnd) {
    target = CurrentQueue();
  } else {
    auto window = FindLocalWindow(hwnd);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    target = window->queue;
  }
  if (!PostToQueue(*target, MSG{hwnd, message, wParam, lParam, GetTickCount(), {0, 0}})) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto window = FindLocalWindow(hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (window->ownerThread == GetCurrentThreadId()) return CallProc(hwnd, message, wParam, lParam);
  // On the owner thread the window may have gone meanwhile, or moved on to
  // another owner: then nothing is delivered.
  std::function<LRESULT()> deliver = [hwnd, message, wParam, lParam]() -> LRESULT {
    auto target = FindLocalWindow(hwnd);
    if (!target || target->ownerThread != GetCurrentThreadId()) return 0;
    return CallProc(hwnd, message, wParam, lParam);
  };
  LRESULT result = 0;
  return SendToQueue(window->queue, deliver, result) ? result : 0;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  auto window = FindLocalWindow(msg->hwnd);
  if (!window || window->ownerThread != GetCurrentThreadId()) return 0;
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  {
    Station& station = TheStation();
    std::lock_guard<std::mutex> lock(station.mutex);
    for (auto& [key, entry] : station.windows) {
      auto* window = dynamic_cast<LocalWindow*>(entry.get());
      if (!window || (window->style & WS_CHILD) || window->destroying) continue;
      if (className && !EqualNoCase(window->className, className)) continue;
      if (windowName && window->title != windowName) continue;
      return reinterpret_cast<HWND>(key);
    }
  }
  // Another process's window is reachable only by both names.
  if (!className || !windowName) return nullptr;
  return FindRemoteWindow(className, windowName);
}

BOOL ShowWindow(HWND hwnd, int command) {
  auto window = FindWindowObject(hwnd);
  return window ? window->Show(command) : FALSE;
}

BOOL SetForegroundWindow(HWND hwnd) {
  auto window = FindWindowObject(hwnd);
  return window ? window->BringToFront() : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  auto window = FindWindowObject(hwnd);
  return window ? window->Iconic() : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  auto window = FindWindowObject(hwnd);
  return window ? window->Visible() : FALSE;
}
