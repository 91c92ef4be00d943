#include <gtest/gtest.h>
#include <limits.h>
#include <locale.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <sstream>
#include <string>
#include <vector>

#include "win32/errors.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/machine.h"
#include "win32/prefix_fixture.h"
#include "win32/strings.h"

using vx::test::PrefixFixture;
using vx::win32::FromUtf8;
using vx::win32::ToUtf8;

namespace {

std::string UserName() {
  struct passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "user";
}

std::string TempPath() {
  WCHAR buffer[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buffer);
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, MAX_PATH);
  return ToUtf8(std::u16string(buffer, n));
}

// Puts the host's current directory back, so the fixture's removal never
// leaves the process in a deleted folder.
class CwdGuard {
 public:
  CwdGuard() { saved_ = getcwd(buf_, sizeof buf_) ? buf_ : "/"; }
  ~CwdGuard() {
    if (chdir(saved_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << saved_;
  }

 private:
  char buf_[PATH_MAX];
  std::string saved_;
};

}  // namespace

namespace {

// A Windows path and the host path it must resolve to.
struct HostPathCase {
  std::u16string in;
  std::string expected;
};

void ExpectHostPaths(const std::vector<HostPathCase>& cases, const std::string& context = "") {
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string host = "sentinel";
    EXPECT_TRUE(vx::win32::ToHostPath(cases[i].in, host)) << context << "case " << i;
    EXPECT_EQ(host, cases[i].expected) << context << "case " << i;
  }
}

}  // namespace

TEST(Machine, PrefixRootFollowsWineprefixAndReset) {
  PrefixFixture prefix;
  EXPECT_EQ(vx::win32::PrefixRoot(), prefix.Root());
  {
    PrefixFixture other;
    EXPECT_EQ(vx::win32::PrefixRoot(), other.Root());
  }
  EXPECT_EQ(vx::win32::PrefixRoot(), prefix.Root());
}

TEST(Machine, WindowsPathsResolveThroughDrivesWithoutRegardToCase) {
  PrefixFixture prefix;
  prefix.MakeDirs("drive_c/Program Files/Common Files/Mixed Case");
  prefix.MakeDirs("drive_c/Case/FOO");
  prefix.MakeDirs("drive_c/Case/foo");
  prefix.WriteFile("drive_c/windows/system32/Kernel32.DLL", "x");
  const std::string c = prefix.DriveC();
  ExpectHostPaths({
      {u"C:\\windows\\system32", c + "/windows/system32"},
      {u"c:\\WINDOWS\\SYSTEM32\\DRIVERS", c + "/windows/system32/drivers"},
      {u"\\\\?\\C:\\Windows\\System32\\kernel32.dll", c + "/windows/system32/Kernel32.DLL"},
      {u"C:/windows//system32/./drivers/../", c + "/windows/system32"},
      {u"C:\\program files\\COMMON FILES\\mixed case", c + "/Program Files/Common Files/Mixed Case"},
      {u"C:\\windows\\system32\\NewFile.DLL", c + "/windows/system32/NewFile.DLL"},
      {u"C:\\NoSuchDir\\Sub\\File.txt", c + "/NoSuchDir/Sub/File.txt"},
      {u"C:\\Case\\FOO", c + "/Case/FOO"},
      {u"C:\\Case\\foo", c + "/Case/foo"},
      {u"C:\\..\\..\\windows", c + "/windows"},
      {u"C:\\", c},
      {u"Z:" + FromUtf8(c) + u"\\WINDOWS", c + "/windows"},
      {u"z:\\usr", "/usr"},
  });
}

// Names past ASCII fold the same whatever locale the process is in: a
// program starts in "C", and GTK moves it to the user's locale as it starts.
TEST(Machine, NamesPastAsciiFoldTheSameInEveryLocale) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/Ärger/Éclair.dll", "x");
  prefix.WriteFile("drive_c/Ärger/Ωmega.dll", "x");
  const std::string c = prefix.DriveC();
  std::string saved = setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_NE(setlocale(LC_ALL, locale), nullptr) << locale;
    EXPECT_EQ(vx::win32::CompareNoCase(u"ärger\\éclair.DLL", u"ÄRGER\\ÉCLAIR.dll"), 0) << locale;
    EXPECT_NE(vx::win32::CompareNoCase(u"ärger", u"arger"), 0) << locale;
    ExpectHostPaths({{u"C:\\ärger\\ÉCLAIR.DLL", c + "/Ärger/Éclair.dll"},
                     {u"C:\\ÄRGER\\ωMEGA.dll", c + "/Ärger/Ωmega.dll"}},
                    std::string(locale) + " ");
  }
  setlocale(LC_ALL, saved.c_str());
}

