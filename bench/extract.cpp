// ExtractArchive of a 200 MB LZMA2 archive against `bsdtar -xf` and
// `7zz x -mmt=1` of the same archive, alternating runs in one process.
// The archive is made by 7-Zip in a temp folder from generated files and
// removed afterwards. Prints the medians and, last, both ratios.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "win32/machine.h"
#include "bench/timing.h"

extern char** environ;

namespace {

using vx::bench::CpuSeconds;
using vx::bench::Median;
using vx::bench::Timing;

namespace fs = std::filesystem;

constexpr int kFiles = 40;
constexpr size_t kFileSize = 5 * 1000 * 1000;  // 200 MB in all
constexpr int kRuns = 5;

// The temp folder, removed on the way out even when a step fails.
std::string benchRoot;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_extract: %s failed\n", what);
    std::error_code ignored;
    if (!benchRoot.empty()) fs::remove_all(benchRoot, ignored);
    std::exit(1);
  }
}

// Text-like data: words drawn from a small vocabulary with a skewed
// distribution, so LZMA2 packs it about 3:1 as it would a mix of binaries.
void WriteSourceFile(const std::string& path, uint32_t seed) {
  static const char* const kWords[] = {"runtime", "library", "vcredist", "x86", "x64", "msvcp140", "dll",
                                       "0x7FFF", "System32", "SysWOW64", "\n", " ", "d3dx9_43", "version"};
  std::string data;
  data.reserve(kFileSize + 64);
  uint32_t x = seed * 2654435761u + 1;
  while (data.size() < kFileSize) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (x % 5 == 0) {
      data += static_cast<char>('A' + x % 26);
      data += std::to_string(x % 100000);
    } else {
      data += kWords[(x >> 8) % std::size(kWords)];
    }
  }
  data.resize(kFileSize);
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  Check(out.good(), "write source file");
}

Timing RunTool(std::vector<std::string> args, const std::string& folder) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0x1 /* O_WRONLY */, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  Check(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0, args[0].c_str());
  int status = 0;
  struct rusage usage;
  Check(wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0, args[0].c_str());
  posix_spawn_file_actions_destroy(&actions);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), CpuSeconds(usage)};
}

Timing RunOurs() {
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  Check(ExtractArchive(u"C:\\Bench.7z") == 1, "ExtractArchive");
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  return {wall, CpuSeconds(after) - CpuSeconds(before)};
}

uintmax_t TreeSize(const std::string& folder) {
  uintmax_t total = 0;
  for (auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

}  // namespace

int main() {
  std::string root = vx::bench::MakeBenchPrefix("vx-bench-extract-XXXXXX");
  Check(!root.empty(), "making the prefix");
  benchRoot = root;
  vx::win32::ResetMachine();

  std::string source = root + "/source";
  for (int i = 0; i < kFiles; ++i) {
    fs::create_directories(source + "/dir" + std::to_string(i % 4));
    WriteSourceFile(source + "/dir" + std::to_string(i % 4) + "/file" + std::to_string(i) + ".dll",
                    static_cast<uint32_t>(i));
  }
  std::string archive = root + "/drive_c/Bench.7z";
  RunTool({"7zz", "a", "-bd", "-m0=LZMA2", "-mx=3", archive, "."}, source);
  fs::remove_all(source);
  const uintmax_t unpacked = static_cast<uintmax_t>(kFiles) * kFileSize;
  std::printf("archive %.1f MB, unpacked %.1f MB\n", static_cast<double>(fs::file_size(archive)) / 1e6,
              static_cast<double>(unpacked) / 1e6);

  std::string ours = root + "/drive_c/Bench";
  std::string theirs = root + "/out";
  std::vector<Timing> oursTimes, bsdtarTimes, sevenZipTimes;
  for (int run = 0; run < kRuns; ++run) {
    oursTimes.push_back(RunOurs());
    Check(TreeSize(ours) == unpacked, "ExtractArchive output size");
    fs::remove_all(ours);

    fs::create_directories(theirs);
    bsdtarTimes.push_back(RunTool({"bsdtar", "-xf", archive}, theirs));
    Check(TreeSize(theirs) == unpacked, "bsdtar output size");
    fs::remove_all(theirs);

    fs::create_directories(theirs);
    sevenZipTimes.push_back(RunTool({"7zz", "x", "-bd", "-y", "-mmt=1", archive}, theirs));
    Check(TreeSize(theirs) == unpacked, "7zz output size");
    fs::remove_all(theirs);
  }
  fs::remove_all(root);

  // On a busy machine the wall clock shows the neighbours; the processor
  // time of each side shows the work itself.
  double mb = static_cast<double>(unpacked) / 1e6;
  Timing o = Median(oursTimes), b = Median(bsdtarTimes), s = Median(sevenZipTimes);
  std::printf("ExtractArchive  median %.3f s (%.1f MB/s), cpu %.3f s\n", o.wall, mb / o.wall, o.cpu);
  std::printf("bsdtar -xf      median %.3f s (%.1f MB/s), cpu %.3f s\n", b.wall, mb / b.wall, b.cpu);
  std::printf("7zz x -mmt=1    median %.3f s (%.1f MB/s), cpu %.3f s\n", s.wall, mb / s.wall, s.cpu);
  std::printf("cpu ratios: ExtractArchive/bsdtar %.2f, ExtractArchive/7zz %.2f\n", b.cpu / o.cpu, s.cpu / o.cpu);
  std::printf("speed ratios: ExtractArchive/bsdtar %.2f, ExtractArchive/7zz %.2f\n", b.wall / o.wall,
              s.wall / o.wall);
  return 0;
}
