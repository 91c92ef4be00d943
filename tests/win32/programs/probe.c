/* A Windows test program for the process tests. It writes what it was
   started with to the file named by VX_PROBE_OUT, as NUL-separated UTF-8
   "KEY=value" records: CL (its command line), ARG (each piece of that line
   as CommandLineToArgvW splits it), CWD, and ENV (the value of VX_PROBE_ENV
   when set). When VX_PROBE_WAIT names a file it then waits until that file
   exists. It exits with the number in VX_PROBE_EXIT (0 when unset). */
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>

static HANDLE out;

static void Put(const char* key, const wchar_t* value) {
  DWORD written;
  int n = WideCharToMultiByte(CP_UTF8, 0, value, -1, NULL, 0, NULL, NULL);
  char* text = (char*)malloc(n > 0 ? n : 1);
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, value, -1, text, n, NULL, NULL); else text[0] = 0;
  WriteFile(out, key, lstrlenA(key), &written, NULL);
  WriteFile(out, "=", 1, &written, NULL);
  WriteFile(out, text, lstrlenA(text) + 1, &written, NULL);
  free(text);
}

int main(void) {
  wchar_t path[1024], value[1024];
  if (GetEnvironmentVariableW(L"VX_PROBE_OUT", path, 1024)) {
    out = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (out == INVALID_HANDLE_VALUE) return 90;
    const wchar_t* line = GetCommandLineW();
    Put("CL", line);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line, &argc);
    for (int i = 0; i < argc; ++i) Put("ARG", argv[i]);
    GetCurrentDirectoryW(1024, value);
    Put("CWD", value);
    if (GetEnvironmentVariableW(L"VX_PROBE_ENV", value, 1024)) Put("ENV", value);
    CloseHandle(out);
  }
  if (GetEnvironmentVariableW(L"VX_PROBE_WAIT", path, 1024)) {
    for (int i = 0; i < 6000 && GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
  }
  if (GetEnvironmentVariableW(L"VX_PROBE_EXIT", value, 1024)) return _wtoi(value);
  return 0;
}