// Lookups in another case go through an index of the folder; every change
// to the folder must show in the next lookup.
TEST(Machine, CaseInsensitiveLookupSeesEveryChangeToTheFolder) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/windows/system32/Present.dll", "p");
  const std::string folder = prefix.HostPath("windows/system32");
  struct Step {
    const char* action;  // "create NAME", "rename FROM TO", "remove NAME" or "" (none)
    std::u16string lookup;
    std::string expected;  // the name the lookup resolves to
  };
  const Step steps[] = {
      {"", u"PRESENT.DLL", "Present.dll"},
      {"", u"NEW.DLL", "NEW.DLL"},
      {"create new.dll", u"NEW.DLL", "new.dll"},
      {"rename new.dll Renamed.Dll", u"RENAMED.DLL", "Renamed.Dll"},
      {"", u"NEW.DLL", "NEW.DLL"},
      {"remove Present.dll", u"present.dll", "present.dll"},
      {"create PRESENT.dll", u"present.dll", "PRESENT.dll"},
  };
  for (int settle : {2, -1000000}) {
    // With -1000000 every index is kept: what the lookups of a folder that
    // has been still for a while go through.
    int previous = vx::win32::SetNameIndexSettleSeconds(settle);
    vx::win32::ResetMachine();
    prefix.WriteFile("drive_c/windows/system32/Present.dll", "p");
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
      std::istringstream action(steps[i].action);
      std::string verb, a, b;
      action >> verb >> a >> b;
      if (verb == "create") prefix.WriteFile("drive_c/windows/system32/" + a, "x");
      if (verb == "rename") {
        ASSERT_EQ(rename((folder + "/" + a).c_str(), (folder + "/" + b).c_str()), 0);
      }
      if (verb == "remove") {
        ASSERT_EQ(unlink((folder + "/" + a).c_str()), 0);
      }
      // The folder's time as an old one, so a change cannot keep it as it was.
      struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
      std::string host;
      ASSERT_TRUE(vx::win32::ToHostPath(u"C:\\windows\\system32\\" + steps[i].lookup, host));
      EXPECT_EQ(host, folder + "/" + steps[i].expected) << "settle " << settle << ", step " << i;
    }
    for (const char* name : {"Renamed.Dll", "PRESENT.dll", "new.dll"}) unlink((folder + "/" + name).c_str());
    vx::win32::SetNameIndexSettleSeconds(previous);
  }
}

