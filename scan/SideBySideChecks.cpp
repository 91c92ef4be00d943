// Visual C++ runtime checks: WinSxS assemblies, the DLLs in the system
// folders and the installed-product entries, in two architectures.
#include <string>
#include <string_view>
#include <vector>

#include "catalog/Catalog.h"
#include "scan/CheckHelpers.h"
#include "scan/Checks.h"
#include "win32/strings.h"

using namespace vx::scan;

// The 64-bit VC80 and VC90 families are admitted as well as the 32-bit ones:
// vcWinsxsamd64.h is matched against the same list, and without them an
// installed 64-bit runtime could never be found.
const WCHAR kAssemblyFilter[] =
    u"*:\\WINDOWS\\WINSXS\\Fusion*;"
    u"*:\\WINDOWS\\WINSXS\\X86_MICROSOFT.VC80.*;"
    u"*:\\WINDOWS\\WINSXS\\X86_MICROSOFT.VC90.*;"
    u"*:\\WINDOWS\\WINSXS\\AMD64_MICROSOFT.VC80.*;"
    u"*:\\WINDOWS\\WINSXS\\AMD64_MICROSOFT.VC90.*;";

namespace {

using vx::win32::LowerAscii;

// The literal text after a pattern's last wildcard: a path that the pattern
// matches ends with it.
std::u16string_view LiteralTail(const WCHAR* pattern) {
  std::u16string_view text(pattern);
  size_t wildcard = text.find_last_of(u"*?");
  return wildcard == std::u16string_view::npos ? text : text.substr(wildcard + 1);
}

// False only where the matcher must fail: the path is shorter than the tail,
// or two ASCII characters at the same place differ beyond letter case. Other
// characters are left to the matcher, which folds case its own way.
bool MayEndWith(const std::u16string& path, std::u16string_view tail) {
  if (path.size() < tail.size()) return false;
  const WCHAR* end = path.data() + (path.size() - tail.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    if (end[i] < 0x80 && tail[i] < 0x80 && LowerAscii(end[i]) != LowerAscii(tail[i])) return false;
  }
  return true;
}

// Each pattern is tested against thousands of paths; the tail comparison
// turns most of them away before the full match is tried.
bool AnyPathMatches(const WindowState* window, const PathList& files, const WCHAR* pattern) {
  std::u16string_view tail = LiteralTail(pattern);
  for (const auto& path : files) {
    if (StopRequested(window)) return false;
    if (!MayEndWith(path, tail)) continue;
    if (PathMatchSpecExW(path.c_str(), pattern, 0) == S_OK) return true;
  }
  return false;
}

bool SameAscii(WCHAR pathChar, WCHAR patternChar) {
  return pathChar >= 0x80 || patternChar >= 0x80 || LowerAscii(pathChar) == LowerAscii(patternChar);
}

// The filter's patterns are all "*text*", which can only match a path that
// holds the text. This test is looser than the matcher (any non-ASCII
// character passes), so it only spares the matcher the folders of the store
// that cannot match; the matcher still decides.
class AssemblyFilterHint {
 public:
  AssemblyFilterHint() {
    std::u16string_view patterns(kAssemblyFilter);
    for (size_t start = 0; start < patterns.size();) {
      size_t end = patterns.find(u';', start);
      if (end == std::u16string_view::npos) end = patterns.size();
      std::u16string_view one = patterns.substr(start, end - start);
      while (!one.empty() && one.front() == u' ') one.remove_prefix(1);
      start = end + 1;
      if (one.empty()) continue;
      std::u16string_view inner = one.size() >= 2 ? one.substr(1, one.size() - 2) : std::u16string_view();
      if (one.size() < 2 || one.front() != u'*' || one.back() != u'*' || inner.find_first_of(u"*?") != inner.npos) {
        usable_ = false;  // a pattern of another shape: leave everything to the matcher
        return;
      }
      texts_.emplace_back(inner);
      std::u16string folded;
      for (WCHAR c : inner) {
        if (c >= 0x80) asciiTexts_ = false;
        folded.push_back(LowerAscii(c));
      }
      foldedTexts_.push_back(std::move(folded));
    }
  }

