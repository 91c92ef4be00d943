#include "scan/SystemDllScan.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "catalog/Catalog.h"
#include "report/Messages.h"
#include "net/http_client.h"
#include "scan/CheckHelpers.h"
#include "win32/version.h"
#include "win32/windows.h"

using vx::scan::StopRequested;
using vx::scan::ToWide;

namespace {

// The folders whose files count as present, in the order they are listed:
// SysWOW64 and System32 by themselves, the drivers folder with its tree.
struct PresentFolder {
  WCHAR (WindowState::*path)[kScanTextChars];
  bool wholeTree;
};
const PresentFolder kPresentFolders[] = {
    {&WindowState::sysWow64Path, false},
    {&WindowState::system32Path, false},
    {&WindowState::driversPath, true},
};

struct FreeDeleter {
  void operator()(char* buffer) const { std::free(buffer); }
};

// Lists the present files; false when a stop request came in meanwhile.
bool ListPresentFiles(WindowState* window, PathList& present) {
  for (const PresentFolder& folder : kPresentFolders) {
    const WCHAR* path = window->*folder.path;
    if (folder.wholeTree) {
      CollectFilesRecursive(path, present);
    } else {
      ListDirectory(path, CollectFileEntry, present);
    }
    if (StopRequested(window)) return false;
  }
  return true;
}

// One record per expected file, posted in key order. A missing record is
// filed in systemDllItems before its row goes out: filing a second record
// under a key already there frees it, and the window must never be handed a
// freed record. Such a duplicate (two list paths that differ only in the
// drive) gets no row of its own; the first record stands for the file.
void ReportExpectedFiles(WindowState* window, const ExpectedSystemFiles& expected, const PathList& present,
                         const SystemDllScanPauses& pauses) {
  const PresentFileIndex index(present);
  int32_t counter = 0;
  for (const auto& [path, url] : expected) {
    ScanItemPtr record(NewScanItem());
    if (record == nullptr || StopRequested(window)) return;
    ScanItem* item = record.get();
    // A stop that arrives now ends this file's comparison: it counts as
    // missing, as a comparison cut short by the stop would leave it.
    item->status = !StopRequested(window) && index.Contains(path) ? 1 : 0;
    CopyWideField(item->localPath, path.c_str());
    if (item->localPath[0] != u'\0') item->localPath[0] = window->systemDrive;
    CopyNarrowField(item->downloadUrl, url.c_str());
    item->index = counter;

    if (item->status == 0) {
      if (!window->systemDllItems.Insert(item->localPath, std::move(record))) continue;
    } else {
      window->systemDllShown.Add(record.release());
    }
    ++counter;
    PostMessageW(window->windowHandle, MSG_SCAN_ROW, reinterpret_cast<WPARAM>(item), 0);
    Sleep(pauses.afterRowMs);
  }
}

}  // namespace

bool ReadKernelVersion(const WCHAR* path, DWORD& productVersionMS, DWORD& productVersionLS) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return false;
  std::vector<BYTE> block(size, 0);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) return false;
  LPVOID fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), u"\\", &fixed, &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  productVersionMS = info->dwProductVersionMS;
  productVersionLS = info->dwProductVersionLS;
  return true;
}

void FetchSystemFileList(WindowState* window, const char* url, ExpectedSystemFiles& files) {
  if (url == nullptr) return;
  int length = 0;
  std::unique_ptr<char, FreeDeleter> body(HttpClient::Instance()->FetchToMemory(url, &length));
  if (body == nullptr || length <= 0) return;
  TiXmlDocument document;
  if (!ParseCatalogBuffer(&document, body.get(), length)) return;
  for (const TiXmlElement* entry = FirstCatalogEntry(&document); entry != nullptr; entry = NextCatalogEntry(entry)) {
    if (!CatalogEntryHasIndex(entry)) break;
    const char* filePath = CatalogValue(entry, "FILEPATH");
    const char* download = CatalogValue(entry, "DOWNLOAD");
    if (filePath == nullptr || download == nullptr) break;
    vx::scan::WideText path = ToWide(filePath);
    if (!path) break;
    if (std::char_traits<WCHAR>::length(path.get()) >= kScanTextChars || std::strlen(download) >= kScanTextChars) {
      continue;
    }
    files.try_emplace(std::u16string(path.get()), std::string(download));
  }
}

