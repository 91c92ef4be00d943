#include "app/TestCrash.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "win32/windows.h"

namespace {

// Written as instructions: in C++ these are undefined behaviour, which a
// checking build reports and ends before the processor ever faults.
void WriteThroughNull() { asm volatile("movl $1, 0x0" ::: "memory"); }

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
  int zero = 0;
  asm volatile("movl $7, %%eax\n\tcltd\n\tidivl %0" : : "r"(zero) : "eax", "edx");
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
