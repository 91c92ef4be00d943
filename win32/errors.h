// The per-thread last error, and the one place that turns a host errno into
// a Windows error code.
#pragma once

#include "win32/types.h"

DWORD GetLastError();
void SetLastError(DWORD code);

namespace vx::win32 {

// Maps an errno value to the Windows error the same failure reports there.
DWORD ErrorFromErrno(int err);

// SetLastError(ErrorFromErrno(errno)); convenience for the file calls.
void SetLastErrorFromErrno();

}  // namespace vx::win32
