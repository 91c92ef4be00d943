// The skin archive: a ZIP held in memory whose entries are encrypted with
// the traditional PKWARE method, and the one archive the process has open.
// The toolkit reads its skins and pictures from it and the catalog its
// documents; neither owns it, so it lives below both.
#pragma once

#include "win32/types.h"

struct ZipArchive;
using HZIP = ZipArchive*;
using ZRESULT = DWORD;

constexpr ZRESULT ZR_OK = 0x00000000;
constexpr ZRESULT ZR_NOTFOUND = 0x00000500;    // no such entry
constexpr ZRESULT ZR_CORRUPT = 0x00000700;     // damaged data or checksum mismatch
constexpr ZRESULT ZR_PASSWORD = 0x00001000;    // wrong or missing password
constexpr ZRESULT ZR_ARGS = 0x00010000;        // bad handle, index or buffer
constexpr ZRESULT ZR_MEMSIZE = 0x00030000;     // buffer size is not the entry's size
constexpr ZRESULT ZR_NOTINITED = 0x00020000;   // no archive open
constexpr ZRESULT ZR_FAILED = 0x00040000;      // anything else

struct ZIPENTRY {
  int index;
  WCHAR name[MAX_PATH];
  DWORD attr;
  FILETIME atime, ctime, mtime;
  long comp_size;
  long unc_size;
};

// Opens an archive held in memory (the bytes must outlive the handle). Null
// when the bytes are not a ZIP archive.
HZIP OpenZip(const void* data, unsigned int length, const WCHAR* password);
ZRESULT CloseZip(HZIP hz);
// True for a handle opened for reading by OpenZip.
bool IsZipOpenForReading(HZIP hz);
// Looks an entry up by name (ignoring case when ignoreCase) and fills its
// index and sizes.
ZRESULT FindZipItem(HZIP hz, const WCHAR* name, bool ignoreCase, int* index, ZIPENTRY* ze);
// Unpacks a whole entry into dst, whose length must be the entry's
// uncompressed size.
ZRESULT UnzipItem(HZIP hz, int index, void* dst, unsigned int length);

namespace vx::skin {

// Opens the bytes as the process's skin archive, closing the one open
// before; bytes that are no archive leave none open. Safe from any thread.
void SetSkinArchive(const void* data, unsigned int length, const WCHAR* password);
// The process's skin archive, or null. The handle stays valid until the
// next SetSkinArchive.
HZIP SkinArchive();

}  // namespace vx::skin
