// The kernel handle table. Files, threads, processes and tokens are objects
// derived from KernelObject; a HANDLE is a key into this table, so a stale or
// forged handle is refused instead of dereferenced.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "win32/types.h"

BOOL CloseHandle(HANDLE handle);

namespace vx::win32 {

class KernelObject {
 public:
  virtual ~KernelObject() = default;

  // Called by CloseHandle when nothing else holds the object, so that a
  // failure to release it (a file whose data cannot be written out at
  // close) reaches the caller. ERROR_SUCCESS or a Windows error.
  virtual DWORD Close() { return ERROR_SUCCESS; }
};

// An object that can be waited on: threads and processes become signalled
// when they end and stay signalled.
class WaitableObject : public KernelObject {
 public:
  // Marks the object signalled and wakes every waiter, including window
  // threads that wait while delivering sent messages.
  void Signal();
  bool IsSignalled() const;

  // Waits until signalled or until the time runs out (INFINITE waits for
  // ever); true when signalled.
  bool WaitSignalled(DWORD milliseconds) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cond_;
  bool signalled_ = false;
};

// Called whenever any waitable object is signalled; the message layer uses
// it to wake a window thread that waits on handles while delivering sent
// messages. Set once, at start-up of that layer.
void SetSignalObserver(void (*observer)());

// Files a new object and returns its handle (never null, never
// INVALID_HANDLE_VALUE).
HANDLE NewHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null for an unknown or closed handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace vx::win32
