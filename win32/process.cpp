// Processes through the machine's Wine loader, and the Windows splitting of
// command lines that hands the loader its arguments.
#include "win32/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/machine.h"
#include "win32/strings.h"
#include "win32/text.h"
#include "win32/threads.h"

extern char** environ;

namespace vx::win32 {
namespace {

// ---------------------------------------------------------------------------
// Command-line splitting

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }

// The program-name token: from a leading quote to the next quote, otherwise
// up to the first character at or below the space. Backslashes mean nothing
// here. Returns where the rest of the line begins.
size_t ReadProgramToken(std::u16string_view line, std::u16string& token) {
  token.clear();
  size_t i = 0;
  if (!line.empty() && line[0] == u'"') {
    size_t close = line.find(u'"', 1);
    size_t end = close == std::u16string_view::npos ? line.size() : close;
    token.assign(line.substr(1, end - 1));
    return close == std::u16string_view::npos ? line.size() : close + 1;
  }
  while (i < line.size() && line[i] > u' ') ++i;
  token.assign(line.substr(0, i));
  return i;
}

// The arguments after the program name. 2n backslashes before a quote give
// n and the quote opens or closes a quoted run; 2n+1 give n and a literal
// quote; other backslashes stand for themselves. Inside a quoted run a
// doubled quote gives one literal quote and ends the run, as the shell's
// splitter has always done (the C runtime changed that rule later; this one
// did not).
void SplitArguments(std::u16string_view rest, std::vector<std::u16string>& out) {
  size_t i = 0;
  const size_t n = rest.size();
  for (;;) {
    while (i < n && IsBlank(rest[i])) ++i;
    if (i >= n) return;
    std::u16string arg;
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(rest[i]))) {
      WCHAR c = rest[i];
      if (c == u'\\') {
        size_t count = 0;
        while (i < n && rest[i] == u'\\') {
          ++count;
          ++i;
        }
        if (i < n && rest[i] == u'"') {
          arg.append(count / 2, u'\\');
          if (count % 2) {
            arg.push_back(u'"');
            ++i;
          }
        } else {
          arg.append(count, u'\\');
        }
      } else if (c == u'"') {
        if (quoted && i + 1 < n && rest[i + 1] == u'"') {
          arg.push_back(u'"');
          i += 2;
          quoted = false;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.push_back(c);
        ++i;
      }
    }
    out.push_back(std::move(arg));
  }
}

// The running executable as a Windows path.
std::u16string OwnExecutable() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return u"Z:\\";
  return ToWindowsPath(std::string_view(buf, static_cast<size_t>(n)));
}

// ---------------------------------------------------------------------------
// Finding the loader and the program

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// WINELOADER when set (Wine's own variable), else `wine` on PATH.
bool FindLoader(std::string& loader) {
  const char* named = std::getenv("WINELOADER");
  std::string name = named && *named ? named : "wine";
  if (name.find('/') != std::string::npos) {
    loader = name;
    return IsExecutableFile(loader);
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;  // an empty entry would mean our own current folder
    loader = std::string(dir) + "/" + name;
    if (IsExecutableFile(loader)) return true;
  }
  return false;
}

struct Module {
  std::u16string windowsPath;  // full, as the loader is given it
  std::string hostPath;
};

std::u16string_view LastComponent(std::u16string_view path) {
  size_t cut = path.find_last_of(u"\\/:");
  return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

bool HasExtension(std::u16string_view path) { return LastComponent(path).find(u'.') != std::u16string_view::npos; }

bool IsBareName(std::u16string_view name) { return name.find_first_of(u"\\/:") == std::u16string_view::npos; }

// ERROR_SUCCESS when the Windows path names a file; the error Windows gives
// otherwise.
DWORD ProbeModule(std::u16string_view path, Module& out) {
  std::u16string full;
  if (path.empty() || !FullWindowsPath(path, full)) return ERROR_FILE_NOT_FOUND;
  std::string host;
  bool parentMissing = false;
  if (!ToHostPath(full, host, &parentMissing)) return GetLastError();
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return parentMissing ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    return ErrorFromErrno(errno);
  }
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  out.windowsPath = std::move(full);
  out.hostPath = std::move(host);
  return ERROR_SUCCESS;
}