bool SelectSystemFileList(WindowState* window, DWORD productVersionMS, DWORD productVersionLS,
                          ExpectedSystemFiles& files) {
  files.clear();
  for (const TiXmlElement* entry = FirstCatalogEntry(CatalogDocument(u"system.h")); entry != nullptr;
       entry = NextCatalogEntry(entry)) {
    if (!CatalogEntryHasIndex(entry)) break;
    const char* versionMS = CatalogValue(entry, "PRODUCTVERSIONMS");
    const char* buildPart = CatalogValue(entry, "BUILDPART");
    const char* privatePart = CatalogValue(entry, "PRIVATEPART");
    const char* listA = CatalogValue(entry, "XMLA");
    const char* listB = CatalogValue(entry, "XMLB");
    if (versionMS == nullptr || buildPart == nullptr || listA == nullptr) break;

    if (static_cast<DWORD>(CatalogNumber(versionMS)) != productVersionMS) continue;
    if (LOWORD(static_cast<DWORD>(CatalogNumber(buildPart))) != HIWORD(productVersionLS)) continue;
    if (privatePart != nullptr) {
      // An entry for one kernel revision only.
      if (LOWORD(static_cast<DWORD>(CatalogNumber(privatePart))) != LOWORD(productVersionLS)) continue;
      FetchSystemFileList(window, listA, files);
      FetchSystemFileList(window, listB, files);
    } else {
      FetchSystemFileList(window, listA, files);
    }
    break;
  }
  return !files.empty();
}

PresentFileIndex::PresentFileIndex(const PathList& present) {
  tails_.reserve(present.size());
  for (const std::u16string& path : present) {
    if (!path.empty()) tails_.insert(std::u16string_view(path).substr(1));
  }
}

bool PresentFileIndex::Contains(std::u16string_view expected) const {
  return !expected.empty() && tails_.count(expected.substr(1)) != 0;
}

bool FindPresentFileLinear(const PathList& present, std::u16string_view expected,
                           const std::atomic<int32_t>& stopRequested) {
  if (expected.empty()) return false;
  for (const std::u16string& path : present) {
    if (stopRequested.load(std::memory_order_relaxed) != 0) return false;
    if (path.size() != expected.size()) continue;
    bool equal = true;
    for (size_t i = 1; i < path.size() && equal; ++i) equal = path[i] == expected[i];
    if (equal) return true;
  }
  return false;
}

void RunSystemDllScan(WindowState* window) { RunSystemDllScan(window, SystemDllScanPauses{}); }

void RunSystemDllScan(WindowState* window, const SystemDllScanPauses& pauses) {
  HWND hwnd = window->windowHandle;
  SendMessageW(hwnd, MSG_SCAN_BEGIN, 0, 0);
  // The window removed every row at MSG_SCAN_BEGIN, so the records of the
  // previous scan are no longer shown.
  window->systemDllItems.Clear();
  window->systemDllShown.Clear();

  DWORD versionMS = 0;
  DWORD versionLS = 0;
  ExpectedSystemFiles expected;
  PathList present;
  if (ReadKernelVersion(window->kernelImagePath, versionMS, versionLS) &&
      SelectSystemFileList(window, versionMS, versionLS, expected) && ListPresentFiles(window, present)) {
    PostMessageW(hwnd, MSG_SCAN_TOTAL, static_cast<WPARAM>(expected.size()), 0);
    ReportExpectedFiles(window, expected, present, pauses);
    Sleep(pauses.beforeMarkMs);
    if (!StopRequested(window)) SendMessageW(hwnd, MSG_MARK_MISSING, 0, 0);
  }
  SendMessageW(hwnd, MSG_SCAN_END, 0, 0);
}
