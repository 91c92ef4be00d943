// Authenticode verification. Not built yet: no file is trusted.
#include "win32/wintrust.h"

LONG WinVerifyTrust(HWND, GUID*, LPVOID) { return TRUST_E_PROVIDER_UNKNOWN; }
