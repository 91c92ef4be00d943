/* A Windows DLL for the process tests: registering it (DllRegisterServer)
   leaves a file named after the DLL with ".registered" added, so a test
   sees that the registration tool really ran on it. */
#include <windows.h>

static HINSTANCE self;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) self = instance;
  return TRUE;
}

__declspec(dllexport) HRESULT WINAPI DllRegisterServer(void) {
  wchar_t path[1100];
  DWORD n = GetModuleFileNameW(self, path, 1024);
  if (n == 0 || n >= 1024) return E_FAIL;
  lstrcatW(path, L".registered");
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return E_FAIL;
  CloseHandle(file);
  return S_OK;
}
