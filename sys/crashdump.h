// The crash filter: when an exception escapes every handler, a minidump
// named after the executable, the process id and the local time is written
// next to the executable, its path is shown in a fatal-error box and the
// process ends. Runs inside a signal handler (see win32/exceptions.h): only
// async-signal-safe work.
#pragma once

#include "win32/exceptions.h"

// The unhandled-exception filter. Does not return: the process ends.
LONG CrashDumpFilter(EXCEPTION_POINTERS* exceptionPointers);

// Writes a minidump of this process to the file at path (a Windows path),
// with the exception of the calling thread; on failure no dump is left.
void WriteCrashDump(const WCHAR* path, EXCEPTION_POINTERS* exceptionPointers);
