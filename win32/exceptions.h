// Exceptions that nothing handles. On Linux an unhandled exception is a
// fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on any thread, or
// std::terminate (which ends in SIGABRT). The filter set here receives it as
// an exception record and an AMD64 register context, on the thread that
// raised it, inside the signal handler: a filter may only make
// async-signal-safe calls, and the calls of this layer that it may make
// (GetModuleFileNameW, GetLocalTime, GetCurrentProcessId,
// GetCurrentThreadId, FatalAppExitW and the helpers below) answer from what
// was prepared when the filter was installed.
//
// Exception codes by signal:
//   SIGSEGV, SIGBUS             EXCEPTION_ACCESS_VIOLATION (0xC0000005)
//   SIGILL                      EXCEPTION_ILLEGAL_INSTRUCTION (0xC000001D)
//   SIGFPE (integer division)   EXCEPTION_INT_DIVIDE_BY_ZERO (0xC0000094)
//   SIGFPE (integer overflow)   EXCEPTION_INT_OVERFLOW (0xC0000095)
//   SIGFPE (floating point)     EXCEPTION_FLT_* by the signal's code
//   SIGABRT, std::terminate     STATUS_STACK_BUFFER_OVERRUN (0xC0000409) with
//                               the fast-fail code FAST_FAIL_FATAL_APP_EXIT
//                               (7) as its first parameter, which is what
//                               abort() raises on Windows
#pragma once

#include "win32/types.h"

constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095;
constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091;
constexpr DWORD EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
constexpr DWORD STATUS_STACK_BUFFER_OVERRUN = 0xC0000409;
constexpr DWORD FAST_FAIL_FATAL_APP_EXIT = 7;
constexpr DWORD EXCEPTION_NONCONTINUABLE = 0x1;
constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;

struct alignas(16) M128A {
  ULONGLONG Low;
  LONGLONG High;
};

// The FXSAVE image of the x87, MMX and SSE state.
struct alignas(16) XMM_SAVE_AREA32 {
  WORD ControlWord;
  WORD StatusWord;
  BYTE TagWord;
  BYTE Reserved1;
  WORD ErrorOpcode;
  DWORD ErrorOffset;
  WORD ErrorSelector;
  WORD Reserved2;
  DWORD DataOffset;
  WORD DataSelector;
  WORD Reserved3;
  DWORD MxCsr;
  DWORD MxCsr_Mask;
  M128A FloatRegisters[8];
  M128A XmmRegisters[16];
  BYTE Reserved4[96];
};

constexpr DWORD CONTEXT_AMD64 = 0x00100000;
constexpr DWORD CONTEXT_CONTROL = CONTEXT_AMD64 | 0x1;
constexpr DWORD CONTEXT_INTEGER = CONTEXT_AMD64 | 0x2;
constexpr DWORD CONTEXT_SEGMENTS = CONTEXT_AMD64 | 0x4;
constexpr DWORD CONTEXT_FLOATING_POINT = CONTEXT_AMD64 | 0x8;
constexpr DWORD CONTEXT_FULL = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_FLOATING_POINT;

// The AMD64 register context, laid out as a minidump stores it (1,232 bytes).
struct alignas(16) CONTEXT {
  DWORD64 P1Home, P2Home, P3Home, P4Home, P5Home, P6Home;
  DWORD ContextFlags;
  DWORD MxCsr;
  WORD SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
  DWORD EFlags;
  DWORD64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD64 Rip;
  XMM_SAVE_AREA32 FltSave;
  M128A VectorRegister[26];
  DWORD64 VectorControl;
  DWORD64 DebugControl;
  DWORD64 LastBranchToRip;
  DWORD64 LastBranchFromRip;
  DWORD64 LastExceptionToRip;
  DWORD64 LastExceptionFromRip;
};
using PCONTEXT = CONTEXT*;
static_assert(sizeof(CONTEXT) == 1232, "the AMD64 context as stored in minidumps");

struct EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

using LPTOP_LEVEL_EXCEPTION_FILTER = LONG (*)(EXCEPTION_POINTERS* exceptionInfo);

// Installs the filter for every thread, present and future, and returns the
// previous one. The first installation prepares what the filter may ask for
// (the module name, the time zone's offsets, the drives) and reserves the
// signal stack. A filter that returns EXCEPTION_CONTINUE_SEARCH lets the
// signal end the process the default way; EXCEPTION_EXECUTE_HANDLER ends it
// with the exception code's low byte as exit code. Null uninstalls.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// Shows a modal error box with the text and ends the process when it is
// closed, with exit code 255. While a filter runs (inside a signal handler)
// the box is shown by a new start of this program (see
// vx::win32::RunFatalAppExitBox) and waited for.
void FatalAppExitW(UINT action, LPCWSTR messageText);

namespace vx::win32 {

// Fills a context from a signal handler's ucontext_t. Async-signal-safe.
void ContextFromSignal(const void* ucontext, CONTEXT& context);

// The host path of a drive-absolute Windows path through the drives as they
// were when the filter was installed, spelt exactly (no lookup without
// regard to case). Async-signal-safe; false when no drive holds it or it
// does not fit.
bool ToHostPathPrepared(const WCHAR* windowsPath, char* hostPath, size_t size);

// The Windows form of an absolute host path through the same drives, Z:
// for a path no drive holds. Async-signal-safe; false when it does not fit.
bool ToWindowsPathPrepared(const char* hostPath, WCHAR* windowsPath, size_t size);

// The argument with which FatalAppExitW starts this program again to show
// its box from a signal handler. The entry point hands such a start to
// RunFatalAppExitBox before anything else.
inline constexpr char kFatalAppExitBoxArgument[] = "--fatal-app-exit-box";
bool IsFatalAppExitBoxStart(int argc, char** argv);
// Shows the box with the text of argv[2] (UTF-8) and returns the exit code.
int RunFatalAppExitBox(int argc, char** argv);

}  // namespace vx::win32