  bool MayMatch(std::u16string_view path) const {
    if (!usable_) return true;
    // An all-ASCII path against all-ASCII texts: fold the path once and let
    // a plain substring search do the work, instead of a folding compare at
    // every position.
    thread_local std::u16string folded;
    folded.resize(path.size());
    bool ascii = asciiTexts_;
    for (size_t i = 0; i < path.size() && ascii; ++i) {
      if (path[i] >= 0x80) ascii = false;
      folded[i] = LowerAscii(path[i]);
    }
    if (ascii) {
      for (const auto& text : foldedTexts_) {
        if (folded.find(text) != std::u16string::npos) return true;
      }
      return false;
    }
    for (const auto& text : texts_) {
      if (text.size() > path.size()) continue;
      for (size_t at = 0; at + text.size() <= path.size(); ++at) {
        size_t i = 0;
        while (i < text.size() && SameAscii(path[at + i], text[i])) ++i;
        if (i == text.size()) return true;
      }
    }
    return false;
  }

 private:
  bool usable_ = true;
  bool asciiTexts_ = true;
  std::vector<std::u16string> texts_;
  std::vector<std::u16string> foldedTexts_;
};

}  // namespace

int CollectAssemblyEntry(const DirEntry& entry, const WCHAR* folderPath, PathList& list) {
  static const AssemblyFilterHint hint;
  // Most entries of the store are folders that are passed over; their paths
  // are built in one reused buffer per thread.
  thread_local std::u16string joined;
  joined.assign(folderPath);
  joined.push_back(u'\\');
  joined.append(entry.name);
  if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (entry.name[0] == u'.') return 1;
    if (hint.MayMatch(joined) && PathMatchSpecExW(joined.c_str(), kAssemblyFilter, PMSF_MULTIPLE) == S_OK) {
      std::u16string folder = joined;  // the walk below reuses the buffer
      ListDirectory(folder.c_str(), CollectAssemblyEntry, list);
    }
    return 1;
  }
  list.push_back(joined);
  return 1;
}

void CheckAssemblyPatterns(WindowState* window, const TiXmlDocument* document, NarrowScanItemSet& packages,
                           NarrowScanItemSet& details, const PathList& files) {
  for (const TiXmlElement* entry = FirstCatalogEntry(document); entry != nullptr; entry = NextCatalogEntry(entry)) {
    if (!CatalogEntryHasIndex(entry) || StopRequested(window)) break;
    const char* match = CatalogValue(entry, "MATCH");
    const char* label = CatalogValue(entry, "DISPLAYVERIONS");
    const char* download = CatalogValue(entry, "DOWNLOAD");
    const char* commandLine = CatalogValue(entry, "COMMANDLINE");
    if (match == nullptr || label == nullptr || download == nullptr || commandLine == nullptr) break;
    WideText pattern = ToWide(match);
    WideText wideLabel = ToWide(label);
    if (!pattern || !wideLabel) break;

    ScanItemPtr patternItem(NewScanItem());
    if (patternItem == nullptr) break;
    PostStatusText(window, pattern.get());
    patternItem->status = AnyPathMatches(window, files, pattern.get()) ? 1 : 0;
    patternItem->detail = 1;
    CopyWideField(patternItem->displayText, pattern.get());
    CopyWideField(patternItem->localPath, pattern.get());
    CopyNarrowField(patternItem->downloadUrl, download);
    CopyWideField(patternItem->commandLine, ToWide(commandLine).get());

    // Copied before filing: the set may drop a duplicate pattern's record.
    ScanItemPtr package(patternItem->status == 0 ? CopyScanItem(patternItem.get()) : nullptr);
    std::string key(match);
    details.Insert(key.substr(0, kScanTextChars - 1), std::move(patternItem));
    if (package != nullptr) {
      CopyWideField(package->displayText, wideLabel.get());
      package->detail = 0;
      packages.Insert(package->downloadUrl, std::move(package));
    }
  }
}

