#include "repair/RepairSteps.h"

#include <atomic>

#include "net/http_client.h"
#include "repair/RuntimeRepair.h"
#include "sys/naming.h"

namespace {

std::atomic<RepairPauseFn> pauseFunction{nullptr};

}  // namespace

void SetRepairPause(RepairPauseFn pause) { pauseFunction.store(pause); }

void OnRepairDownloadProgress(void* context, double total, double received) {
  if (!(total > 1.0) || !(received > 1.0)) return;
  PostMessageW(static_cast<HWND>(context), MSG_DOWNLOAD_PROGRESS, static_cast<WPARAM>(static_cast<uint64_t>(total)),
               static_cast<LPARAM>(static_cast<int64_t>(received)));
}

namespace vx::repair {

void Pause(DWORD milliseconds) {
  RepairPauseFn pause = pauseFunction.load();
  if (pause != nullptr) {
    pause(milliseconds);
  } else {
    Sleep(milliseconds);
  }
}

WidePath NewTempPath(const WindowState* window, const WCHAR* baseName) {
  WidePath path(MakeUniqueFilePath(window->tempDir, baseName));
  if (path) DeleteFileW(path.get());
  return path;
}

bool Download(const WindowState* window, const ScanItem* item, const WCHAR* path) {
  if (strnlen(item->downloadUrl, kScanTextChars) >= kScanTextChars - 1) return false;
  return HttpClient::Instance()->DownloadToFile(item->downloadUrl, path, OnRepairDownloadProgress,
                                                window->windowHandle) != 0;
}

bool ClearReadOnly(const WCHAR* path) {
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // A link shows its target's attributes; the target is not ours to change.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return true;
  attributes &= ~FILE_ATTRIBUTE_READONLY;
  return SetFileAttributesW(path, attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes) != FALSE;
}

}  // namespace vx::repair
