// The wide printf family. One pass serves every entry point: it reads each
// conversion's directive (flags, width, precision, size), then hands the
// argument to the emitter of its conversion letter, storing what fits and
// counting everything.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "win32/text.h"

namespace {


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

struct Directive {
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
void EmitField(Sink& sink, const Directive& directive, const char* prefix, size_t zeros, const WCHAR* body,
               size_t bodyLength, const char* asciiBody = nullptr) {
  size_t prefixLength = std::strlen(prefix);
  size_t length = prefixLength + zeros + bodyLength;
  size_t pad = directive.width > length ? directive.width - length : 0;
  if (!directive.left) sink.Repeat(u' ', pad);
  sink.WriteAscii(prefix, prefixLength);
  sink.Repeat(u'0', zeros);
  if (asciiBody)
    sink.WriteAscii(asciiBody, bodyLength);
  else
    sink.Write(body, bodyLength);
  if (directive.left) sink.Repeat(u' ', pad);
}

void EmitInteger(Sink& sink, Directive directive, WCHAR conversion, uint64_t magnitude, bool negative) {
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

  size_t precision = directive.hasPrecision ? directive.precision : 1;
  size_t zeros = precision > n ? precision - n : 0;
  if (conversion == u'o' && directive.alternate && zeros == 0 && (n == 0 || text[0] != '0')) zeros = 1;

  const char* prefix = "";
  bool isSigned = conversion == u'd' || conversion == u'i';
  if (negative)
    prefix = "-";
  else if (isSigned && directive.plus)
    prefix = "+";
  else if (isSigned && directive.space)
    prefix = " ";
  else if (directive.alternate && magnitude != 0 && conversion == u'x')
    prefix = "0x";
  else if (directive.alternate && magnitude != 0 && conversion == u'X')
    prefix = "0X";

  if (directive.zero && !directive.left && !directive.hasPrecision) {
    size_t used = std::strlen(prefix) + zeros + n;
    if (directive.width > used) zeros += directive.width - used;
  }
  EmitField(sink, directive, prefix, zeros, nullptr, n, text);
}

bool EmitFloat(Sink& sink, const Directive& directive, WCHAR conversion, va_list& args) {
  // Floating output is ASCII, so the host's narrow formatter does the
  // rounding; only the conversion is rebuilt.
  std::string format = "%";
  if (directive.left) format += '-';
  if (directive.plus) format += '+';
  if (directive.space) format += ' ';
  if (directive.alternate) format += '#';
  if (directive.zero) format += '0';
  format += "*.*";
  if (directive.size == Directive::kLongDouble) format += 'L';
  format += static_cast<char>(conversion);
  if (directive.width > INT_MAX || directive.precision > INT_MAX) return false;
  int width = static_cast<int>(directive.width);
  int precision = directive.hasPrecision ? static_cast<int>(directive.precision) : -1;

  long double ld = 0;
  double d = 0;
  if (directive.size == Directive::kLongDouble)
    ld = va_arg(args, long double);
  else
    d = va_arg(args, double);
  auto render = [&](char* out, size_t size) {
    return directive.size == Directive::kLongDouble ? std::snprintf(out, size, format.c_str(), width, precision, ld)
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

// ---------------------------------------------------------------------------
// The directive between '%' and the conversion letter

// The size prefixes, in the order they are tried: a prefix that begins
// another comes after it.
struct SizePrefix {
  std::u16string_view text;
  Directive::Size size;
};

const SizePrefix kSizePrefixes[] = {
    {u"I64", Directive::kLong64}, {u"I32", Directive::kDefault}, {u"ll", Directive::kLong64}, {u"hh", Directive::kChar},
    {u"h", Directive::kShort},
    // long is 32-bit on Windows; %ls and %ws are wide text anyway.
    {u"l", Directive::kDefault},  {u"w", Directive::kDefault},
    {u"I", Directive::kSize},     {u"z", Directive::kSize},     {u"j", Directive::kSize},  {u"t", Directive::kSize},
    {u"L", Directive::kLongDouble},
};

struct Flag {
  WCHAR letter;
  bool Directive::*field;
};

const Flag kFlags[] = {
    {u'-', &Directive::left},      {u'+', &Directive::plus}, {u' ', &Directive::space},
    {u'#', &Directive::alternate}, {u'0', &Directive::zero},
};

// Reads flags, width, precision and size from p (just past the '%'),
// taking '*' counts from the arguments; leaves p at the conversion letter.
// False for a count that overflows an int.
bool ParseDirective(const WCHAR*& p, va_list& args, Directive& directive) {
  for (;; ++p) {
    auto flag = std::find_if(std::begin(kFlags), std::end(kFlags), [p](const Flag& f) { return f.letter == *p; });
    if (flag == std::end(kFlags)) break;
    directive.*(flag->field) = true;
  }
  if (*p == u'*') {
    int w = va_arg(args, int);
    if (w < 0) {
      directive.left = true;
      w = w == INT_MIN ? INT_MAX : -w;
    }
    directive.width = static_cast<size_t>(w);
    ++p;
  } else if (!ReadCount(p, directive.width)) {
    return false;
  }
  if (*p == u'.') {
    ++p;
    directive.hasPrecision = true;
    if (*p == u'*') {
      int prec = va_arg(args, int);
      directive.hasPrecision = prec >= 0;
      directive.precision = prec >= 0 ? static_cast<size_t>(prec) : 0;
      ++p;
    } else if (!ReadCount(p, directive.precision)) {
      return false;
    }
  }
  for (const SizePrefix& prefix : kSizePrefixes) {
    if (StartsWith(p, prefix.text)) {
      directive.size = prefix.size;
      p += prefix.text.size();
      break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The emitters: each takes its argument and writes it; false for a
// malformed format.

using Emitter = bool (*)(Sink& sink, const Directive& directive, WCHAR conversion, va_list& args);

bool EmitPercent(Sink& sink, const Directive&, WCHAR, va_list&) {
  sink.Put(u'%');
  return true;
}

bool IsWide(const Directive& directive) {
  return directive.size == Directive::kLong64 || directive.size == Directive::kSize;
}

bool EmitSigned(Sink& sink, const Directive& directive, WCHAR conversion, va_list& args) {
  int64_t v;
  if (IsWide(directive))
    v = va_arg(args, long long);
  else
    v = va_arg(args, int);
  if (directive.size == Directive::kChar) v = static_cast<signed char>(v);
  if (directive.size == Directive::kShort) v = static_cast<short>(v);
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  EmitInteger(sink, directive, conversion, magnitude, v < 0);
  return true;
}

bool EmitUnsigned(Sink& sink, const Directive& directive, WCHAR conversion, va_list& args) {
  uint64_t v;
  if (IsWide(directive))
    v = va_arg(args, unsigned long long);
  else
    v = va_arg(args, unsigned int);
  if (directive.size == Directive::kChar) v = static_cast<unsigned char>(v);
  if (directive.size == Directive::kShort) v = static_cast<unsigned short>(v);
  EmitInteger(sink, directive, conversion, v, false);
  return true;
}

bool EmitPointer(Sink& sink, const Directive& directive, WCHAR, va_list& args) {
  Directive pointer = directive;
  pointer.hasPrecision = true;
  pointer.precision = 2 * sizeof(void*);
  EmitInteger(sink, pointer, u'X', reinterpret_cast<uintptr_t>(va_arg(args, void*)), false);
  return true;
}

bool EmitChar(Sink& sink, const Directive& directive, WCHAR, va_list& args) {
  WCHAR c = static_cast<WCHAR>(va_arg(args, int));
  EmitField(sink, directive, "", 0, &c, 1);
  return true;
}

bool EmitText(Sink& sink, const Directive& directive, WCHAR, va_list& args) {
  // %hs is narrow text, which has no code page here.
  if (directive.size == Directive::kShort || directive.size == Directive::kChar) return false;
  const WCHAR* s = va_arg(args, const WCHAR*);
  if (!s) s = u"(null)";
  size_t n = 0;
  while (s[n] && (!directive.hasPrecision || n < directive.precision)) ++n;
  EmitField(sink, directive, "", 0, s, n);
  return true;
}

struct Conversion {
  WCHAR letter;
  Emitter emit;
};

// Anything else, %n included, is a malformed format: writing through an
// argument is never wanted here.
const Conversion kConversions[] = {
    {u'%', EmitPercent}, {u'd', EmitSigned},   {u'i', EmitSigned},   {u'u', EmitUnsigned}, {u'x', EmitUnsigned},
    {u'X', EmitUnsigned}, {u'o', EmitUnsigned}, {u'p', EmitPointer},  {u'c', EmitChar},     {u's', EmitText},
    {u'f', EmitFloat},   {u'F', EmitFloat},    {u'e', EmitFloat},    {u'E', EmitFloat},    {u'g', EmitFloat},
    {u'G', EmitFloat},   {u'a', EmitFloat},    {u'A', EmitFloat},
};

const Conversion* FindConversion(WCHAR letter) {
  for (const Conversion& conversion : kConversions)
    if (conversion.letter == letter) return &conversion;
  return nullptr;
}

// The one formatting pass behind every entry point. Returns the full length
// of the text, or -1 for a malformed format or a text longer than INT_MAX.
int FormatInto(Sink& sink, const WCHAR* format, va_list argsIn) {
  va_list args;
  va_copy(args, argsIn);
  bool malformed = false;
  for (const WCHAR* p = format; *p; ++p) {
    if (*p != u'%') {
      sink.Put(*p);
      continue;
    }
    ++p;
    Directive directive;
    const Conversion* conversion = nullptr;
    if (!ParseDirective(p, args, directive) || !(conversion = FindConversion(*p)) ||
        !conversion->emit(sink, directive, *p, args)) {
      malformed = true;
      break;
    }
  }
  va_end(args);
  if (malformed || sink.total() > static_cast<size_t>(INT_MAX)) return -1;
  return static_cast<int>(sink.total());
}

}  // namespace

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
