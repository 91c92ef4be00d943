// The scan of the runtime-library page: runs the checks, then hands every
// record of the twelve runtime result sets to the window.
#pragma once

#include <cstdint>
#include <span>

#include "report/WindowState.h"

// The whole scan, on the worker thread. Reports to window->windowHandle:
// MSG_SCAN_BEGIN, the checks' status texts, MSG_SCAN_TOTAL, one MSG_SCAN_ROW
// per record, MSG_DROP_DETAIL_ROWS and MSG_MARK_MISSING unless stopped, and
// always MSG_SCAN_END. The caller's thread body empties its worker slot
// afterwards.
//
// The rows are posted and the finishing messages are sent, and a sent
// message overtakes posted ones. The window therefore takes over every row
// still queued for it before it acts on a finishing message, so when such a
// send returns the window has handled all rows of the run.
void ScanRuntimeLibraries(WindowState* window);

// The checks of the scan, in the order the scan runs them; false when a
// stop request cut them short. Each check empties and fills its own result
// sets, except the Downlevel and Visual C++ 2003 ones, which the window
// empties at MSG_SCAN_BEGIN (a fresh WindowState starts empty).
bool RunRuntimeChecks(WindowState* window);

// The twelve runtime result sets in the order their records are handed to
// the window, which is the order the rows arrive in.
using RuntimeResultSet = NarrowScanItemSet WindowState::*;
std::span<const RuntimeResultSet> HandOverOrder();

// Posts every record of the set in key order, numbering them from counter
// on, and paces the rows: 10 ms after a present record, 50 ms after a
// missing one. Stops before the next record once a stop is requested.
void PostResultSet(WindowState* window, const NarrowScanItemSet& set, int32_t& counter);
