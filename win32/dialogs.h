// Message boxes. The box itself is drawn by whichever layer draws windows
// (the toolkit); this layer holds the call and hands it over, so every box of
// the program goes through one MessageBoxW.
#pragma once

#include "win32/types.h"

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr int IDOK = 1;

// Shows a modal box and returns the button pressed (IDOK for an OK box,
// also when the box is closed). 0, with ERROR_NOT_SUPPORTED, when no layer
// can draw a box (none is linked, or there is no display): the caller then
// has to tell the user another way.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

namespace vx::win32 {

// What a drawing layer offers to show a box; returns as MessageBoxW does.
using MessageBoxHost = int (*)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// Installed once by the drawing layer; null removes it.
void SetMessageBoxHost(MessageBoxHost host);

}  // namespace vx::win32
