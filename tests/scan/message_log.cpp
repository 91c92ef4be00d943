#include "message_log.h"

#include <chrono>

#include "report/Messages.h"

namespace vx::test {

namespace {

constexpr UINT kMark = WM_APP + 11;
constexpr UINT kQuit = WM_APP + 12;

bool CarriesRecord(UINT message) {
  return message == MSG_SCAN_ROW || message == MSG_REPAIR_ITEM || message == MSG_REPAIRED_ROW ||
         message == MSG_DOWNLOAD_ITEM;
}

}  // namespace

MessageLog::MessageLog(Hook hook) : hook_(std::move(hook)) {
  thread_ = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return ready_; });
}

MessageLog::~MessageLog() {
  PostMessageW(hwnd_, kQuit, 0, 0);
  thread_.join();
}

void MessageLog::Run() {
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

LRESULT MessageLog::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<MessageLog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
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
  if (self->hook_) self->hook_(message, wParam, lParam);
  LoggedMessage logged{message, wParam, lParam, false, {}};
  if (CarriesRecord(message) && wParam != 0) {
    logged.hasRecord = true;
    logged.record = *reinterpret_cast<const ScanItem*>(wParam);
  }
  std::lock_guard<std::mutex> guard(self->lock_);
  self->messages_.push_back(logged);
  self->changed_.notify_all();
  return 0;
}

void MessageLog::Sync() {
  uint64_t mark;
  {
    std::lock_guard<std::mutex> guard(lock_);
    mark = ++marksSent_;
  }
  PostMessageW(hwnd_, kMark, 0, 0);
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [&] { return marksSeen_ >= mark; });
}

std::vector<LoggedMessage> MessageLog::Messages() {
  Sync();
  std::lock_guard<std::mutex> guard(lock_);
  return messages_;
}

std::vector<UINT> MessageLog::Numbers() {
  std::vector<UINT> numbers;
  for (const LoggedMessage& m : Messages()) numbers.push_back(m.message);
  return numbers;
}

std::vector<LoggedMessage> MessageLog::Of(UINT message) {
  std::vector<LoggedMessage> out;
  for (const LoggedMessage& m : Messages())
    if (m.message == message) out.push_back(m);
  return out;
}

bool MessageLog::WaitFor(const std::function<bool(const LoggedMessage&)>& match, int timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
    for (const LoggedMessage& m : messages_)
      if (match(m)) return true;
    return false;
  });
}

}  // namespace vx::test
