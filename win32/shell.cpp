#include "win32/shell.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "win32/errors.h"
#include "win32/files.h"
#include "win32/files_internal.h"
#include "win32/strings.h"

namespace vx::win32 {
namespace {

bool IsPathSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// One pattern against one name. The star is matched lazily with one saved
// backtrack point, so a long name and many stars stay linear-ish rather
// than exponential.
bool MatchOne(std::u16string_view name, std::u16string_view pattern) {
  if (pattern == u"*.*") return true;  // every name, with or without a dot
  size_t n = 0;
  size_t p = 0;
  size_t starPattern = std::u16string_view::npos;
  size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starPattern = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (starPattern != std::u16string_view::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace
}  // namespace vx::win32

using namespace vx::win32;

HRESULT PathMatchSpecExW(LPCWSTR file, LPCWSTR patternText, DWORD flags) {
  if (!file || !patternText) return E_INVALIDARG;
  std::u16string_view name(file);
  std::u16string_view patterns(patternText);
  if (!(flags & PMSF_MULTIPLE)) return MatchOne(name, patterns) ? S_OK : S_FALSE;
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(u';', start);
    if (end == std::u16string_view::npos) end = patterns.size();
    std::u16string_view one = patterns.substr(start, end - start);
    if (!(flags & PMSF_DONT_STRIP_SPACES)) {
      while (!one.empty() && one.front() == u' ') one.remove_prefix(1);
    }
    if (!one.empty() && MatchOne(name, one)) return S_OK;
    start = end + 1;
  }
  return S_FALSE;
}

BOOL PathFileExistsW(LPCWSTR path) {
  if (!path) return FALSE;
  return EntryExists(path) ? TRUE : FALSE;
}

BOOL PathYetAnotherMakeUniqueName(LPWSTR uniqueName, LPCWSTR folder, LPCWSTR shortTemplate, LPCWSTR longTemplate) {
  if (!uniqueName) return FALSE;
  uniqueName[0] = 0;
  LPCWSTR templ = longTemplate ? longTemplate : shortTemplate;
  if (!folder || !templ || !*templ) return FALSE;

  std::u16string base(folder);
  if (!base.empty() && !IsPathSeparator(base.back())) base.push_back(u'\\');
  std::u16string_view name(templ);
  size_t dot = name.rfind(u'.');
  std::u16string_view stem = dot == std::u16string_view::npos ? name : name.substr(0, dot);
  std::u16string_view ext = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot);

  auto tryPath = [&](const std::u16string& path) {
    if (path.size() >= MAX_PATH) return false;
    if (PathFileExistsW(path.c_str())) return false;
    std::memcpy(uniqueName, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return true;
  };
  if (tryPath(base + std::u16string(name))) return TRUE;
  for (int number = 2; number < 10000; ++number) {
    std::u16string candidate = base + std::u16string(stem) + u" (";
    for (char c : std::to_string(number)) candidate.push_back(static_cast<WCHAR>(c));
    candidate += u")";
    candidate += ext;
    if (candidate.size() >= MAX_PATH) break;  // longer numbers only grow it
    if (tryPath(candidate)) return TRUE;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return FALSE;
}

void PathRemoveExtensionW(LPWSTR path) {
  if (!path) return;
  WCHAR* dot = nullptr;
  for (WCHAR* p = path; *p; ++p) {
    // An extension holds no separator and no space.
    if (IsPathSeparator(*p) || *p == u' ')
      dot = nullptr;
    else if (*p == u'.')
      dot = p;
  }
  if (dot) *dot = 0;
}

LPWSTR PathFindFileNameW(LPCWSTR path) {
  if (!path) return nullptr;
  const WCHAR* name = path;
  for (const WCHAR* p = path; *p; ++p) {
    if ((IsPathSeparator(*p) || *p == u':') && p[1] && !IsPathSeparator(p[1])) name = p + 1;
  }
  return const_cast<LPWSTR>(name);
}

errno_t _wsplitpath_s(const WCHAR* path, WCHAR* drive, size_t driveCount, WCHAR* dir, size_t dirCount,
                      WCHAR* fname, size_t fnameCount, WCHAR* ext, size_t extCount) {
  struct Part {
    WCHAR* buffer;
    size_t count;
    std::u16string_view text;
  };
  Part parts[] = {{drive, driveCount, {}}, {dir, dirCount, {}}, {fname, fnameCount, {}}, {ext, extCount, {}}};
  auto clear = [&] {
    for (Part& part : parts) {
      if (part.buffer && part.count) part.buffer[0] = 0;
    }
  };
  bool mismatched = false;
  for (const Part& part : parts) mismatched |= (part.buffer == nullptr) != (part.count == 0);
  if (!path || mismatched) {
    clear();
    return EINVAL;
  }
  std::u16string_view rest(path);
  if (rest.size() >= 2 && rest[1] == u':') {
    parts[0].text = rest.substr(0, 2);
    rest.remove_prefix(2);
  }
  size_t lastSeparator = std::u16string_view::npos;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (IsPathSeparator(rest[i])) lastSeparator = i;
  }
  if (lastSeparator != std::u16string_view::npos) {
    parts[1].text = rest.substr(0, lastSeparator + 1);
    rest.remove_prefix(lastSeparator + 1);
  }
  size_t dot = rest.rfind(u'.');
  if (dot != std::u16string_view::npos) {
    parts[3].text = rest.substr(dot);
    rest = rest.substr(0, dot);
  }
  parts[2].text = rest;
  for (const Part& part : parts) {
    if (part.buffer && part.text.size() + 1 > part.count) {
      clear();
      return ERANGE;
    }
  }
  for (const Part& part : parts) {
    if (!part.buffer) continue;
    if (!part.text.empty()) std::memcpy(part.buffer, part.text.data(), part.text.size() * sizeof(WCHAR));
    part.buffer[part.text.size()] = 0;
  }
  return 0;
}

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    got += static_cast<size_t>(n);
  }
  std::memcpy(&guid->Data1, bytes, 4);
  std::memcpy(&guid->Data2, bytes + 4, 2);
  std::memcpy(&guid->Data3, bytes + 6, 2);
  std::memcpy(guid->Data4, bytes + 8, 8);
  guid->Data3 = static_cast<uint16_t>((guid->Data3 & 0x0FFF) | 0x4000);  // version 4
  guid->Data4[0] = static_cast<uint8_t>((guid->Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return S_OK;
}
