// The unhandled-exception filter over fatal signals, and FatalAppExitW.
//
// Everything the signal path touches is reserved before a signal can come:
// the exception record and context are static, the drives are copied into
// fixed buffers when the filter is installed, and the box of FatalAppExitW
// is shown by a fresh start of this program, created with the raw clone
// system call (the C library's fork runs handlers and takes locks).
#include "win32/exceptions.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "win32/errors.h"
#include "win32/exceptions_internal.h"
#include "win32/machine.h"
#include "win32/msgbox.h"
#include "win32/strings.h"
#include "win32/time.h"

extern char** environ;

namespace vx::win32 {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kExitCode = 255;
constexpr size_t kAltStackSize = 128 * 1024;
constexpr WCHAR kFatalAppExitCaption[] = u"Fatal Application Exit";

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> installedFilter{nullptr};
std::once_flag prepared;

// Host roots of drives A: to Z: when the filter was installed; empty for a
// drive that does not exist, "/" for one that is the whole host.
char driveRoots[26][PATH_MAX];
alignas(16) char altStack[kAltStackSize];

// The one exception being handled; the first thread to take it owns these.
std::atomic<pid_t> handlingThread{0};
EXCEPTION_RECORD record;
CONTEXT context;
EXCEPTION_POINTERS pointers;
// The box text as UTF-8 for the box process's command line.
char boxText[4 * 4096];

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// ---------------------------------------------------------------------------
// Signals to exception records

struct FpeCode {
  int code;
  DWORD exception;
};
const FpeCode kFpeCodes[] = {
    {FPE_INTDIV, EXCEPTION_INT_DIVIDE_BY_ZERO}, {FPE_INTOVF, EXCEPTION_INT_OVERFLOW},
    {FPE_FLTDIV, EXCEPTION_FLT_DIVIDE_BY_ZERO}, {FPE_FLTOVF, EXCEPTION_FLT_OVERFLOW},
    {FPE_FLTUND, EXCEPTION_FLT_UNDERFLOW},      {FPE_FLTRES, EXCEPTION_FLT_INEXACT_RESULT},
    {FPE_FLTINV, EXCEPTION_FLT_INVALID_OPERATION},
};

// Access kinds of an access violation's first parameter, from the page
// fault's error code (bit 1: write, bit 4: instruction fetch).
constexpr ULONG_PTR kAccessRead = 0;
constexpr ULONG_PTR kAccessWrite = 1;
constexpr ULONG_PTR kAccessExecute = 8;

void FillRecord(int signal, const siginfo_t* info, const ucontext_t* uc, EXCEPTION_RECORD& out) {
  std::memset(&out, 0, sizeof out);
  out.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  out.ExceptionAddress = reinterpret_cast<PVOID>(uc->uc_mcontext.gregs[REG_RIP]);
  switch (signal) {
    case SIGSEGV:
    case SIGBUS: {
      greg_t error = uc->uc_mcontext.gregs[REG_ERR];
      out.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
      out.NumberParameters = 2;
      out.ExceptionInformation[0] = (error & 0x10) ? kAccessExecute : (error & 0x2) ? kAccessWrite : kAccessRead;
      out.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
      return;
    }
    case SIGILL:
      out.ExceptionCode = EXCEPTION_ILLEGAL_INSTRUCTION;
      return;
    case SIGFPE:
      out.ExceptionCode = EXCEPTION_FLT_INVALID_OPERATION;
      for (const FpeCode& code : kFpeCodes)
        if (code.code == info->si_code) out.ExceptionCode = code.exception;
      return;
    default:  // SIGABRT: abort() and std::terminate
      out.ExceptionCode = STATUS_STACK_BUFFER_OVERRUN;
      out.NumberParameters = 1;
      out.ExceptionInformation[0] = FAST_FAIL_FATAL_APP_EXIT;
      return;
  }
}

// Ends the process by the signal itself, the way it would have ended
// without a filter: once the handler returns, the signal is delivered again
// with its default action.
void EndBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  syscall(SYS_tgkill, getpid(), ThreadId(), signal);
}

void OnFatalSignal(int signal, siginfo_t* info, void* ucontext) {
  pid_t self = ThreadId();
  pid_t expected = 0;
  if (!handlingThread.compare_exchange_strong(expected, self)) {
    // A fault inside the filter itself ends the process at once; another
    // thread's fault waits for the first one, which ends the process.
    if (expected == self) {
      EndBySignal(signal);
      return;
    }
    for (;;) pause();
  }
  handlingUnhandledException.store(true);
  const auto* uc = static_cast<const ucontext_t*>(ucontext);
  FillRecord(signal, info, uc, record);
  ContextFromSignal(uc, context);
  pointers.ExceptionRecord = &record;
  pointers.ContextRecord = &context;
  LPTOP_LEVEL_EXCEPTION_FILTER filter = installedFilter.load();
  LONG verdict = filter ? filter(&pointers) : EXCEPTION_CONTINUE_SEARCH;
  if (verdict == EXCEPTION_EXECUTE_HANDLER) _exit(static_cast<int>(record.ExceptionCode & 0xFF));
  EndBySignal(signal);
}

