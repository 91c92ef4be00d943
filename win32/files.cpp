#include "win32/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "win32/errors.h"
#include "win32/files_internal.h"
#include "win32/paths_internal.h"
#include "win32/strings.h"

namespace vx::win32 {
namespace {

struct Resolved {
  std::string host;
  bool parentMissing = false;
  struct stat found;  // the lstat of host, when foundValid
  bool foundValid = false;
};

bool Resolve(LPCWSTR name, Resolved& out) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return ToHostPath(std::u16string_view(name), out.host, &out.parentMissing, &out.found, &out.foundValid);
}

// Whether two lstat'ed paths are one directory entry, not merely one file:
// a file with several names (hard links) is the same inode under each.
bool SameEntry(const std::string& a, const struct stat& ast, const std::string& b, const struct stat& bst) {
  if (ast.st_dev != bst.st_dev || ast.st_ino != bst.st_ino) return false;
  if (S_ISDIR(ast.st_mode) || ast.st_nlink <= 1 || a == b) return true;
  struct stat aParent, bParent;
  if (stat(ParentOf(a).c_str(), &aParent) != 0 || stat(ParentOf(b).c_str(), &bParent) != 0) return false;
  if (aParent.st_dev != bParent.st_dev || aParent.st_ino != bParent.st_ino) return false;
  return EqualNoCase(FromUtf8(BaseOf(a)), FromUtf8(BaseOf(b)));
}

// The checks Windows makes before a file at host may be replaced or
// removed: not a folder, not read-only, not held open without sharing.
bool MayReplace(const std::string& host, const struct stat& st, DWORD access) {
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (!S_ISLNK(st.st_mode) && (IsReadOnly(st) || (AttributesOf(st, nullptr, host.c_str()) & FILE_ATTRIBUTE_READONLY))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (ShareRefuses(st.st_dev, st.st_ino, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }
  return true;
}

int OpenFlagsFor(DWORD access) {
  if (access & GENERIC_ALL) return O_RDWR;
  bool read = access & (GENERIC_READ | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE);
  bool write = access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA);
  int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (write && (access & FILE_APPEND_DATA) && !(access & (GENERIC_WRITE | FILE_WRITE_DATA))) flags |= O_APPEND;
  return flags;
}

bool WantsWrite(DWORD access) { return access & kWriteAccess; }

HANDLE FileHandle(std::shared_ptr<FileObject> file) {
  if (!RegisterOpen(*file)) {
    // The destructor would unregister what was never filed.
    close(file->fd);
    file->fd = -1;
    file->deleteOnClose = false;
    file->inode = 0;
    file->device = 0;
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  return NewHandle(std::move(file));
}

HANDLE OpenExisting(const Resolved& path, const struct stat& st, DWORD access, DWORD share, DWORD disposition,
                    DWORD flags) {
  auto file = std::make_shared<FileObject>();
  file->access = access;
  file->share = share;
  file->hostPath = path.host;
  file->deleteOnClose = flags & FILE_FLAG_DELETE_ON_CLOSE;

  if (S_ISLNK(st.st_mode) && (flags & FILE_FLAG_OPEN_REPARSE_POINT)) {
    // The link itself: no data to read, and a folder link lists nothing.
    file->fd = open(path.host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (file->fd < 0) {
      SetLastErrorFromErrno();
      return INVALID_HANDLE_VALUE;
    }
    file->linkItself = true;
    file->device = st.st_dev;
    file->inode = st.st_ino;
    return FileHandle(std::move(file));
  }

  struct stat target = st;
  if (S_ISLNK(st.st_mode) && stat(path.host.c_str(), &target) != 0) {
    SetPathError(errno, false);
    return INVALID_HANDLE_VALUE;
  }
  if (S_ISDIR(target.st_mode)) {
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (disposition == CREATE_NEW) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    file->fd = open(path.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file->fd < 0) {
      SetLastErrorFromErrno();
      return INVALID_HANDLE_VALUE;
    }
    file->directory = true;
  } else {
    if (disposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if ((WantsWrite(access) || truncate) &&
        (IsReadOnly(target) || (AttributesOf(target, nullptr, path.host.c_str()) & FILE_ATTRIBUTE_READONLY))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    int openFlags = OpenFlagsFor(access) | O_CLOEXEC;
    if (truncate && (openFlags & O_ACCMODE) == O_RDONLY) openFlags = (openFlags & ~O_ACCMODE) | O_RDWR;
    if (flags & FILE_FLAG_WRITE_THROUGH) openFlags |= O_DSYNC;
    file->fd = open(path.host.c_str(), openFlags);
    if (file->fd < 0 && (access & (kReadAccess | kWriteAccess)) == 0) {
      file->fd = open(path.host.c_str(), O_PATH | O_CLOEXEC);  // attributes only
    }
    if (file->fd < 0) {
      SetLastErrorFromErrno();
      return INVALID_HANDLE_VALUE;
    }
    struct stat opened;
    fstat(file->fd, &opened);
    file->device = opened.st_dev;
    file->inode = opened.st_ino;
    // Sharing is checked before anything is truncated.
    std::shared_ptr<FileObject> keep = file;
    HANDLE handle = FileHandle(std::move(file));
    if (handle == INVALID_HANDLE_VALUE) return handle;
    if (truncate && ftruncate(keep->fd, 0) != 0) {
      int err = errno;
      CloseHandle(handle);
      SetLastError(ErrorFromErrno(err));
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
  }
  struct stat opened;
  fstat(file->fd, &opened);
  file->device = opened.st_dev;
  file->inode = opened.st_ino;
  HANDLE handle = FileHandle(std::move(file));
  if (handle != INVALID_HANDLE_VALUE)
    SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE CreateNew(const Resolved& path, DWORD access, DWORD share, DWORD flags, int& err) {
  mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int openFlags = OpenFlagsFor(access) | O_CREAT | O_EXCL | O_CLOEXEC;
  if (flags & FILE_FLAG_WRITE_THROUGH) openFlags |= O_DSYNC;
  int fd = open(path.host.c_str(), openFlags, mode);
  if (fd < 0) {
    err = errno;
    return INVALID_HANDLE_VALUE;
  }
  KeepDosAttributes(fd, flags);
  auto file = std::make_shared<FileObject>();
  file->fd = fd;
  file->access = access;
  file->share = share;
  file->hostPath = path.host;
  file->deleteOnClose = flags & FILE_FLAG_DELETE_ON_CLOSE;
  struct stat st;
  fstat(fd, &st);
  file->device = st.st_dev;
  file->inode = st.st_ino;
  HANDLE handle = FileHandle(std::move(file));
  if (handle != INVALID_HANDLE_VALUE) SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace

DWORD FileObject::Close() {
  if (fd < 0) return ERROR_SUCCESS;
  if (deleteOnClose && !directory) unlink(hostPath.c_str());
  int result = close(fd);
  int err = errno;
  fd = -1;  // closed even when close() failed: it must not be retried
  return result == 0 ? ERROR_SUCCESS : ErrorFromErrno(err);
}

FileObject::~FileObject() {
  if (inode != 0 || device != 0) UnregisterOpen(*this);
  Close();
}

std::shared_ptr<FileObject> LookupFile(HANDLE handle) {
  auto file = LookupHandleAs<FileObject>(handle);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}


}  // namespace vx::win32

using namespace vx::win32;

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  (void)security;
  (void)templateFile;
  if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (flagsAndAttributes & FILE_FLAG_OVERLAPPED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  Resolved path;
  if (!Resolve(fileName, path)) return INVALID_HANDLE_VALUE;
  // Two rounds: a file that appears between the look and the exclusive
  // create is then opened as an existing one.
  for (int round = 0; round < 2; ++round) {
    struct stat st;
    if (round == 0 && path.foundValid) {
      st = path.found;
      return OpenExisting(path, st, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
    }
    if (lstat(path.host.c_str(), &st) == 0) {
      return OpenExisting(path, st, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
    }
    int err = errno;
    if (err != ENOENT || creationDisposition == OPEN_EXISTING || creationDisposition == TRUNCATE_EXISTING) {
      SetPathError(err, path.parentMissing);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = CreateNew(path, desiredAccess, shareMode, flagsAndAttributes, err);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    if (err != EEXIST) {
      SetPathError(err, path.parentMissing || err == ENOENT);
      return INVALID_HANDLE_VALUE;
    }
  }
  SetLastError(ERROR_SHARING_VIOLATION);
  return INVALID_HANDLE_VALUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  if (overlapped || (!buffer && bytesToWrite)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  if (file->directory || file->linkItself || !(file->access & kWriteAccess)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const char* data = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < bytesToWrite) {
    ssize_t n = write(file->fd, data + done, bytesToWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      if (bytesWritten) *bytesWritten = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (bytesWritten) *bytesWritten = done;
  return TRUE;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  if (bytesRead) *bytesRead = 0;
  if (overlapped || (!buffer && bytesToRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  if (file->directory || file->linkItself || !(file->access & kReadAccess)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  char* data = static_cast<char*>(buffer);
  DWORD done = 0;
  while (done < bytesToRead) {
    ssize_t n = read(file->fd, data + done, bytesToRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      if (bytesRead) *bytesRead = done;
      return FALSE;
    }
    if (n == 0) break;  // end of file: success with what was read
    done += static_cast<DWORD>(n);
  }
  if (bytesRead) *bytesRead = done;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  size->QuadPart = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod) {
  static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (moveMethod > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  off_t position = lseek(file->fd, distance.QuadPart, whence[moveMethod]);
  if (position < 0) {
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
    return FALSE;
  }
  if (newPosition) newPosition->QuadPart = position;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  if (fsync(file->fd) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL SetFileTime(HANDLE handle, const FILETIME* creationTime, const FILETIME* lastAccessTime,
                 const FILETIME* lastWriteTime) {
  (void)creationTime;  // the host keeps no settable creation time
  auto file = LookupFile(handle);
  if (!file) return FALSE;
  auto toTimespec = [](const FILETIME* ft) {
    struct timespec ts = {0, UTIME_OMIT};
    if (!ft) return ts;
    uint64_t value = (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
    // 0 leaves the time alone; all ones is the "stop updating" request,
    // which the host has no notion of.
    if (value == 0 || value == ~0ULL) return ts;
    int64_t since1970 = static_cast<int64_t>(value) - FileTimeTicks(0, 0);
    ts.tv_sec = since1970 / kFileTimeTicksPerSecond;
    ts.tv_nsec = (since1970 % kFileTimeTicksPerSecond) * 100;
    if (ts.tv_nsec < 0) {
      ts.tv_nsec += 1000000000L;
      ts.tv_sec -= 1;
    }
    return ts;
  };
  struct timespec times[2] = {toTimespec(lastAccessTime), toTimespec(lastWriteTime)};
  if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) return TRUE;
  int rc = file->linkItself ? utimensat(AT_FDCWD, file->hostPath.c_str(), times, AT_SYMLINK_NOFOLLOW)
                            : futimens(file->fd, times);
  if (rc != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
  Resolved source, target;
  if (!Resolve(existingFileName, source) || !Resolve(newFileName, target)) return FALSE;
  struct stat sst;
  if (stat(source.host.c_str(), &sst) != 0) {
    SetPathError(errno, source.parentMissing);
    return FALSE;
  }
  if (S_ISDIR(sst.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (ShareRefuses(sst.st_dev, sst.st_ino, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  struct stat tst;
  if (stat(target.host.c_str(), &tst) == 0) {
    if (failIfExists) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    if (tst.st_dev == sst.st_dev && tst.st_ino == sst.st_ino) {
      SetLastError(ERROR_SHARING_VIOLATION);  // a file cannot be copied onto itself
      return FALSE;
    }
    if (!MayReplace(target.host, tst, GENERIC_WRITE)) return FALSE;
  } else if (target.parentMissing) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return CopyIntoPlace(source.host, target.host, !failIfExists) ? TRUE : FALSE;
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
  if (!newFileName || (flags & MOVEFILE_DELAY_UNTIL_REBOOT)) {
    // Nothing runs at the next start of a prefix on our behalf.
    SetLastError(newFileName ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Resolved source, target;
  if (!Resolve(existingFileName, source) || !Resolve(newFileName, target)) return FALSE;
  struct stat sst;
  if (lstat(source.host.c_str(), &sst) != 0) {
    SetPathError(errno, source.parentMissing);
    return FALSE;
  }
  if (ShareRefuses(sst.st_dev, sst.st_ino, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  bool replace = flags & MOVEFILE_REPLACE_EXISTING;
  struct stat tst;
  bool targetExists = lstat(target.host.c_str(), &tst) == 0;
  bool sameFile = targetExists && SameEntry(source.host, sst, target.host, tst);
  if (targetExists && !sameFile) {
    if (!replace) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    if (!MayReplace(target.host, tst, DELETE)) return FALSE;
  } else if (!targetExists && target.parentMissing) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (sameFile) {
    // Only the case differs: the target resolved to the source itself, so
    // take the new name as the caller spelt it, read as a path is read
    // (a trailing dot or separator is no part of it).
    std::u16string full;
    if (!FullWindowsPath(newFileName, full)) return FALSE;
    std::u16string_view spelt(full);
    size_t cut = spelt.find_last_of(u'\\');
    if (cut != std::u16string_view::npos) spelt.remove_prefix(cut + 1);
    if (spelt.empty()) {
      SetLastError(ERROR_ACCESS_DENIED);  // a drive root is no name to rename to
      return FALSE;
    }
    target.host = ParentOf(target.host) + "/" + ToUtf8(spelt);
  }
  if (targetExists && !sameFile && tst.st_dev == sst.st_dev && tst.st_ino == sst.st_ino) {
    // Another name of the same file: rename() would leave both names and
    // report success, so the source name is removed instead.
    if (unlink(source.host.c_str()) != 0) {
      SetLastErrorFromErrno();
      return FALSE;
    }
    if (flags & MOVEFILE_WRITE_THROUGH) SyncFolder(ParentOf(source.host));
    return TRUE;
  }
  int rc = replace || sameFile
               ? rename(source.host.c_str(), target.host.c_str())
               : renameat2(AT_FDCWD, source.host.c_str(), AT_FDCWD, target.host.c_str(), RENAME_NOREPLACE);
  if (rc != 0) {
    int err = errno;
    if (err != EXDEV) {
      SetLastError(err == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(err));
      return FALSE;
    }
    if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(sst.st_mode)) {
      SetLastError(ERROR_NOT_SAME_DEVICE);
      return FALSE;
    }
    if (!CopyIntoPlace(source.host, target.host, replace)) {
      if (GetLastError() == ERROR_FILE_EXISTS) SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    if (unlink(source.host.c_str()) != 0) {
      SetLastErrorFromErrno();
      return FALSE;
    }
    return TRUE;
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    int fd = open(target.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
    SyncFolder(ParentOf(target.host));
    SyncFolder(ParentOf(source.host));
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
  Resolved path;
  if (!Resolve(fileName, path)) return FALSE;
  struct stat st;
  if (lstat(path.host.c_str(), &st) != 0) {
    SetPathError(errno, path.parentMissing);
    return FALSE;
  }
  if (!MayReplace(path.host, st, DELETE)) return FALSE;
  if (unlink(path.host.c_str()) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security) {
  (void)security;
  Resolved path;
  if (!Resolve(pathName, path)) return FALSE;
  if (mkdir(path.host.c_str(), 0777) != 0) {
    int err = errno;
    SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
  Resolved path;
  if (!Resolve(pathName, path)) return FALSE;
  if (rmdir(path.host.c_str()) != 0) {
    int err = errno;
    SetLastError(err == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(err));
    if (err == ENOENT) SetPathError(err, path.parentMissing);
    return FALSE;
  }
  return TRUE;
}

namespace vx::win32 {
namespace {

// The lstat of the entry a Windows path names, reusing the one the path
// resolution made when it had to; false with the last error set.
bool LstatEntry(LPCWSTR fileName, Resolved& path, struct stat& st) {
  if (!Resolve(fileName, path)) return false;
  if (path.foundValid) {
    st = path.found;
    return true;
  }
  if (lstat(path.host.c_str(), &st) != 0) {
    SetPathError(errno, path.parentMissing);
    return false;
  }
  return true;
}

}  // namespace

bool EntryExists(LPCWSTR fileName) {
  Resolved path;
  struct stat st;
  return LstatEntry(fileName, path, st);
}

}  // namespace vx::win32

DWORD GetFileAttributesW(LPCWSTR fileName) {
  Resolved path;
  struct stat st;
  if (!LstatEntry(fileName, path, st)) return INVALID_FILE_ATTRIBUTES;
  struct stat target;
  bool haveTarget = S_ISLNK(st.st_mode) && stat(path.host.c_str(), &target) == 0;
  return AttributesOf(st, haveTarget ? &target : nullptr, path.host.c_str());
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes) {
  Resolved path;
  if (!Resolve(fileName, path)) return FALSE;
  struct stat st;
  if (stat(path.host.c_str(), &st) != 0) {
    SetPathError(errno, path.parentMissing);
    return FALSE;
  }
  return SetHostAttributes(path.host, st, fileAttributes) ? TRUE : FALSE;
}
