// The crash filter and our minidump writer, in child processes that really
// crash. The dumps are read back with an independent reader
// (minidump_reader.h).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sys/crashdump.h"
#include "sys/minidump.h"
#include "sys/minidump_reader.h"
#include "win32/machine.h"
#include "win32/prefix_fixture.h"
#include "win32/windows.h"

extern char** environ;

using namespace vx::test;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Ways to crash

// Written as instructions: in C++ these are undefined behaviour, which a
// checking build reports and ends before the processor ever faults.
void WriteThroughNull() { asm volatile("movl $1, 0x0" ::: "memory"); }
volatile uintptr_t lowAddress = 0x10;
void ReadLowAddress() { (void)*reinterpret_cast<volatile int*>(lowAddress); }
void TouchPastEndOfFile() {
  int fd = memfd_create("vx-crash-test", MFD_CLOEXEC);
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  static_cast<volatile char*>(page)[0] = 1;
}
void IllegalInstruction() { __builtin_trap(); }
void DivideByZero() {
  int zero = 0;
  asm volatile("movl $7, %%eax\n\tcltd\n\tidivl %0" : : "r"(zero) : "eax", "edx");
}
void Abort() { std::abort(); }
void Terminate() { std::terminate(); }
// Deep enough to pass any thread stack; the use after the call keeps it a
// real recursion.
volatile bool keepGoing = true;
int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return (keepGoing ? Recurse(depth + 1) : 0) + frame[0];
}
void OverflowTheStack() { Recurse(0); }

struct CrashKind {
  const char* name;
  void (*raise)();
  DWORD code;
  std::vector<uint64_t> parameters;  // empty: not checked
  bool markerInDump = true;          // the marker is far up a stack that overflowed
};

const CrashKind kKinds[] = {
    {"write-null", WriteThroughNull, EXCEPTION_ACCESS_VIOLATION, {1, 0}},
    {"read-low", ReadLowAddress, EXCEPTION_ACCESS_VIOLATION, {0, 0x10}},
    {"bus", TouchPastEndOfFile, EXCEPTION_ACCESS_VIOLATION, {}},
    {"ill", IllegalInstruction, EXCEPTION_ILLEGAL_INSTRUCTION, {}},
    {"fpe", DivideByZero, EXCEPTION_INT_DIVIDE_BY_ZERO, {}},
    {"abort", Abort, STATUS_STACK_BUFFER_OVERRUN, {FAST_FAIL_FATAL_APP_EXIT}},
    {"terminate", Terminate, STATUS_STACK_BUFFER_OVERRUN, {FAST_FAIL_FATAL_APP_EXIT}},
    {"stack-overflow", OverflowTheStack, EXCEPTION_ACCESS_VIOLATION, {}, false},
};

const CrashKind* KindNamed(const char* name) {
  for (const CrashKind& kind : kKinds)
    if (std::strcmp(kind.name, name) == 0) return &kind;
  return nullptr;
}

constexpr char kStackMarker[] = "vexilor-stack-marker-5f3a";

// ---------------------------------------------------------------------------
// The child side

int reportFd = -1;
const CrashKind* childKind = nullptr;
WCHAR childDumpPath[MAX_PATH];

DWORD IdleThread(LPVOID) {
  for (;;) pause();
}

DWORD CrashingThread(LPVOID) {
  volatile char marker[sizeof kStackMarker];
  for (size_t i = 0; i < sizeof kStackMarker; ++i) marker[i] = kStackMarker[i];
  DWORD tid = GetCurrentThreadId();
  if (write(reportFd, &tid, sizeof tid) != sizeof tid) _exit(3);
  childKind->raise();
  // Not reached; a crash that does not happen fails the test, never hangs it.
  _exit(9 + marker[0] * 0);
}

// The filter of the writer test: the dump, then an exit code that says the
// filter ran.
LONG WriteDumpAndExit(EXCEPTION_POINTERS* pointers) {
  WriteCrashDump(childDumpPath, pointers);
  _exit(42);
}

void StartThreads() {
  CreateThread(nullptr, 0, IdleThread, nullptr, 0, nullptr);
  CreateThread(nullptr, 0, IdleThread, nullptr, 0, nullptr);
  CreateThread(nullptr, 0, CrashingThread, nullptr, 0, nullptr);
  for (;;) pause();
}

struct ChildResult {
  pid_t pid = -1;
  DWORD crashingThread = 0;
  int status = -1;
};

// Runs body in a forked child that reports the crashing thread's id.
template <typename Body>
ChildResult RunCrashingChild(Body body) {
  int fds[2];
  ChildResult result;
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  result.pid = fork();
  if (result.pid == 0) {
    close(fds[0]);
    reportFd = fds[1];
    body();
    _exit(4);
  }
  close(fds[1]);
  if (read(fds[0], &result.crashingThread, sizeof result.crashingThread) != sizeof result.crashingThread)
    result.crashingThread = 0;
  close(fds[0]);
  waitpid(result.pid, &result.status, 0);
  return result;
}

