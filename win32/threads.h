// Threads and waits. A thread handle is a waitable kernel object that becomes
// signalled when the thread body returns. A wait made by a thread that has a
// message queue (one that owns windows or has sent messages) delivers the
// messages other threads send to it while it waits, so a worker that sends
// to the window never deadlocks against a window that waits for it.
#pragma once

#include "win32/types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

constexpr DWORD STILL_ACTIVE = 259;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
void Sleep(DWORD milliseconds);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
DWORD GetTickCount();
