// Code pages and the wide printf family. The ANSI code page follows the
// host locale the way Wine picks it; conversions go through iconv, except
// UTF-8, which is decoded here. The formatters work on UTF-16 units
// (char16_t) directly, so text outside the BMP passes through untouched.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string_view>

#include "win32/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x00000001;
constexpr DWORD MB_COMPOSITE = 0x00000002;
constexpr DWORD MB_USEGLYPHCHARS = 0x00000004;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;

// Count argument of the bounded formatters: write what fits and report the
// cut with -1.
constexpr size_t _TRUNCATE = static_cast<size_t>(-1);

// The active ANSI code page.
UINT GetACP();

// Converts cbMultiByte bytes (-1: up to and including the terminator) into
// at most cchWideChar units; with cchWideChar 0, only counts. Returns the
// number of units, or 0 with the last error set (ERROR_INVALID_PARAMETER,
// ERROR_INVALID_FLAGS, ERROR_INSUFFICIENT_BUFFER,
// ERROR_NO_UNICODE_TRANSLATION). Bytes that do not decode become U+FFFD
// unless MB_ERR_INVALID_CHARS asks for failure.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wideChar,
                        int cchWideChar);

// Length of the formatted text in units, without the terminator; -1 for a
// null or malformed format.
int _vscwprintf(const WCHAR* format, va_list args);
int _scwprintf(const WCHAR* format, ...);

// Formats into buffer (sizeOfBuffer units including the terminator), at
// most count units (or _TRUNCATE). Returns the units written without the
// terminator. -1 when the text was cut (count or _TRUNCATE; the buffer
// holds the cut text, terminated), when it does not fit otherwise (the
// buffer is emptied), or on a malformed format (the buffer is emptied).
//
// Conversions: %d %i %u %x %X %o %c %s (wide text) %p %f %F %e %E %g %G %a
// %A %%, with the flags - + space # 0, width and precision (also *), and
// the sizes hh h l (32-bit, as on Windows) ll I64 I32 I z j t L. %n, and
// %S and %hs (narrow text), are refused as malformed formats.
int _vsnwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, va_list args);
int _snwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, ...);

// Memory probe: TRUE when any of the size bytes at pointer cannot be read.
// The kernel reads them on our behalf, so a bad address fails with EFAULT
// instead of a fault.
BOOL IsBadReadPtr(const void* pointer, UINT_PTR size);

namespace vx::win32 {

// The ANSI code page Wine picks for a POSIX locale name such as
// "zh_CN.UTF-8" (936); 1252 for anything it does not single out.
UINT CodePageForLocale(std::string_view locale);

}  // namespace vx::win32
