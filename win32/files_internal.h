// What the file calls share: the kernel object behind a file or folder
// handle (files.cpp, listing.cpp), the share modes between handles
// (share_modes.cpp), the atomic copy (atomic_copy.cpp), and the mapping of
// host file facts to Windows attributes (dos_attributes.cpp) and times.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "win32/files.h"
#include "win32/handles.h"
#include "win32/types.h"

namespace vx::win32 {

// The access rights that read, write or delete a file's data; a handle with
// none of them holds attributes only.
constexpr DWORD kReadAccess = GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr DWORD kDeleteAccess = DELETE | GENERIC_ALL;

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

// ---------------------------------------------------------------------------
// Share modes (share_modes.cpp)

// True when an open handle refuses what access with share asks for.
bool ShareRefuses(dev_t device, ino_t inode, DWORD access, DWORD share);

// Checks and files a new handle in one step, so two opens cannot both pass;
// false when an open handle refuses it.
bool RegisterOpen(FileObject& file);
void UnregisterOpen(const FileObject& file);

// ---------------------------------------------------------------------------
// The atomic copy (atomic_copy.cpp)

// The folder of a host path ("." for a bare name), and its last name.
std::string ParentOf(const std::string& host);
std::string BaseOf(const std::string& host);

// Writes a folder's entries out, so that a rename in it survives a crash.
void SyncFolder(const std::string& folder);

// Copies source into a new file beside target and renames it into place,
// so target is at every moment either its old self or the whole copy; the
// copy keeps the source's times and attributes. replace false keeps an
// existing target (ERROR_FILE_EXISTS). False with the last error set.
bool CopyIntoPlace(const std::string& source, const std::string& target, bool replace);

// ---------------------------------------------------------------------------
// DOS attributes (dos_attributes.cpp)

bool IsReadOnly(const struct stat& st);

// Windows attributes of a host file. st is the lstat of the entry; for a
// link, target is the stat of what it points at (or null when dangling).
// xattrPath, when not null, names the entry for reading user.DOSATTRIB.
DWORD AttributesOf(const struct stat& st, const struct stat* target, const char* xattrPath);

// Whether a Windows path names an entry, link or not, as GetFileAttributesW
// would answer, without reading the attributes kept in an extended
// attribute. False with the last error set.
bool EntryExists(LPCWSTR fileName);

// Keeps the hidden and system bits of attributes on a newly made file.
void KeepDosAttributes(int fd, DWORD attributes);
void CopyDosAttributes(int from, int to);

// Sets the attributes of the entry at host (st its stat): read-only through
// the write permissions, hidden and system in the extended attribute. False
// with the last error set.
bool SetHostAttributes(const std::string& host, const struct stat& st, DWORD attributes);

// A host time as a Windows file time (100 ns units since 1601).
inline int64_t FileTimeOf(const struct timespec& ts) {
  return FileTimeTicks(ts.tv_sec, ts.tv_nsec);
}

}  // namespace vx::win32
