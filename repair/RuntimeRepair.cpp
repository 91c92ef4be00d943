#include "repair/RuntimeRepair.h"

#include "repair/RepairSteps.h"

using vx::repair::StopRequested;

namespace {

// The steps in the order they run, all on one repair counter.
using Step = int (*)(WindowState*, int32_t&);
const Step kSteps[] = {
    [](WindowState* w, int32_t& c) { return RepairVcRedist(w, w->vcX86Packages, c); },
    [](WindowState* w, int32_t& c) { return RepairVcRedist(w, w->vcX64Packages, c); },
    [](WindowState* w, int32_t& c) { return RepairDownlevel(w, w->downlevelPackages, c); },
    [](WindowState* w, int32_t& c) { return RepairDownlevel(w, w->vc2003Packages, c); },
    [](WindowState* w, int32_t& c) { return RepairDirectX(w, c); },
    [](WindowState* w, int32_t& c) { return RepairFlashPlayer(w, c); },
    [](WindowState* w, int32_t& c) { return RepairDotNetFramework(w, c); },
};

}  // namespace

void RepairRuntimeLibraries(WindowState* window) {
  // The window marks the chosen records while it handles this; the steps
  // read the marks only after it returns.
  SendMessageW(window->windowHandle, MSG_REPAIR_BEGIN, 0, 0);
  int32_t counter = 0;
  for (Step step : kSteps) {
    step(window, counter);
    if (StopRequested(window)) break;
  }
  SendMessageW(window->windowHandle, MSG_REPAIR_END, 0, 0);
}
