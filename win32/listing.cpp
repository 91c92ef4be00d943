#include "win32/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "win32/errors.h"
#include "win32/files_internal.h"
#include "win32/strings.h"

namespace vx::win32 {
namespace {

constexpr size_t kDentsSize = 32768;
constexpr size_t kFixedPart = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);

// The kernel's record for getdents64.
struct KernelDirent {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

size_t Align8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// UTF-8 to UTF-16 into out (room for max units); the number of units.
// The same strict reading as FromUtf8 in strings.cpp (overlong forms,
// surrogates and values past U+10FFFF are invalid, each maximal invalid
// part one U+FFFD), so a listed name is the name every other call sees and
// no overlong "/" or ".." comes out of a host name; without allocating.
size_t NameToUtf16(const char* name, WCHAR* out, size_t max) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(name);
  size_t size = std::strlen(name), n = 0;
  for (size_t i = 0, length = 0; i < size && n < max; i += length) {
    int32_t c = NextUtf8CodePoint(s + i, size - i, length);
    if (c < 0) {
      out[n++] = 0xFFFD;
    } else if (c >= 0x10000) {
      if (n + 2 > max) break;
      c -= 0x10000;
      out[n++] = static_cast<WCHAR>(0xD800 + (c >> 10));
      out[n++] = static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
    } else {
      out[n++] = static_cast<WCHAR>(c);
    }
  }
  return n;
}

// The next name of the listing, or null at its end (or on an error, with
// err set). "." and ".." come first, then the folder's own entries.
const char* PeekName(FileObject& dir, int& err) {
  err = 0;
  if (dir.dotsSent == 0) return ".";
  if (dir.dotsSent == 1) return "..";
  for (;;) {
    if (dir.dentsPos >= dir.dentsSize) {
      if (dir.listingEnded) return nullptr;
      if (!dir.dents) dir.dents.reset(new char[kDentsSize]);
      dir.listingStarted = true;
      ssize_t n = getdents64(dir.fd, dir.dents.get(), kDentsSize);
      if (n < 0) {
        err = errno;
        return nullptr;
      }
      if (n == 0) {
        dir.listingEnded = true;
        return nullptr;
      }
      dir.dentsSize = static_cast<size_t>(n);
      dir.dentsPos = 0;
    }
    const KernelDirent* d = reinterpret_cast<const KernelDirent*>(dir.dents.get() + dir.dentsPos);
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
      dir.dentsPos += d->d_reclen;
      continue;
    }
    return name;
  }
}

void Advance(FileObject& dir) {
  if (dir.dotsSent < 2) {
    ++dir.dotsSent;
    return;
  }
  const KernelDirent* d = reinterpret_cast<const KernelDirent*>(dir.dents.get() + dir.dentsPos);
  dir.dentsPos += d->d_reclen;
}

void Restart(FileObject& dir) {
  if (dir.listingStarted) lseek(dir.fd, 0, SEEK_SET);
  dir.dentsSize = 0;
  dir.dentsPos = 0;
  dir.dotsSent = 0;
  dir.listingEnded = false;
}

void FillRecord(FILE_ID_BOTH_DIR_INFO* record, const struct stat& st, DWORD attributes, size_t nameUnits) {
  std::memset(record, 0, kFixedPart);
  int64_t write = FileTimeOf(st.st_mtim);
  // The host keeps no creation time that every file system reports; the
  // last write is the closest honest stand-in.
  record->CreationTime.QuadPart = write;
  record->LastAccessTime.QuadPart = FileTimeOf(st.st_atim);
  record->LastWriteTime.QuadPart = write;
  record->ChangeTime.QuadPart = FileTimeOf(st.st_ctim);
  bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  record->EndOfFile.QuadPart = folder ? 0 : st.st_size;
  record->AllocationSize.QuadPart = folder ? 0 : static_cast<LONGLONG>(st.st_blocks) * 512;
  record->FileAttributes = attributes;
  record->FileNameLength = static_cast<DWORD>(nameUnits * sizeof(WCHAR));
  record->FileId.QuadPart = static_cast<LONGLONG>(st.st_ino);
}

}  // namespace
}  // namespace vx::win32

using namespace vx::win32;

BOOL GetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID buffer,
                                  DWORD bufferSize) {
  if (infoClass != FileIdBothDirectoryInfo && infoClass != FileIdBothDirectoryRestartInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto dir = LookupFile(handle);
  if (!dir) return FALSE;
  if (!buffer || bufferSize < sizeof(FILE_ID_BOTH_DIR_INFO)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (!dir->directory) {
    // A file, or a folder link opened as the link itself: nothing to list.
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(dir->mutex);
  if (infoClass == FileIdBothDirectoryRestartInfo) Restart(*dir);

  char* out = static_cast<char*>(buffer);
  size_t used = 0;
  FILE_ID_BOTH_DIR_INFO* last = nullptr;
  WCHAR name16[512];

  for (;;) {
    int err = 0;
    const char* name = PeekName(*dir, err);
    if (!name) {
      if (err && !last) {
        SetLastError(ErrorFromErrno(err));
        return FALSE;
      }
      break;
    }
    struct stat st;
    bool self = name[0] == '.' && name[1] == 0;
    if ((self ? fstat(dir->fd, &st) : fstatat(dir->fd, name, &st, AT_SYMLINK_NOFOLLOW)) != 0) {
      Advance(*dir);  // gone since the folder was read
      continue;
    }
    size_t units = NameToUtf16(name, name16, sizeof name16 / sizeof name16[0]);
    size_t recordSize = kFixedPart + units * sizeof(WCHAR);
    if (used + recordSize > bufferSize) {
      if (!last) {
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
      }
      break;  // this entry opens the next batch
    }
    struct stat target;
    bool haveTarget = S_ISLNK(st.st_mode) && fstatat(dir->fd, name, &target, 0) == 0;
    // Hidden and system, kept in an extended attribute, are left out here:
    // reading it costs a path walk per entry, a third of a whole listing,
    // and listings are read for names, sizes, times and the folder bit.
    // GetFileAttributesW reports them.
    DWORD attributes = AttributesOf(st, haveTarget ? &target : nullptr, nullptr);

    auto* record = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(out + used);
    FillRecord(record, st, attributes, units);
    std::memcpy(out + used + kFixedPart, name16, units * sizeof(WCHAR));
    if (last) last->NextEntryOffset = static_cast<DWORD>(reinterpret_cast<char*>(record) - reinterpret_cast<char*>(last));
    last = record;
    used = Align8(used + recordSize);
    Advance(*dir);
    if (used >= bufferSize) break;
  }
  if (!last) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  last->NextEntryOffset = 0;
  return TRUE;
}
