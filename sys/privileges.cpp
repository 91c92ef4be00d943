#include "sys/privileges.h"

#include "win32/handles.h"
#include "win32/privileges.h"
#include "win32/text.h"

namespace {

const WCHAR* const kProcessPrivileges[] = {
    u"SeLoadDriverPrivilege",
    u"SeDebugPrivilege",
    u"SeBackupPrivilege",
    u"SeRestorePrivilege",
    u"SeSecurityPrivilege",
    u"SeSystemEnvironmentPrivilege",
    u"SeManageVolumePrivilege",
    u"SeAssignPrimaryTokenPrivilege",
    u"SeIncreaseQuotaPrivilege",
    u"SeTakeOwnershipPrivilege",
    u"SeShutdownPrivilege",
    u"SeProfileSingleProcessPrivilege",
    u"SeImpersonatePrivilege",
};

}  // namespace

int EnablePrivilege(const WCHAR* name) {
  if (!name || IsBadReadPtr(name, 1)) return 0;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return 0;
  int result = 0;
  TOKEN_PRIVILEGES privileges{};
  if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) {
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    result = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) ? 1 : 0;
  }
  CloseHandle(token);
  return result;
}

int EnableProcessPrivileges() {
  for (const WCHAR* name : kProcessPrivileges) EnablePrivilege(name);
  return 1;
}
