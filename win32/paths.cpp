// Path resolution: Windows paths through the prefix's drives to host
// paths and back, names looked up without regard to case, and the current
// directory.
#include "win32/paths.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "win32/errors.h"
#include "win32/paths_internal.h"
#include "win32/strings.h"

namespace vx::win32 {
namespace {

// The prefix and its drives, read once, and the current directory.
struct Prefix {
  std::mutex mutex;
  bool loaded = false;
  std::string root;
  std::string driveRoot[kDriveCount];  // resolved link target; empty when the drive is absent
  std::u16string currentDir;  // Windows form; empty until first asked
};

Prefix& ThePrefix() {
  static Prefix* prefix = new Prefix;  // used by detached threads until exit
  return *prefix;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (struct passwd* pw = getpwuid(geteuid())) {
    if (pw->pw_dir) return pw->pw_dir;
  }
  return "/";
}

// Reads the prefix and its drives once; the caller holds the lock.
void LoadLocked(Prefix& m) {
  if (m.loaded) return;
  const char* env = std::getenv("WINEPREFIX");
  std::string prefix = env && *env ? env : HomeFolder() + "/.wine";
  char resolved[PATH_MAX];
  if (realpath(prefix.c_str(), resolved)) prefix = resolved;
  m.root = StripTrailingSlashes(prefix);
  for (int i = 0; i < kDriveCount; ++i) {
    std::string link = m.root + "/dosdevices/" + static_cast<char>('a' + i) + ":";
    struct stat st;
    if (realpath(link.c_str(), resolved) && stat(resolved, &st) == 0 && S_ISDIR(st.st_mode))
      m.driveRoot[i] = resolved;
    else
      m.driveRoot[i].clear();
  }
  m.loaded = true;
}

std::string DriveRoot(int drive) {
  Prefix& m = ThePrefix();
  std::lock_guard<std::mutex> lock(m.mutex);
  LoadLocked(m);
  return m.driveRoot[drive];
}

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

int DriveIndex(WCHAR c) { return (c >= u'a' ? c - u'a' : c - u'A'); }

bool IsValidNameChar(WCHAR c) {
  if (c < 0x20) return false;
  switch (c) {
    case u'<': case u'>': case u':': case u'"': case u'|': case u'?': case u'*':
      return false;
    default:
      return true;
  }
}

struct ParsedPath {
  int drive = -1;
  std::vector<std::u16string> parts;
};

std::u16string CurrentDirectory();

// Windows drops the trailing dots and spaces of a path's last name, and one
// trailing dot of each folder name before it, so "file.dll." opens
// "file.dll". A folder name "..." stays as it is: trimmed, it would climb
// to the parent, which no caller that checked the names for ".." expects.
std::u16string_view TrimmedName(std::u16string_view part, bool last) {
  if (part == u"." || part == u"..") return part;
  if (part == u"...") return last ? std::u16string_view() : part;
  if (!last) {
    if (!part.empty() && part.back() == u'.') part.remove_suffix(1);
    return part;
  }
  while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.remove_suffix(1);
  return part;
}

// Splits a Windows path into its drive and normalised components; relative
// forms are taken against the current directory. literal keeps names as
// they stand, as the long form (\\?\) does and as the host's own names of
// the current directory need.
bool ParseWindowsPath(std::u16string_view path, ParsedPath& out, bool literal = false) {
  out.parts.clear();
  out.drive = -1;
  if (path.substr(0, 4) == u"\\\\?\\" || path.substr(0, 4) == u"\\??\\") {
    literal = true;
    path.remove_prefix(4);
    // The long form names a drive path; network shares have no stand-in.
    if (path.size() < 2 || !IsDriveLetter(path[0]) || path[1] != u':') {
      SetLastError(ERROR_BAD_PATHNAME);
      return false;
    }
  } else if (path.substr(0, 4) == u"\\\\.\\") {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::u16string_view rest;
  bool needBase = false;
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':') {
    out.drive = DriveIndex(path[0]);
    rest = path.substr(2);
    needBase = rest.empty() || !IsSeparator(rest[0]);
    if (needBase) {
      // "C:name" is relative to the current directory when that is on C:,
      // otherwise to the drive's root (there is one current directory).
      ParsedPath base;
      std::u16string cwd = CurrentDirectory();
      if (!cwd.empty() && DriveIndex(cwd[0]) == out.drive && ParseWindowsPath(cwd, base, true)) out.parts = base.parts;
    }
  } else if (IsSeparator(path[0])) {
    if (path.size() >= 2 && IsSeparator(path[1])) {
      SetLastError(ERROR_BAD_PATHNAME);  // network paths have no stand-in
      return false;
    }
    std::u16string cwd = CurrentDirectory();
    out.drive = cwd.empty() ? 2 : DriveIndex(cwd[0]);
    rest = path;
  } else {
    ParsedPath base;
    if (!ParseWindowsPath(CurrentDirectory(), base, true)) return false;
    out = std::move(base);
    rest = path;
  }
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    size_t start = i;
    while (i < rest.size() && !IsSeparator(rest[i])) ++i;
    std::u16string_view part = rest.substr(start, i - start);
    if (!literal) part = TrimmedName(part, i == rest.size());
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (!out.parts.empty()) out.parts.pop_back();
      continue;
    }
    for (WCHAR c : part) {
      if (!IsValidNameChar(c)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
      }
    }
    out.parts.emplace_back(part);
  }
  return true;
}

