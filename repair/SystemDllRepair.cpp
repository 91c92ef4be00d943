#include "repair/SystemDllRepair.h"

#include <memory>
#include <string>

#include "repair/Placement.h"
#include "repair/RepairSteps.h"
#include "sys/naming.h"
#include "sys/text.h"
#include "win32/windows.h"

using namespace vx::repair;

namespace {

// Downloads and places one chosen record; its outcome.
int RepairOne(WindowState* window, const std::u16string& key, ScanItem* item, int32_t number) {
  WidePath name(FileNameOfPath(key.c_str()));
  WCHAR tempPath[kScanTextChars] = {};
  // Every run downloads a file under its own name; a temp path that does
  // not fit whole would download somewhere else.
  const bool tempFits = name && name[0] != u'\0' &&
                        FormatWideBuffer(tempPath, kScanTextChars, u"%s%s", window->tempDir, name.get()) >= 0;
  if (tempFits) DeleteFileW(tempPath);

  item->index = number;
  CopyWideField(item->displayText, name ? name.get() : nullptr);
  Report(window, MSG_DOWNLOAD_ITEM, item);

  int outcome = 0;
  if (tempFits && Download(window, item, tempPath)) {
    WCHAR destination[kScanTextChars] = {};
    if (FormatWideBuffer(destination, kScanTextChars, u"%s", item->localPath) > 0) {
      destination[0] = window->systemDrive;
      Report(window, MSG_REPAIR_ITEM, item);
      outcome = PlaceFile(tempPath, destination) ? 1 : 0;
    }
  }

  item->status = outcome;
  item->displayText[0] = u'\0';
  Report(window, MSG_REPAIRED_ROW, item);
  return outcome;
}

}  // namespace

int RepairSystemDlls(WindowState* window) {
  HWND hwnd = window->windowHandle;
  SendMessageW(hwnd, MSG_REPAIR_BEGIN, 0, 0);
  int outcome = 0;
  {
    InTempFolder inTemp(window);
    int32_t counter = 0;
    for (const auto& [key, item] : window->systemDllItems) {
      if (StopRequested(window)) break;
      if (item->selected == 0) continue;
      outcome = RepairOne(window, key, item, ++counter);
    }
  }
  SendMessageW(hwnd, MSG_REPAIR_END, 0, 0);
  return outcome;
}
