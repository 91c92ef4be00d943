#include "repair/Placement.h"

#include <string>
#include <string_view>

#include "repair/RepairSteps.h"
#include "sys/listing.h"
#include "sys/text.h"

namespace vx::repair {

namespace {

// Lists a folder's entries: files and links as they are, real subfolders
// with a trailing backslash.
int CollectTreeItem(const DirEntry& entry, const WCHAR* folder, PathList& list) {
  std::u16string_view name(entry.name);
  if (name == u"." || name == u"..") return 1;
  bool subfolder = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  std::u16string path = FormatWideString(subfolder ? u"%s\\%s\\" : u"%s\\%s", folder, entry.name);
  if (!path.empty()) list.push_back(std::move(path));
  return 1;
}

// Calls fileAction for every file and link below folder, and folderAction
// for every folder after everything below it, the folder itself last.
template <typename FileAction, typename FolderAction>
void WalkTree(const std::u16string& folder, FileAction fileAction, FolderAction folderAction) {
  PathList entries;
  ListDirectory(folder.c_str(), CollectTreeItem, entries);
  for (std::u16string& path : entries) {
    if (!path.empty() && path.back() == u'\\') {
      path.pop_back();
      WalkTree(path, fileAction, folderAction);
    } else {
      fileAction(path.c_str());
    }
  }
  folderAction(folder.c_str());
}

bool StagingPathFor(const WCHAR* destination, WCHAR (&staging)[kScanTextChars]) {
  std::u16string folder(destination);
  size_t cut = folder.find_last_of(u'\\');
  if (cut == std::u16string::npos) return false;
  folder.resize(cut);
  return FormatWideBuffer(staging, kScanTextChars, u"%s\\%s", folder.c_str(), kStagingName) >= 0;
}

void RemoveStaged(const WCHAR* staging) {
  ClearReadOnly(staging);
  DeleteFileW(staging);
}

}  // namespace

bool PlaceFile(const WCHAR* source, const WCHAR* destination) {
  WCHAR staging[kScanTextChars] = {};
  if (!StagingPathFor(destination, staging)) return false;
  RemoveStaged(staging);
  bool staged = CopyFileW(source, staging, FALSE) ||
                MoveFileExW(source, staging, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH);
  if (!staged) return false;
  // A copy keeps the source's attributes, read-only among them; a read-only
  // DLL could not be replaced by the next repair.
  if (!ClearReadOnly(staging) ||
      !MoveFileExW(staging, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    RemoveStaged(staging);
    return false;
  }
  return true;
}

// A folder that is really a link leads somewhere else; nothing there is
// ours to change.
bool IsRealFolder(const WCHAR* folder) {
  DWORD attributes = GetFileAttributesW(folder);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void RemoveFolderTree(const WCHAR* folder) {
  if (!IsRealFolder(folder)) return;
  WalkTree(
      folder,
      [](const WCHAR* file) {
        ClearReadOnly(file);
        DeleteFileW(file);
      },
      [](const WCHAR* subfolder) { RemoveDirectoryW(subfolder); });
}

void ClearReadOnlyTree(const WCHAR* folder) {
  if (!IsRealFolder(folder)) return;
  WalkTree(
      folder, [](const WCHAR* file) { ClearReadOnly(file); }, [](const WCHAR*) {});
}

}  // namespace vx::repair
