// Two real processes for the single-instance tests: the test program starts
// itself again as a child with a role, waits until the child says it is
// ready, and lets it end by closing the child's stdin.
#pragma once

#include <sys/types.h>

#include <initializer_list>

#include "win32/windows.h"

namespace vx::test {

struct ChildProcess {
  pid_t pid = -1;
  int toChild = -1;  // the child's stdin
};

// The role this run was started with, or null in the parent run.
const char* ChildRole();

// Runs this test program again with the role and the given arguments (a
// gtest filter, say), its stdout discarded; returns once the child has
// called ReportReady.
ChildProcess StartChild(const char* role, std::initializer_list<const char*> arguments = {});

// Closes the child's stdin and waits for it: its exit code, or -1 when it
// did not exit by itself.
int StopChild(ChildProcess& child);

// In the child: tells the parent that its window is up; false when the
// parent is gone.
bool ReportReady();

// In the child: posts WM_CLOSE to the window once the parent closes stdin.
void CloseWhenStdinCloses(HWND hwnd);

}  // namespace vx::test
