#include "scan/RuntimeScan.h"

#include "report/Messages.h"
#include "scan/CheckHelpers.h"
#include "scan/Checks.h"
#include "win32/windows.h"

using vx::scan::StopRequested;

namespace {

// The checks in the order they run; each fills its own result sets.
using CheckFn = void (*)(WindowState*);
const CheckFn kChecks[] = {
    [](WindowState* w) { CheckSideBySide(w); },   [](WindowState* w) { CheckDotNet(w); },
    [](WindowState* w) { CheckFlashPlayer(w); },  [](WindowState* w) { CheckDirectXFiles(w); },
    [](WindowState* w) { CheckDownlevelFiles(w); }, [](WindowState* w) { CheckVc2003Files(w); },
};

// The order in which the sets are handed over, and so the order of the rows.
const RuntimeResultSet kHandOverOrder[] = {
    &WindowState::dotNetPackages,   &WindowState::flashPackages,     &WindowState::directXFiles,
    &WindowState::directXPackages,  &WindowState::downlevelFiles,    &WindowState::downlevelPackages,
    &WindowState::vc2003Files,      &WindowState::vc2003Packages,    &WindowState::vcX86Packages,
    &WindowState::vcX64Packages,    &WindowState::vcX86Files,        &WindowState::vcX64Files,
};

constexpr DWORD kPresentPauseMs = 10;
constexpr DWORD kMissingPauseMs = 50;

// Runs the checks and hands the records over; false when a stop request cut
// it short.
bool CheckAndHandOver(WindowState* window) {
  if (!RunRuntimeChecks(window)) return false;

  size_t total = 0;
  for (RuntimeResultSet set : kHandOverOrder) total += (window->*set).Count();
  PostMessageW(window->windowHandle, MSG_SCAN_TOTAL, static_cast<WPARAM>(total), 0);

  int32_t counter = 0;
  for (RuntimeResultSet set : kHandOverOrder) {
    PostResultSet(window, window->*set, counter);
    if (StopRequested(window)) return false;
  }
  return true;
}

}  // namespace

bool RunRuntimeChecks(WindowState* window) {
  for (CheckFn check : kChecks) {
    check(window);
    if (StopRequested(window)) return false;
  }
  return true;
}

std::span<const RuntimeResultSet> HandOverOrder() { return kHandOverOrder; }

void PostResultSet(WindowState* window, const NarrowScanItemSet& set, int32_t& counter) {
  for (const auto& [key, item] : set) {
    if (StopRequested(window)) return;
    item->index = counter++;
    // Read before posting: from then on the record is the window's.
    const bool present = item->status != 0;
    PostMessageW(window->windowHandle, MSG_SCAN_ROW, reinterpret_cast<WPARAM>(item), 0);
    Sleep(present ? kPresentPauseMs : kMissingPauseMs);
  }
}

void ScanRuntimeLibraries(WindowState* window) {
  HWND hwnd = window->windowHandle;
  SendMessageW(hwnd, MSG_SCAN_BEGIN, 0, 0);
  if (CheckAndHandOver(window)) {
    SendMessageW(hwnd, MSG_DROP_DETAIL_ROWS, 0, 0);
    SendMessageW(hwnd, MSG_MARK_MISSING, 0, 0);
  }
  SendMessageW(hwnd, MSG_SCAN_END, 0, 0);
}
