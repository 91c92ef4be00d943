// The repair of the system DLL page: every chosen record of systemDllItems
// is downloaded into the temp folder and placed where the scan expected it.
#pragma once

#include "report/WindowState.h"

// The body of the system DLL repair worker. Reports to window->windowHandle:
// MSG_REPAIR_BEGIN (the window marks the chosen records while it handles
// it), then per chosen record MSG_DOWNLOAD_ITEM, its download's progress,
// MSG_REPAIR_ITEM when the download succeeded and MSG_REPAIRED_ROW with the
// outcome in status; MSG_REPAIR_END also after a stop. Records are numbered
// from 1 in key order. The window's temp folder is the process's current
// directory during the run, its start folder afterwards. Returns the
// outcome of the last record handled, 0 when none was.
int RepairSystemDlls(WindowState* window);
