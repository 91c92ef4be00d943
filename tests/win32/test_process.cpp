// Starting programs through the loader, without Wine: a host program stands
// in for the loader and records what it was handed (arguments, folder,
// descriptors, environment), so the tests see exactly what Wine would get.
// The command-line splitter is tested on its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "win32/prefix_fixture.h"
#include "win32/windows.h"

namespace {

using vx::win32::ToUtf8;
using namespace std::string_literals;

// Sets (or, with nullopt, unsets) environment variables for a scope.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// What the stand-in loader recorded.
struct Record {
  std::vector<std::string> args;  // after its own name
  std::string cwd;
  std::map<int, std::string> fds;  // descriptor -> what it points at
  std::map<std::string, std::string> env;
  bool present = false;
};

Record ReadRecord(const std::string& prefix) {
  Record r;
  std::ifstream in(prefix + "/fake_loader.out", std::ios::binary);
  if (!in) return r;
  r.present = true;
  std::string item;
  while (std::getline(in, item, '\0')) {
    size_t eq = item.find('=');
    std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "ARG") {
      r.args.push_back(value);
    } else if (key == "CWD") {
      r.cwd = value;
    } else if (key == "FD") {
      size_t colon = value.find(':');
      r.fds[std::stoi(value.substr(0, colon))] = value.substr(colon + 1);
    } else if (key == "ENV") {
      size_t e = value.find('=');
      r.env[value.substr(0, e)] = value.substr(e + 1);
    }
  }
  return r;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// A prefix with a few programs (files that start as an image does), the
// stand-in loader as WINELOADER, and the current folder kept and restored.
class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() : loader_({{"WINELOADER", std::string(VX_FAKE_LOADER)}, {"VEXILOR_WINE_DEBUG", std::nullopt}}) {
    char buf[PATH_MAX];
    oldCwd_ = getcwd(buf, sizeof buf) ? buf : "/";
    prefix_.WriteFile("drive_c/Temp/app.exe", "MZ app");
    prefix_.WriteFile("drive_c/Program Files/Tool/tool.exe", "MZ tool");
    prefix_.WriteFile("drive_c/windows/system32/cmd.exe", "MZ cmd");
    prefix_.WriteFile("drive_c/Temp/notes.txt", "plain text");
    EXPECT_TRUE(SetCurrentDirectoryW(u"C:\\Temp"));
  }
  ~ProcessTest() override {
    if (chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldCwd_;
    vx::win32::ResetMachine();
  }

  std::string Root() const { return RealPath(prefix_.Root()); }

  // Starts and waits; the record of the loader, or absent when the start
  // failed (error then holds the last error).
  struct Outcome {
    BOOL started = FALSE;
    DWORD error = 0;
    DWORD exitCode = 0xDEAD;
    Record record;
  };
  Outcome Run(const char16_t* app, const char16_t* line, const char16_t* cwd = nullptr, LPVOID env = nullptr,
              DWORD flags = 0) {
    std::u16string buffer = line ? line : u"";
    PROCESS_INFORMATION pi{};
    Outcome o;
    SetLastError(0);
    o.started = CreateProcessW(app, line ? buffer.data() : nullptr, nullptr, nullptr, FALSE, flags, env, cwd,
                               nullptr, &pi);
    o.error = GetLastError();
    if (o.started) {
      EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
      EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &o.exitCode));
      EXPECT_TRUE(CloseHandle(pi.hThread));
      EXPECT_TRUE(CloseHandle(pi.hProcess));
    }
    o.record = ReadRecord(prefix_.Root());
    unlink((prefix_.Root() + "/fake_loader.out").c_str());
    return o;
  }

  vx::test::PrefixFixture prefix_;
  ScopedEnv loader_;
  std::string oldCwd_;
};