// Kept indexes of the folders along a path answer for names spelt in
// another case without a look at the name itself; a folder spelt exactly
// still wins over one that only folds alike, and every change to a folder
// on the way shows in the next lookup.
TEST(Machine, KeptIndexesAlongThePathFollowEveryChange) {
  PrefixFixture prefix;
  const std::string c = prefix.DriveC();
  struct Step {
    const char* action;  // "mkdir DIR", "rmdir DIR", "rename FROM TO", "file NAME" or "" (none)
    std::u16string lookup;
    std::string expected;  // below drive_c
    bool parentMissing;
  };
  const Step steps[] = {
      {"", u"C:\\APPS\\TOOL\\BIN.DLL", "Apps/Tool/bin.dll", false},
      {"", u"C:\\APPS\\TOOL\\BIN.DLL", "Apps/Tool/bin.dll", false},
      {"", u"C:\\APPS\\TOOL\\NONE.DLL", "Apps/Tool/NONE.DLL", false},
      {"", u"C:\\APPS\\NOPE\\BIN.DLL", "Apps/NOPE/BIN.DLL", true},
      {"mkdir Apps/TOOL", u"C:\\APPS\\TOOL\\BIN.DLL", "Apps/TOOL/BIN.DLL", false},
      {"rmdir Apps/TOOL", u"C:\\APPS\\TOOL\\BIN.DLL", "Apps/Tool/bin.dll", false},
      {"rename Apps/Tool Apps/Other", u"C:\\APPS\\TOOL\\BIN.DLL", "Apps/TOOL/BIN.DLL", true},
      {"", u"C:\\apps\\OTHER\\Bin.Dll", "Apps/Other/bin.dll", false},
      {"file Apps/Other/BIN.DLL", u"C:\\apps\\OTHER\\BIN.DLL", "Apps/Other/BIN.DLL", false},
      {"", u"C:\\apps\\OTHER\\bin.dll", "Apps/Other/bin.dll", false},
  };
  // Every index is kept, as for folders that have been still for a while.
  int previous = vx::win32::SetNameIndexSettleSeconds(-1000000);
  vx::win32::ResetMachine();
  prefix.WriteFile("drive_c/Apps/Tool/bin.dll", "x");
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    std::istringstream action(steps[i].action);
    std::string verb, a, b;
    action >> verb >> a >> b;
    std::string changed;  // the folder whose entries changed
    if (verb == "mkdir") {
      ASSERT_EQ(mkdir((c + "/" + a).c_str(), 0755), 0) << "step " << i;
    }
    if (verb == "rmdir") {
      ASSERT_EQ(rmdir((c + "/" + a).c_str()), 0) << "step " << i;
    }
    if (verb == "rename") {
      ASSERT_EQ(rename((c + "/" + a).c_str(), (c + "/" + b).c_str()), 0) << "step " << i;
    }
    if (verb == "file") prefix.WriteFile("drive_c/" + a, "y");
    if (!verb.empty()) {
      // A write time of its own per step, so that a change within one tick
      // of the clock still leaves the folder's times different.
      changed = c + "/" + a.substr(0, a.rfind('/'));
      struct timespec old[2] = {{946684800 + static_cast<time_t>(i), 0}, {946684800 + static_cast<time_t>(i), 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, changed.c_str(), old, 0), 0) << "step " << i;
    }
    std::string host;
    bool parentMissing = !steps[i].parentMissing;
    ASSERT_TRUE(vx::win32::ToHostPath(steps[i].lookup, host, &parentMissing)) << "step " << i;
    EXPECT_EQ(host, c + "/" + steps[i].expected) << "step " << i;
    EXPECT_EQ(parentMissing, steps[i].parentMissing) << "step " << i;
  }
  vx::win32::SetNameIndexSettleSeconds(previous);
}

// Windows drops the trailing dots and spaces of a path's last name and one
// trailing dot of every folder name before it looks anything up; the long
// form (\\?\) takes names as they stand.
TEST(Machine, TrailingDotsAndSpacesAreDroppedAsWindowsDoes) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/x/file.txt", "f");
  prefix.MakeDirs("drive_c/folder");
  const std::string c = prefix.DriveC();
  ExpectHostPaths({
      {u"C:\\x\\file.txt.", c + "/x/file.txt"},
      {u"C:\\x\\FILE.TXT . .", c + "/x/file.txt"},
      {u"C:\\x.\\file.txt", c + "/x/file.txt"},
      {u"C:\\folder.\\", c + "/folder"},
      {u"C:\\folder\\...", c + "/folder"},
      {u"C:\\folder\\new.dll ", c + "/folder/new.dll"},
      {u"C:\\folder\\...\\x", c + "/folder/.../x"},  // never a way up
      {u"\\\\?\\C:\\folder\\new.dll ", c + "/folder/new.dll "},
      {u"\\\\?\\C:\\x.\\file.txt", c + "/x./file.txt"},
  });
  // What is looked up is what is opened and made.
  EXPECT_NE(GetFileAttributesW(u"C:\\x\\file.txt."), INVALID_FILE_ATTRIBUTES);
  HANDLE made = CreateFileW(u"C:\\folder\\made.dll  ", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);
  struct stat st;
  EXPECT_EQ(stat((c + "/folder/made.dll").c_str(), &st), 0);
}

TEST(Machine, MalformedPathsAndUnknownDrivesFail) {
  PrefixFixture prefix;
  struct Case {
    std::u16string in;
    DWORD error;
  };
  const Case cases[] = {
      {u"Q:\\windows", ERROR_PATH_NOT_FOUND},
      {u"", ERROR_PATH_NOT_FOUND},
      {u"C:\\windows\\*.dll", ERROR_INVALID_NAME},
      {u"C:\\win<dows", ERROR_INVALID_NAME},
      {u"C:\\a:b", ERROR_INVALID_NAME},
      {u"\\\\server\\share\\file", ERROR_BAD_PATHNAME},
      {u"\\\\.\\PhysicalDrive0", ERROR_PATH_NOT_FOUND},
      {u"\\\\?\\UNC\\server\\share", ERROR_BAD_PATHNAME},
      {u"\\\\?\\relative\\path", ERROR_BAD_PATHNAME},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SetLastError(0);
    std::string host = "sentinel";
    EXPECT_FALSE(vx::win32::ToHostPath(cases[i].in, host)) << "case " << i;
    EXPECT_EQ(GetLastError(), cases[i].error) << "case " << i;
  }
}

