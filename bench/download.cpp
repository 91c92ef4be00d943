// DownloadToFile of 1 GiB over loopback HTTP against `curl -o` to a file
// from the same server, alternating runs in one process. The server runs in
// a child process so that this process's peak resident memory is the
// client's alone. Prints the medians, the peak memory and, last, the ratio.
#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "net/http_client.h"
#include "tests/net/raw_http_server.h"
#include "win32/machine.h"

extern char** environ;

namespace {

using vx::bench::CpuSeconds;
using vx::bench::Median;
using vx::bench::Timing;

constexpr uint64_t kBodySize = 1ULL << 30;
constexpr int kRuns = 5;

// The temp folder and the server, cleaned up even when a step fails.
std::string benchRoot;
pid_t serverPid = -1;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    if (serverPid > 0) kill(serverPid, SIGKILL);
    std::error_code ignored;
    if (!benchRoot.empty()) std::filesystem::remove_all(benchRoot, ignored);
    std::exit(1);
  }
}

// Answers every GET with kBodySize bytes from one buffer, until killed.
[[noreturn]] void Serve(int listener) {
  std::vector<char> block(4 << 20, 'v');
  vx::test::ServeForever(listener, [&block](int client) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(kBodySize) + "\r\nConnection: close\r\n\r\n";
    bool ok = send(client, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    for (uint64_t sent = 0; ok && sent < kBodySize;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), kBodySize - sent));
      ssize_t w = send(client, block.data(), n, MSG_NOSIGNAL);
      ok = w > 0;
      if (ok) sent += static_cast<uint64_t>(w);
    }
  });
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

Timing RunCurl(const std::string& url, const std::string& out) {
  const char* argv[] = {"curl", "-s", "-o", out.c_str(), url.c_str(), nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  Check(posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) == 0, "spawn curl");
  int status = 0;
  struct rusage usage;
  Check(wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0, "curl");
  double s = Seconds(start);
  Check(FileSize(out) == kBodySize, "curl file size");
  return {s, CpuSeconds(usage)};
}

Timing RunOurs(const std::string& url, const std::u16string& target, const std::string& hostTarget) {
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  int result = HttpClient::Instance()->DownloadToFile(url.c_str(), target.c_str(), nullptr, nullptr);
  double s = Seconds(start);
  getrusage(RUSAGE_SELF, &after);
  Check(result == 1 && FileSize(hostTarget) == kBodySize, "DownloadToFile");
  return {s, CpuSeconds(after) - CpuSeconds(before)};
}

long PeakResidentKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  std::string root = vx::bench::MakeBenchPrefix("vx-bench-download-XXXXXX");
  Check(!root.empty(), "making the prefix");
  benchRoot = root;
  vx::win32::ResetMachine();

  uint16_t port = 0;
  int listener = vx::test::ListenOnLoopback(16, port);
  Check(listener >= 0, "listening on 127.0.0.1");
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
  pid_t server = fork();
  Check(server >= 0, "fork");
  if (server == 0) Serve(listener);
  serverPid = server;
  close(listener);

  Check(curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK, "curl_global_init");
  std::string curlOut = root + "/drive_c/curl.bin";
  std::string oursOut = root + "/drive_c/ours.bin";
  long baseline = PeakResidentKiB();
  std::vector<Timing> curlTimes, ourTimes;
  for (int run = 0; run < kRuns; ++run) {
    curlTimes.push_back(RunCurl(url, curlOut));
    fs::remove(curlOut);
    ourTimes.push_back(RunOurs(url, u"C:\\ours.bin", oursOut));
    fs::remove(oursOut);
  }
  long peak = PeakResidentKiB();
  curl_global_cleanup();
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  fs::remove_all(root);

  double gb = static_cast<double>(kBodySize) / 1e9;
  Timing c = Median(curlTimes), o = Median(ourTimes);
  std::printf("curl -o        median %.3f s (%.2f GB/s), cpu %.3f s\n", c.wall, gb / c.wall, c.cpu);
  std::printf("DownloadToFile median %.3f s (%.2f GB/s), cpu %.3f s\n", o.wall, gb / o.wall, o.cpu);
  std::printf("peak resident memory %.1f MiB (%.1f MiB before the first download)\n", peak / 1024.0,
              baseline / 1024.0);
  std::printf("cpu ratio (curl / DownloadToFile): %.2f\n", c.cpu / o.cpu);
  std::printf("speed ratio (DownloadToFile / curl): %.2f\n", c.wall / o.wall);
  return 0;
}
