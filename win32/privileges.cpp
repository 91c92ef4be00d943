#include "win32/privileges.h"

#include <mutex>
#include <string_view>

#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/strings.h"

namespace {

struct PrivilegeName {
  const char16_t* name;
  DWORD luid;
};

// The privileges Windows defines, with the identifiers it gives them.
const PrivilegeName kPrivileges[] = {
    {u"SeCreateTokenPrivilege", 2},
    {u"SeAssignPrimaryTokenPrivilege", 3},
    {u"SeLockMemoryPrivilege", 4},
    {u"SeIncreaseQuotaPrivilege", 5},
    {u"SeMachineAccountPrivilege", 6},
    {u"SeTcbPrivilege", 7},
    {u"SeSecurityPrivilege", 8},
    {u"SeTakeOwnershipPrivilege", 9},
    {u"SeLoadDriverPrivilege", 10},
    {u"SeSystemProfilePrivilege", 11},
    {u"SeSystemtimePrivilege", 12},
    {u"SeProfileSingleProcessPrivilege", 13},
    {u"SeIncreaseBasePriorityPrivilege", 14},
    {u"SeCreatePagefilePrivilege", 15},
    {u"SeCreatePermanentPrivilege", 16},
    {u"SeBackupPrivilege", 17},
    {u"SeRestorePrivilege", 18},
    {u"SeShutdownPrivilege", 19},
    {u"SeDebugPrivilege", 20},
    {u"SeAuditPrivilege", 21},
    {u"SeSystemEnvironmentPrivilege", 22},
    {u"SeChangeNotifyPrivilege", 23},
    {u"SeRemoteShutdownPrivilege", 24},
    {u"SeUndockPrivilege", 25},
    {u"SeSyncAgentPrivilege", 26},
    {u"SeEnableDelegationPrivilege", 27},
    {u"SeManageVolumePrivilege", 28},
    {u"SeImpersonatePrivilege", 29},
    {u"SeCreateGlobalPrivilege", 30},
    {u"SeTrustedCredManAccessPrivilege", 31},
    {u"SeRelabelPrivilege", 32},
    {u"SeIncreaseWorkingSetPrivilege", 33},
    {u"SeTimeZonePrivilege", 34},
    {u"SeCreateSymbolicLinkPrivilege", 35},
    {u"SeDelegateSessionUserImpersonatePrivilege", 36},
};
constexpr DWORD kFirstLuid = 2;
constexpr DWORD kPrivilegeCount = sizeof kPrivileges / sizeof kPrivileges[0];
constexpr DWORD kNotHeld = 0xFFFFFFFF;

HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// The privileges of the process token, indexed by identifier - kFirstLuid:
// their attributes, or kNotHeld once removed. One token per process, shared
// by every handle opened on it.
struct ProcessToken {
  std::mutex mutex;
  DWORD attributes[kPrivilegeCount];

