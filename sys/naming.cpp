#include "sys/naming.h"

#include "sys/text.h"
#include "win32/files.h"
#include "win32/shell.h"

namespace {

constexpr size_t kWidth = 260;
constexpr size_t kPartWidth = 256;
// A GUID name is new every time, so one failed delete is already unusual;
// the bound only keeps a folder that refuses every delete from looping.
constexpr int kGuidAttempts = 8;

// Clears whatever is at path; true when nothing is left there.
bool ClearPath(const WCHAR* path) {
  SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path);
  return !PathFileExistsW(path);
}

}  // namespace

WCHAR* MakeUniqueFilePath(const WCHAR* folder, const WCHAR* baseName) {
  if (!folder || !baseName || !PathFileExistsW(folder)) return nullptr;
  WCHAR* result = new WCHAR[kWidth]();
  if (!PathYetAnotherMakeUniqueName(result, folder, nullptr, baseName)) {
    delete[] result;
    return nullptr;
  }
  for (int attempt = 0; !ClearPath(result); ++attempt) {
    WCHAR* guidName = attempt < kGuidAttempts ? NewGuidName() : nullptr;
    bool made = guidName && PathYetAnotherMakeUniqueName(result, folder, nullptr, guidName);
    delete[] guidName;
    if (!made) {
      delete[] result;
      return nullptr;
    }
  }
  return result;
}

WCHAR* NewGuidName() {
  GUID guid;
  if (CoCreateGuid(&guid) != S_OK) return nullptr;
  WCHAR* result = new WCHAR[kWidth]();
  int written = FormatWideBuffer(result, kWidth, u"%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X",
                                 static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                                 static_cast<unsigned>(guid.Data3), static_cast<unsigned>(guid.Data4[0]),
                                 static_cast<unsigned>(guid.Data4[1]), static_cast<unsigned>(guid.Data4[2]),
                                 static_cast<unsigned>(guid.Data4[3]), static_cast<unsigned>(guid.Data4[4]),
                                 static_cast<unsigned>(guid.Data4[5]), static_cast<unsigned>(guid.Data4[6]),
                                 static_cast<unsigned>(guid.Data4[7]));
  if (written < 0) {
    delete[] result;
    return nullptr;
  }
  return result;
}

WCHAR* FileNameOfPath(const WCHAR* path) {
  if (!path) return nullptr;
  WCHAR* result = new WCHAR[kWidth]();
  WCHAR name[kPartWidth];
  WCHAR ext[kPartWidth];
  if (_wsplitpath_s(path, nullptr, 0, nullptr, 0, name, kPartWidth, ext, kPartWidth) != 0) return result;
  // A name and extension that together need 260 characters or more have
  // no place in the buffer; an empty text is safer than a cut one.
  if (FormatWideBuffer(result, kWidth, u"%s%s", name, ext) < 0) result[0] = 0;
  return result;
}