// A name from the command line: ".exe" is added when it has no extension,
// and a bare name is looked for where Windows looks: the folder of the
// running program, the current folder, System32, System and Windows.
DWORD FindCommandLineModule(std::u16string name, Module& out) {
  if (!HasExtension(name)) name += u".exe";
  if (!IsBareName(name)) return ProbeModule(name, out);
  const std::u16string self = OwnExecutable();
  const std::u16string windows = std::u16string{SystemDriveLetter()} + u":\\windows";
  const std::u16string folders[] = {
      self.substr(0, self.find_last_of(u'\\')), std::u16string(u"."), windows + u"\\system32",
      windows + u"\\system", windows,
  };
  for (const std::u16string& folder : folders) {
    if (ProbeModule(folder + u"\\" + name, out) == ERROR_SUCCESS) return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

// Windows refuses what is not an executable image before anything runs.
DWORD CheckImage(const Module& module) {
  int fd = open(module.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno);
  char magic[2] = {};
  ssize_t n = read(fd, magic, sizeof magic);
  close(fd);
  return n == 2 && magic[0] == 'M' && magic[1] == 'Z' ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
}

// Whether the command line's first token names the program itself, or is
// already an argument (a caller that gives the application name may start
// the line with "/c ..."). The loader always puts the program first, so a
// token that names it must not be passed a second time.
bool TokenNamesModule(const std::u16string& token, const Module& module) {
  if (token.empty()) return false;
  std::u16string withExe = HasExtension(token) ? token : token + u".exe";
  std::u16string full;
  for (const std::u16string& candidate : {token, withExe}) {
    if (EqualNoCase(LastComponent(candidate), LastComponent(module.windowsPath))) return true;
    if (!IsBareName(candidate) && FullWindowsPath(candidate, full) && EqualNoCase(full, module.windowsPath))
      return true;
  }
  return false;
}

// The program and its arguments from the two ways of naming it.
DWORD ResolveCommand(LPCWSTR applicationName, LPCWSTR commandLine, Module& module,
                     std::vector<std::u16string>& args) {
  std::u16string_view line = commandLine ? std::u16string_view(commandLine) : std::u16string_view();
  if (applicationName) {
    // No search and no added extension for an application name.
    DWORD error = ProbeModule(applicationName, module);
    if (error != ERROR_SUCCESS) return error;
    std::u16string token;
    size_t rest = ReadProgramToken(line, token);
    SplitArguments(TokenNamesModule(token, module) ? line.substr(rest) : line, args);
    return ERROR_SUCCESS;
  }
  if (!line.empty() && line[0] == u'"') {
    std::u16string token;
    size_t rest = ReadProgramToken(line, token);
    DWORD error = FindCommandLineModule(token, module);
    if (error != ERROR_SUCCESS) return error;
    SplitArguments(line.substr(rest), args);
    return ERROR_SUCCESS;
  }
  // An unquoted name may hold spaces: each longer run up to a blank is
  // tried in turn, "C:\Program" before "C:\Program Files\app.exe".
  size_t end = 0;
  DWORD firstError = ERROR_SUCCESS;
  for (;;) {
    while (end < line.size() && !IsBlank(line[end])) ++end;
    DWORD error = FindCommandLineModule(std::u16string(line.substr(0, end)), module);
    if (error == ERROR_SUCCESS) {
      SplitArguments(line.substr(end), args);
      return ERROR_SUCCESS;
    }
    if (firstError == ERROR_SUCCESS) firstError = error;
    if (end >= line.size()) return firstError;
    while (end < line.size() && IsBlank(line[end])) ++end;
  }
}

// The folder the program starts in: the one given, else ours.
DWORD ResolveDirectory(LPCWSTR currentDirectory, std::string& host) {
  std::u16string windowsPath;
  if (currentDirectory) {
    windowsPath = currentDirectory;
  } else {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    windowsPath.resize(n);
    n = GetCurrentDirectoryW(n, windowsPath.data());
    windowsPath.resize(n);
  }
  struct stat st;
  if (!ToHostPath(windowsPath, host) || stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return ERROR_DIRECTORY;
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// The loader's environment

// Host variables the loader itself needs; an environment block given by
// the caller replaces everything else.
bool IsHostSideName(std::string_view name) {
  static const char* const kExact[] = {
      "PATH", "HOME", "USER", "LOGNAME", "SHELL", "TMPDIR", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
      "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "LANG", "LANGUAGE",
  };
  static const char* const kPrefixes[] = {"LC_", "WINE"};
  std::u16string wide = FromUtf8(name);
  for (const char* exact : kExact) {
    if (EqualNoCase(wide, FromUtf8(exact))) return true;
  }
  for (const char* prefix : kPrefixes) {
    std::u16string p = FromUtf8(prefix);
    if (wide.size() >= p.size() && EqualNoCase(std::u16string_view(wide).substr(0, p.size()), p)) return true;
  }
  return false;
}

std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

void SetVariable(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  for (std::string& e : env) {
    if (NameOf(e) == name) {
      e = std::move(entry);
      return;
    }
  }
  env.push_back(std::move(entry));
}

void RemoveVariable(std::vector<std::string>& env, std::string_view name) {
  std::erase_if(env, [&](const std::string& e) { return NameOf(e) == name; });
}

std::string ValueOf(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& e : env) {
    if (NameOf(e) == name) return e.substr(name.size() + 1);
  }
  return {};
}

bool IsUtf8Locale(std::string value) {
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value.find("utf-8") != std::string::npos || value.find("utf8") != std::string::npos;
}

// Wine reads its arguments in the character type of its locale, and ours
// are UTF-8: a loader that would run under another character type is given
// the UTF-8 one of the C locale, with the other categories left alone.
void EnsureUtf8CharacterType(std::vector<std::string>& env) {
  std::string all = ValueOf(env, "LC_ALL");
  std::string ctype = !all.empty() ? all : ValueOf(env, "LC_CTYPE");
  if (ctype.empty()) ctype = ValueOf(env, "LANG");
  if (IsUtf8Locale(ctype)) return;
  if (!all.empty()) {
    // LC_ALL overrides every category; it moves down to LANG, which then
    // decides every category the environment does not name.
    RemoveVariable(env, "LC_ALL");
    std::erase_if(env, [](const std::string& e) { return NameOf(e).substr(0, 3) == "LC_"; });
    SetVariable(env, "LANG", all);
  }
  SetVariable(env, "LC_CTYPE", "C.UTF-8");
}

// The entries of a Windows environment block ("NAME=value" texts, then an
// empty one), UTF-16 or in the ANSI code page.
bool ReadEnvironmentBlock(LPVOID block, bool unicode, std::vector<std::u16string>& entries) {
  if (unicode) {
    for (auto* p = static_cast<const WCHAR*>(block); *p;) {
      size_t n = WideLength(p);
      entries.emplace_back(p, n);
      p += n + 1;
    }
    return true;
  }
  for (auto* p = static_cast<const char*>(block); *p;) {
    size_t n = std::strlen(p);
    int wide = MultiByteToWideChar(CP_ACP, 0, p, static_cast<int>(n), nullptr, 0);
    std::u16string entry(static_cast<size_t>(wide), u'\0');
    if (wide > 0) MultiByteToWideChar(CP_ACP, 0, p, static_cast<int>(n), entry.data(), wide);
    if (wide <= 0 && n > 0) return false;
    entries.push_back(std::move(entry));
    p += n + 1;
  }
  return true;
}

bool HasLoneSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    WCHAR c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

DWORD BuildEnvironment(LPVOID block, DWORD creationFlags, std::vector<std::string>& env) {
  env.clear();
  for (char** e = environ; e && *e; ++e) {
    if (!block || IsHostSideName(NameOf(*e))) env.emplace_back(*e);
  }
  if (block) {
    std::vector<std::u16string> entries;
    if (!ReadEnvironmentBlock(block, creationFlags & CREATE_UNICODE_ENVIRONMENT, entries))
      return ERROR_NO_UNICODE_TRANSLATION;
    for (const std::u16string& entry : entries) {
      size_t eq = entry.find(u'=');
      // "=C:=C:\dir" entries carry per-drive folders, which have no host form.
      if (eq == 0 || eq == std::u16string::npos) continue;
      if (HasLoneSurrogate(entry)) return ERROR_NO_UNICODE_TRANSLATION;
      std::string text = ToUtf8(entry);
      if (IsHostSideName(NameOf(text))) continue;
      SetVariable(env, NameOf(text), text.substr(eq + 1));
    }
  }
  SetVariable(env, "WINEPREFIX", PrefixRoot());
  EnsureUtf8CharacterType(env);
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Starting and reaping

class ProcessObject : public WaitableObject {
 public:
  std::atomic<DWORD> exitCode{STILL_ACTIVE};
};

DWORD ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128 + static_cast<DWORD>(WTERMSIG(status));
  return 1;
}

bool WineDebugWanted() {
  const char* value = std::getenv("VEXILOR_WINE_DEBUG");
  return value && std::strcmp(value, "1") == 0;
}

// Owns what posix_spawn needs, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actionsReady = false;
  bool attributesReady = false;
  ~SpawnSetup() {
    if (actionsReady) posix_spawn_file_actions_destroy(&actions);
    if (attributesReady) posix_spawnattr_destroy(&attributes);
  }
};

// What the child does between fork and exec is done by posix_spawn, so no
// code of ours runs in a copy of this threaded process. The child gets
// /dev/null for input (a Windows program started by a window has no
// console), and for output unless debugging; it starts in the folder given
// and in a session of its own (a Ctrl+C meant for us does not reach the
// installers); every descriptor above 2 is closed, whether or not it was
// opened close-on-exec; signal dispositions and mask start clean. Returns
// 0 or an errno value; glibc reports a failed exec here rather than in a
// child that dies at once.
int Spawn(const std::string& loader, const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& directory, pid_t& pid) {
  SpawnSetup setup;
  int rc = posix_spawn_file_actions_init(&setup.actions);
  if (rc != 0) return rc;
  setup.actionsReady = true;
  rc = posix_spawnattr_init(&setup.attributes);
  if (rc != 0) return rc;
  setup.attributesReady = true;

  const bool debug = WineDebugWanted();
  struct Redirect {
    int fd;
    int flags;
    bool always;
  };
  static const Redirect kRedirects[] = {
      {STDIN_FILENO, O_RDONLY, true},
      {STDOUT_FILENO, O_WRONLY, false},
      {STDERR_FILENO, O_WRONLY, false},
  };
  for (const Redirect& r : kRedirects) {
    if (!r.always && debug) continue;
    rc = posix_spawn_file_actions_addopen(&setup.actions, r.fd, "/dev/null", r.flags, 0);
    if (rc != 0) return rc;
  }
  rc = posix_spawn_file_actions_addchdir_np(&setup.actions, directory.c_str());
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (rc != 0) return rc;

  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2, SIGTSTP, SIGTTIN,
                  SIGTTOU})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  rc = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  if (rc != 0) return rc;

  std::vector<char*> argvPointers, envPointers;
  for (const std::string& a : argv) argvPointers.push_back(const_cast<char*>(a.c_str()));
  argvPointers.push_back(nullptr);
  for (const std::string& e : env) envPointers.push_back(const_cast<char*>(e.c_str()));
  envPointers.push_back(nullptr);
  return posix_spawn(&pid, loader.c_str(), &setup.actions, &setup.attributes, argvPointers.data(),
                     envPointers.data());
}

