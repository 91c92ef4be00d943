// Process token handles and privilege adjustment.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/privileges.h"

namespace {

HANDLE OpenToken(DWORD access) {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), access, &token));
  return token;
}

LUID Luid(const WCHAR* name) {
  LUID luid{};
  EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &luid));
  return luid;
}

// One adjustment of one privilege; the earlier attributes of what changed.
struct Adjusted {
  BOOL ok;
  DWORD error;
  std::vector<LUID_AND_ATTRIBUTES> previous;
};

Adjusted Adjust(HANDLE token, LUID luid, DWORD attributes) {
  TOKEN_PRIVILEGES change{};
  change.PrivilegeCount = 1;
  change.Privileges[0].Luid = luid;
  change.Privileges[0].Attributes = attributes;
  alignas(TOKEN_PRIVILEGES) BYTE buffer[512];
  DWORD needed = 0;
  SetLastError(4242);
  Adjusted result;
  result.ok = AdjustTokenPrivileges(token, FALSE, &change, sizeof buffer,
                                    reinterpret_cast<TOKEN_PRIVILEGES*>(buffer), &needed);
  result.error = GetLastError();
  if (result.ok) {
    auto* previous = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer);
    for (DWORD i = 0; i < previous->PrivilegeCount; ++i) result.previous.push_back(previous->Privileges[i]);
  }
  return result;
}

TEST(LookupPrivilegeValueW, KnowsTheWindowsNamesCaseInsensitively) {
  static const struct {
    const WCHAR* name;
    DWORD luid;  // 0: unknown
  } cases[] = {
      {u"SeAssignPrimaryTokenPrivilege", 3}, {u"SeIncreaseQuotaPrivilege", 5}, {u"SeSecurityPrivilege", 8},
      {u"SeTakeOwnershipPrivilege", 9},      {u"SeLoadDriverPrivilege", 10},    {u"SeProfileSingleProcessPrivilege", 13},
      {u"SeBackupPrivilege", 17},            {u"SeRestorePrivilege", 18},       {u"SeShutdownPrivilege", 19},
      {u"SeDebugPrivilege", 20},             {u"SeSystemEnvironmentPrivilege", 22},
      {u"SeChangeNotifyPrivilege", 23},      {u"SeManageVolumePrivilege", 28},  {u"SeImpersonatePrivilege", 29},
      {u"SeDelegateSessionUserImpersonatePrivilege", 36},
      {u"sebackupprivilege", 17},            {u"SEDEBUGPRIVILEGE", 20},
      {u"SeBackup", 0},                      {u"SeBackupPrivilegeX", 0},        {u"SeMadeUpPrivilege", 0},
      {u"", 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    LUID luid{0xEEEE, 0x7EEE};
    SetLastError(4242);
    BOOL ok = LookupPrivilegeValueW(nullptr, cases[i].name, &luid);
    if (cases[i].luid) {
      EXPECT_TRUE(ok) << "case " << i;
      EXPECT_EQ(luid.LowPart, cases[i].luid) << "case " << i;
      EXPECT_EQ(luid.HighPart, 0) << "case " << i;
    } else {
      EXPECT_FALSE(ok) << "case " << i;
      EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE) << "case " << i;
      EXPECT_EQ(luid.LowPart, 0xEEEEu) << "case " << i;
    }
  }
  LUID luid;
  EXPECT_TRUE(LookupPrivilegeValueW(u"", u"SeDebugPrivilege", &luid));
  EXPECT_FALSE(LookupPrivilegeValueW(u"\\\\elsewhere", u"SeDebugPrivilege", &luid));
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, nullptr, &luid));
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeDebugPrivilege", nullptr));
}

