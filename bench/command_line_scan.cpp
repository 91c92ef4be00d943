// `vexilor --scan` as a script runs it, the whole process from exec to exit,
// on the large prefix of the scan-checks benchmark, against find over the
// same three folders (WinSxS, System32, SysWOW64, not descending). The
// program reads more than find (the admitted WinSxS folders, the registry,
// its catalog) and starts up besides, so the ratio says what a scan costs
// over merely listing the folders. One cold run, then warm runs; medians.
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "large_prefix.h"

namespace {

using vx::bench::Median;

constexpr int kWarmRuns = 15;

struct ScanRun {
  double ms = 0;
  int exitCode = -1;
};

// One run of the program with one argument, stdout into `output` (a file
// path).
ScanRun RunVexilor(const char* argument, const std::string& prefix, const std::string& output) {
  std::string wineprefix = "WINEPREFIX=" + prefix;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "WINEPREFIX=", 11) != 0) env.push_back(*e);
  env.push_back(wineprefix);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char program[] = VX_VEXILOR;
  std::string option = argument;
  char* argv[] = {program, option.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ScanRun run;
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  vx::bench::Check(posix_spawn(&pid, program, &actions, nullptr, argv, envp.data()) == 0, "vexilor");
  int status = 0;
  waitpid(pid, &status, 0);
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

size_t CountLines(const std::string& path) {
  std::string text = vx::bench::ReadFile(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

int main() {
  vx::bench::LoadStoredCatalog(VX_CATALOG_STORED);
  char pattern[] = "/tmp/vx-bench-cli-XXXXXX";
  vx::bench::Check(mkdtemp(pattern) != nullptr, "mkdtemp");
  std::string root = std::string(pattern) + "/prefix";
  std::string output = std::string(pattern) + "/report.txt";
  vx::bench::MakePrefix(root);

  std::vector<double> scanMs, findMs, helpMs;
  double cold = 0;
  int exitCode = -1;
  for (int run = 0; run <= kWarmRuns; ++run) {
    ScanRun scan = RunVexilor("--scan", root, output);
    exitCode = scan.exitCode;
    if (run == 0) {
      cold = scan.ms;
      continue;
    }
    scanMs.push_back(scan.ms);
    findMs.push_back(vx::bench::FindMs(root));
    helpMs.push_back(RunVexilor("--help", root, "/dev/null").ms);
  }
  // The prefix leaves part of the catalog missing on purpose: 1 is the
  // answer of a scan that ran to its end.
  if (exitCode != 1) {
    std::fprintf(stderr, "vexilor --scan exited with %d, not 1\n", exitCode);
    return 1;
  }
  double scan = Median(scanMs), find = Median(findMs);
  std::printf("vexilor --scan on the large prefix, %d warm runs, medians (process as a whole):\n", kWarmRuns);
  std::printf("  vexilor --scan  %8.2f ms (cold run %.2f ms), %zu rows\n", scan, cold, CountLines(output));
  std::printf("  vexilor --help  %8.2f ms (start-up and exit alone: loading the program and its libraries)\n",
              Median(helpMs));
  std::printf("  find            %8.2f ms (the three folders, not descending)\n", find);
  std::printf("  vexilor --scan / find: %.1f\n", scan / find);

  nftw(pattern, RemoveEntry, 64, FTW_DEPTH | FTW_PHYS);
  return 0;
}
