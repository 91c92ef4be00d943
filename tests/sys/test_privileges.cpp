// EnablePrivilege and EnableProcessPrivileges over the process token.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sys/privileges.h"
#include "win32/handles.h"
#include "win32/privileges.h"
#include "win32/strings.h"

namespace {

const WCHAR* const kStartupSet[] = {
    u"SeLoadDriverPrivilege",        u"SeDebugPrivilege",           u"SeBackupPrivilege",
    u"SeRestorePrivilege",           u"SeSecurityPrivilege",        u"SeSystemEnvironmentPrivilege",
    u"SeManageVolumePrivilege",      u"SeAssignPrimaryTokenPrivilege", u"SeIncreaseQuotaPrivilege",
    u"SeTakeOwnershipPrivilege",     u"SeShutdownPrivilege",        u"SeProfileSingleProcessPrivilege",
    u"SeImpersonatePrivilege",
};

bool Enabled(const WCHAR* name) {
  DWORD attributes = 0;
  return vx::win32::ProcessPrivilegeAttributes(name, attributes) && (attributes & SE_PRIVILEGE_ENABLED);
}

// Takes a privilege out of the token, as a token without elevation lacks it.
void RemoveFromToken(const WCHAR* name) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
  TOKEN_PRIVILEGES change{1, {{{0, 0}, SE_PRIVILEGE_REMOVED}}};
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, name, &change.Privileges[0].Luid));
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr));
  CloseHandle(token);
}

TEST(EnablePrivilege, ResultsByName) {
  long pageSize = sysconf(_SC_PAGESIZE);
  void* page = mmap(nullptr, static_cast<size_t>(pageSize), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  const struct {
    const WCHAR* name;
    int result;
    bool enabledAfter;
  } cases[] = {
      {u"SeTimeZonePrivilege", 1, true},
      {u"secreatesymboliclinkprivilege", 1, true},
      {u"SeNoSuchPrivilege", 0, false},
      {u"", 0, false},
      {nullptr, 0, false},
      {static_cast<const WCHAR*>(page), 0, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(EnablePrivilege(cases[i].name), cases[i].result) << "case " << i;
    if (cases[i].enabledAfter) {
      EXPECT_TRUE(Enabled(cases[i].name)) << "case " << i;
    }
  }
  munmap(page, static_cast<size_t>(pageSize));
}

TEST(EnableProcessPrivileges, EnablesTheStartupSetAndNothingElse) {
  ASSERT_FALSE(Enabled(u"SeBackupPrivilege"));
  EXPECT_EQ(EnableProcessPrivileges(), 1);
  for (const WCHAR* name : kStartupSet) EXPECT_TRUE(Enabled(name)) << vx::win32::ToUtf8(name);
  for (const WCHAR* name : {u"SeTcbPrivilege", u"SeCreateTokenPrivilege", u"SeLockMemoryPrivilege"})
    EXPECT_FALSE(Enabled(name)) << vx::win32::ToUtf8(name);
}

TEST(EnableProcessPrivileges, PrivilegesTheTokenLacksStayOffAndTheRestGoOn) {
  // Switch everything off again, then take two of the set away.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
  ASSERT_TRUE(AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr));
  CloseHandle(token);
  RemoveFromToken(u"SeLoadDriverPrivilege");
  RemoveFromToken(u"SeDebugPrivilege");

  // The platform accepts the request even for a privilege the token lacks.
  EXPECT_EQ(EnablePrivilege(u"SeDebugPrivilege"), 1);
  EXPECT_EQ(EnableProcessPrivileges(), 1);
  EXPECT_FALSE(Enabled(u"SeLoadDriverPrivilege"));
  EXPECT_FALSE(Enabled(u"SeDebugPrivilege"));
  for (size_t i = 2; i < std::size(kStartupSet); ++i) EXPECT_TRUE(Enabled(kStartupSet[i])) << "privilege " << i;
}

}  // namespace
