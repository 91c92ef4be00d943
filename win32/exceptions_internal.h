// State the layer shares between its areas while the unhandled-exception
// filter runs.
#pragma once

#include <atomic>

namespace vx::win32 {

// Set while the filter handles a fatal signal, whichever thread raised it:
// calls that would otherwise lock or allocate (the module name, the
// local time) then answer from what was prepared when the filter was
// installed.
inline std::atomic<bool> handlingUnhandledException{false};

}  // namespace vx::win32
