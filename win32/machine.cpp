// The machine behind the prefix: which drive holds Windows, the user's
// temp folder, the executable's own path.
#include "win32/machine.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "win32/errors.h"
#include "win32/exceptions_internal.h"
#include "win32/paths_internal.h"
#include "win32/strings.h"

namespace vx::win32 {
namespace {

// What was learnt about the machine once asked.
struct Machine {
  std::mutex mutex;
  WCHAR systemDrive = 0;
  std::u16string tempPath;  // Windows form, with a trailing backslash
};

Machine& TheMachine() {
  static Machine* machine = new Machine;  // used by detached threads until exit
  return *machine;
}

std::string HostUserName() {
  if (struct passwd* pw = getpwuid(geteuid())) {
    if (pw->pw_name && *pw->pw_name) return pw->pw_name;
  }
  const char* user = std::getenv("USER");
  return user && *user ? user : "user";
}

// The TEMP value of the prefix user's [Environment] key, as written.
bool ReadTempValue(const std::string& prefix, std::u16string& value) {
  // Read through a close-on-exec descriptor, which a stream's own open is
  // not: a program started meanwhile by another thread must not inherit it.
  int fd = open((prefix + "/user.reg").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  if (n < 0) return false;
  std::istringstream in(text);
  std::string line;
  bool inEnvironment = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      size_t close = line.find(']');
      std::string key = close == std::string::npos ? std::string() : line.substr(1, close - 1);
      inEnvironment = EqualNoCase(FromUtf8(key), u"Environment");
      continue;
    }
    if (!inEnvironment) continue;
    static const char kName[] = "\"TEMP\"=";
    if (line.size() < sizeof kName - 1 || !EqualNoCase(FromUtf8(line.substr(0, sizeof kName - 1)), u"\"TEMP\"="))
      continue;
    std::string_view v(line);
    v.remove_prefix(sizeof kName - 1);
    if (v.substr(0, 7) == "str(2):") v.remove_prefix(7);
    // Escaped as system.reg is, which is how Wine writes characters past ASCII.
    size_t pos = 1;
    std::u16string text;
    if (v.empty() || v.front() != '"' || !ReadWineEscaped(v, pos, '"', text) || pos != v.size()) return false;
    value = std::move(text);
    return true;
  }
  return false;
}

// Expands the %NAME% references that a prefix's TEMP value uses; false when
// one is unknown.
bool ExpandTempValue(std::u16string_view value, WCHAR drive, std::u16string& out) {
  std::u16string user = FromUtf8(HostUserName());
  std::u16string driveText{drive, u':'};
  struct Variable {
    const char16_t* name;
    std::u16string value;
  };
  const Variable variables[] = {
      {u"USERPROFILE", driveText + u"\\users\\" + user},
      {u"USERNAME", user},
      {u"SYSTEMDRIVE", driveText},
      {u"SYSTEMROOT", driveText + u"\\windows"},
      {u"WINDIR", driveText + u"\\windows"},
      {u"PUBLIC", driveText + u"\\users\\Public"},
  };
  out.clear();
  size_t i = 0;
  while (i < value.size()) {
    if (value[i] != u'%') {
      out.push_back(value[i++]);
      continue;
    }
    size_t end = value.find(u'%', i + 1);
    if (end == std::u16string_view::npos) return false;
    std::u16string_view name = value.substr(i + 1, end - i - 1);
    bool known = false;
    for (const Variable& v : variables) {
      if (EqualNoCase(name, v.name)) {
        out += v.value;
        known = true;
        break;
      }
    }
    if (!known) return false;
    i = end + 1;
  }
  return true;
}

// Host folders shared by every user of the machine; the prefix's temp
// folder must never be one of them.
bool IsSharedHostTemp(const std::string& host) {
  char resolved[PATH_MAX];
  std::string path = realpath(host.c_str(), resolved) ? std::string(resolved) : StripTrailingSlashes(host);
  static const char* const shared[] = {"/tmp", "/var/tmp", "/dev/shm", "/"};
  for (const char* s : shared) {
    if (path == s) return true;
  }
  return false;
}

// Makes the folder and its missing parents; the folder itself private.
void CreateFolderPath(const std::string& host) {
  struct stat st;
  if (stat(host.c_str(), &st) == 0) return;
  for (size_t i = 1; i < host.size(); ++i) {
    if (host[i] != '/') continue;
    std::string part = host.substr(0, i);
    if (stat(part.c_str(), &st) != 0) mkdir(part.c_str(), 0777);
  }
  mkdir(host.c_str(), 0700);
}

std::u16string ComputeTempPath(const std::string& prefix, WCHAR drive) {
  std::u16string fallback = std::u16string{drive} + u":\\users\\" + FromUtf8(HostUserName()) + u"\\Temp";
  std::u16string value, expanded, full;
  std::string host;
  if (ReadTempValue(prefix, value) && ExpandTempValue(value, drive, expanded) && FullWindowsPath(expanded, full) &&
      ToHostPath(full, host) && !IsSharedHostTemp(host)) {
    return full;
  }
  FullWindowsPath(fallback, full);
  return full;
}

}  // namespace

