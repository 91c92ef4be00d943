// GetModuleFileNameW through the machine's drives, and the path translations
// the crash path prepares when the unhandled-exception filter is installed.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "win32/prefix_fixture.h"
#include "win32/windows.h"

using namespace vx::test;

namespace {

std::string ExecutableHostPath() {
  char exe[PATH_MAX];
  return realpath("/proc/self/exe", exe) ? exe : "";
}

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::u16string Backslashed(const std::string& hostPath) {
  std::u16string out = vx::win32::FromUtf8(hostPath);
  for (char16_t& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

TEST(ModuleFileName, ThroughTheDriveThatHoldsTheExecutable) {
  const std::string exe = ExecutableHostPath();
  ASSERT_FALSE(exe.empty());
  const struct {
    const char* label;
    bool withZ;
    bool withDriveAtFolder;
    std::u16string expected;  // empty: the call fails
  } cases[] = {
      {"Z: only", true, false, u"Z:" + Backslashed(exe)},
      {"a drive at the executable's folder wins over Z:", true, true, u"D:\\" + vx::win32::FromUtf8(FileName(exe))},
      {"the folder's drive without Z:", false, true, u"D:\\" + vx::win32::FromUtf8(FileName(exe))},
      {"no drive reaches it", false, false, u""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    PrefixFixture prefix;
    if (!cases[i].withZ) unlink((prefix.Root() + "/dosdevices/z:").c_str());
    if (cases[i].withDriveAtFolder) prefix.AddDrive('d', Folder(exe));
    vx::win32::ResetMachine();
    WCHAR buffer[MAX_PATH];
    for (WCHAR& c : buffer) c = u'#';
    SetLastError(0);
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (cases[i].expected.empty()) {
      EXPECT_EQ(n, 0u) << cases[i].label;
      EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << cases[i].label;
      EXPECT_EQ(buffer[0], u'#') << cases[i].label << ": nothing written";
    } else {
      EXPECT_EQ(std::u16string(buffer, n), cases[i].expected) << cases[i].label;
      EXPECT_EQ(buffer[n], 0) << cases[i].label;
    }
  }
}

// The filter's preparation happens once per process, so this is the only
// test here that installs it.
TEST(PreparedPaths, TranslateBothWaysThroughTheDrivesOfInstallation) {
  PrefixFixture prefix;
  TempDir other;
  prefix.AddDrive('d', other.Path());
  vx::win32::ResetMachine();
  SetUnhandledExceptionFilter(nullptr);

  const std::string driveC = prefix.DriveC();
  const struct {
    std::u16string windows;
    std::string host;
  } roundTrips[] = {
      {u"C:\\windows\\system32\\x.dll", driveC + "/windows/system32/x.dll"},
      {u"C:\\用户\\ü.dmp", driveC + "/用户/ü.dmp"},
      {u"D:\\a b\\c", other.Path() + "/a b/c"},
      {u"Z:\\usr\\bin\\thing", "/usr/bin/thing"},
  };
  for (size_t i = 0; i < std::size(roundTrips); ++i) {
    char host[PATH_MAX];
    ASSERT_TRUE(vx::win32::ToHostPathPrepared(roundTrips[i].windows.c_str(), host, sizeof host)) << "case " << i;
    EXPECT_EQ(std::string(host), roundTrips[i].host) << "case " << i;
    WCHAR windows[MAX_PATH];
    ASSERT_TRUE(vx::win32::ToWindowsPathPrepared(roundTrips[i].host.c_str(), windows, MAX_PATH)) << "case " << i;
    EXPECT_EQ(std::u16string(windows), roundTrips[i].windows) << "case " << i;
  }

  const std::u16string failures[] = {u"Q:\\no drive", u"relative\\path", u"C:", u""};
  for (size_t i = 0; i < std::size(failures); ++i) {
    char host[PATH_MAX] = "#";
    EXPECT_FALSE(vx::win32::ToHostPathPrepared(failures[i].c_str(), host, sizeof host)) << "case " << i;
  }
  char small[8];
  EXPECT_FALSE(vx::win32::ToHostPathPrepared(u"Z:\\a\\long\\path", small, sizeof small));
  WCHAR tiny[6];
  EXPECT_FALSE(vx::win32::ToWindowsPathPrepared("/usr/lib/something", tiny, 6));
  EXPECT_FALSE(vx::win32::ToWindowsPathPrepared("not/absolute", tiny, 6));
}

}  // namespace
