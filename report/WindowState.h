// The part of the main window that the scan and repair workers work on: the
// window handle they report to, the stop flag, the system drive, the temp and
// start folders, the path templates, the thirteen result sets and the store
// of posted status texts. The application's main window derives from it and
// adds the rest.
#pragma once

#include <atomic>
#include <cstdint>

#include "catalog/ScanItem.h"
#include "report/StatusTexts.h"
#include "win32/types.h"

struct WindowState {
  WindowState();
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;
  virtual ~WindowState() = default;

  // Writes the drive letter into systemDrive and over the first character of
  // every path template.
  void SetSystemDrive(WCHAR drive);

  // Empties every result set of the runtime-library page.
  void ClearRuntimeResults();

  // The window the workers report to.
  HWND windowHandle = nullptr;

  // Set by the window thread when the window closes, read by every worker
  // between items and steps.
  std::atomic<int32_t> stopRequested{0};

  WCHAR systemDrive = u'C';

  // The user's temp folder (with a trailing backslash) and the current
  // directory at start-up. The repair workers make the first the current
  // directory while they work and return to the second.
  WCHAR tempDir[kScanTextChars] = {};
  WCHAR startDir[kScanTextChars] = {};

  // Path templates; the first character is the system drive letter.
  WCHAR system32Path[kScanTextChars];
  WCHAR sysWow64Path[kScanTextChars];
  WCHAR winSxsPath[kScanTextChars];
  WCHAR kernelImagePath[kScanTextChars];
  WCHAR driversPath[kScanTextChars];
  WCHAR cmdPath[kScanTextChars];

  // Result sets of the runtime-library page, keyed by catalog bytes.
  NarrowScanItemSet flashPackages;
  NarrowScanItemSet dotNetPackages;
  NarrowScanItemSet vcX86Packages;
  NarrowScanItemSet vcX64Packages;
  NarrowScanItemSet vcX86Files;
  NarrowScanItemSet vcX64Files;
  NarrowScanItemSet directXFiles;
  NarrowScanItemSet directXPackages;
  NarrowScanItemSet downlevelFiles;
  NarrowScanItemSet downlevelPackages;
  NarrowScanItemSet vc2003Files;
  NarrowScanItemSet vc2003Packages;

  // Result set of the system DLL page, keyed by wide path, and the records
  // of that page that are shown without being filed in it.
  WideScanItemSet systemDllItems;
  ScanItemList systemDllShown;

  // Texts posted with MSG_STATUS_TEXT; emptied by the window at
  // MSG_SCAN_BEGIN.
  StatusTextStore statusTexts;
};
