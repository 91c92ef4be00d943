// Texts posted to the window with MSG_STATUS_TEXT. The window reads such a
// text later, on its own thread, so the worker cannot keep it on its stack or
// free it after posting. The store keeps every text of a scan at a fixed
// address until the window empties it at the next MSG_SCAN_BEGIN.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "win32/types.h"

class StatusTextStore {
 public:
  // A copy of the text that stays valid until Clear; null for a null text.
  const WCHAR* Keep(const WCHAR* text);
  const WCHAR* Keep(std::u16string text);
  void Clear();
  size_t Count() const;

 private:
  mutable std::mutex lock_;
  // A deque never moves its elements when it grows at the back, so the
  // addresses handed out stay put.
  std::deque<std::u16string> texts_;
};
