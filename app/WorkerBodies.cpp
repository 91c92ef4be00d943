// The worker bodies the program runs. Tests start from an empty table and
// put in only the bodies they exercise.
#include "app/CppRuntimeActions.h"
#include "app/MainWin.h"
#include "repair/RuntimeRepair.h"

void UseBuiltWorkerBodies() {
  WorkerBodies& bodies = Workers();
  bodies.libraryRepair = RepairRuntimeLibraries;
  bodies.cppDownload = DownloadCppRuntime;
  bodies.cppInstall = InstallCppRuntime;
}
