// A crash on demand, for the tests of the crash filter only:
// VEXILOR_TEST_CRASH set to segv, bus, ill, fpe, abort or terminate makes a
// worker thread fail that way once the filter is installed. Unset (as for
// every user) it does nothing.
#pragma once

void StartTestCrash();
