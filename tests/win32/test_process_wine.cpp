// Programs started through the real Wine loader in the run's shared prefix:
// what the program reads as its command line and arguments, its folder, its
// exit code, waits with a time limit, and the command interpreter running
// the registration tool as the archive repair does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "win32/windows.h"

namespace {

namespace fs = std::filesystem;
using vx::win32::FromUtf8;
using vx::win32::ToUtf8;

struct Report {
  std::string commandLine;
  std::vector<std::string> args;  // as CommandLineToArgvW splits it in the program
  std::string cwd;
  std::optional<std::string> env;
};

Report ReadReport(const std::string& path) {
  Report r;
  std::ifstream in(path, std::ios::binary);
  std::string item;
  while (std::getline(in, item, '\0')) {
    size_t eq = item.find('=');
    std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "CL") r.commandLine = value;
    if (key == "ARG") r.args.push_back(value);
    if (key == "CWD") r.cwd = value;
    if (key == "ENV") r.env = value;
  }
  return r;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The shared prefix, a folder of this test's own in its temp folder (a
// space in its name), the probe program copied there, and the probe's
// report file named through VX_PROBE_OUT.
class WineProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* prefix = std::getenv("VX_WINE_PREFIX");
    if (!prefix) GTEST_SKIP() << "VX_WINE_PREFIX is not set; run through ctest";
    setenv("WINEPREFIX", prefix, 1);
    unsetenv("WINELOADER");
    unsetenv("VX_PROBE_WAIT");
    unsetenv("VX_PROBE_EXIT");
    vx::win32::ResetMachine();
    WCHAR temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    folder_ = ToUtf8(temp) + "vx process " + std::to_string(getpid());
    ASSERT_TRUE(vx::win32::ToHostPath(FromUtf8(folder_), hostFolder_));
    fs::create_directories(hostFolder_);
    fs::copy_file(VX_PROCESS_PROBE, hostFolder_ + "/probe.exe", fs::copy_options::overwrite_existing);
    exe_ = folder_ + "\\probe.exe";
    setenv("VX_PROBE_OUT", (folder_ + "\\report.bin").c_str(), 1);
    ASSERT_TRUE(SetCurrentDirectoryW(FromUtf8(folder_).c_str()));
  }
  void TearDown() override {
    if (hostFolder_.empty()) return;
    EXPECT_TRUE(SetCurrentDirectoryW(u"C:\\"));
    std::error_code error;
    fs::remove_all(hostFolder_, error);
  }

  // Starts, waits without limit, and reads the report (removed afterwards).
  bool Run(const std::string& app, const std::optional<std::string>& line, const char16_t* cwd, DWORD& exitCode,
           Report& report) {
    std::u16string wideApp = FromUtf8(app), wideLine = line ? FromUtf8(*line) : u"";
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.empty() ? nullptr : wideApp.c_str(), line ? wideLine.data() : nullptr, nullptr, nullptr,
                        FALSE, 0, nullptr, cwd, nullptr, &pi)) {
      ADD_FAILURE() << "CreateProcessW failed with " << GetLastError();
      return false;
    }
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &exitCode));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    report = ReadReport(hostFolder_ + "/report.bin");
    fs::remove(hostFolder_ + "/report.bin");
    return true;
  }

  std::string folder_;      // Windows form
  std::string hostFolder_;
  std::string exe_;         // Windows form
};

