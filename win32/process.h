// Processes. A Windows program runs through the machine's Wine loader
// (WINELOADER when set, else `wine` on PATH) with WINEPREFIX set to the
// machine being repaired and the current directory translated to its host
// folder; its handle is waitable like a thread handle and gives its exit code
// once it has ended.
//
// The loader takes a program and an argument vector, not a command line, so
// CreateProcessW splits the command line by the Windows rules
// (CommandLineToArgvW) and Wine joins the pieces again for the program. What
// the program then reads from GetCommandLineW differs from the text sent:
//  - its first token is always the program's full Windows path in quotes,
//    whatever the caller wrote there (a bare "cmd", a relative name, an
//    unquoted path with spaces);
//  - when the application name is given, the line's first token is taken
//    for the program's name only when it names the same file (by file name
//    or full path) and is then replaced; otherwise (a line "/c ..." for
//    cmd.exe) the whole line follows the program's path as arguments, where
//    Windows would hand the line over as it stands;
//  - arguments are joined by one space: runs of blanks, leading and trailing
//    blanks are gone;
//  - an argument is quoted only when it is empty or holds a space or a tab,
//    a quote inside it becomes \" and the backslashes before a quote (or
//    before a closing quote) are doubled; so "abc" arrives as abc, a"b c"d
//    as "ab cd", "a""b" as a\"b;
//  - a program that parses its own line with other rules than
//    CommandLineToArgvW (cmd's outer quotes around a whole /c command, for
//    instance) sees the rebuilt form, so cmd /c ""C:\a b\x.exe" arg" does not
//    survive; cmd /c prog /s "C:\path\x.dll" does;
//  - the exit code is the host's 8-bit status: ExitProcess(300) reads 44,
//    and a program killed by a host signal reads 128 + the signal number.
// Arguments travel as UTF-8, so the loader is given a UTF-8 character type
// when the host locale has another one; an argument with a lone surrogate
// cannot travel and fails the call. STARTUPINFOW's window state has no way
// through the loader: console programs started here get no window (no
// console exists), others show as they choose; standard handles and
// inherited handles are not passed on. An environment block replaces ours
// except for the host variables the loader needs (PATH, HOME, the display,
// the locale, WINE*). Wine's own output goes to /dev/null unless
// VEXILOR_WINE_DEBUG=1 is set.
#pragma once

#include "win32/types.h"

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD DEBUG_PROCESS = 0x00000001;
constexpr DWORD DEBUG_ONLY_THIS_PROCESS = 0x00000002;
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                    DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                    LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Splits a command line by the Windows rules. The array and its strings are
// one block; the caller frees it with LocalFree. An empty line gives the
// path of the running executable.
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* argc);
HANDLE LocalFree(HANDLE memory);