// Starts the loader with a reaper already waiting for it, so that no child
// of ours is ever left without one: the reaper collects the exit status,
// which also keeps the child from lingering as a zombie, and signals the
// handle. Any number of threads may wait on the handle meanwhile.
DWORD StartReaped(const std::string& loader, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env, const std::string& directory,
                  std::shared_ptr<ProcessObject>& object, pid_t& pid) {
  object = std::make_shared<ProcessObject>();
  std::promise<pid_t> started;
  std::thread reaper;
  try {
    reaper = std::thread([object, child = started.get_future()]() mutable {
      pid_t id = child.get();
      if (id <= 0) return;
      int status = 0;
      DWORD code = 1;  // a status taken by someone else is reported as a failure
      for (;;) {
        if (waitpid(id, &status, 0) == id) {
          code = ExitCodeOf(status);
          break;
        }
        if (errno != EINTR) break;
      }
      object->exitCode.store(code);
      object->Signal();
    });
  } catch (const std::system_error&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  reaper.detach();
  int rc = Spawn(loader, argv, env, directory, pid);
  started.set_value(rc == 0 ? pid : -1);
  return rc == 0 ? ERROR_SUCCESS : ErrorFromErrno(rc);
}

constexpr DWORD kRefusedFlags = DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS | CREATE_SUSPENDED;

}  // namespace
}  // namespace vx::win32

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION processInformation) {
  using namespace vx::win32;
  auto fail = [](DWORD error) {
    SetLastError(error);
    return FALSE;
  };
  if ((!applicationName && (!commandLine || !*commandLine)) || !processInformation)
    return fail(ERROR_INVALID_PARAMETER);
  // A start that cannot be honoured fails rather than running the program
  // otherwise than asked.
  if (creationFlags & kRefusedFlags) return fail(ERROR_NOT_SUPPORTED);

  std::string loader;
  if (!FindLoader(loader)) return fail(ERROR_FILE_NOT_FOUND);

  Module module;
  std::vector<std::u16string> args;
  DWORD error = ResolveCommand(applicationName, commandLine, module, args);
  if (error == ERROR_SUCCESS) error = CheckImage(module);
  if (error != ERROR_SUCCESS) return fail(error);

  std::vector<std::string> argv{loader, ToUtf8(module.windowsPath)};
  for (const std::u16string& arg : args) {
    // A lone surrogate has no UTF-8 form; changing the argument silently
    // would run the program with another command.
    if (HasLoneSurrogate(arg)) return fail(ERROR_NO_UNICODE_TRANSLATION);
    argv.push_back(ToUtf8(arg));
  }

  std::string directory;
  error = ResolveDirectory(currentDirectory, directory);
  if (error != ERROR_SUCCESS) return fail(error);

  std::vector<std::string> env;
  error = BuildEnvironment(environment, creationFlags, env);
  if (error != ERROR_SUCCESS) return fail(error);

  std::shared_ptr<ProcessObject> object;
  pid_t pid = 0;
  error = StartReaped(loader, argv, env, directory, object, pid);
  if (error != ERROR_SUCCESS) return fail(error);

  // The process's first thread ends with it: its handle waits on the same
  // object, and each handle closes on its own.
  processInformation->hProcess = NewHandle(object);
  processInformation->hThread = NewHandle(object);
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  processInformation->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto object = vx::win32::LookupHandleAs<vx::win32::ProcessObject>(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = object->exitCode.load();
  return TRUE;
}

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* argc) {
  using namespace vx::win32;
  if (!argc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::u16string> args;
  if (!commandLine || !*commandLine) {
    args.push_back(OwnExecutable());
  } else {
    std::u16string_view line(commandLine);
    std::u16string program;
    size_t rest = ReadProgramToken(line, program);
    args.push_back(std::move(program));
    SplitArguments(line.substr(rest), args);
  }
  // One block: the pointer array (with a closing null), then the texts.
  size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  for (const std::u16string& a : args) bytes += (a.size() + 1) * sizeof(WCHAR);
  auto* block = static_cast<LPWSTR*>(::operator new(bytes, std::nothrow));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* text = reinterpret_cast<WCHAR*>(block + args.size() + 1);
  for (size_t i = 0; i < args.size(); ++i) {
    block[i] = text;
    std::memcpy(text, args[i].c_str(), (args[i].size() + 1) * sizeof(WCHAR));
    text += args[i].size() + 1;
  }
  block[args.size()] = nullptr;
  *argc = static_cast<int>(args.size());
  return block;
}

HANDLE LocalFree(HANDLE memory) {
  ::operator delete(memory);
  return nullptr;
}
