// The whole system DLL scan against find over the same folders. The prefix's
// System32 holds 10,000 files: 9,000 directly and 1,000 in the drivers tree;
// a further sub-folder of 500 files is not entered, nor by find. SysWOW64
// holds 2,000. The scan fetches its 5,000-entry list from a loopback HTTP
// server, lists the folders, compares, and posts every row to a window on a
// thread of its own; the pauses that pace the rows on screen are left out.
// find lists SysWOW64 and System32 without descending, except into drivers.
// Alternating runs, warm cache; prints the medians and, last, the ratio.
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/timing.h"
#include "catalog/ByteTable.h"
#include "catalog/Catalog.h"
#include "report/Messages.h"
#include "net/test_server.h"
#include "scan/SystemDllScan.h"
#include "win32/machine.h"
#include "win32/windows.h"

extern char** environ;

namespace {

using vx::bench::Median;

constexpr int kRuns = 7;
constexpr int kSystem32Files = 9000;
constexpr int kDriverFolders = 10;
constexpr int kFilesPerDriverFolder = 100;
constexpr int kUnlistedFiles = 500;
constexpr int kSysWow64Files = 2000;
constexpr int kExpectedFiles = 5000;
constexpr UINT kQuit = WM_APP + 1;

std::string benchRoot;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::error_code ignored;
    if (!benchRoot.empty()) std::filesystem::remove_all(benchRoot, ignored);
    std::exit(1);
  }
}

void MakeFiles(const std::string& folder, const char* stem, int count) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    std::ofstream(folder + "/" + stem + std::to_string(i) + ".dll") << "MZ";
  }
}

std::string Stored(const std::string& xml) {
  std::string stored(xml);
  for (char& c : stored) c = static_cast<char>(InverseCatalogByteTable()[static_cast<uint8_t>(c)]);
  return stored;
}

// The list: every fourth expected file is missing; the rest are spread over
// the three listed places. Every path is listed once.
std::string RemoteList() {
  std::string xml = "<?xml version=\"1.0\"?>\n<LIST>\n";
  for (int i = 0; i < kExpectedFiles; ++i) {
    std::string path;
    if (i % 4 == 3) {
      path = "X:\\Windows\\System32\\absent" + std::to_string(i) + ".dll";
    } else if (i % 4 == 2) {
      path = "X:\\Windows\\SysWOW64\\wow" + std::to_string(i / 4) + ".dll";
    } else if (i % 8 == 1) {
      int n = i / 8;
      path = "X:\\Windows\\System32\\drivers\\class" + std::to_string(n / kFilesPerDriverFolder) + "\\drv" +
             std::to_string(n % kFilesPerDriverFolder) + ".dll";
    } else {
      path = "X:\\Windows\\System32\\lib" + std::to_string(i) + ".dll";
    }
    xml += "<IMAGE INDEX=\"" + std::to_string(i) + "\"><FILEPATH>" + path +
           "</FILEPATH><DOWNLOAD>http://mirror.test/f" + std::to_string(i) + "</DOWNLOAD></IMAGE>\n";
  }
  return xml + "</LIST>\n";
}

// A window that takes every report and does nothing with it.
class SinkWindow {
 public:
  SinkWindow() {
    std::atomic<HWND> ready{nullptr};
    thread_ = std::thread([&] {
      HWND hwnd = vx::win32::CreatePlainWindow([](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == kQuit) PostQuitMessage(0);
        return m >= WM_USER ? 0 : DefWindowProcW(h, m, w, l);
      });
      ready.store(hwnd);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      DestroyWindow(hwnd);
    });
    while (ready.load() == nullptr) std::this_thread::yield();
    hwnd_ = ready.load();
  }
  ~SinkWindow() {
    PostMessageW(hwnd_, kQuit, 0, 0);
    thread_.join();
  }
  HWND Handle() const { return hwnd_; }

 private:
  std::thread thread_;
  HWND hwnd_ = nullptr;
};

