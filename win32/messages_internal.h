// Between the thread and message halves of the layer: waits of a thread that
// has a queue deliver sent messages while they wait.
#pragma once

#include <functional>

#include "win32/types.h"

namespace vx::win32 {

bool CurrentThreadHasQueue();

// Waits until `done` holds or the time runs out, delivering the messages
// sent to this thread meanwhile; true when `done` held.
bool WaitDeliveringSent(const std::function<bool()>& done, DWORD milliseconds);

// Called by a thread of ours as it ends: pending sent messages fail (their
// senders get 0), the thread's windows go away.
void ReleaseThreadQueue();

}  // namespace vx::win32
