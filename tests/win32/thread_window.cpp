#include "thread_window.h"

namespace vx::test {

namespace {

// Private to the window: never handed to the handler.
constexpr UINT kMark = WM_APP + 11;
constexpr UINT kQuit = WM_APP + 12;

}  // namespace

ThreadWindow::ThreadWindow(Handler handler) : handler_(std::move(handler)) {
  thread_ = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return ready_; });
}

ThreadWindow::~ThreadWindow() {
  PostMessageW(hwnd_, kQuit, 0, 0);
  thread_.join();
}

void ThreadWindow::Run() {
  HWND hwnd = vx::win32::CreatePlainWindow(Proc);
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  {
    std::lock_guard<std::mutex> guard(lock_);
    hwnd_ = hwnd;
    ready_ = true;
  }
  changed_.notify_all();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  DestroyWindow(hwnd);
}

LRESULT ThreadWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<ThreadWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  if (message == kQuit) {
    PostQuitMessage(0);
    return 0;
  }
  if (message == kMark) {
    std::lock_guard<std::mutex> guard(self->lock_);
    ++self->marksSeen_;
    self->changed_.notify_all();
    return 0;
  }
  if (message < WM_USER || message >= WM_APP) return DefWindowProcW(hwnd, message, wParam, lParam);
  if (self->handler_) self->handler_(message, wParam, lParam);
  return 0;
}

void ThreadWindow::Sync() {
  uint64_t mark;
  {
    std::lock_guard<std::mutex> guard(lock_);
    mark = ++marksSent_;
  }
  PostMessageW(hwnd_, kMark, 0, 0);
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [&] { return marksSeen_ >= mark; });
}

}  // namespace vx::test
