// The checks of the runtime-library scan: file presence, installed products
// and the Visual C++ side-by-side evidence. Each takes the main window's
// scan state, fills result sets of it and reports only through its window
// handle.
#pragma once

#include <cstdint>

#include <tinyxml.h>

#include "catalog/ScanItem.h"
#include "report/WindowState.h"
#include "sys/listing.h"
#include "win32/windows.h"

// File presence: one detail record (keyed by DOWNLOADDLL) and one package
// record (keyed by DOWNLOAD) per entry of a document that lists single DLLs.
int CheckCatalogFiles(WindowState* window, const TiXmlDocument* document, NarrowScanItemSet& details,
                      NarrowScanItemSet& packages);
// The three uses of it. The DirectX one empties its sets first; the window
// empties the Downlevel and Visual C++ 2003 sets at MSG_SCAN_BEGIN, because
// the Downlevel check runs over two documents into the same sets.
int CheckDirectXFiles(WindowState* window);
int CheckDownlevelFiles(WindowState* window);
int CheckVc2003Files(WindowState* window);

// Installed products, by the DisplayName of the Uninstall key's subkeys.
// The view key is opened with the backup option; null when it cannot be.
HKEY OpenUninstallView(bool wow6432Node);
bool FindInstalledProduct(WindowState* window, HKEY key, const WCHAR* pattern);
// The subkey's DisplayName in a new array (release with delete[]), or null.
WCHAR* ReadDisplayName(HKEY key, const WCHAR* subkeyName);
bool CheckDotNet(WindowState* window);
bool CheckFlashPlayer(WindowState* window);

// Visual C++ runtimes: WinSxS assemblies, DLLs in the system folders and
// installed-product entries, in two architectures.
bool CheckSideBySide(WindowState* window);
void CheckAssemblyPatterns(WindowState* window, const TiXmlDocument* document, NarrowScanItemSet& packages,
                           NarrowScanItemSet& details, const PathList& files);
void CheckFolderPatterns(WindowState* window, const TiXmlDocument* document, NarrowScanItemSet& packages,
                         NarrowScanItemSet& details, const WCHAR* folderPath);
bool CheckUninstallRuntimes(WindowState* window, const TiXmlDocument* document, HKEY view,
                            NarrowScanItemSet& packages);

// Builds the WinSxS file list: the files lying directly in WinSxS and the
// files of the folders that match kAssemblyFilter, at any depth as long as
// each folder on the way matches.
int CollectAssemblyEntry(const DirEntry& entry, const WCHAR* folderPath, PathList& list);
// The folders below WinSxS that CollectAssemblyEntry descends into.
extern const WCHAR kAssemblyFilter[];