TEST(OpenProcessToken, TokensAreKernelHandles) {
  HANDLE token = OpenToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
  ASSERT_NE(token, nullptr);
  EXPECT_NE(token, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(token));
  EXPECT_FALSE(CloseHandle(token));

  // A closed token can no longer be adjusted.
  Adjusted closed = Adjust(token, Luid(u"SeDebugPrivilege"), SE_PRIVILEGE_ENABLED);
  EXPECT_FALSE(closed.ok);
  EXPECT_EQ(closed.error, ERROR_INVALID_HANDLE);

  HANDLE other = nullptr;
  SetLastError(0);
  EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(0x1234), TOKEN_QUERY, &other));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, nullptr));
}

TEST(AdjustTokenPrivileges, EnablesAndDisablesAndReportsWhatChanged) {
  HANDLE token = OpenToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
  LUID backup = Luid(u"SeBackupPrivilege");

  Adjusted on = Adjust(token, backup, SE_PRIVILEGE_ENABLED);
  ASSERT_TRUE(on.ok);
  EXPECT_EQ(on.error, ERROR_SUCCESS);
  ASSERT_EQ(on.previous.size(), 1u);
  EXPECT_EQ(on.previous[0].Luid.LowPart, backup.LowPart);
  EXPECT_EQ(on.previous[0].Attributes, 0u);
  DWORD attributes = 0;
  ASSERT_TRUE(vx::win32::ProcessPrivilegeAttributes(u"SeBackupPrivilege", attributes));
  EXPECT_EQ(attributes, SE_PRIVILEGE_ENABLED);

  Adjusted again = Adjust(token, backup, SE_PRIVILEGE_ENABLED);
  ASSERT_TRUE(again.ok);
  EXPECT_TRUE(again.previous.empty()) << "nothing changed the second time";

  Adjusted off = Adjust(token, backup, 0);
  ASSERT_TRUE(off.ok);
  ASSERT_EQ(off.previous.size(), 1u);
  EXPECT_EQ(off.previous[0].Attributes, SE_PRIVILEGE_ENABLED);
  ASSERT_TRUE(vx::win32::ProcessPrivilegeAttributes(u"SeBackupPrivilege", attributes));
  EXPECT_EQ(attributes, 0u);

  // A second handle sees the same token.
  HANDLE second = OpenToken(TOKEN_ADJUST_PRIVILEGES);
  TOKEN_PRIVILEGES change{1, {{backup, SE_PRIVILEGE_ENABLED}}};
  EXPECT_TRUE(AdjustTokenPrivileges(second, FALSE, &change, 0, nullptr, nullptr));
  ASSERT_TRUE(vx::win32::ProcessPrivilegeAttributes(u"sebackupprivilege", attributes));
  EXPECT_EQ(attributes, SE_PRIVILEGE_ENABLED);
  CloseHandle(second);
  CloseHandle(token);
}

TEST(AdjustTokenPrivileges, RefusesWhatTheHandleMayNotDo) {
  LUID debug = Luid(u"SeDebugPrivilege");
  static const struct {
    DWORD access;
    bool askPrevious;
    BOOL ok;
    DWORD error;
  } cases[] = {
      {TOKEN_QUERY, false, FALSE, ERROR_ACCESS_DENIED},
      {TOKEN_ADJUST_PRIVILEGES, true, FALSE, ERROR_ACCESS_DENIED},
      {TOKEN_ADJUST_PRIVILEGES, false, TRUE, ERROR_SUCCESS},
      {TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, true, TRUE, ERROR_SUCCESS},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    HANDLE token = OpenToken(cases[i].access);
    TOKEN_PRIVILEGES change{1, {{debug, SE_PRIVILEGE_ENABLED}}};
    TOKEN_PRIVILEGES previous{};
    DWORD needed = 0;
    SetLastError(4242);
    EXPECT_EQ(AdjustTokenPrivileges(token, FALSE, &change, sizeof previous, cases[i].askPrevious ? &previous : nullptr,
                                    cases[i].askPrevious ? &needed : nullptr),
              cases[i].ok)
        << "case " << i;
    EXPECT_EQ(GetLastError(), cases[i].error) << "case " << i;
    CloseHandle(token);
  }
}

