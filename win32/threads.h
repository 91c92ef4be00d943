// Threads and waits. A thread handle is a waitable kernel object that becomes
// signalled when the thread body returns. A wait made by a thread that has a
// message queue (one that owns windows or has sent messages) delivers the
// messages other threads send to it while it waits, so a worker that sends
// to the window never deadlocks against a window that waits for it.
#pragma once

#include <functional>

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

namespace vx::win32 {

// What a thread's message queue lends the thread layer, so that threads need
// not know about messages. The message layer registers them once, before the
// first queue exists; until then no thread has a queue.
struct ThreadQueueHooks {
  // True when the calling thread has a message queue.
  bool (*hasQueue)() = nullptr;
  // Waits until `done` holds or the time runs out, delivering the messages
  // sent to the calling thread meanwhile; true when `done` held.
  bool (*waitDelivering)(const std::function<bool()>& done, DWORD milliseconds) = nullptr;
  // Called by a thread of ours as it ends: pending sent messages fail (their
  // senders get 0), the thread's windows go away.
  void (*release)() = nullptr;
};
void SetThreadQueueHooks(const ThreadQueueHooks& hooks);

}  // namespace vx::win32