// Folder indexes for names spelt in another case than on disk: the folded
// name to the real one, per folder. A lookup of an absent DLL would
// otherwise read and fold all of System32 each time.
struct FolderIndex {
  struct Name {
    std::string real;   // the first name met with this folded form
    bool several = false;  // more names fold alike; only a look on disk tells them apart
  };
  dev_t device;
  ino_t inode;
  struct timespec modified;
  struct timespec changed;
  std::unordered_map<std::u16string, Name> names;
};

struct NameCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const FolderIndex>> folders;
};

NameCache& Names() {
  static NameCache* cache = new NameCache;
  return *cache;
}

constexpr size_t kCachedFolders = 512;

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool StillCurrent(const FolderIndex& index, const struct stat& st) {
  return index.device == st.st_dev && index.inode == st.st_ino && SameTime(index.modified, st.st_mtim) &&
         SameTime(index.changed, st.st_ctim);
}

// An index can be kept only when the folder has been still for a while: a
// change within the file system's timestamp granularity of the reading
// would leave its times as they were. Later changes then always show.
std::atomic<int> settleSeconds{2};

bool SettledSince(const struct stat& st) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int settle = settleSeconds.load();
  return st.st_mtim.tv_sec + settle < now.tv_sec && st.st_ctim.tv_sec + settle < now.tv_sec;
}

std::shared_ptr<const FolderIndex> IndexFolder(const std::string& folder, const struct stat& st) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return nullptr;
  auto index = std::make_shared<FolderIndex>();
  index->device = st.st_dev;
  index->inode = st.st_ino;
  index->modified = st.st_mtim;
  index->changed = st.st_ctim;
  while (struct dirent* e = readdir(dir)) {
    auto [it, added] = index->names.try_emplace(Folded(FromUtf8(e->d_name)));
    if (added)
      it->second.real = e->d_name;  // the first of equal names wins
    else
      it->second.several = true;
  }
  closedir(dir);
  return index;
}

}  // namespace

// The real name in folder that matches name without regard to case.
bool FindNoCase(const std::string& folder, std::u16string_view name, std::string& realName) {
  const std::string path = folder.empty() ? "/" : folder;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  NameCache& cache = Names();
  std::shared_ptr<const FolderIndex> index;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.folders.find(path);
    if (it != cache.folders.end()) index = it->second;
  }
  if (!index || !StillCurrent(*index, st)) {
    index = IndexFolder(path, st);
    if (!index) return false;
    if (SettledSince(st)) {
      std::lock_guard<std::mutex> lock(cache.mutex);
      if (cache.folders.size() >= kCachedFolders) cache.folders.clear();
      cache.folders[path] = index;
    }
  }
  auto found = index->names.find(Folded(name));
  if (found == index->names.end()) return false;
  realName = found->second.real;
  return true;
}

namespace {

enum class KeptAnswer { kUnknown, kFound, kAbsent };

// What a kept index of folder says about name, for the price of one stat
// of the folder: the name as it is on disk, or that nothing there has it
// in any case. Unknown when no current index is kept (building one would
// cost a read of the whole folder) or when several names fold alike.
KeptAnswer LookupKept(const std::string& folder, std::u16string_view name, std::string& realName) {
  const std::string path = folder.empty() ? "/" : folder;
  NameCache& cache = Names();
  std::shared_ptr<const FolderIndex> index;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.folders.find(path);
    if (it == cache.folders.end()) return KeptAnswer::kUnknown;
    index = it->second;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !StillCurrent(*index, st)) return KeptAnswer::kUnknown;
  auto found = index->names.find(Folded(name));
  if (found == index->names.end()) return KeptAnswer::kAbsent;
  if (found->second.several) return KeptAnswer::kUnknown;
  realName = found->second.real;
  return KeptAnswer::kFound;
}

