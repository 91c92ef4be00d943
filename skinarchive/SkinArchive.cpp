// Read access to the skin archive over libzip, from memory.
#include "skinarchive/SkinArchive.h"

#include <zip.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "win32/strings.h"

namespace {

// Marks a live handle, so that a closed or foreign pointer is refused.
constexpr uint32_t kOpenArchiveMagic = 0x5A495052;

std::string Utf8(const WCHAR* text) { return vx::win32::ToUtf8(text); }

}  // namespace

struct ZipArchive {
  zip_t* zip = nullptr;
  std::mutex mutex;  // one archive is read by the window thread and the start-up worker
  uint32_t magic = kOpenArchiveMagic;
};

namespace {

ZRESULT FromZipError(int code) {
  switch (code) {
    case ZIP_ER_OK:
      return ZR_OK;
    case ZIP_ER_NOENT:
      return ZR_NOTFOUND;
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_NOPASSWD:
      return ZR_PASSWORD;
    case ZIP_ER_CRC:
    case ZIP_ER_INCONS:
    case ZIP_ER_COMPRESSED_DATA:
    case ZIP_ER_ZLIB:
      return ZR_CORRUPT;
    case ZIP_ER_INVAL:
      return ZR_ARGS;
  }
  return ZR_FAILED;
}

}  // namespace

HZIP OpenZip(const void* data, unsigned int length, const WCHAR* password) {
  if (!data || length == 0) return nullptr;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data, length, 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return nullptr;
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!zip) {
    zip_source_free(source);
    return nullptr;
  }
  if (password && *password && zip_set_default_password(zip, Utf8(password).c_str()) != 0) {
    zip_discard(zip);
    return nullptr;
  }
  auto* archive = new ZipArchive;
  archive->zip = zip;
  return archive;
}

ZRESULT CloseZip(HZIP hz) {
  if (!IsZipOpenForReading(hz)) return ZR_ARGS;
  zip_discard(hz->zip);
  hz->magic = 0;
  delete hz;
  return ZR_OK;
}

bool IsZipOpenForReading(HZIP hz) { return hz && hz->magic == kOpenArchiveMagic && hz->zip; }

ZRESULT FindZipItem(HZIP hz, const WCHAR* name, bool ignoreCase, int* index, ZIPENTRY* ze) {
  if (!IsZipOpenForReading(hz)) return ZR_NOTINITED;
  if (!name || !index) return ZR_ARGS;
  std::lock_guard<std::mutex> lock(hz->mutex);
  zip_int64_t found = zip_name_locate(hz->zip, Utf8(name).c_str(), ignoreCase ? ZIP_FL_NOCASE : 0);
  if (found < 0) {
    *index = -1;
    return ZR_NOTFOUND;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(hz->zip, static_cast<zip_uint64_t>(found), 0, &st) != 0)
    return FromZipError(zip_error_code_zip(zip_get_error(hz->zip)));
  *index = static_cast<int>(found);
  if (ze) {
    *ze = ZIPENTRY{};
    ze->index = *index;
    std::u16string wide = vx::win32::FromUtf8(st.name ? st.name : "");
    size_t n = std::min(wide.size(), static_cast<size_t>(MAX_PATH - 1));
    std::copy(wide.begin(), wide.begin() + static_cast<ptrdiff_t>(n), ze->name);
    ze->name[n] = 0;
    ze->comp_size = static_cast<long>(st.comp_size);
    ze->unc_size = static_cast<long>(st.size);
  }
  return ZR_OK;
}

ZRESULT UnzipItem(HZIP hz, int index, void* dst, unsigned int length) {
  if (!IsZipOpenForReading(hz)) return ZR_NOTINITED;
  if (index < 0 || (!dst && length)) return ZR_ARGS;
  std::lock_guard<std::mutex> lock(hz->mutex);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(hz->zip, static_cast<zip_uint64_t>(index), 0, &st) != 0) return ZR_ARGS;
  if (st.size != length) return ZR_MEMSIZE;
  zip_file_t* file = zip_fopen_index(hz->zip, static_cast<zip_uint64_t>(index), 0);
  if (!file) return FromZipError(zip_error_code_zip(zip_get_error(hz->zip)));
  zip_uint64_t done = 0;
  ZRESULT result = ZR_OK;
  while (done < length) {
    zip_int64_t n = zip_fread(file, static_cast<char*>(dst) + done, length - done);
    if (n < 0) {
      result = FromZipError(zip_error_code_zip(zip_file_get_error(file)));
      if (result == ZR_OK) result = ZR_FAILED;
      break;
    }
    if (n == 0) {
      result = ZR_CORRUPT;
      break;
    }
    done += static_cast<zip_uint64_t>(n);
  }
  // Reading to the end checks the CRC; a wrong password that slipped past
  // the one-byte check shows up here.
  if (result == ZR_OK) {
    char extra;
    zip_int64_t n = zip_fread(file, &extra, 1);
    if (n < 0) result = FromZipError(zip_error_code_zip(zip_file_get_error(file)));
    if (result == ZR_OK && n > 0) result = ZR_CORRUPT;
  }
  if (zip_fclose(file) != 0 && result == ZR_OK) result = ZR_CORRUPT;
  return result;
}

namespace vx::skin {
namespace {

struct OpenArchive {
  std::mutex mutex;
  HZIP zip = nullptr;
};

OpenArchive& Current() {
  static OpenArchive* archive = new OpenArchive;  // read by workers until exit
  return *archive;
}

}  // namespace

void SetSkinArchive(const void* data, unsigned int length, const WCHAR* password) {
  OpenArchive& archive = Current();
  std::lock_guard<std::mutex> lock(archive.mutex);
  if (archive.zip) CloseZip(archive.zip);
  archive.zip = OpenZip(data, length, password);
}

HZIP SkinArchive() {
  OpenArchive& archive = Current();
  std::lock_guard<std::mutex> lock(archive.mutex);
  return archive.zip;
}

}  // namespace vx::skin
