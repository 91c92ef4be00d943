#include "app/TestCrash.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "win32/windows.h"

namespace {

void WriteThroughNull() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

// A mapping beyond the end of its (empty) file.
void TouchPastEndOfFile() {
  int fd = memfd_create("vexilor-test-crash", MFD_CLOEXEC);
  if (fd < 0) return;
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) return;
  static_cast<volatile char*>(page)[0] = 1;
}

void IllegalInstruction() { __builtin_trap(); }

void DivideByZero() {
  // Both operands unknown to the compiler, which turns a division of a
  // known 1 into a comparison.
  volatile int numerator = 7;
  volatile int zero = 0;
  volatile int result = numerator / zero;
  (void)result;
}

void Abort() { std::abort(); }

void Terminate() { std::terminate(); }

struct Crash {
  const char* name;
  void (*raise)();
};
const Crash kCrashes[] = {
    {"segv", WriteThroughNull}, {"bus", TouchPastEndOfFile}, {"ill", IllegalInstruction},
    {"fpe", DivideByZero},      {"abort", Abort},            {"terminate", Terminate},
};

DWORD CrashingWorker(LPVOID parameter) {
  static_cast<const Crash*>(parameter)->raise();
  return 0;
}

}  // namespace

void StartTestCrash() {
  const char* kind = std::getenv("VEXILOR_TEST_CRASH");
  if (!kind) return;
  for (const Crash& crash : kCrashes) {
    if (std::strcmp(crash.name, kind) != 0) continue;
    if (HANDLE worker = CreateThread(nullptr, 0, CrashingWorker, const_cast<Crash*>(&crash), 0, nullptr))
      CloseHandle(worker);
    return;
  }
}
