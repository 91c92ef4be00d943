/* A stand-in for a runtime redistributable. Run with the arguments the test
 * catalog gives ("/install /quiet /norestart") it does what the scan looks
 * for: writes its DisplayName under the 64-bit Uninstall key and puts its
 * DLL into System32. It also notes its command line in C:\vx-ran-<dll>.txt.
 * Any other command line changes nothing. It ends with exit code 1, which a
 * repair must not take for a failed install. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#ifndef VX_KIND
#define VX_KIND 0
#endif

static const struct {
  const char* product;
  const char* dll;
} kKinds[] = {
    {"Vexilor Test Runtime (x64)", "vxtestrt.dll"},
    {"Vexilor Unsigned Runtime (x64)", "vxunsignedrt.dll"},
    {"Vexilor Tampered Runtime (x64)", "vxtamperedrt.dll"},
};

/* Where the tests change one byte of a signed copy. */
const char kTamperHere[] = "VX-TAMPER-HERE";

static int WriteText(const char* path, const char* text) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD written = 0;
  if (file == INVALID_HANDLE_VALUE) return 0;
  WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
  CloseHandle(file);
  return written == strlen(text);
}

int main(void) {
  const char* commandLine = GetCommandLineA();
  const char* product = kKinds[VX_KIND].product;
  const char* dll = kKinds[VX_KIND].dll;
  char path[MAX_PATH];
  HKEY key;

  snprintf(path, sizeof path, "C:\\vx-ran-%s.txt", dll);
  WriteText(path, commandLine);
  if (strstr(commandLine, "/install /quiet /norestart") == NULL || kTamperHere[0] != 'V') return 2;

  snprintf(path, sizeof path, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%s", product);
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, NULL, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, NULL, &key, NULL) !=
      ERROR_SUCCESS) {
    return 3;
  }
  RegSetValueExA(key, "DisplayName", 0, REG_SZ, (const BYTE*)product, (DWORD)strlen(product) + 1);
  RegCloseKey(key);

  GetSystemDirectoryA(path, MAX_PATH);
  strncat(path, "\\", MAX_PATH - strlen(path) - 1);
  strncat(path, dll, MAX_PATH - strlen(path) - 1);
  if (!WriteText(path, "MZ installed by the test redistributable")) return 4;
  return 1;
}
