// The archive steps: download, unpack, place and register every file,
// tidy up.
#include "archive/extract.h"
#include "repair/Placement.h"
#include "repair/RepairSteps.h"
#include "repair/RuntimeRepair.h"
#include "sys/listing.h"
#include "sys/naming.h"
#include "sys/text.h"

using namespace vx::repair;

namespace {

// Starts the registration of a placed file through the command interpreter,
// hidden, without waiting for it: true when it started.
bool StartRegistration(const WindowState* window, WCHAR* commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(window->cmdPath, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Places and registers one unpacked file, reporting it on the package
// record. The unpacked file is gone afterwards. The file's outcome.
int RepairFile(const WindowState* window, ScanItem* item, const WCHAR* unpacked, int32_t& counter) {
  WidePath name(FileNameOfPath(unpacked));
  const WCHAR* folder = item->sysWow64 != 0 ? window->sysWow64Path : window->system32Path;
  WCHAR destination[kScanTextChars] = {};
  WCHAR commandLine[kScanTextChars] = {};
  // A cut destination would place the file under another name, and a cut
  // command would register something else; either fails the file, and
  // nothing is copied or run for it.
  bool fits = name && name[0] != u'\0' &&
              FormatWideBuffer(destination, kScanTextChars, u"%s\\%s", folder, name.get()) >= 0 &&
              FormatWideBuffer(commandLine, kScanTextChars, u"cmd.exe /c Regsvr32 /s \"%s\"", destination) >= 0;
  if (!fits) destination[0] = u'\0';

  item->index = counter++;
  item->status = 0;
  CopyWideField(item->displayText, name ? name.get() : u"");
  CopyWideField(item->localPath, destination);
  Report(window, MSG_REPAIR_ITEM, item);

  int outcome = 0;
  if (fits && PlaceFile(unpacked, destination)) {
    outcome = StartRegistration(window, commandLine) ? 1 : 0;
    Pause(kProcessPauseMs);
  }
  ClearReadOnly(unpacked);
  DeleteFileW(unpacked);

  item->status = outcome;
  // The row then shows the destination; a file without one keeps its name
  // on the row, so the user sees which file failed.
  if (fits) item->displayText[0] = u'\0';
  Report(window, MSG_REPAIRED_ROW, item);
  return outcome;
}

// Downloads, unpacks and places one package's archive. Sets outcome to the
// outcome of each file handled (or of the record, when it has no archive
// path).
void RepairArchive(const WindowState* window, ScanItem* item, const WCHAR* baseName, int32_t& counter,
                   PathList& files, int& outcome) {
  WidePath archive = NewTempPath(window, baseName);
  CopyWideField(item->localPath, archive ? archive.get() : u"");
  Report(window, MSG_DOWNLOAD_ITEM, item);
  if (!archive) {
    // Nowhere to download to: reported as a failed record rather than
    // passed over without a word.
    item->index = counter++;
    item->status = 0;
    outcome = 0;
    Report(window, MSG_REPAIRED_ROW, item);
    return;
  }
  if (!Download(window, item, archive.get())) return;

  WCHAR folder[kScanTextChars] = {};
  CopyWideField(folder, archive.get());
  PathRemoveExtensionW(folder);
  if (!ExtractArchive(archive.get())) {
    // The archive and what was unpacked stay; nothing read-only among them
    // may keep a later repair from replacing or removing them.
    ClearReadOnlyTree(folder);
    return;
  }
  DeleteFileW(archive.get());

  files.clear();
  ListDirectory(folder, CollectFileEntry, files);
  for (const std::u16string& file : files) {
    if (StopRequested(window)) {
      // The files not handled stay where they were unpacked.
      ClearReadOnlyTree(folder);
      return;
    }
    outcome = RepairFile(window, item, file.c_str(), counter);
  }
  RemoveFolderTree(folder);
}

}  // namespace

int RepairArchivePackages(WindowState* window, const NarrowScanItemSet& set, const WCHAR* baseName,
                          int32_t& counter) {
  InTempFolder inTemp(window);
  int outcome = 0;
  PathList files;
  for (const auto& [key, item] : set) {
    if (StopRequested(window)) break;
    if (item->selected == 0) continue;
    RepairArchive(window, item, baseName, counter, files, outcome);
  }
  return outcome;
}

int RepairDownlevel(WindowState* window, const NarrowScanItemSet& set, int32_t& counter) {
  return RepairArchivePackages(window, set, u"Downlevel.7z", counter);
}

int RepairDirectX(WindowState* window, int32_t& counter) {
  return RepairArchivePackages(window, window->directXPackages, u"DirectXRedist.7z", counter);
}
