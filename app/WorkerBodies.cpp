// The worker bodies the program runs. Tests start from an empty table and
// put in only the bodies they exercise.
#include "app/CppRuntimeActions.h"
#include "app/MainWin.h"
#include "repair/RuntimeRepair.h"
#include "repair/SystemDllRepair.h"
#include "scan/SystemDllScan.h"

void UseBuiltWorkerBodies() {
  WorkerBodies& bodies = Workers();
  bodies.libraryRepair = RepairRuntimeLibraries;
  bodies.systemDllScan = RunSystemDllScan;
  bodies.systemDllRepair = [](WindowState* window) { RepairSystemDlls(window); };
  bodies.cppDownload = DownloadCppRuntime;
  bodies.cppInstall = InstallCppRuntime;
}