bool Contains(const std::string& haystack, const char* needle) {
  return haystack.find(needle) != std::string::npos;
}

std::string OwnExecutable() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
}

TEST(MinidumpWriter, EachKindOfCrashGivesADumpTheReaderUnderstands) {
  PrefixFixture prefix;
  TempDir dir;
  std::string exe = OwnExecutable();
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    const CrashKind& kind = kKinds[i];
    std::string host = dir.Path() + "/" + kind.name + ".dmp";
    ChildResult child = RunCrashingChild([&] {
      childKind = &kind;
      std::u16string windows = vx::win32::ToWindowsPath(host);
      std::memcpy(childDumpPath, windows.c_str(), (windows.size() + 1) * sizeof(WCHAR));
      SetUnhandledExceptionFilter(WriteDumpAndExit);
      StartThreads();
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << kind.name;
    EXPECT_EQ(WEXITSTATUS(child.status), 42) << kind.name << ": the filter ran";
    ASSERT_NE(child.crashingThread, 0u) << kind.name;

    Dump dump = ReadDump(host);
    ASSERT_EQ(dump.error, "") << kind.name;
    for (uint32_t stream : {3u, 4u, 5u, 6u, 7u, 15u})
      EXPECT_NE(std::find(dump.streams.begin(), dump.streams.end(), stream), dump.streams.end())
          << kind.name << ": stream " << stream;
    EXPECT_EQ(dump.architecture, 9) << kind.name;
    EXPECT_EQ(dump.platform, 2u) << kind.name;
    EXPECT_EQ(dump.processId, static_cast<uint32_t>(child.pid)) << kind.name;
    EXPECT_EQ(dump.exceptionCode, kind.code) << kind.name;
    EXPECT_EQ(dump.exceptionThread, child.crashingThread) << kind.name;
    if (!kind.parameters.empty()) {
      EXPECT_EQ(dump.exceptionParameters, kind.parameters) << kind.name;
    }
    EXPECT_EQ(dump.exceptionContextRip, dump.exceptionAddress) << kind.name;

    // The child's main thread, two idle threads and the crashing one, each
    // with its registers and the stack below its stack pointer.
    EXPECT_EQ(dump.threads.size(), 4u) << kind.name;
    for (const DumpThread& thread : dump.threads) {
      EXPECT_EQ(thread.contextFlags & 0x10000F, 0x10000Fu) << kind.name << ": thread " << thread.id;
      EXPECT_GE(thread.rsp, thread.stackStart) << kind.name << ": thread " << thread.id;
      EXPECT_LT(thread.rsp, thread.stackStart + thread.stack.size()) << kind.name << ": thread " << thread.id;
    }
    const DumpThread* crashed = dump.Thread(child.crashingThread);
    ASSERT_NE(crashed, nullptr) << kind.name;
    EXPECT_EQ(crashed->rip, dump.exceptionAddress) << kind.name;
    if (kind.markerInDump) {
      EXPECT_TRUE(Contains(crashed->stack, kStackMarker)) << kind.name << ": the crashing thread's own stack";
    }
    EXPECT_EQ(dump.memoryRanges, dump.threads.size()) << kind.name;

    bool foundSelf = false;
    for (const DumpModule& module : dump.modules) {
      if (vx::win32::ToUtf8(module.name) != exe) continue;
      foundSelf = true;
      EXPECT_GE(dump.exceptionAddress, module.base) << kind.name;
    }
    EXPECT_TRUE(foundSelf) << kind.name << ": the executable is a module";
  }
}

DWORD DeafThread(LPVOID) {
  sigset_t snapshot;
  sigemptyset(&snapshot);
  sigaddset(&snapshot, vx::sys::ThreadSnapshotSignal());
  pthread_sigmask(SIG_BLOCK, &snapshot, nullptr);
  for (;;) pause();
}

TEST(MinidumpWriter, AThreadThatDoesNotAnswerIsLeftOutAfterABoundedWait) {
  PrefixFixture prefix;
  TempDir dir;
  std::string host = dir.Path() + "/deaf.dmp";
  auto started = std::chrono::steady_clock::now();
  ChildResult child = RunCrashingChild([&] {
    childKind = KindNamed("write-null");
    std::u16string windows = vx::win32::ToWindowsPath(host);
    std::memcpy(childDumpPath, windows.c_str(), (windows.size() + 1) * sizeof(WCHAR));
    SetUnhandledExceptionFilter(WriteDumpAndExit);
    CreateThread(nullptr, 0, DeafThread, nullptr, 0, nullptr);
    StartThreads();
  });
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 42);
  EXPECT_LT(took, std::chrono::seconds(10));
  Dump dump = ReadDump(host);
  ASSERT_EQ(dump.error, "");
  EXPECT_EQ(dump.threads.size(), 4u) << "main, two idle threads and the crashing one; not the deaf one";
  EXPECT_NE(dump.Thread(child.crashingThread), nullptr);
}

