// The DOS attributes of host files. Read-only is the absence of write
// permission; hidden and system, which the host has no notion of, are kept
// in the user.DOSATTRIB extended attribute as Wine keeps them.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>
#include <cstdlib>

#include "win32/errors.h"
#include "win32/files.h"
#include "win32/files_internal.h"

namespace vx::win32 {
namespace {

constexpr char kDosAttrib[] = "user.DOSATTRIB";
constexpr DWORD kXattrAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

DWORD ReadXattrAttributes(const char* path) {
  char text[64];
  ssize_t n = lgetxattr(path, kDosAttrib, text, sizeof text - 1);
  if (n <= 0) return 0;
  text[n] = 0;
  return static_cast<DWORD>(std::strtoul(text, nullptr, 16)) & kXattrAttributes;
}

mode_t CurrentUmask() {
  static const mode_t mask = [] {
    mode_t m = umask(022);
    umask(m);
    return m;
  }();
  return mask;
}

}  // namespace

bool IsReadOnly(const struct stat& st) { return !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)); }

DWORD AttributesOf(const struct stat& st, const struct stat* target, const char* xattrPath) {
  const struct stat& facts = S_ISLNK(st.st_mode) && target ? *target : st;
  DWORD attributes = 0;
  if (S_ISDIR(facts.st_mode))
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  else
    attributes |= FILE_ATTRIBUTE_ARCHIVE;
  if (S_ISLNK(st.st_mode)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (!S_ISDIR(facts.st_mode) && IsReadOnly(facts)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (xattrPath && !S_ISLNK(st.st_mode)) attributes |= ReadXattrAttributes(xattrPath);
  return attributes;
}

void KeepDosAttributes(int fd, DWORD attributes) {
  attributes &= kXattrAttributes;
  if (attributes) {
    char text[16];
    int n = std::snprintf(text, sizeof text, "0x%x", attributes);
    fsetxattr(fd, kDosAttrib, text, static_cast<size_t>(n), 0);
  }
}

void CopyDosAttributes(int from, int to) {
  char attr[64];
  ssize_t n = fgetxattr(from, kDosAttrib, attr, sizeof attr);
  if (n > 0) fsetxattr(to, kDosAttrib, attr, static_cast<size_t>(n), 0);
}

bool SetHostAttributes(const std::string& host, const struct stat& st, DWORD attributes) {
  if (!S_ISDIR(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY)
      mode &= ~static_cast<mode_t>(0222);
    else if (IsReadOnly(st))
      mode |= (0222 & ~CurrentUmask()) | S_IWUSR;
    if (mode != (st.st_mode & 07777) && chmod(host.c_str(), mode) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
  }
  DWORD kept = attributes & kXattrAttributes;
  if (kept) {
    char text[16];
    int n = std::snprintf(text, sizeof text, "0x%x", kept);
    setxattr(host.c_str(), kDosAttrib, text, static_cast<size_t>(n), 0);
  } else {
    removexattr(host.c_str(), kDosAttrib);  // absent, or no xattrs here: both fine
  }
  return true;
}

}  // namespace vx::win32
