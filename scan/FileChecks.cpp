// File presence checks over the documents that list single DLLs.
#include "catalog/Catalog.h"
#include "scan/CheckHelpers.h"
#include "scan/Checks.h"

using namespace vx::scan;

int CheckCatalogFiles(WindowState* window, const TiXmlDocument* document, NarrowScanItemSet& details,
                      NarrowScanItemSet& packages) {
  for (const TiXmlElement* entry = FirstCatalogEntry(document); entry != nullptr; entry = NextCatalogEntry(entry)) {
    if (!CatalogEntryHasIndex(entry) || StopRequested(window)) break;
    const char* label = CatalogValue(entry, "DISPLAYVERIONS");
    const char* filePath = CatalogValue(entry, "FILEPATH");
    const char* download = CatalogValue(entry, "DOWNLOAD");
    const char* downloadDll = CatalogValue(entry, "DOWNLOADDLL");
    const char* sysWow64 = CatalogValue(entry, "SYSWOW64");
    if (label == nullptr || filePath == nullptr || download == nullptr || downloadDll == nullptr || sysWow64 == nullptr) {
      break;
    }
    WideText localPath = ToDrivePath(window, filePath);
    WideText wideLabel = ToWide(label);
    if (!localPath || !wideLabel) break;

    ScanItemPtr fileItem(NewScanItem());
    if (fileItem == nullptr) break;
    fileItem->detail = 1;
    fileItem->sysWow64 = CatalogNumber(sysWow64);
    CopyWideField(fileItem->displayText, localPath.get());
    CopyWideField(fileItem->localPath, localPath.get());
    CopyNarrowField(fileItem->downloadUrl, download);
    CopyNarrowField(fileItem->downloadDll, downloadDll);
    fileItem->status = PathFileExistsW(fileItem->localPath) ? 1 : 0;

    // The package record is copied before the detail record is filed: the
    // set may drop a duplicate.
    ScanItemPtr package(CopyScanItem(fileItem.get()));
    details.Insert(fileItem->downloadDll, std::move(fileItem));
    if (package == nullptr) break;
    package->detail = 0;
    CopyWideField(package->displayText, wideLabel.get());
    packages.Insert(package->downloadUrl, std::move(package));
  }
  return 1;
}

int CheckDirectXFiles(WindowState* window) {
  window->directXFiles.Clear();
  window->directXPackages.Clear();
  return CheckCatalogFiles(window, CatalogDocument(u"DirectX9.h"), window->directXFiles, window->directXPackages);
}

int CheckDownlevelFiles(WindowState* window) {
  CheckCatalogFiles(window, CatalogDocument(u"Downlevelx64.h"), window->downlevelFiles, window->downlevelPackages);
  return CheckCatalogFiles(window, CatalogDocument(u"Downlevelx86.h"), window->downlevelFiles,
                           window->downlevelPackages);
}

int CheckVc2003Files(WindowState* window) {
  return CheckCatalogFiles(window, CatalogDocument(u"vc2003.h"), window->vc2003Files, window->vc2003Packages);
}