TEST(MinidumpWriter, FilterThatLetsTheExceptionPassEndsByTheSignal) {
  PrefixFixture prefix;
  ChildResult child = RunCrashingChild([] {
    childKind = KindNamed("write-null");
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; });
    StartThreads();
  });
  ASSERT_TRUE(WIFSIGNALED(child.status));
  EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
}

// ---------------------------------------------------------------------------
// CrashDumpFilter in a copy of this program, so that the executable's folder
// is one the test controls.

// Local time as the dump name writes it.
std::string LocalStamp(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  char text[32];
  strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
  return text;
}

struct FilterRun {
  pid_t pid = -1;
  int status = -1;
  std::string before, after;
};

// Starts the copy as the child of the filter test, as "nobody" when asked
// (root writes into any folder, an ordinary user does not).
FilterRun RunFilterChild(const std::string& program, const std::string& stateHome, bool asNobody) {
  FilterRun run;
  run.before = LocalStamp(time(nullptr));
  run.pid = fork();
  if (run.pid == 0) {
    if (asNobody) {
      const gid_t none[] = {65534};
      if (setgroups(1, none) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(5);
    }
    setenv("VX_CRASH_CHILD", "write-null", 1);
    setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
    // The box needs a display; the test reads no box, so none is offered.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(6);
  }
  waitpid(run.pid, &run.status, 0);
  run.after = LocalStamp(time(nullptr));
  return run;
}

// The one dump in folder; empty when there is none or more than one.
std::string OnlyDump(const std::string& folder) {
  std::string found;
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".dmp") continue;
    found = entry.path().filename();
    ++count;
  }
  return count == 1 ? found : std::string();
}

TEST(CrashDumpFilter, DumpNameAndFolder) {
  PrefixFixture prefix;
  bool root = geteuid() == 0;
  const struct {
    const char* label;
    bool folderWritable;
    size_t folderNameLength;  // 0: short
    bool withoutZ;
    bool inStateFolder;
  } cases[] = {
      {"writable folder", true, 0, false, false},
      {"read-only folder", false, 0, false, true},
      {"name past 260 characters", true, 240, false, true},
      {"no drive reaches the executable", true, 0, true, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    TempDir dir;
    TempDir state;
    chmod(state.Path().c_str(), 0777);
    std::string folder = dir.Path() + "/" +
                         (cases[i].folderNameLength ? std::string(cases[i].folderNameLength, 'd') : std::string("bin"));
    fs::create_directory(folder);
    std::string program = folder + "/crasher";
    fs::copy_file(OwnExecutable(), program);
    chmod(folder.c_str(), cases[i].folderWritable ? 0777 : 0555);

    if (cases[i].withoutZ) unlink((prefix.Root() + "/dosdevices/z:").c_str());
    FilterRun run = RunFilterChild(program, state.Path(), root && !cases[i].folderWritable);
    if (cases[i].withoutZ) prefix.AddDrive('z', "/");
    ASSERT_TRUE(WIFEXITED(run.status)) << "case " << i;
    EXPECT_EQ(WEXITSTATUS(run.status), 255) << "case " << i << ": FatalAppExitW ended the process";

    std::string stateFolder = state.Path() + "/vexilor";
    std::string name = OnlyDump(cases[i].inStateFolder ? stateFolder : folder);
    EXPECT_EQ(OnlyDump(cases[i].inStateFolder ? folder : stateFolder), "") << "case " << i << ": one dump only";
    std::smatch match;
    ASSERT_TRUE(std::regex_match(name, match, std::regex(R"(crasher\[(\d+)\]\[(\d{14})\]\.dmp)")))
        << "case " << i << " (" << cases[i].label << "): " << name;
    EXPECT_EQ(match[1].str(), std::to_string(run.pid)) << "case " << i;
    EXPECT_GE(match[2].str(), run.before) << "case " << i;
    EXPECT_LE(match[2].str(), run.after) << "case " << i;
    std::string path = (cases[i].inStateFolder ? stateFolder : folder) + "/" + name;
    EXPECT_EQ(ReadDump(path).error, "") << "case " << i;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "case " << i << ": the dump is its owner's only";
    chmod(folder.c_str(), 0755);
  }
}

// The child of the test above: installs the real filter and crashes a
// worker thread.
int RunFilterChildBody(const char* kindName) {
  childKind = KindNamed(kindName);
  if (!childKind) return 7;
  reportFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  SetUnhandledExceptionFilter(CrashDumpFilter);
  StartThreads();
  return 8;
}

}  // namespace

int main(int argc, char** argv) {
  if (vx::win32::IsFatalAppExitBoxStart(argc, argv)) return vx::win32::RunFatalAppExitBox(argc, argv);
  if (const char* kind = std::getenv("VX_CRASH_CHILD")) return RunFilterChildBody(kind);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