TEST_F(WineProcessTest, TheCommandLineArrivesSplitAsSentAndJoinedAsWineJoinsIt) {
  struct Case {
    const char* app;   // EXE stands for the probe's Windows path; "" for none
    const char* line;  // likewise; nullptr for none
    const char* arrives;  // what follows the program's quoted path; nullptr: as sent after it
    std::vector<std::string> args;  // after the program's own path
    const char* exitCode;
  };
  const Case cases[] = {
      {"", "\"EXE\" plain args 123", nullptr, {"plain", "args", "123"}, "0"},
      {"", "\"EXE\" \"a b\" \"\" c\\\"d e\\ \"C:\\dir with space\\\\\" tail\\\\", nullptr,
       {"a b", "", "c\"d", "e\\", "C:\\dir with space\\", "tail\\\\"}, "3"},
      {"", "\"EXE\" ünï 日本 \"with space ü\"", nullptr, {"ünï", "日本", "with space ü"}, "255"},
      // Wine joins the arguments again: blanks collapse, quotes go where
      // they are needed and nowhere else.
      {"", "\"EXE\"   spaced \t  out  ", "spaced out", {"spaced", "out"}, "300"},
      {"", "\"EXE\" \"quoted\" a\"b c\"d", "quoted \"ab cd\"", {"quoted", "ab cd"}, "0"},
      {"", "\"EXE\" \"a\"\"b\" c", "\"a\\\"b c\"", {"a\"b c"}, "0"},
      {"", "\"EXE\" \"a\"\"b c", "a\\\"b c", {"a\"b", "c"}, "0"},
      // However the program was named, it arrives as its full path.
      {"", "EXE x", "x", {"x"}, "0"},
      {"", "probe -r", "-r", {"-r"}, "0"},
      {"EXE", "/flag \"x y\"", nullptr, {"/flag", "x y"}, "0"},
      {"EXE", "probe.exe /same", "/same", {"/same"}, "0"},
      {"EXE", nullptr, "", {}, "0"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    setenv("VX_PROBE_EXIT", c.exitCode, 1);
    std::optional<std::string> line;
    if (c.line) line = Replace(c.line, "EXE", exe_);
    DWORD code = 0xDEAD;
    Report report;
    ASSERT_TRUE(Run(Replace(c.app, "EXE", exe_), line, nullptr, code, report)) << "case " << i;

    std::string sentTail = line ? *line : "";
    if (sentTail.rfind("\"" + exe_ + "\" ", 0) == 0) sentTail = sentTail.substr(exe_.size() + 3);
    std::string tail = c.arrives ? c.arrives : sentTail;
    EXPECT_EQ(report.commandLine, "\"" + exe_ + "\"" + (tail.empty() ? "" : " " + tail)) << "case " << i;
    std::vector<std::string> expected{exe_};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(report.args, expected) << "case " << i;
    EXPECT_EQ(report.cwd, folder_) << "case " << i;
    EXPECT_EQ(code, static_cast<DWORD>(std::atoi(c.exitCode)) & 0xFF) << "case " << i;
  }
}

TEST_F(WineProcessTest, ProgramStartsInTheFolderGivenAndSeesItsEnvironmentBlock) {
  DWORD code = 0;
  Report report;
  ASSERT_TRUE(Run(exe_, std::nullopt, u"c:\\WINDOWS\\system32", code, report));
  EXPECT_EQ(report.cwd, "C:\\windows\\system32");

  std::u16string block = u"VX_PROBE_OUT=" + FromUtf8(folder_) + u"\\report.bin" + u'\0' + u"VX_PROBE_ENV=from the block ü" +
                         u'\0' + u'\0';
  std::u16string app = FromUtf8(exe_);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(app.c_str(), nullptr, nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                             nullptr, nullptr, &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(ReadReport(hostFolder_ + "/report.bin").env, "from the block ü");
}

TEST_F(WineProcessTest, AWaitWithATimeLimitTimesOutWhileTheProgramRuns) {
  setenv("VX_PROBE_WAIT", (folder_ + "\\go").c_str(), 1);
  setenv("VX_PROBE_EXIT", "9", 1);
  std::u16string app = FromUtf8(exe_);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(app.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 300), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  std::ofstream(hostFolder_ + "/go") << "go";
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 9u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST_F(WineProcessTest, TheInterpreterRegistersADllAsTheArchiveRepairStartsIt) {
  const std::string interpreter = std::string(1, static_cast<char>(vx::win32::SystemDriveLetter())) +
                                  ":\\Windows\\System32\\cmd.exe";
  struct Case {
    std::string app;
    const char* line;  // DLL stands for the DLL's Windows path
  };
  const Case cases[] = {
      {interpreter, "/c Regsvr32 /s \"DLL\""},
      {interpreter, "\"" "INTERP" "\" /c Regsvr32 /s \"DLL\""},
      {"", "cmd.exe /c Regsvr32 /s \"DLL\""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "reg probe " + std::to_string(i) + ".dll";
    fs::copy_file(VX_REGISTER_PROBE, hostFolder_ + "/" + name, fs::copy_options::overwrite_existing);
    std::string line = Replace(Replace(cases[i].line, "DLL", folder_ + "\\" + name), "INTERP", interpreter);
    DWORD code = 0xDEAD;
    Report unused;
    ASSERT_TRUE(Run(cases[i].app, line, nullptr, code, unused)) << "case " << i;
    EXPECT_EQ(code, 0u) << "case " << i;
    EXPECT_TRUE(fs::exists(hostFolder_ + "/" + name + ".registered")) << "case " << i << ": " << line;
  }
  DWORD code = 0;
  Report unused;
  ASSERT_TRUE(Run("", std::string("cmd.exe /c exit 7"), nullptr, code, unused));
  EXPECT_EQ(code, 7u);
}

TEST_F(WineProcessTest, AMissingProgramFailsTheCall) {
  std::u16string line = u"\"" + FromUtf8(folder_) + u"\\absent.exe\" /q";
  PROCESS_INFORMATION pi{};
  SetLastError(0);
  EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
