// Processes through the machine's Wine loader. Not built yet: every start
// fails, so nothing runs.
#include "win32/process.h"

#include "win32/errors.h"

BOOL CreateProcessW(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                    LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

BOOL GetExitCodeProcess(HANDLE, LPDWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

LPWSTR* CommandLineToArgvW(LPCWSTR, int* argc) {
  if (argc) *argc = 0;
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return nullptr;
}

HANDLE LocalFree(HANDLE memory) {
  ::operator delete(memory);
  return nullptr;
}
