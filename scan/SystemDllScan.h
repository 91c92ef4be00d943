// The scan of the system DLL page: the kernel's version picks a system.h
// entry, the entry names remote file lists, and every file they list is
// reported present or missing against what the system folders hold.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "report/WindowState.h"
#include "sys/listing.h"
#include "win32/types.h"

// Expected files of one scan: the path as the remote list writes it (its
// first character a drive placeholder) to the URL the file comes from.
// Ordered by 16-bit code units, case-sensitively; the first URL filed under
// a path stays.
using ExpectedSystemFiles = std::map<std::u16string, std::string>;

// The whole scan, on the worker thread. Reports to window->windowHandle:
// MSG_SCAN_BEGIN, then, when the kernel's version selects a list that could
// be read and the folders were listed without a stop, MSG_SCAN_TOTAL, one
// MSG_SCAN_ROW per expected file and MSG_MARK_MISSING unless stopped; always
// MSG_SCAN_END. Each missing record is filed in systemDllItems before its
// row is posted, each present one in systemDllShown. The caller's thread
// body empties the worker slot afterwards.
void RunSystemDllScan(WindowState* window);

// Pauses that pace the rows on screen. The scan uses the defaults; only a
// measurement of the scan's own work leaves them out.
struct SystemDllScanPauses {
  DWORD afterRowMs = 10;
  DWORD beforeMarkMs = 500;
};
void RunSystemDllScan(WindowState* window, const SystemDllScanPauses& pauses);

// Empties files, then fetches the lists of the first system.h entry that
// fits the kernel's product version. True when files is not empty then.
bool SelectSystemFileList(WindowState* window, DWORD productVersionMS, DWORD productVersionLS,
                          ExpectedSystemFiles& files);

// Adds the entries of the remote list at url (none for a null url, or when
// the list cannot be fetched or parsed). Paths already in files keep their
// URL. An entry whose path or URL would not fit a record field whole is
// left out: a cut path would send the repair to another file.
void FetchSystemFileList(WindowState* window, const char* url, ExpectedSystemFiles& files);

// The product version pair of the file's version resource; false when the
// file has none.
bool ReadKernelVersion(const WCHAR* path, DWORD& productVersionMS, DWORD& productVersionLS);

// Whether an expected path names a present file: the first character (the
// drive) of both is ignored, the rest must be equal unit by unit, case
// included. The index answers in one lookup what comparing with every
// present path in turn answers; the present list must outlive it.
class PresentFileIndex {
 public:
  explicit PresentFileIndex(const PathList& present);
  bool Contains(std::u16string_view expected) const;

 private:
  std::unordered_set<std::u16string_view> tails_;
};

// The same answer by comparing with each present path in list order until
// the first hit. A stop request seen before a path ends the comparison with
// false. Kept as the measure the index is held to.
bool FindPresentFileLinear(const PathList& present, std::u16string_view expected,
                           const std::atomic<int32_t>& stopRequested);
