// CollectFilesRecursive over 100,000 files in 20,000 folders of a fixture
// prefix, against `find DIR -printf '%p %s %T@\n'` on the same tree, warm
// cache, alternating runs. Prints the medians and, last, their ratio.
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "sys/listing.h"
#include "win32/machine.h"
#include "win32/strings.h"

extern char** environ;

namespace {

using vx::bench::Median;

constexpr int kTopFolders = 100;
constexpr int kSubFolders = 199;  // 100 + 100 * 199 = 20,000 folders
constexpr int kFilesPerLeaf = 5;  // files sit in the 19,900 leaves and the 100 top folders
constexpr int kRuns = 7;

std::string benchPrefix;  // removed on every way out

void RemovePrefix() {
  if (benchPrefix.empty()) return;
  nftw(benchPrefix.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p) == 0 ? 0 : 0; },
       64, FTW_DEPTH | FTW_PHYS);
  benchPrefix.clear();
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    RemovePrefix();
    std::exit(1);
  }
}

void WriteSmallFile(const std::string& path, int size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Check(fd >= 0, path.c_str());
  std::string data(static_cast<size_t>(size), 'x');
  Check(write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()), "write");
  close(fd);
}

// 20,000 folders holding 100,000 files in all.
size_t MakeTree(const std::string& root) {
  size_t files = 0;
  Check(mkdir(root.c_str(), 0755) == 0, "mkdir root");
  for (int t = 0; t < kTopFolders; ++t) {
    std::string top = root + "/Top" + std::to_string(t);
    Check(mkdir(top.c_str(), 0755) == 0, "mkdir top");
    for (int f = 0; f < kFilesPerLeaf; ++f, ++files) WriteSmallFile(top + "/file" + std::to_string(f) + ".dll", f);
    for (int s = 0; s < kSubFolders; ++s) {
      std::string sub = top + "/Sub" + std::to_string(s);
      Check(mkdir(sub.c_str(), 0755) == 0, "mkdir sub");
      for (int f = 0; f < kFilesPerLeaf; ++f, ++files)
        WriteSmallFile(sub + "/library_" + std::to_string(f) + ".dll", f);
    }
  }
  return files;
}

double RunFind(const std::string& dir) {
  int devnull = open("/dev/null", O_WRONLY);
  Check(devnull >= 0, "/dev/null");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, devnull, 1);
  const char* argv[] = {"find", dir.c_str(), "-printf", "%p %s %T@\n", nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  Check(posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0, "spawn find");
  int status = 0;
  waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  close(devnull);
  Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "find failed");
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double RunCollect(const std::u16string& dir, size_t expected) {
  auto start = std::chrono::steady_clock::now();
  PathList list;
  CollectFilesRecursive(dir.c_str(), list);
  auto end = std::chrono::steady_clock::now();
  if (list.size() != expected) {
    std::fprintf(stderr, "collected %zu files, expected %zu\n", list.size(), expected);
    RemovePrefix();
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string prefix = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx-bench-XXXXXX";
  Check(mkdtemp(prefix.data()) != nullptr, "mkdtemp");
  benchPrefix = prefix;
  Check(mkdir((prefix + "/drive_c").c_str(), 0755) == 0, "mkdir drive_c");
  Check(mkdir((prefix + "/dosdevices").c_str(), 0755) == 0, "mkdir dosdevices");
  Check(symlink("../drive_c", (prefix + "/dosdevices/c:").c_str()) == 0, "symlink c:");
  setenv("WINEPREFIX", prefix.c_str(), 1);
  vx::win32::ResetMachine();

  std::string hostTree = prefix + "/drive_c/tree";
  size_t files = MakeTree(hostTree);
  std::u16string windowsTree = u"C:\\tree";
  std::printf("tree: %zu files in %d folders under %s\n", files, kTopFolders * (kSubFolders + 1), hostTree.c_str());

  // Warm the cache with one run of each.
  RunFind(hostTree);
  RunCollect(windowsTree, files);

  std::vector<double> findTimes, collectTimes;
  for (int i = 0; i < kRuns; ++i) {
    findTimes.push_back(RunFind(hostTree));
    collectTimes.push_back(RunCollect(windowsTree, files));
  }
  double find = Median(findTimes);
  double collect = Median(collectTimes);
  std::printf("find -printf:          median %.1f ms over %d runs\n", find, kRuns);
  std::printf("CollectFilesRecursive: median %.1f ms over %d runs\n", collect, kRuns);

  RemovePrefix();
  std::printf("ratio CollectFilesRecursive/find: %.2f\n", collect / find);
  return 0;
}
