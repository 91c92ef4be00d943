// The privileges the process switches on at start-up, so that backup-
// semantics opens and backup-option registry opens are not stopped by
// access lists.
#pragma once

#include "win32/types.h"

// Enables one privilege in the process token: 1 when the platform accepted
// the adjustment (also when the token does not hold the privilege), else 0.
int EnablePrivilege(const WCHAR* name);

// Enables the fixed set of 13 privileges, ignoring each result; always 1.
int EnableProcessPrivileges();
