// WinVerifyTrust of a signed 100 MB PE against `osslsigncode verify` of the
// same file, trusting the same root, alternating runs in one process with
// the file in the page cache. Both must accept the file in every run.
// Prints the medians and, last, the ratio.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "win32/machine.h"
#include "win32/wintrust.h"

extern char** environ;

namespace {

using vx::bench::CpuSeconds;
using vx::bench::Median;
using vx::bench::Timing;

constexpr int kMegabytes = 100;
constexpr int kRuns = 7;

std::string benchRoot;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_verify_trust: %s failed\n", what);
    std::error_code ignored;
    if (!benchRoot.empty()) std::filesystem::remove_all(benchRoot, ignored);
    std::exit(1);
  }
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a command with its output thrown away; its exit status must be 0.
Timing RunTool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0x1 /* O_WRONLY */, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0x1 /* O_WRONLY */, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  Check(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0, args[0].c_str());
  int status = 0;
  struct rusage usage;
  Check(wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0, args[0].c_str());
  posix_spawn_file_actions_destroy(&actions);
  return {Since(start), CpuSeconds(usage)};
}

Timing RunOurs(const std::u16string& path) {
  WINTRUST_FILE_INFO file = {sizeof(WINTRUST_FILE_INFO), path.c_str(), nullptr, nullptr};
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  LONG status = WinVerifyTrust(nullptr, &action, &data);
  double wall = Since(start);
  getrusage(RUSAGE_SELF, &after);
  Check(status == ERROR_SUCCESS, "WinVerifyTrust");
  return {wall, CpuSeconds(after) - CpuSeconds(before)};
}

}  // namespace

int main() {
  std::string root = vx::bench::MakeBenchPrefix("vx-bench-trust-XXXXXX");
  Check(!root.empty(), "making the prefix");
  benchRoot = root;
  vx::win32::ResetMachine();

  RunTool({"bash", VX_MAKE_SIGNED_PE, root, std::to_string(kMegabytes)});
  std::string file = root + "/big.exe";
  std::string bundle = root + "/root.pem";
  setenv("VEXILOR_CODESIGN_BUNDLE", bundle.c_str(), 1);
  std::u16string path = vx::win32::ToWindowsPath(file);
  std::printf("signed PE %.1f MB\n", static_cast<double>(std::filesystem::file_size(file)) / 1e6);

  RunOurs(path);  // warms the page cache for both
  std::vector<Timing> theirs, ours;
  for (int run = 0; run < kRuns; ++run) {
    theirs.push_back(RunTool({"osslsigncode", "verify", "-CAfile", bundle, "-in", file}));
    ours.push_back(RunOurs(path));
  }
  Timing t = Median(theirs);
  Timing o = Median(ours);
  std::printf("osslsigncode verify: median %.3f s wall, %.3f s cpu\n", t.wall, t.cpu);
  std::printf("WinVerifyTrust:      median %.3f s wall, %.3f s cpu\n", o.wall, o.cpu);
  std::printf("ratio (osslsigncode / WinVerifyTrust, wall): %.2fx\n", t.wall / o.wall);

  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
