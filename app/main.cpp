#include "app/MainWin.h"
#include "win32/windows.h"

int main() { return RunVexilor(GetModuleHandleW(nullptr)); }
