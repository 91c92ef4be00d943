// A window on a thread of its own that keeps every worker message it
// handles, with a copy of the record the message carries as the window
// found it then. Scan and repair tests read back what a worker reported and
// in which order, and may act on a message from the window's thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "catalog/ScanItem.h"
#include "win32/thread_window.h"
#include "win32/windows.h"

namespace vx::test {

struct LoggedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool hasRecord;  // a message that carries a ScanItem, with a non-null one
  ScanItem record;  // its copy when the message was handled
};

class MessageLog {
 public:
  // Runs on the window's thread for each worker message, before it is kept.
  using Hook = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

  explicit MessageLog(Hook hook = {});
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  HWND Handle() const { return window_.Handle(); }

  // Every worker message handled so far, after those posted before the call.
  std::vector<LoggedMessage> Messages();
  std::vector<UINT> Numbers();
  // The kept messages of one number.
  std::vector<LoggedMessage> Of(UINT message);
  // Waits until a kept message matches; false after the time-out.
  bool WaitFor(const std::function<bool(const LoggedMessage&)>& match, int timeoutMs = 30000);

 private:
  void Record(UINT message, WPARAM wParam, LPARAM lParam);

  Hook hook_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<LoggedMessage> messages_;
  ThreadWindow window_;  // last: its thread records into the members above
};

}  // namespace vx::test
