// Installed-product checks: the Uninstall key's DisplayName values.
#include <memory>

#include "catalog/Catalog.h"
#include "scan/CheckHelpers.h"
#include "scan/Checks.h"
#include "win32/strings.h"

using namespace vx::scan;

namespace {

using vx::win32::LowerAscii;

const WCHAR kUninstallKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const WCHAR kUninstallKey32[] = u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

bool EqualsIgnoringAsciiCase(const WCHAR* a, const WCHAR* b) {
  for (; *a != u'\0' && *b != u'\0'; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  }
  return *a == *b;
}

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using ScopedKey = std::unique_ptr<HKEY__, KeyCloser>;

}  // namespace

HKEY OpenUninstallView(bool wow6432Node) {
  HKEY key = nullptr;
  LSTATUS result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, wow6432Node ? kUninstallKey32 : kUninstallKey,
                                 REG_OPTION_BACKUP_RESTORE, KEY_ENUMERATE_SUB_KEYS, &key);
  return result == ERROR_SUCCESS ? key : nullptr;
}

WCHAR* ReadDisplayName(HKEY key, const WCHAR* subkeyName) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(key, subkeyName, REG_OPTION_BACKUP_RESTORE, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) {
    return nullptr;
  }
  ScopedKey subkey(opened);
  DWORD size = 0;
  if (RegQueryValueExW(subkey.get(), u"DisplayName", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) {
    return nullptr;
  }
  // Four spare zero bytes terminate the text whatever the value held.
  const DWORD bytes = size + 4;
  std::unique_ptr<WCHAR[]> text(new (std::nothrow) WCHAR[(bytes + 1) / 2]());
  if (!text) return nullptr;
  DWORD read = size;
  if (RegQueryValueExW(subkey.get(), u"DisplayName", nullptr, nullptr, reinterpret_cast<BYTE*>(text.get()), &read) !=
          ERROR_SUCCESS ||
      read == 0) {
    return nullptr;
  }
  return text.release();
}

bool FindInstalledProduct(WindowState* window, HKEY key, const WCHAR* pattern) {
  if (pattern == nullptr) return false;
  PostStatusText(window, pattern);
  for (DWORD index = 0;; ++index) {
    WCHAR name[MAX_PATH];
    DWORD nameSize = MAX_PATH;
    LSTATUS result = RegEnumKeyExW(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_MORE_DATA) continue;  // a name too long for the buffer: the next one may fit
    // Any other failure (a closed or deleted key) would fail again for every
    // index, so the walk ends with it instead of never ending.
    if (result != ERROR_SUCCESS) break;
    std::unique_ptr<WCHAR[]> displayName(ReadDisplayName(key, name));
    if (!displayName) continue;
    if (StopRequested(window)) return false;
    if (EqualsIgnoringAsciiCase(displayName.get(), pattern)) return true;
    if (PathMatchSpecExW(displayName.get(), pattern, 0) == S_OK) return true;
  }
  return false;
}

bool CheckDotNet(WindowState* window) {
  window->dotNetPackages.Clear();
  for (const TiXmlElement* entry = FirstCatalogEntry(CatalogDocument(u"netframework.h")); entry != nullptr;
       entry = NextCatalogEntry(entry)) {
    if (!CatalogEntryHasIndex(entry) || StopRequested(window)) break;
    const char* label = CatalogValue(entry, "DISPLAYVERIONS");
    const char* download = CatalogValue(entry, "DOWNLOAD");
    if (label == nullptr || download == nullptr) break;
    const char* displayName = CatalogValue(entry, "DISPLAYNAME");
    const char* wow6432Node = CatalogValue(entry, "WOW6432NODE");
    const char* commandLine = CatalogValue(entry, "COMMANDLINE");
    const char* filePath = CatalogValue(entry, "FILEPATH");

    WideText wideLabel = ToWide(label);
    if (!wideLabel) break;
    ScanItemPtr item = NewPackageItem(wideLabel.get(), download, commandLine);
    if (item == nullptr) break;

    if (filePath != nullptr) {
      WideText path = ToDrivePath(window, filePath);
      item->status = (path && PathFileExistsW(path.get())) ? 1 : 0;
    } else if (displayName != nullptr && wow6432Node != nullptr) {
      if (HKEY view = OpenUninstallView(CatalogNumber(wow6432Node) != 0)) {
        item->status = FindInstalledProduct(window, view, ToWide(displayName).get()) ? 1 : 0;
        RegCloseKey(view);
      }
    }
    window->dotNetPackages.Insert(item->downloadUrl, std::move(item));
  }
  return !window->dotNetPackages.Empty();
}

bool CheckFlashPlayer(WindowState* window) {
  window->flashPackages.Clear();
  for (const TiXmlElement* entry = FirstCatalogEntry(CatalogDocument(u"AdobeFlashPlayer.h")); entry != nullptr;
       entry = NextCatalogEntry(entry)) {
    if (!CatalogEntryHasIndex(entry) || StopRequested(window)) break;
    const char* label = CatalogValue(entry, "DISPLAYVERIONS");
    const char* displayName = CatalogValue(entry, "DISPLAYNAME");
    const char* download = CatalogValue(entry, "DOWNLOAD");
    const char* sysWow64 = CatalogValue(entry, "SYSWOW64");
    const char* system32 = CatalogValue(entry, "SYSTEM32");
    if (label == nullptr || displayName == nullptr || download == nullptr || sysWow64 == nullptr ||
        system32 == nullptr) {
      break;
    }
    const char* commandLine = CatalogValue(entry, "COMMANDLINE");

    WideText wideLabel = ToWide(label);
    if (!wideLabel) break;
    ScanItemPtr item = NewPackageItem(wideLabel.get(), download, commandLine);
    if (item == nullptr) break;

    // Both folders first: the registry is asked only when the files are there.
    WideText wowPath = ToDrivePath(window, sysWow64);
    if (wowPath && PathFileExistsW(wowPath.get())) {
      WideText systemPath = ToDrivePath(window, system32);
      if (systemPath && PathFileExistsW(systemPath.get())) {
        if (HKEY view = OpenUninstallView(false)) {
          item->status = FindInstalledProduct(window, view, ToWide(displayName).get()) ? 1 : 0;
          RegCloseKey(view);
        }
      }
    }
    window->flashPackages.Insert(item->downloadUrl, std::move(item));
  }
  return !window->flashPackages.Empty();
}
