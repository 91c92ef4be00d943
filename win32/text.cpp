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

// ---------------------------------------------------------------------------
// Formatting

// Collects output: stores what fits in the buffer and counts everything, so
// the same pass both measures and writes.
class Sink {
 public:
  Sink(WCHAR* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  void Put(WCHAR c) {
    if (total_ < capacity_) buffer_[total_] = c;
    ++total_;
  }
  void Repeat(WCHAR c, size_t n) {
    if (total_ < capacity_) std::fill_n(buffer_ + total_, std::min(n, capacity_ - total_), c);
    total_ += n;
  }
  void Write(const WCHAR* s, size_t n) {
    if (total_ < capacity_) std::copy_n(s, std::min(n, capacity_ - total_), buffer_ + total_);
    total_ += n;
  }
  void WriteAscii(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(static_cast<unsigned char>(s[i]));
  }
  size_t total() const { return total_; }

 private:
  WCHAR* buffer_;
  size_t capacity_;
  size_t total_ = 0;
};

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  size_t width = 0;
  bool hasPrecision = false;
  size_t precision = 0;
  enum Size { kDefault, kChar, kShort, kLong64, kSize, kLongDouble } size = kDefault;
};

// Lays out sign/prefix, zero padding and the body within the field width.
void EmitField(Sink& sink, const Spec& spec, const char* prefix, size_t zeros, const WCHAR* body,
               size_t bodyLength, const char* asciiBody = nullptr) {
  size_t prefixLength = std::strlen(prefix);
  size_t length = prefixLength + zeros + bodyLength;
  size_t pad = spec.width > length ? spec.width - length : 0;
  if (!spec.left) sink.Repeat(u' ', pad);
  sink.WriteAscii(prefix, prefixLength);
  sink.Repeat(u'0', zeros);
  if (asciiBody)
    sink.WriteAscii(asciiBody, bodyLength);
  else
    sink.Write(body, bodyLength);
  if (spec.left) sink.Repeat(u' ', pad);
}

void EmitInteger(Sink& sink, Spec spec, WCHAR conversion, uint64_t magnitude, bool negative) {
  unsigned base = 10;
  const char* digits = "0123456789abcdef";
  if (conversion == u'x' || conversion == u'p') base = 16;
  if (conversion == u'X') {
    base = 16;
    digits = "0123456789ABCDEF";
  }
  if (conversion == u'o') base = 8;

  char text[32];
  size_t n = 0;
  for (uint64_t v = magnitude; v != 0; v /= base) text[n++] = digits[v % base];
  std::reverse(text, text + n);

  size_t precision = spec.hasPrecision ? spec.precision : 1;
  size_t zeros = precision > n ? precision - n : 0;
  if (conversion == u'o' && spec.alternate && zeros == 0 && (n == 0 || text[0] != '0')) zeros = 1;

  const char* prefix = "";
  bool isSigned = conversion == u'd' || conversion == u'i';
  if (negative)
    prefix = "-";
  else if (isSigned && spec.plus)
    prefix = "+";
  else if (isSigned && spec.space)
    prefix = " ";
  else if (spec.alternate && magnitude != 0 && conversion == u'x')
    prefix = "0x";
  else if (spec.alternate && magnitude != 0 && conversion == u'X')
    prefix = "0X";

  if (spec.zero && !spec.left && !spec.hasPrecision) {
    size_t used = std::strlen(prefix) + zeros + n;
    if (spec.width > used) zeros += spec.width - used;
  }
  EmitField(sink, spec, prefix, zeros, nullptr, n, text);
}