TEST(Machine, ParentMissingTellsFolderFromFileAbsence) {
  PrefixFixture prefix;
  std::string host;
  bool parentMissing = true;
  ASSERT_TRUE(vx::win32::ToHostPath(u"C:\\windows\\missing.dll", host, &parentMissing));
  EXPECT_FALSE(parentMissing);
  ASSERT_TRUE(vx::win32::ToHostPath(u"C:\\missing\\file.dll", host, &parentMissing));
  EXPECT_TRUE(parentMissing);
}

TEST(Machine, HostPathsShowThroughTheDriveThatHoldsThem) {
  PrefixFixture prefix;
  EXPECT_EQ(vx::win32::ToWindowsPath(prefix.DriveC() + "/windows/system32"), u"C:\\windows\\system32");
  EXPECT_EQ(vx::win32::ToWindowsPath(prefix.DriveC()), u"C:\\");
  EXPECT_EQ(vx::win32::ToWindowsPath(prefix.DriveC() + "/not yet/there.txt"), u"C:\\not yet\\there.txt");
  EXPECT_EQ(vx::win32::ToWindowsPath("/usr/lib"), u"Z:\\usr\\lib");
  EXPECT_EQ(vx::win32::ToWindowsPath("/"), u"Z:\\");
  // Through the drive link itself, too.
  EXPECT_EQ(vx::win32::ToWindowsPath(prefix.Root() + "/dosdevices/c:/windows"), u"C:\\windows");
}

TEST(Machine, SystemDriveIsTheDriveHoldingTheWindowsFolder) {
  {
    PrefixFixture prefix;
    EXPECT_EQ(vx::win32::SystemDriveLetter(), u'C');
  }
  PrefixFixture prefix;
  ASSERT_EQ(rename((prefix.DriveC() + "/windows").c_str(), (prefix.DriveC() + "/old").c_str()), 0);
  prefix.MakeDirs("drive_d/WINDOWS/system32");
  prefix.AddDrive('d', "../drive_d");
  vx::win32::ResetMachine();
  EXPECT_EQ(vx::win32::SystemDriveLetter(), u'D');
}

TEST(Machine, TempPathIsThePrefixUsersFolderCreatedPrivate) {
  PrefixFixture prefix;
  const std::string expectedWindows = "C:\\users\\" + UserName() + "\\Temp\\";
  const std::string host = prefix.DriveC() + "/users/" + UserName() + "/Temp";
  struct stat st;
  ASSERT_NE(stat(host.c_str(), &st), 0) << "fixture must not hold the temp folder yet";

  EXPECT_EQ(TempPath(), expectedWindows);
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Gone since the last call: made again.
  ASSERT_EQ(rmdir(host.c_str()), 0);
  EXPECT_EQ(TempPath(), expectedWindows);
  EXPECT_EQ(stat(host.c_str(), &st), 0);
}

