// What the repair steps share: the stop test, the pauses, reporting a
// record, the current directory during a step, and the temp file paths.
#pragma once

#include <cstring>
#include <memory>

#include "report/Messages.h"
#include "report/WindowState.h"
#include "win32/windows.h"

namespace vx::repair {

constexpr DWORD kMessagePauseMs = 10;
constexpr DWORD kProcessPauseMs = 100;

// Pauses through the replaceable pause function (RuntimeRepair.h).
void Pause(DWORD milliseconds);

inline bool StopRequested(const WindowState* window) {
  return window->stopRequested.load(std::memory_order_relaxed) != 0;
}

// Posts a record message and gives the window time to read the record
// before the worker changes it again.
inline void Report(const WindowState* window, UINT message, ScanItem* item) {
  PostMessageW(window->windowHandle, message, reinterpret_cast<WPARAM>(item), 0);
  Pause(kMessagePauseMs);
}

// The temp folder is the current directory for the whole of a step, and
// the start folder again once the step ends, however it ends.
class InTempFolder {
 public:
  explicit InTempFolder(const WindowState* window) : window_(window) { SetCurrentDirectoryW(window->tempDir); }
  ~InTempFolder() { SetCurrentDirectoryW(window_->startDir); }
  InTempFolder(const InTempFolder&) = delete;
  InTempFolder& operator=(const InTempFolder&) = delete;

 private:
  const WindowState* window_;
};

// A path buffer from the naming helpers (sys/naming.h), released with
// delete[].
using WidePath = std::unique_ptr<WCHAR[]>;

// The temp file path for baseName in the temp folder with nothing left at
// it; null when no such path can be made (the folder is gone, or no name
// fits in 259 characters).
WidePath NewTempPath(const WindowState* window, const WCHAR* baseName);

// Downloads the record's URL to path with the repair progress messages.
// A URL that fills its whole field may have been cut from a longer catalog
// text; fetching it would fetch something else, so it is refused unasked.
bool Download(const WindowState* window, const ScanItem* item, const WCHAR* path);

// Clears the read-only attribute of a file, keeping the others; true when
// the file is not read-only afterwards. A link is left alone (false).
bool ClearReadOnly(const WCHAR* path);

}  // namespace vx::repair
