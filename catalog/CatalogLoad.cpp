// Loading the catalog documents out of the process's skin archive.
#include <climits>
#include <cstring>
#include <vector>

#include "catalog/Catalog.h"
#include "skinarchive/SkinArchive.h"

bool LoadCatalogDocument(const WCHAR* entryName, TiXmlDocument* document) {
  if (entryName == nullptr || document == nullptr) return false;
  HZIP archive = vx::skin::SkinArchive();
  if (archive == nullptr || !IsZipOpenForReading(archive)) return false;
  int index = -1;
  ZIPENTRY entry{};
  if (FindZipItem(archive, entryName, true, &index, &entry) != ZR_OK) return false;
  if (entry.unc_size <= 0 || entry.unc_size > INT32_MAX) return false;

  std::vector<char> buffer(static_cast<size_t>(entry.unc_size), '\0');
  bool loaded = false;
  if (UnzipItem(archive, index, buffer.data(), static_cast<unsigned int>(entry.unc_size)) == ZR_OK) {
    loaded = ParseCatalogBuffer(document, buffer.data(), static_cast<int32_t>(entry.unc_size)) &&
             document->RootElement() != nullptr;
  }
  // The unpacked catalog text does not linger in freed memory.
  explicit_bzero(buffer.data(), buffer.size());
  return loaded;
}

bool LoadCatalogStore() {
  bool all = true;
  for (const WCHAR* name : kCatalogEntryNames) all = LoadCatalogDocument(name, CatalogDocument(name)) && all;
  return all;
}