TEST(CommandLineToArgv, SplitsByTheWindowsRules) {
  struct Case {
    const char16_t* line;
    std::vector<std::u16string> args;
  };
  static const Case cases[] = {
      {u"prog.exe a b", {u"prog.exe", u"a", u"b"}},
      {u"\"C:\\Program Files\\app.exe\" /q", {u"C:\\Program Files\\app.exe", u"/q"}},
      // The program name knows no backslash escapes: its quote ends it.
      {u"\"C:\\dir\\\"x y", {u"C:\\dir\\", u"x", u"y"}},
      {u"\"a\"b c", {u"a", u"b", u"c"}},
      {u"prog\"x y", {u"prog\"x", u"y"}},
      {u"prog\tnext", {u"prog", u"next"}},
      {u"\"unterminated program", {u"unterminated program"}},
      {u" leading", {u"", u"leading"}},
      // Backslashes count only before a quote.
      {u"prog a\\\\b \\\\server\\share", {u"prog", u"a\\\\b", u"\\\\server\\share"}},
      {u"prog a\\\"b", {u"prog", u"a\"b"}},
      {u"prog a\\\\\"b c\"", {u"prog", u"a\\b c"}},
      {u"prog a\\\\\\\"b", {u"prog", u"a\\\"b"}},
      {u"prog \"C:\\dir\\\\\" next", {u"prog", u"C:\\dir\\", u"next"}},
      {u"prog \"C:\\dir\\\" next", {u"prog", u"C:\\dir\" next"}},
      // Quotes open and close runs anywhere in an argument.
      {u"prog a\"b c\"d", {u"prog", u"ab cd"}},
      {u"prog \"\" x", {u"prog", u"", u"x"}},
      {u"prog \"unterminated arg", {u"prog", u"unterminated arg"}},
      // A doubled quote inside a run is a literal quote that ends the run,
      // so the last quote here opens a new one.
      {u"prog \"a\"\"b\" c", {u"prog", u"a\"b c"}},
      {u"prog \"a\"\"b c", {u"prog", u"a\"b", u"c"}},
      {u"prog \"\"\"a b\"\"\"", {u"prog", u"\"a", u"b\""}},
      {u"prog   spaced\targs   ", {u"prog", u"spaced", u"args"}},
      {u"prog ünï 日本 \"😀 x\"", {u"prog", u"ünï", u"日本", u"😀 x"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    int argc = -1;
    LPWSTR* argv = CommandLineToArgvW(cases[i].line, &argc);
    ASSERT_NE(argv, nullptr) << "case " << i;
    std::vector<std::u16string> got(argv, argv + argc);
    EXPECT_EQ(argv[argc], nullptr) << "case " << i;
    EXPECT_EQ(got, cases[i].args) << "case " << i << ": " << ToUtf8(cases[i].line);
    EXPECT_EQ(LocalFree(argv), nullptr);
  }
}

TEST(CommandLineToArgv, EmptyLineGivesTheRunningProgramAndNoCountIsRefused) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  const std::u16string self = vx::win32::ToWindowsPath(std::string(buf, static_cast<size_t>(n)));
  for (const char16_t* line : {u"", static_cast<const char16_t*>(nullptr)}) {
    int argc = -1;
    LPWSTR* argv = CommandLineToArgvW(line, &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, 1);
    EXPECT_EQ(std::u16string(argv[0]), self);
    LocalFree(argv);
  }
  SetLastError(0);
  EXPECT_EQ(CommandLineToArgvW(u"a b", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessTest, LoaderGetsTheProgramItsArgumentsFolderAndPrefix) {
  struct Case {
    const char16_t* app;
    const char16_t* line;
    const char16_t* cwd;
    std::vector<std::string> args;  // the program's Windows path, then its arguments
    std::string hostCwd;            // relative to drive_c
  };
  const Case cases[] = {
      {nullptr, u"\"C:\\Temp\\app.exe\" /q \"a b\"", nullptr, {"C:\\Temp\\app.exe", "/q", "a b"}, "Temp"},
      {u"C:\\Temp\\app.exe", u"\"C:\\Temp\\app.exe\" /q", nullptr, {"C:\\Temp\\app.exe", "/q"}, "Temp"},
      // The archive repair's registration: the application name given and
      // the line holding only the interpreter's arguments.
      {u"C:\\Windows\\System32\\cmd.exe", u"/c Regsvr32 /s \"C:\\Windows\\System32\\x y.dll\"", nullptr,
       {"C:\\Windows\\System32\\cmd.exe", "/c", "Regsvr32", "/s", "C:\\Windows\\System32\\x y.dll"}, "Temp"},
      {nullptr, u"cmd /c exit 3", nullptr, {"C:\\windows\\system32\\cmd.exe", "/c", "exit", "3"}, "Temp"},
      {nullptr, u"C:\\Program Files\\Tool\\tool.exe -x", nullptr, {"C:\\Program Files\\Tool\\tool.exe", "-x"},
       "Temp"},
      {nullptr, u"app -y", nullptr, {"C:\\Temp\\app.exe", "-y"}, "Temp"},
      {u"app.exe", nullptr, nullptr, {"C:\\Temp\\app.exe"}, "Temp"},
      {u"C:\\Temp\\app.exe", u"app.exe \"x\"", nullptr, {"C:\\Temp\\app.exe", "x"}, "Temp"},
      {u"C:\\Temp\\APP.EXE", u"setup /q", nullptr, {"C:\\Temp\\APP.EXE", "setup", "/q"}, "Temp"},
      {nullptr, u"\"C:\\Temp\\app.exe\" ünï 日本", nullptr, {"C:\\Temp\\app.exe", "ünï", "日本"}, "Temp"},
      {u"C:\\Temp\\app.exe", nullptr, u"C:\\Program Files", {"C:\\Temp\\app.exe"}, "Program Files"},
      {u"..\\Temp\\app.exe", nullptr, u"c:\\program files\\tool", {"C:\\Temp\\app.exe"}, "Program Files/Tool"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Outcome o = Run(c.app, c.line, c.cwd);
    ASSERT_TRUE(o.started) << "case " << i << " error " << o.error;
    ASSERT_TRUE(o.record.present) << "case " << i;
    EXPECT_EQ(o.record.args, c.args) << "case " << i;
    EXPECT_EQ(o.record.cwd, Root() + "/drive_c/" + c.hostCwd) << "case " << i;
    EXPECT_EQ(o.record.env["WINEPREFIX"], Root()) << "case " << i;
  }
}

TEST_F(ProcessTest, AStartThatCannotHappenFailsAndRunsNothing) {
  struct Case {
    const char16_t* app;
    const char16_t* line;
    const char16_t* cwd;
    DWORD flags;
    DWORD error;
  };
  static const Case cases[] = {
      {u"C:\\Temp\\missing.exe", nullptr, nullptr, 0, ERROR_FILE_NOT_FOUND},
      {nullptr, u"\"C:\\Temp\\missing.exe\" /q", nullptr, 0, ERROR_FILE_NOT_FOUND},
      {u"C:\\Nowhere\\x.exe", nullptr, nullptr, 0, ERROR_PATH_NOT_FOUND},
      {nullptr, u"nosuchprogram /x", nullptr, 0, ERROR_FILE_NOT_FOUND},
      {u"C:\\Temp", nullptr, nullptr, 0, ERROR_ACCESS_DENIED},
      {u"C:\\Temp\\notes.txt", nullptr, nullptr, 0, ERROR_BAD_EXE_FORMAT},
      {u"C:\\Temp\\app.exe", nullptr, u"C:\\Nowhere", 0, ERROR_DIRECTORY},
      {u"C:\\Temp\\app.exe", nullptr, u"C:\\Temp\\app.exe", 0, ERROR_DIRECTORY},
      {nullptr, nullptr, nullptr, 0, ERROR_INVALID_PARAMETER},
      {nullptr, u"", nullptr, 0, ERROR_INVALID_PARAMETER},
      {u"C:\\Temp\\app.exe", nullptr, nullptr, CREATE_SUSPENDED, ERROR_NOT_SUPPORTED},
      // A lone surrogate cannot travel as UTF-8; it is not replaced.
      {u"C:\\Temp\\app.exe", u"app \xD800x", nullptr, 0, ERROR_NO_UNICODE_TRANSLATION},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::u16string line = c.line ? c.line : u"";
    PROCESS_INFORMATION pi;
    std::memset(&pi, 0xAB, sizeof pi);
    SetLastError(0);
    EXPECT_FALSE(CreateProcessW(c.app, c.line ? line.data() : nullptr, nullptr, nullptr, FALSE, c.flags, nullptr,
                                c.cwd, nullptr, &pi))
        << "case " << i;
    EXPECT_EQ(GetLastError(), c.error) << "case " << i;
    EXPECT_EQ(pi.dwProcessId, 0xABABABABu) << "case " << i << ": nothing is filled in";
    EXPECT_FALSE(ReadRecord(prefix_.Root()).present) << "case " << i << ": nothing ran";
  }
}

TEST_F(ProcessTest, NoUsableLoaderFailsWithFileNotFound) {
  vx::test::TempDir empty;
  const std::string plain = empty.Path() + "/plain";
  const std::string folder = empty.Path() + "/folder";
  const std::string badInterpreter = empty.Path() + "/bad-interpreter";
  const std::string garbage = empty.Path() + "/garbage";
  std::ofstream(plain) << "not a program\n";
  mkdir(folder.c_str(), 0755);
  std::ofstream(badInterpreter) << "#!/nonexistent/interpreter\n";
  std::ofstream(garbage) << "\x01\x02\x03 neither a script nor an image\n";
  chmod(badInterpreter.c_str(), 0755);
  chmod(garbage.c_str(), 0755);
  struct Case {
    std::optional<std::string> wineLoader;
    std::string path;
    DWORD error;
  };
  const Case cases[] = {
      {std::nullopt, empty.Path(), ERROR_FILE_NOT_FOUND},  // no wine on PATH
      {std::nullopt, "", ERROR_FILE_NOT_FOUND},
      {empty.Path() + "/missing", "/usr/bin", ERROR_FILE_NOT_FOUND},
      {plain, "/usr/bin", ERROR_FILE_NOT_FOUND},  // not executable
      {folder, "/usr/bin", ERROR_FILE_NOT_FOUND},
      // Found, but the exec itself fails: the call fails, no dead child.
      {badInterpreter, "/usr/bin", ERROR_FILE_NOT_FOUND},
      {garbage, "/usr/bin", ERROR_BAD_EXE_FORMAT},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ScopedEnv env({{"WINELOADER", cases[i].wineLoader}, {"PATH", cases[i].path}});
    std::u16string line = u"app /q";
    PROCESS_INFORMATION pi;
    std::memset(&pi, 0xAB, sizeof pi);
    SetLastError(0);
    EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
        << "case " << i;
    EXPECT_EQ(GetLastError(), cases[i].error) << "case " << i;
    EXPECT_EQ(pi.hProcess, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xABABABABABABABABull))) << "case " << i;
  }
}

TEST_F(ProcessTest, ChildInheritsNoDescriptorOfOurs) {
  // Descriptors opened the careless way: none of them may reach the child.
  int plain = open("/dev/zero", O_RDONLY);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  int careful = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  int duplicate = dup(careful);  // dup drops close-on-exec
  ASSERT_GE(plain, 0);
  ASSERT_GE(duplicate, 0);

  char buf[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/fd/2", buf, sizeof buf - 1);
  const std::string ourStderr = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "?";
  n = readlink("/proc/self/fd/1", buf, sizeof buf - 1);
  const std::string ourStdout = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "?";
  struct Case {
    std::optional<std::string> debug;
    std::map<int, std::string> fds;
  };
  const Case cases[] = {
      {std::nullopt, {{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}},
      {"0", {{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}},
      // Asked for, Wine's output goes where ours goes.
      {"1", {{0, "/dev/null"}, {1, ourStdout}, {2, ourStderr}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ScopedEnv env({{"VEXILOR_WINE_DEBUG", cases[i].debug}});
    Outcome o = Run(u"C:\\Temp\\app.exe", nullptr);
    ASSERT_TRUE(o.started) << "case " << i;
    EXPECT_EQ(o.record.fds, cases[i].fds) << "case " << i;
  }
  for (int fd : {plain, pipeEnds[0], pipeEnds[1], careful, duplicate}) close(fd);
}

TEST_F(ProcessTest, ExitCodesComeBackAsTheHostReportsThem) {
  struct Case {
    const char* written;
    DWORD code;
  };
  static const Case cases[] = {{"0", 0}, {"3", 3}, {"255", 255}, {"300", 44}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    prefix_.WriteFile("fake_loader.exit", cases[i].written);
    Outcome o = Run(u"C:\\Temp\\app.exe", nullptr);
    ASSERT_TRUE(o.started) << "case " << i;
    EXPECT_EQ(o.exitCode, cases[i].code) << "case " << i;
  }
}

TEST_F(ProcessTest, WaitsTimeOutWhileItRunsAndEveryWaiterSeesItsEnd) {
  const std::string fifo = prefix_.Root() + "/fake_loader.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  prefix_.WriteFile("fake_loader.exit", "7");
  PROCESS_INFORMATION pi{};
  std::u16string line = u"app";
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(pi.dwProcessId, pi.dwThreadId);
  EXPECT_NE(pi.hProcess, pi.hThread);

  for (DWORD timeout : {0u, 100u}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, timeout), WAIT_TIMEOUT) << "timeout " << timeout;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(timeout));
  }
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  // Several threads wait at once, on both handles; closing one handle
  // while they wait leaves the other working.
  std::vector<DWORD> results(4, WAIT_FAILED), codes(4, 0);
  std::vector<std::thread> waiters;
  for (size_t t = 0; t < results.size(); ++t) {
    waiters.emplace_back([&, t] {
      HANDLE h = t % 2 ? pi.hThread : pi.hProcess;
      results[t] = WaitForSingleObject(h, INFINITE);
      GetExitCodeProcess(pi.hProcess, &codes[t]);
    });
  }
  // Opening the fifo meets the loader's read end; closing it lets it end.
  int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  close(writer);
  for (std::thread& w : waiters) w.join();
  for (size_t t = 0; t < results.size(); ++t) {
    EXPECT_EQ(results[t], WAIT_OBJECT_0) << "waiter " << t;
    EXPECT_EQ(codes[t], 7u) << "waiter " << t;
  }
  // Reaped: no zombie is left behind.
  EXPECT_EQ(kill(static_cast<pid_t>(pi.dwProcessId), 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(CloseHandle(pi.hProcess));
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(pi.hThread));
}

TEST_F(ProcessTest, AWindowThreadWaitingOnAProgramWakesWhenItEnds) {
  // A thread that owns a window waits while delivering sent messages; the
  // program's end must still wake it, with or without a time limit.
  HWND hwnd = vx::win32::CreatePlainWindow(DefWindowProcW);
  ASSERT_NE(hwnd, nullptr);
  const std::string fifo = prefix_.Root() + "/fake_loader.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(u"C:\\Temp\\app.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                             &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 50), WAIT_TIMEOUT);
  std::thread release([&] {
    int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer >= 0) close(writer);
  });
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  release.join();
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  DestroyWindow(hwnd);
}

TEST_F(ProcessTest, AKilledProgramReportsItsSignal) {
  const std::string fifo = prefix_.Root() + "/fake_loader.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(u"C:\\Temp\\app.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                             &pi));
  ASSERT_EQ(kill(static_cast<pid_t>(pi.dwProcessId), SIGKILL), 0);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 128u + SIGKILL);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(ProcessTest, AnEnvironmentBlockReplacesOursButNotWhatTheLoaderNeeds) {
  ScopedEnv host({{"VX_HOST_ONLY", "1"}});
  const std::u16string wide = u"VX_BLOCK=from block ü\0Path=C:\\windows\0=C:=C:\\Temp\0WINEPREFIX=/elsewhere\0"s;
  const std::string ansi = "VX_BLOCK=from block \xFC\0Path=C:\\windows\0=C:=C:\\Temp\0WINEPREFIX=/elsewhere\0"s;
  std::u16string wideBlock = wide + u'\0';
  std::string ansiBlock = ansi + '\0';
  struct Case {
    LPVOID block;
    DWORD flags;
  };
  const Case cases[] = {{wideBlock.data(), CREATE_UNICODE_ENVIRONMENT}, {ansiBlock.data(), 0}};
  const std::string hostPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (size_t i = 0; i < std::size(cases); ++i) {
    Outcome o = Run(u"C:\\Temp\\app.exe", nullptr, nullptr, cases[i].block, cases[i].flags);
    ASSERT_TRUE(o.started) << "case " << i;
    auto& env = o.record.env;
    EXPECT_EQ(env["VX_BLOCK"], "from block ü") << "case " << i;
    EXPECT_EQ(env.count("VX_HOST_ONLY"), 0u) << "case " << i;
    EXPECT_EQ(env["PATH"], hostPath) << "case " << i;
    EXPECT_EQ(env.count("Path"), 0u) << "case " << i;
    EXPECT_EQ(env["WINEPREFIX"], Root()) << "case " << i;
    EXPECT_EQ(env.count(""), 0u) << "case " << i;
  }
  Outcome inherited = Run(u"C:\\Temp\\app.exe", nullptr);
  EXPECT_EQ(inherited.record.env["VX_HOST_ONLY"], "1");
}