bool EmitFloat(Sink& sink, const Spec& spec, WCHAR conversion, va_list& args) {
  // Floating output is ASCII, so the host's narrow formatter does the
  // rounding; only the conversion is rebuilt.
  std::string format = "%";
  if (spec.left) format += '-';
  if (spec.plus) format += '+';
  if (spec.space) format += ' ';
  if (spec.alternate) format += '#';
  if (spec.zero) format += '0';
  format += "*.*";
  if (spec.size == Spec::kLongDouble) format += 'L';
  format += static_cast<char>(conversion);
  if (spec.width > INT_MAX || spec.precision > INT_MAX) return false;
  int width = static_cast<int>(spec.width);
  int precision = spec.hasPrecision ? static_cast<int>(spec.precision) : -1;

  long double ld = 0;
  double d = 0;
  if (spec.size == Spec::kLongDouble)
    ld = va_arg(args, long double);
  else
    d = va_arg(args, double);
  auto render = [&](char* out, size_t size) {
    return spec.size == Spec::kLongDouble ? std::snprintf(out, size, format.c_str(), width, precision, ld)
                                          : std::snprintf(out, size, format.c_str(), width, precision, d);
  };
  char small[128];
  int n = render(small, sizeof small);
  if (n < 0) return false;
  if (static_cast<size_t>(n) < sizeof small) {
    sink.WriteAscii(small, static_cast<size_t>(n));
    return true;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  render(big.data(), big.size());
  sink.WriteAscii(big.data(), static_cast<size_t>(n));
  return true;
}

// Reads a decimal count; false when it overflows an int.
bool ReadCount(const WCHAR*& p, size_t& value) {
  value = 0;
  while (*p >= u'0' && *p <= u'9') {
    value = value * 10 + (*p - u'0');
    if (value > INT_MAX) return false;
    ++p;
  }
  return true;
}

bool StartsWith(const WCHAR* p, std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (p[i] != s[i]) return false;
  return true;
}

// The one formatting pass behind every entry point. Returns the full length
// of the text, or -1 for a malformed format or a text longer than INT_MAX.
int FormatInto(Sink& sink, const WCHAR* format, va_list argsIn) {
  va_list args;
  va_copy(args, argsIn);
  int result = 0;
  for (const WCHAR* p = format; *p && result == 0; ++p) {
    if (*p != u'%') {
      sink.Put(*p);
      continue;
    }
    ++p;
    Spec spec;
    for (;; ++p) {
      if (*p == u'-')
        spec.left = true;
      else if (*p == u'+')
        spec.plus = true;
      else if (*p == u' ')
        spec.space = true;
      else if (*p == u'#')
        spec.alternate = true;
      else if (*p == u'0')
        spec.zero = true;
      else
        break;
    }
    if (*p == u'*') {
      int w = va_arg(args, int);
      if (w < 0) {
        spec.left = true;
        w = w == INT_MIN ? INT_MAX : -w;
      }
      spec.width = static_cast<size_t>(w);
      ++p;
    } else if (!ReadCount(p, spec.width)) {
      result = -1;
      break;
    }
    if (*p == u'.') {
      ++p;
      spec.hasPrecision = true;
      if (*p == u'*') {
        int prec = va_arg(args, int);
        spec.hasPrecision = prec >= 0;
        spec.precision = prec >= 0 ? static_cast<size_t>(prec) : 0;
        ++p;
      } else if (!ReadCount(p, spec.precision)) {
        result = -1;
        break;
      }
    }
    if (StartsWith(p, u"I64")) {
      spec.size = Spec::kLong64;
      p += 3;
    } else if (StartsWith(p, u"I32")) {
      p += 3;
    } else if (StartsWith(p, u"ll")) {
      spec.size = Spec::kLong64;
      p += 2;
    } else if (StartsWith(p, u"hh")) {
      spec.size = Spec::kChar;
      p += 2;
    } else if (*p == u'h') {
      spec.size = Spec::kShort;
      ++p;
    } else if (*p == u'l' || *p == u'w') {
      ++p;  // long is 32-bit on Windows; %ls and %ws are wide text anyway
    } else if (*p == u'I' || *p == u'z' || *p == u'j' || *p == u't') {
      spec.size = Spec::kSize;
      ++p;
    } else if (*p == u'L') {
      spec.size = Spec::kLongDouble;
      ++p;
    }

    WCHAR conversion = *p;
    switch (conversion) {
      case u'%':
        sink.Put(u'%');
        break;
      case u'd':
      case u'i': {
        int64_t v;
        if (spec.size == Spec::kLong64 || spec.size == Spec::kSize)
          v = va_arg(args, long long);
        else
          v = va_arg(args, int);
        if (spec.size == Spec::kChar) v = static_cast<signed char>(v);
        if (spec.size == Spec::kShort) v = static_cast<short>(v);
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        EmitInteger(sink, spec, conversion, magnitude, v < 0);
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        uint64_t v;
        if (spec.size == Spec::kLong64 || spec.size == Spec::kSize)
          v = va_arg(args, unsigned long long);
        else
          v = va_arg(args, unsigned int);
        if (spec.size == Spec::kChar) v = static_cast<unsigned char>(v);
        if (spec.size == Spec::kShort) v = static_cast<unsigned short>(v);
        EmitInteger(sink, spec, conversion, v, false);
        break;
      }
      case u'p': {
        Spec pointer = spec;
        pointer.hasPrecision = true;
        pointer.precision = 2 * sizeof(void*);
        EmitInteger(sink, pointer, u'X', reinterpret_cast<uintptr_t>(va_arg(args, void*)), false);
        break;
      }
      case u'c': {
        WCHAR c = static_cast<WCHAR>(va_arg(args, int));
        EmitField(sink, spec, "", 0, &c, 1);
        break;
      }
      case u's': {
        if (spec.size == Spec::kShort || spec.size == Spec::kChar) {
          result = -1;  // %hs is narrow text, which has no code page here
          break;
        }
        const WCHAR* s = va_arg(args, const WCHAR*);
        if (!s) s = u"(null)";
        size_t n = 0;
        while (s[n] && (!spec.hasPrecision || n < spec.precision)) ++n;
        EmitField(sink, spec, "", 0, s, n);
        break;
      }
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        if (!EmitFloat(sink, spec, conversion, args)) result = -1;
        break;
      default:
        // Includes %n: writing through an argument is never wanted here.
        result = -1;
        break;
    }
    if (!*p) break;
  }
  va_end(args);
  if (result < 0 || sink.total() > static_cast<size_t>(INT_MAX)) return -1;
  return static_cast<int>(sink.total());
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

int _vscwprintf(const WCHAR* format, va_list args) {
  if (!format) {
    errno = EINVAL;
    return -1;
  }
  Sink sink(nullptr, 0);
  return FormatInto(sink, format, args);
}

int _scwprintf(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vscwprintf(format, args);
  va_end(args);
  return n;
}

int _vsnwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, va_list args) {
  if (!buffer || sizeOfBuffer == 0 || !format) {
    if (buffer && sizeOfBuffer > 0) buffer[0] = 0;
    errno = EINVAL;
    return -1;
  }
  bool mayCut = count == _TRUNCATE || count < sizeOfBuffer;
  size_t limit = count < sizeOfBuffer ? count : sizeOfBuffer - 1;
  Sink sink(buffer, limit);
  int n = FormatInto(sink, format, args);
  if (n < 0) {
    buffer[0] = 0;
    errno = EINVAL;
    return -1;
  }
  if (static_cast<size_t>(n) <= limit) {
    buffer[n] = 0;
    return n;
  }
  if (mayCut) {
    buffer[limit] = 0;
    return -1;
  }
  buffer[0] = 0;
  errno = ERANGE;
  return -1;
}

int _snwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf_s(buffer, sizeOfBuffer, count, format, args);
  va_end(args);
  return n;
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
