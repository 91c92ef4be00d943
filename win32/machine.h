// The machine behind the prefix: which drive holds Windows, the user's temp
// folder, the executable's own path. Its paths resolve as paths.h says.
#pragma once

#include "win32/paths.h"
#include "win32/types.h"

namespace vx::win32 {

// Forgets what was learnt about the prefix (its path, drives, temp folder),
// so that the next call reads WINEPREFIX again. Tests point the layer at a
// new prefix this way.
void ResetMachine();

// The drive letter whose root holds the "windows" folder (C in a normal
// prefix); the stand-in for the shared user data page.
WCHAR SystemDriveLetter();

}  // namespace vx::win32

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);
// The executable as a Windows path through the machine's drives; 0 with
// ERROR_PATH_NOT_FOUND when no drive holds it.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
