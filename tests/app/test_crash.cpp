// A crash of the real program: a worker thread fails on demand
// (VEXILOR_TEST_CRASH), the filter writes the dump next to the executable,
// the fatal-exit box shows its path and the process ends. LLDB, an
// independent reader, must open the dump, list the threads and name the
// crashing one.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scan_fixture.h"
#include "sys/minidump_reader.h"
#include "win32/machine.h"
#include "win32/prefix_fixture.h"
#include "win32/strings.h"

extern char** environ;

using namespace vx::test;
namespace fs = std::filesystem;

namespace {

constexpr char kLldbPython[] = "/usr/lib/llvm-14/lib/python3.11/dist-packages";

std::string LocalStamp() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
  return text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Starts the program with the crash setting, the box's test mode and a
// display name of its own: the single-instance check keys on the name, so
// two crashing programs never meet each other's window (or another test's).
pid_t StartCrashing(const std::string& program, const char* kind, const std::string& boxLog,
                    const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("VEXILOR_TEST_", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("DISPLAY=" + display);
  env.push_back(std::string("VEXILOR_TEST_CRASH=") + kind);
  env.push_back("VEXILOR_TEST_MESSAGEBOX_LOG=" + boxLog);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

// The exit status once the process has ended; it is killed (and the test
// fails) when it does not end in time.
int WaitEnd(pid_t pid, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string RunLldb(const std::string& dump) {
  std::string command = std::string("PYTHONPATH=") + kLldbPython + " lldb -c '" + dump +
                        "' -b -o 'thread list' < /dev/null 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    std::string name = display;
    // ":N" and "unix:N" are taken by other tests of the program.
    std::string screen = name.find('.') == std::string::npos ? ".0" : "";
    displays_[0] = name + screen;
    displays_[1] = "unix" + name.substr(name.find(':')) + screen;
    prefix_.WriteFile("system.reg", SystemRegText({}));
    // A copy of the program in a folder of the test's own, where its dumps
    // land and go with the folder.
    folder_ = dir_.Path() + "/bin";
    fs::create_directory(folder_);
    program_ = folder_ + "/vexilor";
    fs::copy_file(VX_VEXILOR, program_);
  }

  std::vector<std::string> Dumps() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      if (entry.path().extension() == ".dmp") names.push_back(entry.path().filename());
    return names;
  }

  PrefixFixture prefix_;
  TempDir dir_;
  std::string folder_, program_;
  std::string displays_[2];
};

TEST_F(CrashTest, WorkerCrashLeavesADumpShowsItsPathAndEndsTheProcess) {
  static const struct {
    const char* kind;
    uint32_t code;
  } cases[] = {
      {"segv", 0xC0000005}, {"bus", 0xC0000005},  {"ill", 0xC000001D},
      {"fpe", 0xC0000094},  {"abort", 0xC0000409}, {"terminate", 0xC0000409},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (const std::string& old : Dumps()) fs::remove(folder_ + "/" + old);
    std::string boxLog = dir_.Path() + "/box-" + cases[i].kind + ".txt";
    std::string before = LocalStamp();
    pid_t pid = StartCrashing(program_, cases[i].kind, boxLog, displays_[0]);
    ASSERT_GT(pid, 0) << cases[i].kind;
    int status = WaitEnd(pid, 60000);
    std::string after = LocalStamp();
    ASSERT_TRUE(WIFEXITED(status)) << cases[i].kind << ": the process ended by itself";
    EXPECT_EQ(WEXITSTATUS(status), 255) << cases[i].kind;

    std::vector<std::string> dumps = Dumps();
    ASSERT_EQ(dumps.size(), 1u) << cases[i].kind;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(dumps[0], match, std::regex(R"(vexilor\[(\d+)\]\[(\d{14})\]\.dmp)")))
        << cases[i].kind << ": " << dumps[0];
    EXPECT_EQ(match[1].str(), std::to_string(pid)) << cases[i].kind;
    EXPECT_GE(match[2].str(), before) << cases[i].kind;
    EXPECT_LE(match[2].str(), after) << cases[i].kind;
    std::string dumpPath = folder_ + "/" + dumps[0];

    std::string windowsPath = vx::win32::ToUtf8(vx::win32::ToWindowsPath(dumpPath));
    EXPECT_EQ(ReadText(boxLog), "Fatal Application Exit\n" + windowsPath + "\n") << cases[i].kind;

    Dump dump = ReadDump(dumpPath);
    ASSERT_EQ(dump.error, "") << cases[i].kind;
    EXPECT_EQ(dump.exceptionCode, cases[i].code) << cases[i].kind;
    EXPECT_NE(dump.exceptionThread, static_cast<uint32_t>(pid)) << cases[i].kind << ": a worker, not the window thread";
    EXPECT_NE(dump.Thread(static_cast<uint32_t>(pid)), nullptr) << cases[i].kind << ": the window thread is listed";

    std::string lldb = RunLldb(dumpPath);
    EXPECT_NE(lldb.find("was loaded"), std::string::npos) << cases[i].kind << "\n" << lldb;
    char reason[128];
    std::snprintf(reason, sizeof reason, "stop reason = Exception 0x%08x encountered", cases[i].code);
    bool named = false;
    size_t listed = 0;
    std::istringstream lines(lldb);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("thread #") == std::string::npos) continue;
      ++listed;
      // LLDB pads short ids with zeros ("tid = 0x094f").
      std::smatch tid;
      if (!std::regex_search(line, tid, std::regex("tid = (0x[0-9a-f]+),"))) continue;
      if (std::stoul(tid[1].str(), nullptr, 16) == dump.exceptionThread && line.find(reason) != std::string::npos &&
          line[0] == '*')
        named = true;
    }
    EXPECT_TRUE(named) << cases[i].kind << ": LLDB names the crashing thread\n" << lldb;
    EXPECT_EQ(listed, dump.threads.size()) << cases[i].kind << "\n" << lldb;
    EXPECT_GE(listed, 2u) << cases[i].kind;
  }
}

TEST_F(CrashTest, TwoProgramsCrashingTogetherLeaveTwoDumps) {
  std::string logs[2] = {dir_.Path() + "/box-a.txt", dir_.Path() + "/box-b.txt"};
  pid_t pids[2];
  for (int i = 0; i < 2; ++i) {
    pids[i] = StartCrashing(program_, "segv", logs[i], displays_[i]);
    ASSERT_GT(pids[i], 0);
  }
  for (pid_t pid : pids) {
    int status = WaitEnd(pid, 60000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
  }
  std::set<std::string> expected, found;
  for (const std::string& name : Dumps()) found.insert(name.substr(0, name.find("][")));
  for (pid_t pid : pids) expected.insert("vexilor[" + std::to_string(pid));
  EXPECT_EQ(found, expected);
}

}  // namespace
