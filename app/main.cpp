#include "app/CommandLine.h"
#include "app/MainWin.h"
#include "win32/windows.h"

int main(int argc, char** argv) {
  // After a crash, FatalAppExitW shows its box from a new start of this
  // program: it never reaches the window.
  if (vx::win32::IsFatalAppExitBoxStart(argc, argv)) return vx::win32::RunFatalAppExitBox(argc, argv);
  if (argc > 1) return RunCommandLine(argc, argv);
  return RunVexilor(GetModuleHandleW(nullptr));
}
