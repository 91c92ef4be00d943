#include "sys/text.h"

#include <cstdarg>
#include <new>

#include "win32/text.h"

WCHAR* AnsiToWide(const char* text) {
  if (!text || IsBadReadPtr(text, 1)) return nullptr;
  int n = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  WCHAR* wide = new (std::nothrow) WCHAR[static_cast<size_t>(n) + 1]();
  if (!wide) return nullptr;
  if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, wide, n) <= 0) {
    delete[] wide;
    return nullptr;
  }
  return wide;
}

std::u16string FormatWideString(const WCHAR* format, ...) {
  if (!format) return {};
  va_list args;
  va_start(args, format);
  int n = _vscwprintf(format, args);
  va_end(args);
  if (n <= 0) return {};

  std::u16string text(static_cast<size_t>(n) + 2, u'\0');
  va_start(args, format);
  int written = _vsnwprintf_s(text.data(), text.size(), static_cast<size_t>(n) + 1, format, args);
  va_end(args);
  if (written <= 0) return {};
  text.resize(static_cast<size_t>(written));
  return text;
}

int FormatWideBuffer(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  if (!buffer || count == 0) return -1;
  va_list args;
  va_start(args, format);
  // _TRUNCATE: a text that does not fit is cut and reported as -1, never
  // silently shortened and never a blank buffer that looks like success.
  int n = _vsnwprintf_s(buffer, count, _TRUNCATE, format, args);
  va_end(args);
  return n;
}