// find names the files only (plain), or also stats each one for its size and
// time as the listing does for every entry (stat).
double RunFind(const std::string& sysWow64, const std::string& system32, bool stat) {
  int devnull = open("/dev/null", O_WRONLY);
  Check(devnull >= 0, "/dev/null");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, devnull, 1);
  const std::string drivers = system32 + "/drivers";
  const std::string inDrivers = drivers + "/*";
  const char* argv[] = {"find",   sysWow64.c_str(), system32.c_str(), "-mindepth", "1",     "(",       "-type",
                        "d",      "!",              "-path",          drivers.c_str(), "!", "-path", inDrivers.c_str(),
                        "-prune", ")",              "-o",             "-type",   "f",
                        stat ? "-printf" : "-print", stat ? "%p %s %T@\n" : nullptr, nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  Check(posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0, "spawn find");
  int status = 0;
  waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  close(devnull);
  Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "find");
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main() {
  benchRoot = vx::bench::MakeBenchPrefix("vx-sysdll-XXXXXX");
  Check(!benchRoot.empty(), "bench prefix");
  vx::win32::ResetMachine();
  const std::string windows = benchRoot + "/drive_c/windows";
  const std::string system32 = windows + "/system32";
  const std::string sysWow64 = windows + "/syswow64";
  MakeFiles(system32, "lib", kSystem32Files);
  for (int f = 0; f < kDriverFolders; ++f)
    MakeFiles(system32 + "/drivers/class" + std::to_string(f), "drv", kFilesPerDriverFolder);
  MakeFiles(system32 + "/wbem", "unlisted", kUnlistedFiles);
  MakeFiles(sysWow64, "wow", kSysWow64Files);
  // Wine's kernel file: Windows 7 SP1.
  std::error_code copied;
  std::filesystem::copy_file("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/ntoskrnl.exe",
                             system32 + "/ntoskrnl.exe", copied);
  Check(!copied, "ntoskrnl.exe");

  Check(curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK, "curl");
  {
    vx::test::TestServer server;
    server.ServeBytes("/lists/win7sp1.xml", Stored(RemoteList()));
    const std::string system = "<?xml version=\"1.0\"?>\n<S><IMAGE INDEX=\"1\"><PRODUCTVERSIONMS>393217"
                               "</PRODUCTVERSIONMS><BUILDPART>7601</BUILDPART><XMLA>" +
                               server.Url("/lists/win7sp1.xml") + "</XMLA></IMAGE></S>\n";
    const std::string storedSystem = Stored(system);
    Check(ParseCatalogBuffer(CatalogDocument(u"system.h"), storedSystem.data(),
                             static_cast<int32_t>(storedSystem.size())),
          "system.h");

    SinkWindow window;
    WindowState state;
    state.SetSystemDrive(u'C');
    state.windowHandle = window.Handle();
    const SystemDllScanPauses noPauses{0, 0};

    // Warm the cache and check the answer once.
    RunFind(sysWow64, system32, false);
    RunSystemDllScan(&state, noPauses);
    const size_t missing = state.systemDllItems.Count();
    const size_t present = state.systemDllShown.Count();
    Check(missing == kExpectedFiles / 4 && missing + present == kExpectedFiles, "scan results");

    std::vector<double> findTimes, findStatTimes, scanTimes, fetchTimes, listTimes;
    for (int i = 0; i < kRuns; ++i) {
      findTimes.push_back(RunFind(sysWow64, system32, false));
      findStatTimes.push_back(RunFind(sysWow64, system32, true));
      auto start = std::chrono::steady_clock::now();
      RunSystemDllScan(&state, noPauses);
      auto middle = std::chrono::steady_clock::now();
      ExpectedSystemFiles files;
      SelectSystemFileList(&state, (6u << 16) | 1u, (7601u << 16) | 21863u, files);
      auto fetched = std::chrono::steady_clock::now();
      PathList listed;
      ListDirectory(state.sysWow64Path, CollectFileEntry, listed);
      ListDirectory(state.system32Path, CollectFileEntry, listed);
      CollectFilesRecursive(state.driversPath, listed);
      auto end = std::chrono::steady_clock::now();
      listTimes.push_back(std::chrono::duration<double, std::milli>(end - fetched).count());
      scanTimes.push_back(std::chrono::duration<double, std::milli>(middle - start).count());
      fetchTimes.push_back(std::chrono::duration<double, std::milli>(fetched - middle).count());
    }
    const double find = Median(findTimes);
    const double findStat = Median(findStatTimes);
    const double scan = Median(scanTimes);
    const double fetch = Median(fetchTimes);
    const double list = Median(listTimes);
    std::printf("folders: System32 %d files (%d in drivers, %d unlisted), SysWOW64 %d; list of %d files, %zu missing\n",
                kSystem32Files + kDriverFolders * kFilesPerDriverFolder, kDriverFolders * kFilesPerDriverFolder,
                kUnlistedFiles, kSysWow64Files, kExpectedFiles, missing);
    std::printf("find -print over the same folders:  median %.1f ms over %d runs\n", find, kRuns);
    std::printf("find -printf '%%p %%s %%T@':           median %.1f ms\n", findStat);
    std::printf("scan, no pauses:                    median %.1f ms\n", scan);
    std::printf("  the list's fetch and parse alone: median %.1f ms\n", fetch);
    std::printf("  the three listings alone:         median %.1f ms\n", list);
    std::printf("ratio scan without fetch/find -printf: %.2f\n", (scan - fetch) / findStat);
    std::printf("ratio scan without fetch/find -print:  %.2f\n", (scan - fetch) / find);
    std::printf("ratio scan/find -print:                %.2f (goal: at most 1.0)\n", scan / find);
  }
  curl_global_cleanup();
  std::error_code ignored;
  std::filesystem::remove_all(benchRoot, ignored);
  return 0;
}
