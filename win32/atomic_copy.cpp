// The atomic copy behind CopyFileW and a move across file systems: the data
// goes into a hidden file beside the target, which a rename then puts into
// place, so a reader never sees half a file.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "win32/errors.h"
#include "win32/files_internal.h"
#include "win32/paths_internal.h"

namespace vx::win32 {

std::string ParentOf(const std::string& host) {
  size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

std::string BaseOf(const std::string& host) {
  size_t slash = host.rfind('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CopyData(int from, int to) {
  // copy_file_range shares extents where the file system can; a plain loop
  // covers the rest.
  for (;;) {
    ssize_t n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return false;
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(from, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(to, buffer, static_cast<size_t>(n))) return false;
  }
}

// A fresh file beside target, in the same folder so that a rename can put
// it into place; its name starts with a dot so that it stays out of sight.
int CreateBeside(const std::string& target, mode_t mode, std::string& tempPath) {
  std::string folder = ParentOf(target);
  std::string base = BaseOf(target);
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      for (unsigned char& r : random) r = static_cast<unsigned char>(std::rand());
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3],
                  random[4], random[5]);
    // Keep the name within NAME_MAX however long the target's name is.
    tempPath = folder + "/." + base.substr(0, 200) + ".vxpart-" + suffix;
    int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

// Copies source into a new file beside target and renames it into place,
// so target is at every moment either its old self or the whole copy.
// replace false keeps an existing target (ERROR_FILE_EXISTS).
bool CopyIntoPlace(const std::string& source, const std::string& target, bool replace) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  struct stat st;
  if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(in);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  std::string tempPath;
  int out = CreateBeside(target, (st.st_mode & 0777) | S_IWUSR, tempPath);
  if (out < 0) {
    int err = errno;
    close(in);
    SetPathError(err, err == ENOENT);
    return false;
  }
  bool ok = CopyData(in, out);
  int err = ok ? 0 : errno;
  if (ok) {
    // Windows keeps the last-write time and the attributes of the source.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    CopyDosAttributes(in, out);
    if (fchmod(out, st.st_mode & 0777) != 0) {
      // A copy the caller cannot chmod is still a good copy.
    }
    if (fsync(out) != 0) {
      ok = false;
      err = errno;
    }
  }
  if (close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  close(in);
  if (ok) {
    int rc = replace ? rename(tempPath.c_str(), target.c_str())
                     : renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0) {
      ok = false;
      err = errno;
    }
  }
  if (!ok) {
    unlink(tempPath.c_str());
    SetLastError(err == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(err));
    return false;
  }
  SyncFolder(ParentOf(target));
  return true;
}

}  // namespace vx::win32
