// A repairing process for the tests that kill one: repairs one DirectX
// package whose archive is at the URL given, in the prefix named by
// WINEPREFIX, with no window to report to, and exits 0 when the step ran.
#include <curl/curl.h>

#include "report/WindowState.h"
#include "repair/RuntimeRepair.h"
#include "win32/windows.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  curl_global_init(CURL_GLOBAL_ALL);
  WindowState state;
  state.SetSystemDrive(u'C');
  if (GetTempPathW(kScanTextChars, state.tempDir) == 0) return 3;
  if (GetCurrentDirectoryW(kScanTextChars, state.startDir) == 0) return 3;
  ScanItem* item = NewScanItem();
  CopyNarrowField(item->downloadUrl, argv[1]);
  CopyWideField(item->displayText, u"Large");
  item->selected = 1;
  state.directXPackages.Insert(argv[1], ScanItemPtr(item));
  int32_t counter = 0;
  RepairDirectX(&state, counter);
  curl_global_cleanup();
  return counter == 1 ? 0 : 4;
}
