// A window of the message layer, created and pumped on a thread of its own,
// that hands every worker message (WM_USER up to WM_APP) to a handler on
// that thread. Tests that record what a worker posts build on it; Sync lets
// them read back without sleeping.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "win32/windows.h"

namespace vx::test {

class ThreadWindow {
 public:
  using Handler = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

  // The window exists when the constructor returns. The handler runs on the
  // window's thread, so whatever it touches must outlive this object:
  // declare a ThreadWindow after the members its handler uses.
  explicit ThreadWindow(Handler handler);
  ~ThreadWindow();
  ThreadWindow(const ThreadWindow&) = delete;
  ThreadWindow& operator=(const ThreadWindow&) = delete;

  HWND Handle() const { return hwnd_; }
  // Waits until every message posted before the call has been handled.
  void Sync();

 private:
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void Run();

  Handler handler_;
  std::thread thread_;
  HWND hwnd_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  bool ready_ = false;
  uint64_t marksSeen_ = 0;
  uint64_t marksSent_ = 0;
};

}  // namespace vx::test
