// Shared by the benchmarks: wall and processor time of a run, the median of
// several, and where their files go.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vx::bench {

struct Timing {
  double wall;
  double cpu;  // user + system
};

inline double CpuSeconds(const struct rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The middle value of a set of timings.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Wall and processor medians taken apart.
inline Timing Median(const std::vector<Timing>& runs) {
  std::vector<double> wall, cpu;
  for (const Timing& t : runs) {
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

// The files go to memory (/dev/shm) when it is there, so that the numbers
// measure the program and not the disk; VX_BENCH_DIR chooses another place.
inline std::filesystem::path BenchFolder() {
  if (const char* dir = std::getenv("VX_BENCH_DIR")) return dir;
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

// A minimal Wine prefix in a new folder of BenchFolder() named after the
// pattern (which ends in XXXXXX): C: is its drive_c, Z: the host root, and
// WINEPREFIX names it. The caller resets the machine. Empty on failure.
inline std::string MakeBenchPrefix(const char* pattern) {
  namespace fs = std::filesystem;
  std::string root = (BenchFolder() / pattern).string();
  if (!mkdtemp(root.data())) return {};
  std::error_code error;
  fs::create_directories(root + "/drive_c/windows", error);
  if (!error) fs::create_directories(root + "/dosdevices", error);
  if (!error) fs::create_directory_symlink("../drive_c", root + "/dosdevices/c:", error);
  if (!error) fs::create_directory_symlink("/", root + "/dosdevices/z:", error);
  if (error) {
    fs::remove_all(root, error);
    return {};
  }
  setenv("WINEPREFIX", root.c_str(), 1);
  return root;
}

}  // namespace vx::bench
