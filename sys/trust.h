// Whether a downloaded package may run: its Authenticode signature verifies
// against the code-signing trust store, without any user interface.
#pragma once

#include "win32/types.h"

// The verdict of WinVerifyTrust for the file (ERROR_SUCCESS when trusted).
LONG VerifyPackageSignature(const WCHAR* path);

inline bool IsTrustedPackage(const WCHAR* path) { return VerifyPackageSignature(path) == 0; }
