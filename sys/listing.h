// Listing folders in large batches through a folder handle, and the
// collectors that turn listings into lists of full paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win32/types.h"

// Full paths, in the order the collectors met them. The caller owns it.
using PathList = std::vector<std::u16string>;

// One directory entry as a callback sees it: the fixed part of the
// platform's FILE_ID_BOTH_DIR_INFO record, then the name, zero-terminated.
// The record is refilled for every entry; a callback copies what it keeps.
struct DirEntry {
  uint32_t nextEntryOffset;
  uint32_t fileIndex;
  int64_t creationTime;
  int64_t lastAccessTime;
  int64_t lastWriteTime;
  int64_t changeTime;
  int64_t endOfFile;
  int64_t allocationSize;
  uint32_t attributes;      // FILE_ATTRIBUTE_DIRECTORY marks a folder
  uint32_t fileNameLength;  // bytes
  uint32_t eaSize;
  uint8_t shortNameLength;
  WCHAR shortName[12];
  int64_t fileId;
  WCHAR name[520];
};
static_assert(offsetof(DirEntry, fileId) == 96);
static_assert(offsetof(DirEntry, name) == 104);

// Called for every entry with the folder's path (no trailing backslash);
// non-zero to go on.
using DirEntryCallback = int (*)(const DirEntry& entry, const WCHAR* folder, PathList& list);

// Opens a folder for listing through its long-path form, with backup
// semantics and without following a link; the invalid handle value when it
// cannot be opened.
HANDLE OpenDirectoryForListing(const WCHAR* path);

// Hands every entry of the open folder to the callback, batch by batch.
// Removes one trailing backslash from path in place. Always 1.
int EnumDirectoryEntries(HANDLE directory, DirEntryCallback callback, WCHAR* path, PathList& list);

// Opens, lists and closes the folder. The caller's text is left as it is.
// Always 1; a folder that cannot be opened lists nothing.
int ListDirectory(const WCHAR* path, DirEntryCallback callback, PathList& list);

// Every file of the tree below path, each folder walked completely before
// the next entry of its parent; folders whose names begin with "." are not
// walked. Always 1.
int CollectFilesRecursive(const WCHAR* path, PathList& list);

// Callbacks: the folder's files only; the files of the whole tree.
int CollectFileEntry(const DirEntry& entry, const WCHAR* folder, PathList& list);
int CollectTreeEntry(const DirEntry& entry, const WCHAR* folder, PathList& list);

// Removes one trailing backslash, in place; null and empty texts are left.
void StripTrailingBackslash(WCHAR* text);
