// What the Visual C++ runtime page's buttons do: download a package on the
// download worker, and run a downloaded package on the window thread.
#pragma once

#include "app/CppRuntimePage.h"

class MainWin;

// DownloadProgressFn of the download: context is the main window's handle.
void OnCppDownloadProgress(void* context, double total, double received);

// The download worker's body: fetches window->activeCppItem's package into
// its packagePath and, when the whole package arrived, turns the row's
// button area to its install button.
void DownloadCppRuntime(MainWin* window);

// Runs the package of the row on the window thread and waits for it to end.
// A package whose signature does not verify is never started.
void InstallCppRuntime(MainWin* window, CppRuntimeItem* item);
