// Starting a trivial Windows program and waiting for it to end: through
// CreateProcessW and WaitForSingleObject, against `wine prog.exe` started
// by hand (posix_spawnp and waitpid), alternating runs in one process with
// the prefix's wineserver kept running, so that both pay the same Wine
// start. Prints the medians and, last, the ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "win32/windows.h"

extern char** environ;

namespace {

using vx::bench::Median;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Our way: the program by its Windows path, as the repairs start installers.
bool ThroughCreateProcess(const std::u16string& program, double& seconds) {
  std::u16string line = u"\"" + program + u"\"";
  PROCESS_INFORMATION pi{};
  auto start = std::chrono::steady_clock::now();
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
    return false;
  bool ended = WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0;
  seconds = Seconds(std::chrono::steady_clock::now() - start);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ended && code == 0;
}

// What a user types: wine and the program's host path, output discarded
// as ours is.
bool ByHand(const std::string& program, double& seconds) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char wine[] = "wine";
  std::string path = program;
  char* argv[] = {wine, path.data(), nullptr};
  pid_t pid = 0;
  auto start = std::chrono::steady_clock::now();
  int rc = posix_spawnp(&pid, "wine", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  seconds = Seconds(std::chrono::steady_clock::now() - start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* prefix = argc > 1 ? argv[1] : std::getenv("WINEPREFIX");
  int runs = argc > 2 ? std::atoi(argv[2]) : 15;
  if (!prefix || runs < 1) {
    std::fprintf(stderr, "usage: bench_process_start <wine prefix> [runs]\n");
    return 2;
  }
  // Wine takes only an absolute prefix.
  char absolute[PATH_MAX];
  if (!realpath(prefix, absolute)) {
    std::fprintf(stderr, "no prefix at %s\n", prefix);
    return 2;
  }
  setenv("WINEPREFIX", absolute, 1);
  if (!std::getenv("WINEDEBUG")) setenv("WINEDEBUG", "-all", 1);
  vx::win32::ResetMachine();
  const std::string program = VX_BENCH_TRIVIAL;
  const std::u16string windowsProgram = vx::win32::ToWindowsPath(program);

  // One start of each first: it starts the wineserver and warms the caches.
  double unused = 0;
  if (!ThroughCreateProcess(windowsProgram, unused) || !ByHand(program, unused)) {
    std::fprintf(stderr, "the trivial program did not run in %s\n", absolute);
    return 1;
  }
  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    double a = 0, b = 0;
    if (!ThroughCreateProcess(windowsProgram, a) || !ByHand(program, b)) {
      std::fprintf(stderr, "run %d failed\n", i);
      return 1;
    }
    ours.push_back(a);
    theirs.push_back(b);
  }
  double mine = Median(ours), hand = Median(theirs);
  std::printf("CreateProcessW + wait   median %.1f ms over %d runs\n", mine * 1000, runs);
  std::printf("wine prog.exe by hand   median %.1f ms over %d runs\n", hand * 1000, runs);
  std::printf("ratio (ours / by hand)  %.2f\n", mine / hand);
  return 0;
}
