/* A DLL with nothing to register. */
#include <windows.h>

__declspec(dllexport) int VexilorPlainValue(void) { return 42; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) { return TRUE; }
