// The checks of one runtime-library scan, without the window's pauses, on a
// large prefix: WinSxS with 20,000 folders of which 600 are admitted,
// System32 with 5,000 files, SysWOW64 with 3,000, 400 products in each
// Uninstall view, and the full catalog. One cold run, then warm runs; prints
// the median of each check and of the whole set.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "large_prefix.h"
#include "catalog/Catalog.h"
#include "report/WindowState.h"
#include "scan/Checks.h"
#include "win32/machine.h"
#include "win32/windows.h"

extern char** environ;

namespace {

using vx::bench::Median;

constexpr int kWarmRuns = 15;

using vx::bench::Check;
using vx::bench::FindMs;
using vx::bench::MakeDir;
using vx::bench::MakePrefix;
using vx::bench::ReadFile;
using vx::bench::Touch;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

int main() {
  vx::bench::LoadStoredCatalog(VX_CATALOG_STORED);

  char pattern[] = "/tmp/vx-bench-scan-XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "mkdtemp");
  std::string root = std::string(pattern) + "/prefix";
  MakePrefix(root);
  setenv("WINEPREFIX", root.c_str(), 1);
  vx::win32::ResetMachine();

  WindowState state;
  state.SetSystemDrive(vx::win32::SystemDriveLetter());
  // The checks post their status texts to a real window of this thread; the
  // queue is emptied between runs, outside the timing.
  state.windowHandle = vx::win32::CreatePlainWindow(DefWindowProcW);

  struct Step {
    const char* name;
    std::function<void()> run;
    std::vector<double> ms;
  };
  std::vector<Step> steps = {
      {"CheckSideBySide", [&] { CheckSideBySide(&state); }, {}},
      {"CheckDotNet", [&] { CheckDotNet(&state); }, {}},
      {"CheckFlashPlayer", [&] { CheckFlashPlayer(&state); }, {}},
      {"CheckCatalogFiles DirectX", [&] { CheckDirectXFiles(&state); }, {}},
      {"CheckCatalogFiles Downlevel", [&] { CheckDownlevelFiles(&state); }, {}},
      {"CheckCatalogFiles VC2003", [&] { CheckVc2003Files(&state); }, {}},
  };
  // Parts of CheckSideBySide, measured apart to show where its time goes.
  std::vector<Step> parts = {
      {"  WinSxS walk", [&] {
         PathList list;
         ListDirectory(state.winSxsPath, CollectAssemblyEntry, list);
       }, {}},
      {"  WinSxS listing, no callback", [&] {
         PathList list;
         ListDirectory(state.winSxsPath, [](const DirEntry&, const WCHAR*, PathList&) { return 1; }, list);
       }, {}},
      {"  100 absent System32 files", [&] {
         for (int i = 0; i < 100; ++i) {
           std::u16string path = std::u16string(state.system32Path) + u"\\absent" + char16_t(u'a' + i % 26) + u".dll";
           PathFileExistsW(path.c_str());
         }
       }, {}},
      {"  System32 listing", [&] {
         PathList list;
         ListDirectory(state.system32Path, CollectFileEntry, list);
       }, {}},
  };
  std::vector<double> totals;
  std::vector<double> findMs;
  double cold = 0;
  for (int run = 0; run <= kWarmRuns; ++run) {
    // The window empties these four at MSG_SCAN_BEGIN.
    state.downlevelFiles.Clear();
    state.downlevelPackages.Clear();
    state.vc2003Files.Clear();
    state.vc2003Packages.Clear();
    state.statusTexts.Clear();
    double total = 0;
    for (Step& step : steps) {
      auto start = std::chrono::steady_clock::now();
      step.run();
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      total += ms;
      if (run > 0) step.ms.push_back(ms);
    }
    for (Step& part : parts) {
      auto start = std::chrono::steady_clock::now();
      part.run();
      part.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    if (run > 0) findMs.push_back(FindMs(root));
    if (run == 0) cold = total;
    else totals.push_back(total);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  size_t records = 0;
  for (auto* set : {&state.flashPackages, &state.dotNetPackages, &state.vcX86Packages, &state.vcX64Packages,
                    &state.vcX86Files, &state.vcX64Files, &state.directXFiles, &state.directXPackages,
                    &state.downlevelFiles, &state.downlevelPackages, &state.vc2003Files, &state.vc2003Packages}) {
    records += set->Count();
  }
  std::printf("runtime-library scan checks, %d warm runs, medians:\n", kWarmRuns);
  for (const Step& step : steps) std::printf("  %-28s %8.2f ms\n", step.name, Median(step.ms));
  std::printf("  %-28s %8.2f ms (cold run %.2f ms)\n", "total", Median(totals), cold);
  std::printf("of which, measured apart:\n");
  for (const Step& part : parts) std::printf("  %-28s %8.2f ms\n", part.name, Median(part.ms));
  std::printf("  records filed: %zu, goal: total under 100 ms warm\n", records);
  std::printf("find over the same three folders, not descending: %.2f ms; checks / find: %.1f\n",
              Median(findMs), Median(totals) / Median(findMs));

  DestroyWindow(state.windowHandle);
  nftw(pattern, RemoveEntry, 64, FTW_DEPTH | FTW_PHYS);
  return 0;
}
