// Small pieces shared by the checks.
#pragma once

#include <memory>

#include "report/Messages.h"
#include "report/WindowState.h"
#include "sys/text.h"
#include "win32/windows.h"

namespace vx::scan {

// A catalog text converted from the ANSI code page; null when the catalog
// text is absent or cannot be converted.
using WideText = std::unique_ptr<WCHAR[]>;

inline WideText ToWide(const char* text) { return WideText(text == nullptr ? nullptr : AnsiToWide(text)); }

// A catalog path with its drive placeholder replaced by the system drive.
inline WideText ToDrivePath(const WindowState* window, const char* text) {
  WideText path = ToWide(text);
  if (path && path[0] != u'\0') path[0] = window->systemDrive;
  return path;
}

// Posts a status text that stays valid until the window empties the store
// at the next MSG_SCAN_BEGIN. A scan with no window to show it (the command
// line) keeps no texts.
inline void PostStatusText(WindowState* window, const WCHAR* text) {
  if (window->windowHandle == nullptr) return;
  const WCHAR* kept = window->statusTexts.Keep(text);
  PostMessageW(window->windowHandle, MSG_STATUS_TEXT, reinterpret_cast<WPARAM>(kept), 0);
}

// A new installed-product package record: the label shown, the download
// address and the installer's arguments (optional); null when out of memory.
inline ScanItemPtr NewPackageItem(const WCHAR* label, const char* download, const char* commandLine) {
  ScanItemPtr item(NewScanItem());
  if (item == nullptr) return nullptr;
  CopyWideField(item->displayText, label);
  CopyNarrowField(item->downloadUrl, download);
  if (commandLine != nullptr) CopyWideField(item->commandLine, ToWide(commandLine).get());
  return item;
}

inline bool StopRequested(const WindowState* window) { return window->stopRequested.load(std::memory_order_relaxed) != 0; }

}  // namespace vx::scan
