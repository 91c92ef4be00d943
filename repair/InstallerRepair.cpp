// The installer steps: download, verify, run, wait, delete.
#include "repair/RepairSteps.h"
#include "repair/RuntimeRepair.h"
#include "sys/text.h"
#include "sys/trust.h"

using namespace vx::repair;

namespace {

// Starts the installer from the temp folder and waits for it to end; its
// exit code does not matter. 1 when it ran, 0 when it could not start.
int RunInstaller(const WCHAR* installer, WCHAR* commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(installer, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return 0;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 1;
}

// Everything after a whole download: the record is reported as being
// installed, the file checked, run and removed. The outcome of the record.
int Install(const WindowState* window, ScanItem* item, const WCHAR* installer, bool clearPath) {
  if (clearPath) item->localPath[0] = u'\0';
  Report(window, MSG_REPAIR_ITEM, item);
  WCHAR commandLine[kScanTextChars] = {};
  // Downloaded code runs only when its signature verifies. A cut command
  // line would run it with other arguments than the catalog's, or with its
  // own path cut short, so that runs nothing either.
  if (!IsTrustedPackage(installer) ||
      FormatWideBuffer(commandLine, kScanTextChars, u"\"%s\" %s", installer, item->commandLine) < 0) {
    DeleteFileW(installer);
    return 0;
  }
  int outcome = RunInstaller(installer, commandLine);
  Pause(kProcessPauseMs);
  DeleteFileW(installer);
  return outcome;
}

int RepairInstaller(const WindowState* window, ScanItem* item, const WCHAR* baseName, bool clearPath,
                    int32_t& counter) {
  WidePath installer = NewTempPath(window, baseName);
  item->status = 0;
  item->index = counter++;
  // Without a temp path the record is still reported, as a failure.
  CopyWideField(item->localPath, installer ? installer.get() : u"");
  Report(window, MSG_DOWNLOAD_ITEM, item);
  int outcome = 0;
  if (installer && Download(window, item, installer.get())) outcome = Install(window, item, installer.get(), clearPath);
  item->status = outcome;
  Report(window, MSG_REPAIRED_ROW, item);
  return outcome;
}

}  // namespace

int RepairInstallerPackages(WindowState* window, const NarrowScanItemSet& set, const WCHAR* baseName, bool clearPath,
                            int32_t& counter) {
  InTempFolder inTemp(window);
  int outcome = 0;
  for (const auto& [key, item] : set) {
    if (StopRequested(window)) break;
    if (item->selected == 0) continue;
    outcome = RepairInstaller(window, item, baseName, clearPath, counter);
  }
  return outcome;
}

int RepairVcRedist(WindowState* window, const NarrowScanItemSet& set, int32_t& counter) {
  return RepairInstallerPackages(window, set, u"vcredist.exe", false, counter);
}

int RepairFlashPlayer(WindowState* window, int32_t& counter) {
  return RepairInstallerPackages(window, window->flashPackages, u"AdobeFlashPlayer.exe", true, counter);
}

int RepairDotNetFramework(WindowState* window, int32_t& counter) {
  return RepairInstallerPackages(window, window->dotNetPackages, u"NETFramework.exe", true, counter);
}
