// Directory listing through a folder handle, in the records Windows uses.
#pragma once

#include <cstddef>

#include "win32/types.h"

enum FILE_INFO_BY_HANDLE_CLASS {
  FileBasicInfo = 0,
  FileStandardInfo = 1,
  FileNameInfo = 2,
  FileRenameInfo = 3,
  FileDispositionInfo = 4,
  FileAllocationInfo = 5,
  FileEndOfFileInfo = 6,
  FileStreamInfo = 7,
  FileCompressionInfo = 8,
  FileAttributeTagInfo = 9,
  FileIdBothDirectoryInfo = 10,
  FileIdBothDirectoryRestartInfo = 11,
};

// One entry of a folder listing. Records are packed one after another in
// the caller's buffer, each starting on an 8-byte boundary; NextEntryOffset
// is the distance in bytes to the next record, 0 in the last one.
// FileName holds FileNameLength bytes of UTF-16, not terminated.
struct FILE_ID_BOTH_DIR_INFO {
  DWORD NextEntryOffset;
  DWORD FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  DWORD FileAttributes;
  DWORD FileNameLength;
  DWORD EaSize;
  char ShortNameLength;
  WCHAR ShortName[12];
  LARGE_INTEGER FileId;
  WCHAR FileName[1];
};
static_assert(offsetof(FILE_ID_BOTH_DIR_INFO, ShortName) == 70);
static_assert(offsetof(FILE_ID_BOTH_DIR_INFO, FileId) == 96);
static_assert(offsetof(FILE_ID_BOTH_DIR_INFO, FileName) == 104);
static_assert(sizeof(FILE_ID_BOTH_DIR_INFO) == 112);

// FileIdBothDirectoryRestartInfo starts again at the folder's first entry;
// FileIdBothDirectoryInfo goes on where the last call stopped. Each call
// fills the buffer with as many whole records as fit; when none are left,
// FALSE with ERROR_NO_MORE_FILES. Only these two classes are offered.
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID buffer,
                                  DWORD bufferSize);