bool ResolveParsed(const ParsedPath& parsed, std::string& host, bool* parentMissing, struct stat* found = nullptr,
                   bool* foundValid = nullptr) {
  if (parentMissing) *parentMissing = false;
  if (foundValid) *foundValid = false;
  std::string root = parsed.drive >= 0 && parsed.drive < kDriveCount ? DriveRoot(parsed.drive) : std::string();
  if (root.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (root == "/") root.clear();
  if (parsed.parts.empty()) {
    host = root.empty() ? "/" : root;
    return true;
  }
  // The exact spelling usually exists: one lstat settles it.
  host = root;
  for (const std::u16string& part : parsed.parts) {
    host.push_back('/');
    host += ToUtf8(part);
  }
  struct stat st;
  if (lstat(host.c_str(), &st) == 0) {
    if (found && foundValid) {
      *found = st;
      *foundValid = true;
    }
    return true;
  }

  // Most often only the last name is spelt differently (or absent): when
  // the folder exists as spelt, look up that one name alone.
  size_t first = 0;
  if (parsed.parts.size() > 1) {
    std::string parent = host.substr(0, host.size() - ToUtf8(parsed.parts.back()).size() - 1);
    if (lstat(parent.c_str(), &st) == 0) {
      host = std::move(parent);
      first = parsed.parts.size() - 1;
    }
  }
  if (first == 0) host = root;
  // While every name so far is spelt as on disk, the last one as spelt is
  // already known to be absent: the whole path was looked at above.
  bool spelt = true;
  for (size_t i = first; i < parsed.parts.size(); ++i) {
    const bool last = i + 1 == parsed.parts.size();
    std::string name = ToUtf8(parsed.parts[i]);
    std::string realName;
    // A kept index of the folder answers with one stat of the folder, where
    // a look at the name as spelt and then at the index would take two.
    KeptAnswer kept = last && spelt ? KeptAnswer::kUnknown : LookupKept(host, parsed.parts[i], realName);
    if (kept == KeptAnswer::kFound) {
      spelt = spelt && realName == name;
      host += "/" + realName;
      continue;
    }
    if (kept == KeptAnswer::kUnknown) {
      std::string candidate = host + "/" + name;
      if (!(last && spelt) && lstat(candidate.c_str(), &st) == 0) {
        host = std::move(candidate);
        if (last && found && foundValid) {
          *found = st;
          *foundValid = true;
        }
        continue;
      }
      if (FindNoCase(host, parsed.parts[i], realName)) {
        spelt = false;
        host += "/" + realName;
        continue;
      }
    }
    // From here on nothing exists: keep the caller's spelling.
    if (parentMissing) *parentMissing = !last;
    for (size_t k = i; k < parsed.parts.size(); ++k) {
      host.push_back('/');
      host += ToUtf8(parsed.parts[k]);
    }
    break;
  }
  return true;
}

std::u16string JoinWindowsPath(const ParsedPath& parsed) {
  std::u16string out;
  out.push_back(static_cast<WCHAR>(u'A' + parsed.drive));
  out += u":";
  if (parsed.parts.empty()) return out + u"\\";
  for (const std::u16string& part : parsed.parts) {
    out.push_back(u'\\');
    out += part;
  }
  return out;
}

std::u16string CurrentDirectory() {
  Prefix& m = ThePrefix();
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.currentDir.empty()) return m.currentDir;
  }
  char buf[PATH_MAX];
  std::u16string dir = getcwd(buf, sizeof buf) ? ToWindowsPath(buf) : ToWindowsPath("/");
  std::lock_guard<std::mutex> lock(m.mutex);
  if (m.currentDir.empty()) m.currentDir = dir;
  return m.currentDir;
}

}  // namespace

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Sets the last error for a failed host call on a path whose folder may
// have been missing.
void SetPathError(int err, bool parentMissing) {
  if ((err == ENOENT || err == ENOTDIR) && parentMissing)
    SetLastError(ERROR_PATH_NOT_FOUND);
  else if (err == ENOTDIR)
    SetLastError(ERROR_PATH_NOT_FOUND);
  else
    SetLastError(ErrorFromErrno(err));
}

DWORD CopyOutPath(const std::u16string& text, DWORD bufferLength, LPWSTR buffer) {
  DWORD needed = static_cast<DWORD>(text.size()) + 1;
  if (!buffer || bufferLength < needed) return needed;
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  return needed - 1;
}

