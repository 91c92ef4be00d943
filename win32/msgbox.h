// Message boxes, drawn with GTK. The box is modal and runs its own loop on
// the calling thread, which must be the thread that drives GTK (or a thread
// of a process that has not started GTK yet).
//
// Under test, with VEXILOR_TEST_MESSAGEBOX_LOG naming a file, a box writes
// its title and text to that file (one line each, UTF-8) and closes itself
// after a moment as if OK had been pressed, so that a test sees what a user
// would have read without anyone pressing a button.
#pragma once

#include "win32/types.h"

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr int IDOK = 1;

// IDOK once the box is closed; 0 (last error ERROR_NOT_ENOUGH_MEMORY as
// Windows reports a box it cannot create) when there is no display.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
