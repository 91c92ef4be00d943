#include "win32/strings.h"

#include <locale.h>

#include <cwctype>

namespace vx::win32 {

namespace {
constexpr char16_t kReplacement = 0xFFFD;
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

int32_t NextUtf8CodePoint(const unsigned char* s, size_t n, size_t& length) {
  length = 1;
  unsigned char b = s[0];
  if (b < 0x80) return b;
  uint32_t c = 0;
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    c = b & 0x1F;
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    c = b & 0x0F;
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    c = b & 0x07;
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  size_t k = 1;
  for (; k <= need && k < n; ++k) {
    unsigned char t = s[k];
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) break;
    c = (c << 6) | (t & 0x3F);
  }
  if (k <= need) {
    length = k;
    return -1;
  }
  length = need + 1;
  return static_cast<int32_t>(c);
}

bool DecodeUtf8(std::string_view text, bool failOnInvalid, std::u16string& out) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0, length = 0; i < n; i += length) {
    int32_t c = NextUtf8CodePoint(s + i, n - i, length);
    if (c < 0) {
      if (failOnInvalid) return false;
      out.push_back(kReplacement);
    } else if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return true;
}

namespace {

// One UTF-8 sequence starting at pos (Wine's files may hold raw UTF-8 where
// Wine itself would write \x escapes); a broken sequence gives U+FFFD.
void ReadRawUtf8(std::string_view s, size_t& pos, std::u16string& out) {
  size_t length = 1;
  unsigned char b = static_cast<unsigned char>(s[pos]);
  if ((b & 0xE0) == 0xC0)
    length = 2;
  else if ((b & 0xF0) == 0xE0)
    length = 3;
  else if ((b & 0xF8) == 0xF0)
    length = 4;
  size_t end = pos + 1;
  while (end < s.size() && end < pos + length && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
  DecodeUtf8(s.substr(pos, end - pos), false, out);
  pos = end;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ReadWineEscaped(std::string_view s, size_t& pos, char terminator, std::u16string& out) {
  while (pos < s.size()) {
    char c = s[pos];
    if (c == terminator) {
      ++pos;
      return true;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      ReadRawUtf8(s, pos, out);
      continue;
    }
    ++pos;
    if (c != '\\') {
      out.push_back(static_cast<char16_t>(c));
      continue;
    }
    if (pos >= s.size()) return false;
    c = s[pos++];
    switch (c) {
      case 'a': out.push_back(0x07); break;
      case 'b': out.push_back(0x08); break;
      case 'e': out.push_back(0x1B); break;
      case 'f': out.push_back(0x0C); break;
      case 'n': out.push_back(0x0A); break;
      case 'r': out.push_back(0x0D); break;
      case 't': out.push_back(0x09); break;
      case 'v': out.push_back(0x0B); break;
      case 'x': {
        unsigned unit = 0;
        size_t digits = 0;
        for (; digits < 4 && pos < s.size() && HexDigitValue(s[pos]) >= 0; ++digits)
          unit = unit * 16 + static_cast<unsigned>(HexDigitValue(s[pos++]));
        if (digits == 0) return false;
        out.push_back(static_cast<char16_t>(unit));
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          unsigned unit = static_cast<unsigned>(c - '0');
          for (int k = 0; k < 2 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++k)
            unit = unit * 8 + static_cast<unsigned>(s[pos++] - '0');
          out.push_back(static_cast<char16_t>(unit));
        } else if (static_cast<unsigned char>(c) >= 0x80) {
          --pos;
          ReadRawUtf8(s, pos, out);
        } else {
          out.push_back(static_cast<char16_t>(c));
        }
        break;
    }
  }
  return false;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  DecodeUtf8(text, false, out);
  return out;
}

size_t WideLength(const WCHAR* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

namespace {

// Names fold by Unicode's case mapping whatever locale the process is in:
// the "C" locale a program starts in maps ASCII only, and GTK switches to
// the user's locale part-way through a run, so the process locale would make
// the same two names equal at one moment and different at another.
locale_t CaseLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

WCHAR FoldCase(WCHAR c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  locale_t locale = CaseLocale();
  wint_t upper = locale ? towupper_l(static_cast<wint_t>(c), locale) : std::towupper(static_cast<wint_t>(c));
  return static_cast<WCHAR>(upper);
}

std::u16string Folded(std::u16string_view text) {
  std::u16string out(text);
  for (WCHAR& c : out) c = FoldCase(c);
  return out;
}

WCHAR LowerCaseUnit(WCHAR c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c + 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  locale_t locale = CaseLocale();
  wint_t lower = locale ? towlower_l(static_cast<wint_t>(c), locale) : std::towlower(static_cast<wint_t>(c));
  return static_cast<WCHAR>(lower);
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) { return CompareFolded(a, b, FoldCase); }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

}  // namespace vx::win32
