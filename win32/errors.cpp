#include "win32/errors.h"

#include <cerrno>

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

namespace vx::win32 {

DWORD ErrorFromErrno(int err) {
  struct Mapping {
    int err;
    DWORD code;
  };
  static const Mapping table[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EROFS, ERROR_WRITE_PROTECT},
      {EBUSY, ERROR_BUSY},
      {ETXTBSY, ERROR_SHARING_VIOLATION},
      {EEXIST, ERROR_ALREADY_EXISTS},
      {EISDIR, ERROR_ACCESS_DENIED},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {EFBIG, ERROR_DISK_FULL},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EBADF, ERROR_INVALID_HANDLE},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {EIO, ERROR_GEN_FAILURE},
      {EPIPE, ERROR_BROKEN_PIPE},
      {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
      {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
      {ETIMEDOUT, ERROR_TIMEOUT},
      {ENOEXEC, ERROR_BAD_EXE_FORMAT},
  };
  for (const Mapping& m : table) {
    if (m.err == err) return m.code;
  }
  return ERROR_GEN_FAILURE;
}

void SetLastErrorFromErrno() { SetLastError(ErrorFromErrno(errno)); }

}  // namespace vx::win32