void ResetMachine() {
  ForgetPrefix();
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.systemDrive = 0;
  m.tempPath.clear();
}

WCHAR SystemDriveLetter() {
  Machine& m = TheMachine();
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.systemDrive) return m.systemDrive;
  }
  std::string roots[kDriveCount];
  DriveRoots(roots);
  WCHAR letter = u'C';
  for (int i = 0; i < kDriveCount; ++i) {
    if (roots[i].empty()) continue;
    std::string base = roots[i] == "/" ? std::string() : roots[i];
    std::string realName;
    struct stat st;
    if (FindNoCase(base, u"windows", realName) && stat((base + "/" + realName).c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      letter = static_cast<WCHAR>(u'A' + i);
      break;
    }
  }
  std::lock_guard<std::mutex> lock(m.mutex);
  m.systemDrive = letter;
  return letter;
}

}  // namespace vx::win32

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  using namespace vx::win32;
  Machine& m = TheMachine();
  std::u16string path;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    path = m.tempPath;
  }
  if (path.empty()) {
    WCHAR drive = SystemDriveLetter();
    path = ComputeTempPath(PrefixRoot(), drive);
    if (path.back() != u'\\') path.push_back(u'\\');
    std::lock_guard<std::mutex> lock(m.mutex);
    m.tempPath = path;
  }
  // Created again whenever it has gone missing since the last call.
  std::string host;
  if (ToHostPath(path, host)) CreateFolderPath(host);
  return CopyOutPath(path, bufferLength, buffer);
}

namespace {

// What GetModuleFileNameW last found, for the unhandled-exception filter,
// which may not lock or allocate. Written under the mutex, read by the
// filter only once the published length is set.
std::mutex moduleNameMutex;
WCHAR moduleName[MAX_PATH];
std::atomic<size_t> moduleNameLength{0};

DWORD CopyModuleName(const WCHAR* path, size_t length, LPWSTR buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (length >= size) {
    std::memcpy(buffer, path, (size - 1) * sizeof(WCHAR));
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path, length * sizeof(WCHAR));
  buffer[length] = 0;
  return static_cast<DWORD>(length);
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  using namespace vx::win32;
  // One module: the executable itself, whatever handle names it.
  (void)module;
  if (handlingUnhandledException.load()) {
    size_t length = moduleNameLength.load();
    if (length == 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    return CopyModuleName(moduleName, length, buffer, size);
  }
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    SetLastErrorFromErrno();
    return 0;
  }
  exe[n] = 0;
  std::u16string path;
  // A prefix whose drives do not reach the executable (no Z: to the host's
  // root) has no Windows name for it.
  if (!ToWindowsPathThroughDrive(exe, path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  if (path.size() < MAX_PATH) {
    std::lock_guard<std::mutex> lock(moduleNameMutex);
    moduleNameLength.store(0);
    std::memcpy(moduleName, path.data(), path.size() * sizeof(WCHAR));
    moduleName[path.size()] = 0;
    moduleNameLength.store(path.size());
  }
  return CopyModuleName(path.data(), path.size(), buffer, size);
}