// ---------------------------------------------------------------------------
// Preparation

void PrepareDrives() {
  for (int i = 0; i < 26; ++i) {
    driveRoots[i][0] = 0;
    WCHAR root[] = {static_cast<WCHAR>(u'A' + i), u':', u'\\', 0};
    std::string host;
    if (!ToHostPath(root, host) || host.empty() || host.size() >= PATH_MAX) continue;
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    std::memcpy(driveRoots[i], host.c_str(), host.size() + 1);
  }
}

void Prepare() {
  // The module name is read once here so that the filter's call finds it
  // ready; GetModuleFileNameW keeps what it last found.
  WCHAR module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  PrepareLocalTimeOffsets();
  PrepareDrives();
}

// A stack for the handler on the installing thread, so that even running
// out of stack there reaches the filter.
void UseAltStack() {
  stack_t stack{};
  stack.ss_sp = altStack;
  stack.ss_size = sizeof altStack;
  sigaltstack(&stack, nullptr);
}

void InstallHandlers() {
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals) sigaction(signal, &action, nullptr);
}

// ---------------------------------------------------------------------------
// Text without allocation

// UTF-16 to UTF-8 into out (size bytes with the terminator); false when it
// does not fit.
bool WideToUtf8(const WCHAR* text, char* out, size_t size) {
  size_t n = 0;
  for (const WCHAR* p = text; *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    char bytes[4];
    size_t length = 0;
    if (c < 0x80) {
      bytes[length++] = static_cast<char>(c);
    } else if (c < 0x800) {
      bytes[length++] = static_cast<char>(0xC0 | (c >> 6));
      bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes[length++] = static_cast<char>(0xE0 | (c >> 12));
      bytes[length++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes[length++] = static_cast<char>(0xF0 | (c >> 18));
      bytes[length++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[length++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    if (n + length >= size) return false;
    for (size_t i = 0; i < length; ++i) out[n++] = bytes[i];
  }
  out[n] = 0;
  return true;
}

// UTF-8 to UTF-16, appending at out[n]; false when it does not fit.
bool AppendUtf8AsWide(const char* text, WCHAR* out, size_t& n, size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    uint32_t c = *p;
    size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 0;
    if (extra) c &= 0x3F >> extra;
    ++p;
    for (size_t i = 0; i < extra; ++i) {
      if ((*p & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = (c << 6) | (*p++ & 0x3F);
    }
    if (c >= 0x10000) {
      if (n + 2 >= size) return false;
      c -= 0x10000;
      out[n++] = static_cast<WCHAR>(0xD800 + (c >> 10));
      out[n++] = static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
    } else {
      if (n + 1 >= size) return false;
      out[n++] = static_cast<WCHAR>(c);
    }
  }
  out[n] = 0;
  return true;
}

// The box of FatalAppExitW from inside a signal handler: this program,
// started again with the text, in a process of its own.
void ShowBoxFromSignalHandler(const WCHAR* text) {
  if (!WideToUtf8(text ? text : u"", boxText, sizeof boxText)) return;
  char program[] = "/proc/self/exe";
  char argument[sizeof kFatalAppExitBoxArgument];
  std::memcpy(argument, kFatalAppExitBoxArgument, sizeof argument);
  char* argv[] = {program, argument, boxText, nullptr};
  long pid = syscall(SYS_clone, SIGCHLD, 0, nullptr, nullptr, 0);
  if (pid < 0) return;
  if (pid == 0) {
    // The handler's blocked signals would carry over into the new program.
    sigset_t none;
    sigemptyset(&none);
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(unsigned long));
    execve(program, argv, environ);
    _exit(127);
  }
  int status = 0;
  while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void ContextFromSignal(const void* ucontext, CONTEXT& out) {
  const auto* uc = static_cast<const ucontext_t*>(ucontext);
  const greg_t* g = uc->uc_mcontext.gregs;
  std::memset(&out, 0, sizeof out);
  out.ContextFlags = CONTEXT_FULL | CONTEXT_SEGMENTS;
  out.Rax = static_cast<DWORD64>(g[REG_RAX]);
  out.Rcx = static_cast<DWORD64>(g[REG_RCX]);
  out.Rdx = static_cast<DWORD64>(g[REG_RDX]);
  out.Rbx = static_cast<DWORD64>(g[REG_RBX]);
  out.Rsp = static_cast<DWORD64>(g[REG_RSP]);
  out.Rbp = static_cast<DWORD64>(g[REG_RBP]);
  out.Rsi = static_cast<DWORD64>(g[REG_RSI]);
  out.Rdi = static_cast<DWORD64>(g[REG_RDI]);
  out.R8 = static_cast<DWORD64>(g[REG_R8]);
  out.R9 = static_cast<DWORD64>(g[REG_R9]);
  out.R10 = static_cast<DWORD64>(g[REG_R10]);
  out.R11 = static_cast<DWORD64>(g[REG_R11]);
  out.R12 = static_cast<DWORD64>(g[REG_R12]);
  out.R13 = static_cast<DWORD64>(g[REG_R13]);
  out.R14 = static_cast<DWORD64>(g[REG_R14]);
  out.R15 = static_cast<DWORD64>(g[REG_R15]);
  out.Rip = static_cast<DWORD64>(g[REG_RIP]);
  out.EFlags = static_cast<DWORD>(g[REG_EFL]);
  // cs, gs, fs and (on kernels that save it) ss share one word; ds and es
  // are the flat user data selector of every 64-bit thread, as is an
  // unsaved ss.
  constexpr WORD kUserData = 0x2B;
  auto csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
  out.SegCs = static_cast<WORD>(csgsfs & 0xFFFF);
  out.SegGs = static_cast<WORD>((csgsfs >> 16) & 0xFFFF);
  out.SegFs = static_cast<WORD>((csgsfs >> 32) & 0xFFFF);
  out.SegSs = static_cast<WORD>(csgsfs >> 48) ? static_cast<WORD>(csgsfs >> 48) : kUserData;
  out.SegDs = out.SegEs = kUserData;
  if (uc->uc_mcontext.fpregs) {
    static_assert(sizeof(*uc->uc_mcontext.fpregs) == sizeof(XMM_SAVE_AREA32), "both are the FXSAVE image");
    std::memcpy(&out.FltSave, uc->uc_mcontext.fpregs, sizeof out.FltSave);
    out.MxCsr = out.FltSave.MxCsr;
  }
}

bool ToHostPathPrepared(const WCHAR* windowsPath, char* hostPath, size_t size) {
  if (!windowsPath || size == 0) return false;
  WCHAR letter = windowsPath[0] | 0x20;
  if (letter < u'a' || letter > u'z' || windowsPath[1] != u':' || windowsPath[2] != u'\\') return false;
  const char* root = driveRoots[letter - u'a'];
  if (!root[0]) return false;
  size_t n = std::strlen(root);
  if (std::strcmp(root, "/") == 0) n = 0;
  if (n + 1 >= size) return false;
  std::memcpy(hostPath, root, n);
  for (const WCHAR* p = windowsPath + 2; *p; ++p) {
    uint32_t c = *p;
    if (c == u'\\') c = u'/';
    WCHAR one[3] = {static_cast<WCHAR>(c), 0, 0};
    if (c >= 0xD800 && c < 0xDC00 && p[1]) {
      one[1] = p[1];
      ++p;
    }
    char bytes[8];
    if (!WideToUtf8(one, bytes, sizeof bytes)) return false;
    size_t length = std::strlen(bytes);
    if (n + length >= size) return false;
    std::memcpy(hostPath + n, bytes, length);
    n += length;
  }
  hostPath[n] = 0;
  return true;
}

bool ToWindowsPathPrepared(const char* hostPath, WCHAR* windowsPath, size_t size) {
  if (!hostPath || hostPath[0] != '/' || size < 4) return false;
  int best = -1;
  size_t bestLength = 0;
  for (int i = 0; i < 26; ++i) {
    const char* root = driveRoots[i];
    if (!root[0]) continue;
    bool whole = std::strcmp(root, "/") == 0;
    size_t length = whole ? 0 : std::strlen(root);
    bool holds = whole || (std::strncmp(hostPath, root, length) == 0 &&
                           (hostPath[length] == 0 || hostPath[length] == '/'));
    if (holds && (best < 0 || length > bestLength)) {
      best = i;
      bestLength = length;
    }
  }
  size_t n = 0;
  windowsPath[n++] = best < 0 ? u'Z' : static_cast<WCHAR>(u'A' + best);
  windowsPath[n++] = u':';
  const char* rest = best < 0 ? hostPath : hostPath + bestLength;
  if (!*rest) rest = "/";
  size_t start = n;
  if (!AppendUtf8AsWide(rest, windowsPath, n, size)) return false;
  for (size_t i = start; i < n; ++i)
    if (windowsPath[i] == u'/') windowsPath[i] = u'\\';
  return true;
}

bool IsFatalAppExitBoxStart(int argc, char** argv) {
  return argc == 3 && std::strcmp(argv[1], kFatalAppExitBoxArgument) == 0;
}

int RunFatalAppExitBox(int argc, char** argv) {
  if (!IsFatalAppExitBoxStart(argc, argv)) return 2;
  std::u16string text = FromUtf8(argv[2]);
  MessageBoxW(nullptr, text.c_str(), kFatalAppExitCaption, MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
  return 0;
}

}  // namespace vx::win32

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  using namespace vx::win32;
  std::call_once(prepared, [] {
    Prepare();
    UseAltStack();
    InstallHandlers();
  });
  return installedFilter.exchange(filter);
}

void FatalAppExitW(UINT, LPCWSTR messageText) {
  using namespace vx::win32;
  if (handlingUnhandledException.load())
    ShowBoxFromSignalHandler(messageText);
  else
    MessageBoxW(nullptr, messageText ? messageText : u"", kFatalAppExitCaption, MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
  _exit(kExitCode);
}
