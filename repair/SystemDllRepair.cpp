#include "repair/SystemDllRepair.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "report/Messages.h"
#include "net/http_client.h"
#include "sys/naming.h"
#include "sys/text.h"
#include "win32/windows.h"

namespace {

// Each posted message is followed by this pause, so that the window shows
// the record as it stood when the message went out.
constexpr DWORD kMessagePauseMs = 10;

const WCHAR kStagingSuffix[] = u".new";

using WideName = std::unique_ptr<WCHAR[]>;

// Sets the process's current directory for the life of the object.
class CurrentDirectory {
 public:
  CurrentDirectory(const WCHAR* during, const WCHAR* after) : after_(after) { SetCurrentDirectoryW(during); }
  ~CurrentDirectory() { SetCurrentDirectoryW(after_); }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  const WCHAR* after_;
};

bool StopRequested(const WindowState* window) { return window->stopRequested.load(std::memory_order_relaxed) != 0; }

void Post(const WindowState* window, UINT message, ScanItem* item) {
  PostMessageW(window->windowHandle, message, reinterpret_cast<WPARAM>(item), 0);
  Sleep(kMessagePauseMs);
}

// Moves the bar while a file downloads; the window's handle is the context.
void OnDownloadProgress(void* context, double total, double received) {
  if (!(total > 1.0) || !(received > 1.0)) return;
  PostMessageW(static_cast<HWND>(context), MSG_DOWNLOAD_PROGRESS, static_cast<WPARAM>(static_cast<uint64_t>(total)),
               static_cast<LPARAM>(static_cast<int64_t>(received)));
}

// Puts the downloaded file at destination in one step: it is first copied
// (or, failing that, moved) under a temp name into the destination's
// folder, then renamed over the destination. The DLL's name therefore never
// holds a part of the new file, and an old file is replaced whole or not at
// all. 1 on success; 0 leaves nothing behind in the destination's folder.
int PlaceFile(const WCHAR* downloaded, const WCHAR* destination) {
  std::u16string_view path(destination);
  size_t cut = path.find_last_of(u'\\');
  if (cut == std::u16string_view::npos || cut + 1 == path.size()) return 0;
  std::u16string folder(path.substr(0, cut));
  std::u16string stagingName = std::u16string(path.substr(cut + 1)) + kStagingSuffix;
  // Null when the folder does not exist, or when no such name fits in a
  // path of 259 characters.
  WideName staging(MakeUniqueFilePath(folder.c_str(), stagingName.c_str()));
  if (!staging) return 0;
  bool staged = CopyFileW(downloaded, staging.get(), FALSE) ||
                MoveFileExW(downloaded, staging.get(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH);
  if (staged && MoveFileExW(staging.get(), destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 1;
  }
  DeleteFileW(staging.get());
  return 0;
}

// Downloads and places one chosen record; its outcome.
int RepairOne(WindowState* window, const std::u16string& key, ScanItem* item, const WCHAR* tempDir,
              int32_t number) {
  WideName name(FileNameOfPath(key.c_str()));
  WCHAR tempPath[kScanTextChars] = {};
  // A temp path that does not fit whole would download somewhere else.
  const bool tempFits = name && name[0] != u'\0' &&
                        FormatWideBuffer(tempPath, kScanTextChars, u"%s%s", tempDir, name.get()) >= 0;
  if (tempFits) DeleteFileW(tempPath);

  item->index = number;
  CopyWideField(item->displayText, name ? name.get() : nullptr);
  Post(window, MSG_DOWNLOAD_ITEM, item);

  int outcome = 0;
  if (tempFits &&
      HttpClient::Instance()->DownloadToFile(item->downloadUrl, tempPath, OnDownloadProgress, window->windowHandle) ==
          1) {
    WCHAR destination[kScanTextChars] = {};
    if (FormatWideBuffer(destination, kScanTextChars, u"%s", item->localPath) > 0) {
      destination[0] = window->systemDrive;
      Post(window, MSG_REPAIR_ITEM, item);
      outcome = PlaceFile(tempPath, destination);
    }
  }

  item->status = outcome;
  item->displayText[0] = u'\0';
  Post(window, MSG_REPAIRED_ROW, item);
  return outcome;
}

}  // namespace

int RepairSystemDlls(WindowState* window, const WCHAR* tempDir, const WCHAR* startDir) {
  HWND hwnd = window->windowHandle;
  SendMessageW(hwnd, MSG_REPAIR_BEGIN, 0, 0);
  int outcome = 0;
  {
    CurrentDirectory directory(tempDir, startDir);
    int32_t counter = 0;
    for (const auto& [key, item] : window->systemDllItems) {
      if (StopRequested(window)) break;
      if (item->selected == 0) continue;
      outcome = RepairOne(window, key, item, tempDir, ++counter);
    }
  }
  SendMessageW(hwnd, MSG_REPAIR_END, 0, 0);
  return outcome;
}
