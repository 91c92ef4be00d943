// The worker bodies the program runs. Tests start from an empty table and
// put in only the bodies they exercise.
#include "app/CppRuntimeActions.h"
#include "app/MainWin.h"
#include "repair/RuntimeRepair.h"
#include "repair/SystemDllRepair.h"
#include "scan/SystemDllScan.h"

namespace {

// The repair works in the window's temp folder and goes back to the folder
// the program started in.
void RepairSystemDllsOfWindow(WindowState* state) {
  auto* window = static_cast<MainWin*>(state);
  RepairSystemDlls(window, window->tempDir, window->startDir);
}

}  // namespace

void UseBuiltWorkerBodies() {
  WorkerBodies& bodies = Workers();
  bodies.libraryRepair = RepairRuntimeLibraries;
  bodies.systemDllScan = RunSystemDllScan;
  bodies.systemDllRepair = RepairSystemDllsOfWindow;
  bodies.cppDownload = DownloadCppRuntime;
  bodies.cppInstall = InstallCppRuntime;
}