TEST(Machine, TempPathComesFromUserRegEnvironment) {
  const std::string user = UserName();
  struct Case {
    std::string value;  // as written in user.reg
    std::string expected;
  };
  const Case cases[] = {
      {"str(2):\"%USERPROFILE%\\\\AppData\\\\Local\\\\Temp\"", "C:\\users\\" + user + "\\AppData\\Local\\Temp\\"},
      {"\"C:\\\\users\\\\" + user + "\\\\Temp\"", "C:\\users\\" + user + "\\Temp\\"},
      {"\"C:\\\\Scratch Space\"", "C:\\Scratch Space\\"},
      // Wine writes every character past ASCII as a \x escape.
      {"\"C:\\\\\\x4e34\\x65f6\\\\Temp\"", "C:\\临时\\Temp\\"},
      // The host's shared folders never serve as the temp folder.
      {"\"Z:\\\\tmp\"", "C:\\users\\" + user + "\\Temp\\"},
      {"str(2):\"%UNKNOWNVAR%\\\\Temp\"", "C:\\users\\" + user + "\\Temp\\"},
      {"\"Q:\\\\nowhere\"", "C:\\users\\" + user + "\\Temp\\"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    PrefixFixture prefix;
    prefix.WriteUserReg(cases[i].value);
    EXPECT_EQ(TempPath(), cases[i].expected) << "case " << i;
    std::string host;
    ASSERT_TRUE(vx::win32::ToHostPath(FromUtf8(cases[i].expected), host)) << "case " << i;
    struct stat st;
    EXPECT_EQ(stat(host.c_str(), &st), 0) << "case " << i << ": " << host;
    EXPECT_NE(host, "/tmp") << "case " << i;
  }
}

TEST(Machine, BufferTooSmallReportsTheSizeNeededAndWritesNothing) {
  PrefixFixture prefix;
  WCHAR full[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, full);
  ASSERT_GT(length, 3u);
  WCHAR small[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(GetTempPathW(4, small), length + 1);
  EXPECT_EQ(small[0], u'#');
  EXPECT_EQ(GetTempPathW(length, full), length + 1);  // no room for the terminator
  EXPECT_EQ(GetTempPathW(length + 1, full), length);

  DWORD cwdLength = GetCurrentDirectoryW(0, nullptr);
  ASSERT_GT(cwdLength, 1u);
  std::u16string cwd(cwdLength, u'#');
  EXPECT_EQ(GetCurrentDirectoryW(cwdLength, cwd.data()), cwdLength - 1);
  EXPECT_EQ(cwd[cwdLength - 1], 0);
}

TEST(Machine, CurrentDirectoryIsOneWindowsPathMappedToTheHostCwd) {
  PrefixFixture prefix;
  CwdGuard guard;
  ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\WINDOWS\\system32"));
  WCHAR buffer[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, buffer), 0u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\WINDOWS\\system32");
  char host[PATH_MAX];
  ASSERT_NE(getcwd(host, sizeof host), nullptr);
  EXPECT_EQ(std::string(host), prefix.DriveC() + "/windows/system32");

  std::string resolved;
  ASSERT_TRUE(vx::win32::ToHostPath(u"drivers\\x.sys", resolved));
  EXPECT_EQ(resolved, prefix.DriveC() + "/windows/system32/drivers/x.sys");
  ASSERT_TRUE(vx::win32::ToHostPath(u"\\users", resolved));
  EXPECT_EQ(resolved, prefix.DriveC() + "/users");

  ASSERT_TRUE(SetCurrentDirectoryW(u".."));
  GetCurrentDirectoryW(MAX_PATH, buffer);
  EXPECT_EQ(std::u16string(buffer), u"C:\\WINDOWS");

  prefix.WriteFile("drive_c/plain.txt", "x");
  struct Case {
    const char16_t* path;
    DWORD error;
  };
  const Case failures[] = {
      {u"C:\\no such folder", ERROR_FILE_NOT_FOUND},
      {u"C:\\no\\such\\folder", ERROR_PATH_NOT_FOUND},
      {u"C:\\plain.txt", ERROR_DIRECTORY},
  };
  for (size_t i = 0; i < sizeof failures / sizeof failures[0]; ++i) {
    SetLastError(0);
    EXPECT_FALSE(SetCurrentDirectoryW(failures[i].path)) << "case " << i;
    EXPECT_EQ(GetLastError(), failures[i].error) << "case " << i;
    GetCurrentDirectoryW(MAX_PATH, buffer);
    EXPECT_EQ(std::u16string(buffer), u"C:\\WINDOWS") << "case " << i << ": a failed change keeps the old one";
  }
}

TEST(Machine, ModuleFileNameIsTheExecutableThroughZ) {
  PrefixFixture prefix;
  WCHAR buffer[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  ASSERT_GT(n, 3u);
  EXPECT_EQ(std::u16string(buffer).substr(0, 3), u"Z:\\");
  std::string host;
  ASSERT_TRUE(vx::win32::ToHostPath(std::u16string(buffer, n), host));
  char exe[PATH_MAX];
  ASSERT_NE(realpath("/proc/self/exe", exe), nullptr);
  EXPECT_EQ(host, exe);

  WCHAR small[6];
  for (WCHAR& c : small) c = u'#';
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(small, 4), std::u16string(buffer, 4));
  EXPECT_EQ(small[4], 0);
  EXPECT_EQ(small[5], u'#');
}
