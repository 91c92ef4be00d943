// Names for downloads and copies: a path in a folder that no file has yet,
// a fresh name made from a GUID, and the file name part of a path. Each
// returns a new zero-filled buffer of 260 wide characters that the caller
// releases with delete[].
#pragma once

#include "win32/types.h"

// folder\baseName, or "name (n).ext" with the first free n from 2, when the
// folder exists; a file in the way that cannot be removed makes it fall
// back to a GUID name. Null when the folder does not exist or no name fits
// in 260 characters.
WCHAR* MakeUniqueFilePath(const WCHAR* folder, const WCHAR* baseName);

// 22 to 32 upper-case hex digits from a new GUID, no separators; null only
// when no GUID can be made.
WCHAR* NewGuidName();

// The file name with its extension; empty for a path ending in a separator
// (and for a name too long for the buffer); null for a null path.
WCHAR* FileNameOfPath(const WCHAR* path);
