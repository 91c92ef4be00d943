// Version resources. Not built yet: no file has one.
#include "win32/version.h"

#include "win32/errors.h"

DWORD GetFileVersionInfoSizeW(LPCWSTR, LPDWORD handle) {
  if (handle) *handle = 0;
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return 0;
}

BOOL GetFileVersionInfoW(LPCWSTR, DWORD, DWORD, LPVOID) {
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}

BOOL VerQueryValueW(LPCVOID, LPCWSTR, LPVOID*, UINT* length) {
  if (length) *length = 0;
  return FALSE;
}