void CheckFolderPatterns(WindowState* window, const TiXmlDocument* document, NarrowScanItemSet& packages,
                         NarrowScanItemSet& details, const WCHAR* folderPath) {
  PathList files;
  if (folderPath != nullptr) ListDirectory(folderPath, CollectFileEntry, files);
  CheckAssemblyPatterns(window, document, packages, details, files);
}

bool CheckUninstallRuntimes(WindowState* window, const TiXmlDocument* document, HKEY view,
                            NarrowScanItemSet& packages) {
  for (const TiXmlElement* entry = FirstCatalogEntry(document); entry != nullptr; entry = NextCatalogEntry(entry)) {
    if (!CatalogEntryHasIndex(entry) || StopRequested(window)) break;
    const char* displayName = CatalogValue(entry, "DISPLAYNAME");
    const char* label = CatalogValue(entry, "DISPLAYVERIONS");
    const char* download = CatalogValue(entry, "DOWNLOAD");
    const char* commandLine = CatalogValue(entry, "COMMANDLINE");
    if (displayName == nullptr || label == nullptr || download == nullptr || commandLine == nullptr) break;
    WideText wideLabel = ToWide(label);
    if (!wideLabel) break;

    ScanItemPtr item = NewPackageItem(wideLabel.get(), download, commandLine);
    if (item == nullptr) break;
    item->status = FindInstalledProduct(window, view, ToWide(displayName).get()) ? 1 : 0;
    packages.Insert(item->downloadUrl, std::move(item));
  }
  return !packages.Empty();
}

bool CheckSideBySide(WindowState* window) {
  window->vcX86Packages.Clear();
  window->vcX64Packages.Clear();
  window->vcX86Files.Clear();
  window->vcX64Files.Clear();

  // The WinSxS store is walked once; both assembly documents use the list.
  PathList assemblies;
  std::u16string winSxs(window->winSxsPath);
  HANDLE folder = OpenDirectoryForListing(winSxs.c_str());
  if (folder != INVALID_HANDLE_VALUE && folder != nullptr) {
    EnumDirectoryEntries(folder, CollectAssemblyEntry, winSxs.data(), assemblies);
    CloseHandle(folder);
  }

  if (!StopRequested(window)) {
    CheckAssemblyPatterns(window, CatalogDocument(u"vcWinsxsx86.h"), window->vcX86Packages, window->vcX86Files,
                          assemblies);
  }
  if (!StopRequested(window)) {
    CheckAssemblyPatterns(window, CatalogDocument(u"vcWinsxsamd64.h"), window->vcX64Packages, window->vcX64Files,
                          assemblies);
  }
  if (!StopRequested(window)) {
    CheckFolderPatterns(window, CatalogDocument(u"vcSysWOW64.h"), window->vcX86Packages, window->vcX86Files,
                        window->sysWow64Path);
  }
  if (!StopRequested(window)) {
    CheckFolderPatterns(window, CatalogDocument(u"vcSystem32.h"), window->vcX64Packages, window->vcX64Files,
                        window->system32Path);
  }
  if (!StopRequested(window)) {
    HKEY view = OpenUninstallView(false);
    if (view != nullptr && !StopRequested(window)) {
      CheckUninstallRuntimes(window, CatalogDocument(u"vcRuntimex64.h"), view, window->vcX64Packages);
    }
    if (view != nullptr) RegCloseKey(view);
  }
  if (!StopRequested(window)) {
    HKEY view = OpenUninstallView(true);
    if (view != nullptr && !StopRequested(window)) {
      CheckUninstallRuntimes(window, CatalogDocument(u"vcRuntimex86.h"), view, window->vcX86Packages);
    }
    if (view != nullptr) RegCloseKey(view);
  }

  return !window->vcX86Packages.Empty() || !window->vcX64Packages.Empty() || !window->vcX86Files.Empty() ||
         !window->vcX64Files.Empty();
}
