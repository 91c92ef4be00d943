// State the layer shares between its areas while the unhandled-exception
// filter runs.
#pragma once

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstddef>

namespace vx::win32 {

// Set while the filter handles a fatal signal, whichever thread raised it:
// calls that would otherwise lock or allocate (the module name, the local
// time) then answer from what was prepared when the filter was installed.
inline std::atomic<bool> handlingUnhandledException{false};

// A signal stack for the life of a thread the layer starts, so that a
// thread that runs out of stack still reaches the filter.
class ThreadSignalStack {
 public:
  ThreadSignalStack() {
    void* memory = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kSize;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(memory, kSize);
      return;
    }
    memory_ = memory;
  }
  ~ThreadSignalStack() {
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory_, kSize);
  }
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

 private:
  static constexpr size_t kSize = 128 * 1024;
  void* memory_ = nullptr;
};

}  // namespace vx::win32
