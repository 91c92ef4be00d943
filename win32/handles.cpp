#include "win32/handles.h"

#include <atomic>
#include <chrono>
#include <unordered_map>

#include "win32/errors.h"

namespace vx::win32 {
namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = 0x100;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // lives until exit, used by detached threads
  return *table;
}

std::atomic<void (*)()> signalObserver{nullptr};

}  // namespace

void WaitableObject::Signal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  cond_.notify_all();
  if (auto observer = signalObserver.load()) observer();
}

bool WaitableObject::IsSignalled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

bool WaitableObject::WaitSignalled(DWORD milliseconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  if (milliseconds == INFINITE) {
    cond_.wait(lock, [this] { return signalled_; });
    return true;
  }
  return cond_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signalled_; });
}

void SetSignalObserver(void (*observer)()) { signalObserver.store(observer); }

HANDLE NewHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  uintptr_t key = table.next;
  table.next += 4;
  table.objects.emplace(key, std::move(object));
  return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end()) return nullptr;
  return it->second;
}

}  // namespace vx::win32

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<vx::win32::KernelObject> object;
  {
    vx::win32::HandleTable& table = vx::win32::Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    table.objects.erase(it);
  }
  // The object itself goes when its last user lets go, outside the lock.
  // When this was the last user, its release is reported; otherwise the
  // thread still using it releases it later.
  DWORD error = object.use_count() == 1 ? object->Close() : ERROR_SUCCESS;
  object.reset();
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