void DriveRoots(std::string (&roots)[kDriveCount]) {
  Prefix& m = ThePrefix();
  std::lock_guard<std::mutex> lock(m.mutex);
  LoadLocked(m);
  for (int i = 0; i < kDriveCount; ++i) roots[i] = m.driveRoot[i];
}

void ForgetPrefix() {
  Prefix& m = ThePrefix();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.loaded = false;
  m.root.clear();
  for (std::string& root : m.driveRoot) root.clear();
  m.currentDir.clear();
  NameCache& cache = Names();
  std::lock_guard<std::mutex> cacheLock(cache.mutex);
  cache.folders.clear();
}

std::string PrefixRoot() {
  Prefix& m = ThePrefix();
  std::lock_guard<std::mutex> lock(m.mutex);
  LoadLocked(m);
  return m.root;
}

int SetNameIndexSettleSeconds(int seconds) { return settleSeconds.exchange(seconds); }

bool FullWindowsPath(std::u16string_view windowsPath, std::u16string& fullPath) {
  ParsedPath parsed;
  if (!ParseWindowsPath(windowsPath, parsed)) return false;
  fullPath = JoinWindowsPath(parsed);
  return true;
}

bool ToHostPath(std::u16string_view windowsPath, std::string& hostPath) {
  return ToHostPath(windowsPath, hostPath, nullptr);
}

bool ToHostPath(std::u16string_view windowsPath, std::string& hostPath, bool* parentMissing) {
  return ToHostPath(windowsPath, hostPath, parentMissing, nullptr, nullptr);
}

bool ToHostPath(std::u16string_view windowsPath, std::string& hostPath, bool* parentMissing, struct stat* found,
                bool* foundValid) {
  ParsedPath parsed;
  if (!ParseWindowsPath(windowsPath, parsed)) return false;
  return ResolveParsed(parsed, hostPath, parentMissing, found, foundValid);
}

std::u16string ToWindowsPath(std::string_view hostPath) {
  std::u16string out;
  ToWindowsPathThroughDrive(hostPath, out);
  return out;
}

bool ToWindowsPathThroughDrive(std::string_view hostPath, std::u16string& out) {
  std::string path(hostPath);
  if (path.empty() || path[0] != '/') {
    char buf[PATH_MAX];
    std::string cwd = getcwd(buf, sizeof buf) ? buf : "/";
    path = cwd + "/" + path;
  }
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved)) {
    path = resolved;
  } else {
    size_t slash = path.rfind('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    if (realpath(parent.c_str(), resolved)) path = std::string(resolved) + path.substr(slash);
  }
  path = StripTrailingSlashes(path);

  int best = -1;
  size_t bestLength = 0;
  {
    Prefix& m = ThePrefix();
    std::lock_guard<std::mutex> lock(m.mutex);
    LoadLocked(m);
    for (int i = 0; i < kDriveCount; ++i) {
      const std::string& root = m.driveRoot[i];
      if (root.empty()) continue;
      bool holds = root == "/" || (path.compare(0, root.size(), root) == 0 &&
                                   (path.size() == root.size() || path[root.size()] == '/'));
      size_t length = root == "/" ? 0 : root.size();
      if (holds && (best < 0 || length > bestLength)) {
        best = i;
        bestLength = length;
      }
    }
  }
  std::string rest;
  if (best < 0) {
    out = u"Z:";
    rest = path;
  } else {
    out = std::u16string{static_cast<WCHAR>(u'A' + best), u':'};
    rest = path.substr(bestLength);
  }
  if (rest.empty() || rest == "/") {
    out += u"\\";
  } else {
    for (char16_t c : FromUtf8(rest)) out.push_back(c == u'/' ? u'\\' : c);
  }
  return best >= 0;
}

}  // namespace vx::win32

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  return vx::win32::CopyOutPath(vx::win32::CurrentDirectory(), bufferLength, buffer);
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  using namespace vx::win32;
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ParsedPath parsed;
  if (!ParseWindowsPath(path, parsed)) return FALSE;
  std::string host;
  bool parentMissing = false;
  if (!ResolveParsed(parsed, host, &parentMissing)) return FALSE;
  Prefix& m = ThePrefix();
  std::lock_guard<std::mutex> lock(m.mutex);
  if (chdir(host.c_str()) != 0) {
    int err = errno;
    if (err == ENOENT && parentMissing)
      SetLastError(ERROR_PATH_NOT_FOUND);
    else if (err == ENOTDIR && !parentMissing)
      SetLastError(ERROR_DIRECTORY);
    else
      SetLastError(ErrorFromErrno(err));
    return FALSE;
  }
  m.currentDir = JoinWindowsPath(parsed);
  return TRUE;
}
