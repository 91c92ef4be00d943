// The one ANSI-to-wide conversion the system needs, and the two wide
// printf-style formatters: one of any length, one into a fixed buffer of
// 260 units, the width of every path and text field.
#pragma once

#include <cstddef>
#include <string>

#include "win32/types.h"

// The text converted from the ANSI code page, in a new zero-terminated array
// the caller releases with delete[]; null for a null or unreadable text or
// when it cannot be converted.
WCHAR* AnsiToWide(const char* text);

// The formatted text, of any length; empty on a format error (and for an
// empty result).
std::u16string FormatWideString(const WCHAR* format, ...);

// Formats into buffer, which holds count units including the terminator.
// Returns the number of units written without the terminator. A text that
// needs count units or more is cut to count - 1 units, terminated, and -1
// is returned: callers that build a path or a command line treat -1 as the
// failure of their step and never use the cut text. -1 also for a format
// error (the buffer then holds an empty text).
int FormatWideBuffer(WCHAR* buffer, size_t count, const WCHAR* format, ...);
