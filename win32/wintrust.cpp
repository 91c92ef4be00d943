// WinVerifyTrust for the generic verify action on a file: the Authenticode
// check of authenticode.cpp against the code-signing store of the program.
#include "win32/wintrust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <string>

#include "win32/authenticode.h"
#include "win32/errors.h"
#include "win32/pe.h"

namespace vx::win32 {

std::string CodeSigningRoots() {
  const char* bundle = std::getenv("VEXILOR_CODESIGN_BUNDLE");
  if (!bundle) return std::string(BuiltInCodeSigningRoots());
  // Close-on-exec like every descriptor of ours, so that a program started
  // meanwhile on another thread inherits nothing.
  int fd = open(bundle, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) text.clear();
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace vx::win32

namespace {

bool SameGuid(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

LONG Answer(LONG status) {
  SetLastError(static_cast<DWORD>(status));
  return status;
}

}  // namespace

LONG WinVerifyTrust(HWND, GUID* action, LPVOID data) {
  if (!action || !SameGuid(*action, WINTRUST_ACTION_GENERIC_VERIFY_V2)) return Answer(TRUST_E_PROVIDER_UNKNOWN);
  auto* trust = static_cast<WINTRUST_DATA*>(data);
  if (!trust || trust->cbStruct < offsetof(WINTRUST_DATA, hWVTStateData) + sizeof(HANDLE)) {
    return Answer(static_cast<LONG>(ERROR_INVALID_PARAMETER));
  }
  // No state is kept between calls, so closing has nothing to release.
  if (trust->dwStateAction == WTD_STATEACTION_CLOSE) {
    trust->hWVTStateData = nullptr;
    return Answer(ERROR_SUCCESS);
  }
  if (trust->dwUnionChoice != WTD_CHOICE_FILE) return Answer(TRUST_E_SUBJECT_FORM_UNKNOWN);
  const WINTRUST_FILE_INFO* file = trust->pFile;
  if (!file || file->cbStruct < offsetof(WINTRUST_FILE_INFO, hFile) + sizeof(HANDLE)) {
    return Answer(static_cast<LONG>(ERROR_INVALID_PARAMETER));
  }

  vx::win32::pe::HandleSource byHandle;
  vx::win32::pe::FileSource byPath;
  vx::win32::pe::ByteSource* source = nullptr;
  if (file->hFile && file->hFile != INVALID_HANDLE_VALUE) {
    if (byHandle.Open(file->hFile)) source = &byHandle;
  } else if (!file->pcwszFilePath) {
    return Answer(static_cast<LONG>(ERROR_INVALID_PARAMETER));
  } else if (byPath.Open(file->pcwszFilePath)) {
    source = &byPath;
  }
  if (!source) return TRUST_E_NOSIGNATURE;  // the last error is the open's

  vx::win32::AuthenticodeResult result =
      vx::win32::VerifyAuthenticode(*source, vx::win32::CodeSigningRoots(), std::time(nullptr));
  trust->hWVTStateData = nullptr;
  return Answer(result.status);
}
