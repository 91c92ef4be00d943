#include "sys/listing.h"

#include <cstring>
#include <memory>

#include "sys/text.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/listing.h"

namespace {

constexpr DWORD kBatchSize = 32768;
constexpr size_t kFixedPart = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
constexpr size_t kNameBytes = sizeof(DirEntry::name) - sizeof(WCHAR);  // room for the terminator

static_assert(offsetof(DirEntry, name) == kFixedPart, "DirEntry mirrors the platform record");

// Walks one batch; false when the callback asked to stop. nameBytes
// carries the length of the name left in entry by the previous record.
bool WalkBatch(const unsigned char* batch, DirEntry& entry, size_t& nameBytes, DirEntryCallback callback,
               const WCHAR* path, PathList& list) {
  size_t offset = 0;
  for (;;) {
    // A record that would run past the buffer ends the batch rather than
    // being read out of bounds.
    if (offset + kFixedPart > kBatchSize) return true;
    const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(batch + offset);
    // The same as zeroing the whole record and copying: the fixed part is
    // overwritten entirely, and of the name area only what the last name
    // used is cleared (the rest is still zero), not 1 KiB per entry.
    std::memcpy(&entry, record, kFixedPart);
    size_t bytes = record->FileNameLength;
    if (bytes > kBatchSize - offset - kFixedPart) bytes = kBatchSize - offset - kFixedPart;
    if (bytes > kNameBytes) bytes = kNameBytes;
    bytes &= ~static_cast<size_t>(1);
    char* name = reinterpret_cast<char*>(entry.name);
    std::memcpy(name, batch + offset + kFixedPart, bytes);
    if (nameBytes > bytes) std::memset(name + bytes, 0, nameBytes - bytes);
    nameBytes = bytes;
    if (!callback(entry, path, list)) return false;
    if (record->NextEntryOffset == 0) return true;
    offset += record->NextEntryOffset;
  }
}

}  // namespace

HANDLE OpenDirectoryForListing(const WCHAR* path) {
  if (!path) return INVALID_HANDLE_VALUE;
  std::u16string longPath = FormatWideString(u"\\\\?\\%s", path);
  if (longPath.empty()) return INVALID_HANDLE_VALUE;
  return CreateFileW(longPath.c_str(), FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

int EnumDirectoryEntries(HANDLE directory, DirEntryCallback callback, WCHAR* path, PathList& list) {
  if (!directory || directory == INVALID_HANDLE_VALUE || !callback || !path) return 1;
  // uint64_t storage keeps the records' 8-byte alignment.
  std::unique_ptr<uint64_t[]> storage(new uint64_t[kBatchSize / sizeof(uint64_t)]());
  auto* batch = reinterpret_cast<unsigned char*>(storage.get());
  auto entry = std::make_unique<DirEntry>();
  StripTrailingBackslash(path);
  size_t nameBytes = 0;
  FILE_INFO_BY_HANDLE_CLASS infoClass = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(directory, infoClass, batch, kBatchSize)) {
    // A callback that returns 0 ends the whole listing, not just the batch.
    if (!WalkBatch(batch, *entry, nameBytes, callback, path, list)) break;
    infoClass = FileIdBothDirectoryInfo;
  }
  return 1;
}

int ListDirectory(const WCHAR* path, DirEntryCallback callback, PathList& list) {
  if (!path) return 1;
  HANDLE directory = OpenDirectoryForListing(path);
  if (directory == INVALID_HANDLE_VALUE) return 1;
  std::u16string folder(path);
  EnumDirectoryEntries(directory, callback, folder.data(), list);
  CloseHandle(directory);
  return 1;
}

int CollectFilesRecursive(const WCHAR* path, PathList& list) { return ListDirectory(path, CollectTreeEntry, list); }

int CollectFileEntry(const DirEntry& entry, const WCHAR* folder, PathList& list) {
  if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) return 1;
  std::u16string path = FormatWideString(u"%s\\%s", folder, entry.name);
  if (!path.empty()) list.push_back(std::move(path));
  return 1;
}

int CollectTreeEntry(const DirEntry& entry, const WCHAR* folder, PathList& list) {
  if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // Also keeps "." and ".." out, and hidden folders such as ".git".
    if (entry.name[0] == u'.') return 1;
    std::u16string sub = FormatWideString(u"%s\\%s", folder, entry.name);
    if (!sub.empty()) CollectFilesRecursive(sub.c_str(), list);
    return 1;
  }
  std::u16string path = FormatWideString(u"%s\\%s", folder, entry.name);
  if (!path.empty()) list.push_back(std::move(path));
  return 1;
}

void StripTrailingBackslash(WCHAR* text) {
  if (!text || !*text) return;
  size_t length = std::char_traits<char16_t>::length(text);
  if (text[length - 1] == u'\\') text[length - 1] = 0;
}
