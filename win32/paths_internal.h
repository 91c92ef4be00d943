// What the rest of the layer uses of path resolution (paths.cpp) beyond
// paths.h: the drive table, the case-insensitive name lookup, and the
// errors of a path whose folder may be missing.
#pragma once

#include <string>
#include <string_view>

#include "win32/paths.h"

namespace vx::win32 {

constexpr int kDriveCount = 26;

// The resolved host folder of each drive letter, A to Z; empty where the
// prefix has no such drive.
void DriveRoots(std::string (&roots)[kDriveCount]);

// Forgets the prefix, its drives, the kept name indexes and the current
// directory; the next call reads WINEPREFIX again.
void ForgetPrefix();

// The real name in a host folder that matches name without regard to case
// ("" for the root).
bool FindNoCase(const std::string& folder, std::u16string_view name, std::string& realName);

std::string StripTrailingSlashes(std::string path);

// Sets the last error for a failed host call on a path whose folder may
// have been missing (parentMissing from ToHostPath).
void SetPathError(int err, bool parentMissing);

// Copies a text and its terminator out as the Get...PathW calls do: the
// length without the terminator, or the size needed with it when the
// buffer is too small.
DWORD CopyOutPath(const std::u16string& text, DWORD bufferLength, LPWSTR buffer);

}  // namespace vx::win32