TEST_F(ProcessTest, TheLoaderReadsItsArgumentsAsUtf8WhateverOurLocale) {
  struct Case {
    std::optional<std::string> all, ctype, lang;
    std::map<std::string, std::string> expected;  // "" for absent
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "C.UTF-8", {{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "C.UTF-8"}}},
      {std::nullopt, std::nullopt, "de_DE.utf8", {{"LC_CTYPE", ""}, {"LANG", "de_DE.utf8"}}},
      {std::nullopt, std::nullopt, std::nullopt, {{"LC_CTYPE", "C.UTF-8"}, {"LANG", ""}}},
      {std::nullopt, "C", "C.UTF-8", {{"LC_CTYPE", "C.UTF-8"}, {"LANG", "C.UTF-8"}}},
      {std::nullopt, std::nullopt, "POSIX", {{"LC_CTYPE", "C.UTF-8"}, {"LANG", "POSIX"}}},
      // LC_ALL=C would override any LC_CTYPE: it steps down to LANG.
      {"C", "en_US.UTF-8", "C.UTF-8", {{"LC_ALL", ""}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}},
      {"fr_FR.UTF-8", std::nullopt, "C", {{"LC_ALL", "fr_FR.UTF-8"}, {"LC_CTYPE", ""}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ScopedEnv env({{"LC_ALL", cases[i].all}, {"LC_CTYPE", cases[i].ctype}, {"LANG", cases[i].lang}});
    Outcome o = Run(nullptr, u"app ünï");
    ASSERT_TRUE(o.started) << "case " << i;
    for (const auto& [name, value] : cases[i].expected) {
      auto it = o.record.env.find(name);
      EXPECT_EQ(it == o.record.env.end() ? "" : it->second, value) << "case " << i << " " << name;
    }
    EXPECT_EQ(o.record.args.back(), "ünï") << "case " << i;
  }
}

TEST(ProcessHandles, ExitCodeOfSomethingElseFails) {
  HANDLE thread = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  const HANDLE cases[] = {nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x7777), thread};
  for (size_t i = 0; i < std::size(cases); ++i) {
    DWORD code = 0xDEAD;
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeProcess(cases[i], &code)) << "case " << i;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "case " << i;
    EXPECT_EQ(code, 0xDEADu) << "case " << i;
  }
  CloseHandle(thread);
}

}  // namespace
