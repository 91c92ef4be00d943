// The one-click repair of the runtime-library page: the dispatcher that runs
// the repair steps in a fixed order, the installer steps (Visual C++
// redistributables, Flash Player, .NET Framework) and the archive steps
// (Downlevel and Visual C++ 2003 DLLs, DirectX 9 DLLs).
//
// Every step reports each record to window->windowHandle:
//   installers: MSG_DOWNLOAD_ITEM, MSG_DOWNLOAD_PROGRESS..., MSG_REPAIR_ITEM
//               (only after a whole download), MSG_REPAIRED_ROW;
//   archives:   MSG_DOWNLOAD_ITEM, MSG_DOWNLOAD_PROGRESS..., then per file
//               found in the unpacked folder MSG_REPAIR_ITEM and
//               MSG_REPAIRED_ROW; nothing more when the download or the
//               unpacking fails.
// A step works only on records whose `selected` is set, in key order, and
// reads `selected` only after the window has handled MSG_REPAIR_BEGIN.
// The messages are posted with the record's address; the worker pauses
// after each before it changes the record again.
#pragma once

#include <cstdint>

#include "report/WindowState.h"

// The body of the runtime repair worker: MSG_REPAIR_BEGIN (sent), the seven
// steps with one repair counter, then MSG_REPAIR_END (sent), also when a
// stop request cut the run short.
void RepairRuntimeLibraries(WindowState* window);

// Downloads each selected record's installer into the temp folder under
// baseName (or its first free numbered variant), verifies its signature,
// runs it with the record's arguments, waits for it and deletes it. With
// clearPath the record's localPath is emptied before MSG_REPAIR_ITEM.
// Returns the outcome of the last record handled (0 when none).
int RepairInstallerPackages(WindowState* window, const NarrowScanItemSet& set, const WCHAR* baseName, bool clearPath,
                            int32_t& counter);
int RepairVcRedist(WindowState* window, const NarrowScanItemSet& set, int32_t& counter);
int RepairFlashPlayer(WindowState* window, int32_t& counter);
int RepairDotNetFramework(WindowState* window, int32_t& counter);

// Downloads each selected record's archive, unpacks it beside itself and
// places every file found directly in the unpacked folder into System32
// (SysWOW64 when the record's sysWow64 is set), registering each placed
// file. Returns the outcome of the last file handled (0 when none).
int RepairArchivePackages(WindowState* window, const NarrowScanItemSet& set, const WCHAR* baseName,
                          int32_t& counter);
int RepairDownlevel(WindowState* window, const NarrowScanItemSet& set, int32_t& counter);
int RepairDirectX(WindowState* window, int32_t& counter);

// DownloadProgressFn of every repair download: context is the window handle.
// Posts MSG_DOWNLOAD_PROGRESS (total, received) once both exceed one byte.
void OnRepairDownloadProgress(void* context, double total, double received);

// The fixed pauses of the repair workers (after each posted message, after
// an installer ends, after a registration starts) go through this function;
// Sleep unless replaced. Tests replace it to see the pauses and to let the
// window catch up at each one instead of waiting a fixed time. Null puts
// Sleep back.
using RepairPauseFn = void (*)(DWORD milliseconds);
void SetRepairPause(RepairPauseFn pause);
