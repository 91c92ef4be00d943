#include "win32/text.h"

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/errors.h"
#include "win32/strings.h"

namespace {

constexpr DWORD kErrorInvalidFlags = 1004;  // ERROR_INVALID_FLAGS
constexpr char16_t kReplacement = 0xFFFD;

// ---------------------------------------------------------------------------
// Code pages

struct LocaleCodePage {
  const char* prefix;  // language, or language_TERRITORY
  UINT codePage;
};

// Most specific entry first: a territory entry wins over its language.
const LocaleCodePage kLocaleCodePages[] = {
    {"zh_TW", 950}, {"zh_HK", 950}, {"zh_MO", 950}, {"zh", 936},
    {"ja", 932},    {"ko", 949},    {"ru", 1251},
};

std::string_view LocaleFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

// iconv descriptors are not thread-safe and cost a module load to open, so
// each thread keeps the last one it used.
class Decoder {
 public:
  ~Decoder() { Close(); }

  iconv_t For(UINT codePage) {
    if (cd_ != reinterpret_cast<iconv_t>(-1) && codePage_ == codePage) {
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      return cd_;
    }
    Close();
    char name[16];
    std::snprintf(name, sizeof name, "CP%u", codePage);
    cd_ = iconv_open("UTF-16LE", name);
    codePage_ = codePage;
    return cd_;
  }

 private:
  void Close() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    cd_ = reinterpret_cast<iconv_t>(-1);
  }

  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
  UINT codePage_ = 0;
};

// What Windows gives for a byte that iconv refuses: code page 1252 maps its
// five unassigned bytes to the C1 controls of the same value.
char16_t ReplacementFor(UINT codePage, unsigned char b) {
  if (codePage == 1252 && (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)) return b;
  return kReplacement;
}

// 0 on success, else the Windows error.
DWORD DecodeCodePage(UINT codePage, const char* s, size_t n, bool failOnInvalid, std::u16string& out) {
  thread_local Decoder decoder;
  iconv_t cd = decoder.For(codePage);
  if (cd == reinterpret_cast<iconv_t>(-1)) return ERROR_INVALID_PARAMETER;
  char* in = const_cast<char*>(s);
  size_t inLeft = n;
  char chunk[1024];
  while (inLeft > 0) {
    char* outPtr = chunk;
    size_t outLeft = sizeof chunk;
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    int err = errno;
    size_t produced = (sizeof chunk - outLeft) / 2;
    for (size_t k = 0; k < produced; ++k) {
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(chunk[2 * k]) |
                                          (static_cast<unsigned char>(chunk[2 * k + 1]) << 8)));
    }
    if (rc != static_cast<size_t>(-1)) continue;
    if (err == E2BIG) continue;
    if (err != EILSEQ && err != EINVAL) return ERROR_INVALID_PARAMETER;
    if (failOnInvalid) return ERROR_NO_UNICODE_TRANSLATION;
    out.push_back(ReplacementFor(codePage, static_cast<unsigned char>(*in)));
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace vx::win32 {

UINT CodePageForLocale(std::string_view locale) {
  // Drop ".codeset" and "@modifier"; what is left is language[_TERRITORY].
  locale = locale.substr(0, std::min(locale.find('.'), locale.find('@')));
  for (const LocaleCodePage& entry : kLocaleCodePages) {
    std::string_view prefix = entry.prefix;
    if (locale.substr(0, prefix.size()) != prefix) continue;
    if (locale.size() == prefix.size() || locale[prefix.size()] == '_') return entry.codePage;
  }
  return 1252;
}

}  // namespace vx::win32

UINT GetACP() { return vx::win32::CodePageForLocale(LocaleFromEnvironment()); }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wideChar,
                        int cchWideChar) {
  if (!multiByte || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !wideChar)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (codePage == CP_ACP || codePage == CP_THREAD_ACP) codePage = GetACP();

  bool failOnInvalid = (flags & MB_ERR_INVALID_CHARS) != 0;
  if (codePage == CP_UTF8) {
    if (flags & ~MB_ERR_INVALID_CHARS) {
      SetLastError(kErrorInvalidFlags);
      return 0;
    }
  } else if ((flags & ~(MB_PRECOMPOSED | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS)) != 0) {
    // MB_COMPOSITE (decomposed output) is not offered.
    SetLastError(kErrorInvalidFlags);
    return 0;
  }

  size_t length = cbMultiByte == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(cbMultiByte);
  std::u16string out;
  out.reserve(length);
  DWORD error = 0;
  if (codePage == CP_UTF8) {
    if (!vx::win32::DecodeUtf8(std::string_view(multiByte, length), failOnInvalid, out))
      error = ERROR_NO_UNICODE_TRANSLATION;
  } else {
    error = DecodeCodePage(codePage, multiByte, length, failOnInvalid, out);
  }
  if (error) {
    SetLastError(error);
    return 0;
  }
  if (out.size() > static_cast<size_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cchWideChar == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cchWideChar)) {
    std::copy_n(out.data(), cchWideChar, wideChar);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(out.begin(), out.end(), wideChar);
  return static_cast<int>(out.size());
}

BOOL IsBadReadPtr(const void* pointer, UINT_PTR size) {
  if (size == 0) return FALSE;
  if (!pointer) return TRUE;
  // The kernel copies from our memory into a pipe and reports EFAULT for an
  // address we may not read; the bytes are drained again at once.
  struct Probe {
    int fds[2] = {-1, -1};
    Probe() {
      if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
    }
    ~Probe() {
      if (fds[0] >= 0) close(fds[0]);
      if (fds[1] >= 0) close(fds[1]);
    }
  };
  thread_local Probe probe;
  if (probe.fds[0] < 0) return FALSE;  // cannot probe: trust the pointer, as a non-null one
  const char* p = static_cast<const char*>(pointer);
  char drain[4096];
  while (size > 0) {
    size_t chunk = std::min<size_t>(size, sizeof drain);
    ssize_t written = write(probe.fds[1], p, chunk);
    if (written < 0) return errno == EFAULT ? TRUE : FALSE;
    while (read(probe.fds[0], drain, sizeof drain) > 0) {
    }
    p += written;
    size -= static_cast<size_t>(written);
  }
  return FALSE;
}
