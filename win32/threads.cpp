#include "win32/threads.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "win32/errors.h"
#include "win32/exceptions_internal.h"
#include "win32/handles.h"

namespace vx::win32 {
namespace {

class ThreadObject : public WaitableObject {
 public:
  std::atomic<DWORD> exitCode{STILL_ACTIVE};
  std::atomic<DWORD> id{0};
};

// Set once by the message layer as it makes its first queue; a thread that
// has a queue therefore always sees them.
std::atomic<const ThreadQueueHooks*> queueHooks{nullptr};

bool ThreadHasQueue() {
  const ThreadQueueHooks* hooks = queueHooks.load();
  return hooks && hooks->hasQueue();
}

void ReleaseThreadQueue() {
  if (const ThreadQueueHooks* hooks = queueHooks.load()) hooks->release();
}

}  // namespace

void SetThreadQueueHooks(const ThreadQueueHooks& hooks) {
  static const ThreadQueueHooks* kept = new ThreadQueueHooks(hooks);  // read by detached threads until exit
  queueHooks.store(kept);
}

}  // namespace vx::win32

using vx::win32::ThreadObject;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                    DWORD, LPDWORD threadId) {
  if (!startAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>();
  // The id is known only inside the new thread; the creator waits for it so
  // that the caller can use it at once, as on Windows.
  try {
    std::thread worker([object, startAddress, parameter] {
      vx::win32::ThreadSignalStack signalStack;
      object->id.store(GetCurrentThreadId());
      object->id.notify_one();
      DWORD code = startAddress(parameter);
      // The queue goes before the handle is signalled, so a window that waits
      // for this thread finds no half-gone queue behind it.
      vx::win32::ReleaseThreadQueue();
      object->exitCode.store(code);
      object->Signal();
    });
    worker.detach();
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  object->id.wait(0);
  if (threadId) *threadId = object->id.load();
  return vx::win32::NewHandle(object);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = vx::win32::LookupHandleAs<vx::win32::WaitableObject>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (object->IsSignalled()) return WAIT_OBJECT_0;
  if (vx::win32::ThreadHasQueue()) {
    return vx::win32::queueHooks.load()->waitDelivering([&] { return object->IsSignalled(); }, milliseconds)
               ? WAIT_OBJECT_0
               : WAIT_TIMEOUT;
  }
  return object->WaitSignalled(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto object = vx::win32::LookupHandleAs<ThreadObject>(thread);
  if (!object || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = object->exitCode.load();
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    for (;;) pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetCurrentThreadId() {
  thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000);
}
