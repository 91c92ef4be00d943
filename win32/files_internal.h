// What files.cpp and listing.cpp share: the kernel object behind a file or
// folder handle, and the mapping of host file facts to Windows attributes
// and times.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "win32/handles.h"
#include "win32/types.h"

namespace vx::win32 {

class FileObject : public KernelObject {
 public:
  ~FileObject() override;
  DWORD Close() override;

  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  DWORD access = 0;
  DWORD share = 0;
  bool directory = false;
  bool linkItself = false;  // opened as a link, not what it points at
  bool deleteOnClose = false;
  std::string hostPath;

  // Directory listing state, guarded by mutex: a getdents64 batch read from
  // fd and the position of the next record in it.
  std::mutex mutex;
  std::unique_ptr<char[]> dents;
  size_t dentsSize = 0;
  size_t dentsPos = 0;
  int dotsSent = 0;  // "." and ".." go first, as Windows lists them
  bool listingEnded = false;
  bool listingStarted = false;  // a fresh handle needs no rewind
};

// The file object behind a handle; null with ERROR_INVALID_HANDLE set.
std::shared_ptr<FileObject> LookupFile(HANDLE handle);

// Windows attributes of a host file. st is the lstat of the entry; for a
// link, target is the stat of what it points at (or null when dangling).
// xattrPath, when not null, names the entry for reading user.DOSATTRIB.
DWORD AttributesOf(const struct stat& st, const struct stat* target, const char* xattrPath);

// Whether a Windows path names an entry, link or not, as GetFileAttributesW
// would answer, without reading the attributes kept in an extended
// attribute. False with the last error set.
bool EntryExists(LPCWSTR fileName);

// A host time as a Windows file time (100 ns units since 1601).
inline int64_t FileTimeOf(const struct timespec& ts) {
  return FileTimeTicks(ts.tv_sec, ts.tv_nsec);
}

}  // namespace vx::win32
