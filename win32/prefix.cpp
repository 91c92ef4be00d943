#include "win32/prefix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "win32/paths.h"

namespace vx::win32 {
namespace {

// The architecture line sits in the header, before the first key. Wine
// writes it within the first hundred bytes; a generous window still reads
// only a sliver of a registry of several megabytes.
constexpr size_t kHeaderBytes = 4096;

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The header lines of system.reg up to the first key, or false when the file
// cannot be opened and read as a regular file.
bool ReadRegistryHeader(const std::string& path, std::string& header) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  header.assign(kHeaderBytes, '\0');
  size_t used = 0;
  while (ok && used < header.size()) {
    ssize_t got = read(fd, header.data() + used, header.size() - used);
    if (got < 0) ok = false;
    if (got <= 0) break;
    used += static_cast<size_t>(got);
  }
  close(fd);
  header.resize(used);
  size_t firstKey = header.find("\n[");
  if (firstKey != std::string::npos) header.resize(firstKey);
  return ok;
}

bool SaysWin32(std::string_view header) {
  constexpr std::string_view kLine = "#arch=win32";
  for (size_t start = 0; start < header.size();) {
    size_t end = header.find('\n', start);
    std::string_view line = header.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == kLine) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

PrefixProblem CheckPrefixFolder(const std::string& root) {
  if (!IsFolder(root)) return PrefixProblem::kMissing;
  const std::string registry = root + "/system.reg";
  struct stat st;
  if (lstat(registry.c_str(), &st) != 0) return PrefixProblem::kNoSystemReg;
  std::string header;
  if (!ReadRegistryHeader(registry, header)) return PrefixProblem::kUnreadableSystemReg;
  if (!IsFolder(root + "/dosdevices/c:")) return PrefixProblem::kNoDriveC;
  if (SaysWin32(header)) return PrefixProblem::kWin32;
  return PrefixProblem::kNone;
}

PrefixProblem CheckMachinePrefix() { return CheckPrefixFolder(PrefixRoot()); }

}  // namespace vx::win32
