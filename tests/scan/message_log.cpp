#include "message_log.h"

#include <chrono>

#include "report/Messages.h"

namespace vx::test {

namespace {

bool CarriesRecord(UINT message) {
  return message == MSG_SCAN_ROW || message == MSG_REPAIR_ITEM || message == MSG_REPAIRED_ROW ||
         message == MSG_DOWNLOAD_ITEM;
}

}  // namespace

MessageLog::MessageLog(Hook hook)
    : hook_(std::move(hook)), window_([this](UINT message, WPARAM wParam, LPARAM lParam) {
        Record(message, wParam, lParam);
      }) {}

void MessageLog::Record(UINT message, WPARAM wParam, LPARAM lParam) {
  if (hook_) hook_(message, wParam, lParam);
  LoggedMessage logged{message, wParam, lParam, false, {}};
  if (CarriesRecord(message) && wParam != 0) {
    logged.hasRecord = true;
    logged.record = *reinterpret_cast<const ScanItem*>(wParam);
  }
  std::lock_guard<std::mutex> guard(lock_);
  messages_.push_back(logged);
  changed_.notify_all();
}

std::vector<LoggedMessage> MessageLog::Messages() {
  window_.Sync();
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