TEST(AdjustTokenPrivileges, ShortPreviousStateBufferChangesNothing) {
  HANDLE token = OpenToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
  LUID shutdown = Luid(u"SeShutdownPrivilege");
  LUID restore = Luid(u"SeRestorePrivilege");
  alignas(TOKEN_PRIVILEGES) BYTE buffer[sizeof(TOKEN_PRIVILEGES) + sizeof(LUID_AND_ATTRIBUTES)];
  auto* change = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer);
  change->PrivilegeCount = 2;
  change->Privileges[0] = {shutdown, SE_PRIVILEGE_ENABLED};
  change->Privileges[1] = {restore, SE_PRIVILEGE_ENABLED};

  TOKEN_PRIVILEGES previous{};
  DWORD needed = 0;
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, change, sizeof previous, &previous, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, sizeof buffer);
  DWORD attributes = 1;
  ASSERT_TRUE(vx::win32::ProcessPrivilegeAttributes(u"SeShutdownPrivilege", attributes));
  EXPECT_EQ(attributes, 0u);

  alignas(TOKEN_PRIVILEGES) BYTE room[sizeof buffer];
  EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, change, sizeof room, reinterpret_cast<TOKEN_PRIVILEGES*>(room),
                                    &needed));
  EXPECT_EQ(reinterpret_cast<TOKEN_PRIVILEGES*>(room)->PrivilegeCount, 2u);
  ASSERT_TRUE(vx::win32::ProcessPrivilegeAttributes(u"SeShutdownPrivilege", attributes));
  EXPECT_EQ(attributes, SE_PRIVILEGE_ENABLED);
  CloseHandle(token);
}

TEST(AdjustTokenPrivileges, UnknownAndRemovedPrivilegesAreNotAssigned) {
  HANDLE token = OpenToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
  Adjusted unknown = Adjust(token, LUID{999, 0}, SE_PRIVILEGE_ENABLED);
  EXPECT_TRUE(unknown.ok);
  EXPECT_EQ(unknown.error, ERROR_NOT_ALL_ASSIGNED);

  LUID undock = Luid(u"SeUndockPrivilege");
  Adjusted removed = Adjust(token, undock, SE_PRIVILEGE_REMOVED);
  EXPECT_TRUE(removed.ok);
  EXPECT_EQ(removed.error, ERROR_SUCCESS);
  DWORD attributes;
  EXPECT_FALSE(vx::win32::ProcessPrivilegeAttributes(u"SeUndockPrivilege", attributes));

  // As on Windows, asking for a privilege the token lacks still returns
  // TRUE; only the last error tells.
  Adjusted lacking = Adjust(token, undock, SE_PRIVILEGE_ENABLED);
  EXPECT_TRUE(lacking.ok);
  EXPECT_EQ(lacking.error, ERROR_NOT_ALL_ASSIGNED);
  EXPECT_FALSE(vx::win32::ProcessPrivilegeAttributes(u"SeUndockPrivilege", attributes));

  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(token);
}

TEST(AdjustTokenPrivileges, DisableAllSwitchesEveryPrivilegeOff) {
  HANDLE token = OpenToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
  Adjust(token, Luid(u"SeTimeZonePrivilege"), SE_PRIVILEGE_ENABLED);
  DWORD attributes = 0;
  ASSERT_TRUE(vx::win32::ProcessPrivilegeAttributes(u"SeChangeNotifyPrivilege", attributes));
  EXPECT_TRUE(attributes & SE_PRIVILEGE_ENABLED) << "on from the start, as in an elevated token";

  EXPECT_TRUE(AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr));
  for (const WCHAR* name : {u"SeTimeZonePrivilege", u"SeChangeNotifyPrivilege"}) {
    ASSERT_TRUE(vx::win32::ProcessPrivilegeAttributes(name, attributes));
    EXPECT_EQ(attributes & SE_PRIVILEGE_ENABLED, 0u);
  }
  CloseHandle(token);
}

}  // namespace
