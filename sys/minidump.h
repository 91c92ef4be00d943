// Our minidump writer: the Windows minidump format of type MiniDumpNormal
// (header, stream directory, system information, the threads with their
// AMD64 registers and stack memory, the loaded modules, the memory list, the
// exception and the process id), written from inside a signal handler.
//
// Everything is async-signal-safe: the tables are reserved in advance, the
// other threads hand over their registers from a handler of a reserved
// realtime signal (a thread that does not answer within a bounded wait is
// left out), the modules come from /proc/self/maps, and memory that cannot
// be read is written as zeros rather than read through a fault.
#pragma once

#include "win32/exceptions.h"

namespace vx::sys {

// The signal the writer borrows to stop the other threads for a moment.
int ThreadSnapshotSignal();

// Writes the dump to the open descriptor fd. threadId is the thread that
// raised the exception (the calling thread), exception its record and
// context. False when the dump could not be written completely.
bool WriteMinidump(int fd, DWORD threadId, const EXCEPTION_POINTERS* exception);

}  // namespace vx::sys
