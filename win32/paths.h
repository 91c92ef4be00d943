// Path resolution. The machine is a Wine prefix: WINEPREFIX, or ~/.wine when
// unset. Windows paths resolve through the prefix's dosdevices links; a host
// path outside every drive shows through Z:.
#pragma once

#include <string>
#include <string_view>

#include <sys/stat.h>

#include "win32/types.h"

namespace vx::win32 {

// Host path of the prefix folder, without a trailing slash.
std::string PrefixRoot();

// Resolves a Windows path (drive-absolute, with or without the long-path
// prefix "\\?\", or relative to the current directory) to a host path.
// Components resolve case-insensitively where the exact case is absent; a
// final component that does not exist keeps its spelling. False, with the
// last error set, when the drive is unknown or the path is malformed.
bool ToHostPath(std::u16string_view windowsPath, std::string& hostPath);

// As above; parentMissing tells a caller whose open then fails with ENOENT
// whether the folder was missing (ERROR_PATH_NOT_FOUND) or only the final
// name (ERROR_FILE_NOT_FOUND), as Windows tells the two apart.
bool ToHostPath(std::u16string_view windowsPath, std::string& hostPath, bool* parentMissing);

// As above, and when the path exists as spelt, its lstat in found with
// foundValid set, which saves a file call a second look.
bool ToHostPath(std::u16string_view windowsPath, std::string& hostPath, bool* parentMissing, struct stat* found,
                bool* foundValid);

// The full Windows form of a path (drive letter in upper case, backslashes,
// "." and ".." applied, no long-path prefix), relative to the current
// directory where it is relative. False, with the last error set, when the
// path is malformed.
bool FullWindowsPath(std::u16string_view windowsPath, std::u16string& fullPath);

// Folders whose names are looked up without regard to case are indexed,
// and an index is kept once the folder has been unchanged for this many
// seconds (2 by default), so that a change can never hide behind the file
// system's timestamp granularity. Tests lower it to exercise the kept
// indexes; the previous value is returned.
int SetNameIndexSettleSeconds(int seconds);

// The Windows form of a host path: through the drive whose link target
// holds it, otherwise through Z:.
std::u16string ToWindowsPath(std::string_view hostPath);
// As above; false (with the Z: form in windowsPath) when no drive holds the
// path, as in a prefix without its Z: drive.
bool ToWindowsPathThroughDrive(std::string_view hostPath, std::u16string& windowsPath);

}  // namespace vx::win32

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);
