/* A DLL that notes its registration: DllRegisterServer, as regsvr32 calls
 * it, writes an empty file named like the DLL with ".registered" added. */
#include <windows.h>

__declspec(dllexport) HRESULT __stdcall DllRegisterServer(void) {
  char path[MAX_PATH + 16];
  HMODULE self = NULL;
  HANDLE marker;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          (LPCSTR)&DllRegisterServer, &self)) {
    return E_FAIL;
  }
  if (GetModuleFileNameA(self, path, MAX_PATH) == 0) return E_FAIL;
  lstrcatA(path, ".registered");
  marker = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (marker == INVALID_HANDLE_VALUE) return E_FAIL;
  CloseHandle(marker);
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) { return TRUE; }
