// Process tokens and privileges. Every Windows privilege name is known and
// the process token holds them all, as an elevated administrator's does;
// adjusting one changes only our own bookkeeping, since the host has no
// such notion. An unknown name fails with ERROR_NO_SUCH_PRIVILEGE.
#pragma once

#include "win32/types.h"

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
using PLUID = LUID*;

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};

struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];  // PrivilegeCount entries follow
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x00000001;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
constexpr DWORD SE_PRIVILEGE_REMOVED = 0x00000004;
constexpr DWORD SE_PRIVILEGE_USED_FOR_ACCESS = 0x80000000;

constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
constexpr DWORD TOKEN_DUPLICATE = 0x0002;
constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_QUERY_SOURCE = 0x0010;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD TOKEN_ADJUST_GROUPS = 0x0040;
constexpr DWORD TOKEN_ADJUST_DEFAULT = 0x0080;
constexpr DWORD TOKEN_ADJUST_SESSIONID = 0x0100;
constexpr DWORD TOKEN_ALL_ACCESS = 0x000F01FF;

// The pseudo handle of the calling process; it needs no closing.
HANDLE GetCurrentProcess();

// Opens the token of the current process (the only process whose token is
// reachable) with the given access. The handle is closed with CloseHandle.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token);

// The identifier of a privilege by name, case-insensitively; systemName
// must be null or empty (the local system).
BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid);

// Enables, disables or removes the listed privileges (TOKEN_ADJUST_PRIVILEGES
// access; also TOKEN_QUERY when previousState is asked for). TRUE with last
// error ERROR_SUCCESS, or ERROR_NOT_ALL_ASSIGNED when some privilege is not
// held by the token. previousState receives the earlier attributes of the
// privileges that changed; if bufferLength is too small, nothing changes and
// the call fails with ERROR_INSUFFICIENT_BUFFER and the size needed in
// *returnLength.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAllPrivileges, PTOKEN_PRIVILEGES newState,
                           DWORD bufferLength, PTOKEN_PRIVILEGES previousState, DWORD* returnLength);

namespace vx::win32 {

// Attributes of the named privilege in the process token (0 when disabled
// or removed); false for an unknown name or one the token no longer holds.
bool ProcessPrivilegeAttributes(const WCHAR* name, DWORD& attributes);

}  // namespace vx::win32
