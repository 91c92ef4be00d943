#include "app/CommandLine.h"
#include "app/MainWin.h"
#include "win32/windows.h"

int main(int argc, char** argv) {
  if (argc > 1) return RunCommandLine(argc, argv);
  return RunVexilor(GetModuleHandleW(nullptr));
}
