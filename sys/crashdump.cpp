// CrashDumpFilter and WriteCrashDump. The dump goes next to the executable;
// where that folder cannot take it (a program installed under /usr, a name
// that does not fit in 260 characters) it goes to the user's state folder,
// $XDG_STATE_HOME/vexilor (~/.local/state/vexilor), under the same file
// name, and the box shows that path instead.
#include "sys/crashdump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "sys/minidump.h"
#include "sys/text.h"
#include "win32/machine.h"
#include "win32/threads.h"
#include "win32/time.h"

extern char** environ;

namespace {

constexpr WCHAR kDumpNameFormat[] = u"%s[%d][%d%02d%02d%02d%02d%02d].dmp";
constexpr WCHAR kSuffixFormat[] = u"[%d][%d%02d%02d%02d%02d%02d].dmp";
constexpr char kStateFolderName[] = "vexilor";

// Reserved here: the filter runs once, on one thread.
WCHAR dumpPath[MAX_PATH];
WCHAR fallbackPath[MAX_PATH];
WCHAR suffix[64];
char hostPath[PATH_MAX];
char stateFolder[PATH_MAX];

// getenv is not on the list of calls a signal handler may make; the
// environment itself is plain memory.
const char* Environment(const char* name) {
  size_t length = std::strlen(name);
  for (char** entry = environ; entry && *entry; ++entry)
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return *entry + length + 1;
  return nullptr;
}

bool Append(char* out, size_t size, const char* text) {
  size_t used = std::strlen(out);
  size_t length = std::strlen(text);
  if (used + length >= size) return false;
  std::memcpy(out + used, text, length + 1);
  return true;
}

// Creates each missing folder of an absolute path, private to the user.
bool MakeFolders(char* path) {
  for (char* p = path + 1;; ++p) {
    if (*p != '/' && *p != 0) continue;
    char saved = *p;
    *p = 0;
    bool made = mkdir(path, 0700) == 0 || errno == EEXIST;
    *p = saved;
    if (!made) return false;
    if (saved == 0) return true;
  }
}

// $XDG_STATE_HOME/vexilor, or ~/.local/state/vexilor; an XDG_STATE_HOME
// that is not absolute is to be ignored.
bool StateFolder(char* out, size_t size) {
  out[0] = 0;
  const char* state = Environment("XDG_STATE_HOME");
  if (state && state[0] == '/') {
    if (!Append(out, size, state)) return false;
  } else {
    const char* home = Environment("HOME");
    if (!home || home[0] != '/' || !Append(out, size, home) || !Append(out, size, "/.local/state")) return false;
  }
  return Append(out, size, "/") && Append(out, size, kStateFolderName) && MakeFolders(out);
}

// The executable's own file name, from the host (it has a name there even
// when no drive reaches it).
bool ExecutableName(char* out, size_t size) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = 0;
  const char* slash = std::strrchr(exe, '/');
  out[0] = 0;
  return Append(out, size, slash ? slash + 1 : exe);
}

// The same file name in the state folder: its host path in hostPath, its
// Windows form (what the box shows) in out.
bool FallbackDumpPath(WCHAR* out, size_t size) {
  if (!StateFolder(stateFolder, sizeof stateFolder)) return false;
  char name[PATH_MAX];
  if (!ExecutableName(name, sizeof name)) return false;
  WCHAR windowsName[MAX_PATH];
  std::strcpy(hostPath, stateFolder);
  if (!Append(hostPath, sizeof hostPath, "/") || !Append(hostPath, sizeof hostPath, name)) return false;
  if (!vx::win32::ToWindowsPathPrepared(hostPath, windowsName, MAX_PATH)) return false;
  if (FormatWideBuffer(out, size, u"%s%s", windowsName, suffix) < 0) return false;
  char hostSuffix[sizeof suffix];
  size_t n = 0;
  for (const WCHAR* p = suffix; *p && n + 1 < sizeof hostSuffix; ++p) hostSuffix[n++] = static_cast<char>(*p);
  hostSuffix[n] = 0;
  return Append(hostPath, sizeof hostPath, hostSuffix);
}

// Writes the dump to the host file in hostPath; on failure no file is left.
bool WriteDumpAtHostPath(EXCEPTION_POINTERS* exceptionPointers) {
  // The dump holds stack memory, which may hold anything the program had
  // in hand: readable by its owner only.
  int fd = open(hostPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = vx::sys::WriteMinidump(fd, GetCurrentThreadId(), exceptionPointers);
  if (close(fd) != 0) written = false;
  if (!written) unlink(hostPath);
  return written;
}

bool WriteDumpFile(const WCHAR* path, EXCEPTION_POINTERS* exceptionPointers) {
  // CreateFileW resolves names with locks and allocation; from a signal
  // handler the path goes through the drives prepared with the filter.
  if (!vx::win32::ToHostPathPrepared(path, hostPath, sizeof hostPath)) return false;
  return WriteDumpAtHostPath(exceptionPointers);
}

}  // namespace

void WriteCrashDump(const WCHAR* path, EXCEPTION_POINTERS* exceptionPointers) {
  if (path) WriteDumpFile(path, exceptionPointers);
}

LONG CrashDumpFilter(EXCEPTION_POINTERS* exceptionPointers) {
  WCHAR exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  int pid = static_cast<int>(GetCurrentProcessId());
  int fits = FormatWideBuffer(dumpPath, MAX_PATH, kDumpNameFormat, exe, pid, now.wYear, now.wMonth, now.wDay,
                              now.wHour, now.wMinute, now.wSecond);
  FormatWideBuffer(suffix, sizeof suffix / sizeof suffix[0], kSuffixFormat, pid, now.wYear, now.wMonth, now.wDay,
                   now.wHour, now.wMinute, now.wSecond);
  const WCHAR* shown = dumpPath;
  if (fits < 0 || !WriteDumpFile(dumpPath, exceptionPointers)) {
    // The state folder is known by its host path, which needs no drive.
    if (FallbackDumpPath(fallbackPath, MAX_PATH) && WriteDumpAtHostPath(exceptionPointers))
      shown = fallbackPath;
  }
  FatalAppExitW(0, shown);
  return EXCEPTION_EXECUTE_HANDLER;
}