  ProcessToken() {
    for (DWORD i = 0; i < kPrivilegeCount; ++i) attributes[i] = 0;
    // What an elevated token has switched on from the start.
    for (const char16_t* name : {u"SeChangeNotifyPrivilege", u"SeImpersonatePrivilege", u"SeCreateGlobalPrivilege"}) {
      for (DWORD i = 0; i < kPrivilegeCount; ++i)
        if (std::u16string_view(kPrivileges[i].name) == name)
          attributes[i] = SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT;
    }
  }
};

ProcessToken& TheToken() {
  static ProcessToken* token = new ProcessToken;  // used by detached threads until exit
  return *token;
}

class TokenObject : public vx::win32::KernelObject {
 public:
  explicit TokenObject(DWORD access) : access(access) {}
  const DWORD access;
};

const PrivilegeName* FindPrivilege(std::u16string_view name) {
  for (const PrivilegeName& entry : kPrivileges)
    if (vx::win32::EqualNoCase(entry.name, name)) return &entry;
  return nullptr;
}

// Index into ProcessToken::attributes, or -1 for an identifier Windows does
// not define.
int IndexOf(const LUID& luid) {
  if (luid.HighPart != 0 || luid.LowPart < kFirstLuid || luid.LowPart >= kFirstLuid + kPrivilegeCount) return -1;
  return static_cast<int>(luid.LowPart - kFirstLuid);
}

DWORD SizeForEntries(DWORD count) {
  return static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) + sizeof(LUID_AND_ATTRIBUTES) * (count ? count : 1));
}

}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token) {
  if (!token) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (process != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *token = vx::win32::NewHandle(std::make_shared<TokenObject>(desiredAccess));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid) {
  if (systemName && *systemName) {
    // Only the local system's privileges can be looked up.
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!name || !luid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const PrivilegeName* entry = FindPrivilege(std::u16string_view(name, vx::win32::WideLength(name)));
  if (!entry) {
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
  }
  luid->LowPart = entry->luid;
  luid->HighPart = 0;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAllPrivileges, PTOKEN_PRIVILEGES newState,
                           DWORD bufferLength, PTOKEN_PRIVILEGES previousState, DWORD* returnLength) {
  auto object = vx::win32::LookupHandleAs<TokenObject>(token);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD needAccess = TOKEN_ADJUST_PRIVILEGES | (previousState ? TOKEN_QUERY : 0);
  if ((object->access & needAccess) != needAccess) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!disableAllPrivileges && !newState) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (previousState && !returnLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  ProcessToken& state = TheToken();
  std::lock_guard<std::mutex> lock(state.mutex);

  // Work out the new attributes first, so that a short previous-state
  // buffer leaves the token as it was.
  DWORD next[kPrivilegeCount];
  for (DWORD i = 0; i < kPrivilegeCount; ++i) next[i] = state.attributes[i];
  bool allAssigned = true;
  if (disableAllPrivileges) {
    for (DWORD i = 0; i < kPrivilegeCount; ++i)
      if (next[i] != kNotHeld) next[i] &= ~SE_PRIVILEGE_ENABLED;
  } else {
    for (DWORD k = 0; k < newState->PrivilegeCount; ++k) {
      const LUID_AND_ATTRIBUTES& change = newState->Privileges[k];
      int i = IndexOf(change.Luid);
      if (i < 0 || next[i] == kNotHeld) {
        allAssigned = false;
        continue;
      }
      if (change.Attributes & SE_PRIVILEGE_REMOVED)
        next[i] = kNotHeld;
      else if (change.Attributes & SE_PRIVILEGE_ENABLED)
        next[i] |= SE_PRIVILEGE_ENABLED;
      else
        next[i] &= ~SE_PRIVILEGE_ENABLED;
    }
  }

  DWORD changed = 0;
  for (DWORD i = 0; i < kPrivilegeCount; ++i)
    if (next[i] != state.attributes[i]) ++changed;
  if (previousState) {
    DWORD needed = SizeForEntries(changed);
    *returnLength = needed;
    if (bufferLength < needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    previousState->PrivilegeCount = changed;
    DWORD k = 0;
    for (DWORD i = 0; i < kPrivilegeCount; ++i) {
      if (next[i] == state.attributes[i]) continue;
      previousState->Privileges[k].Luid = LUID{kPrivileges[i].luid, 0};
      previousState->Privileges[k].Attributes = state.attributes[i];
      ++k;
    }
  }
  for (DWORD i = 0; i < kPrivilegeCount; ++i) state.attributes[i] = next[i];
  SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

namespace vx::win32 {

bool ProcessPrivilegeAttributes(const WCHAR* name, DWORD& attributes) {
  if (!name) return false;
  const PrivilegeName* entry = FindPrivilege(std::u16string_view(name, WideLength(name)));
  if (!entry) return false;
  ProcessToken& state = TheToken();
  std::lock_guard<std::mutex> lock(state.mutex);
  DWORD value = state.attributes[entry->luid - kFirstLuid];
  if (value == kNotHeld) return false;
  attributes = value;
  return true;
}

}  // namespace vx::win32
