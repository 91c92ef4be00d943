#include "win32/resources.h"

#include <map>
#include <mutex>
#include <string>

#include "win32/errors.h"
#include "win32/strings.h"

namespace vx::win32 {
namespace {

struct Resource {
  const void* data;
  size_t size;
};

struct ResourceTable {
  std::mutex mutex;
  // Keyed by folded type and name: resource names ignore case.
  std::map<std::pair<std::u16string, std::u16string>, Resource> entries;
};

ResourceTable& Table() {
  static ResourceTable* table = new ResourceTable;  // filled by static initialisers
  return *table;
}

std::u16string Key(LPCWSTR id) {
  if (IS_INTRESOURCE(id)) {
    std::string digits = "#" + std::to_string(reinterpret_cast<uintptr_t>(id));
    return std::u16string(digits.begin(), digits.end());
  }
  std::u16string key = Folded(id);
  // "#0001" and "#1" name the same integer.
  if (key.size() > 1 && key[0] == u'#' && key.find_first_not_of(u"0123456789", 1) == std::u16string::npos) {
    unsigned long value = 0;
    for (size_t i = 1; i < key.size(); ++i) value = value * 10 + (key[i] - u'0');
    std::string digits = "#" + std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
  }
  return key;
}

HMODULE SelfModule() {
  static char anchor;
  return reinterpret_cast<HMODULE>(&anchor);
}

}  // namespace

void RegisterResource(const char16_t* type, const char16_t* name, const void* data, size_t size) {
  ResourceTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.entries[{Key(type), Key(name)}] = Resource{data, size};
}

}  // namespace vx::win32

using namespace vx::win32;

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (moduleName) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return SelfModule();
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if ((module && module != SelfModule()) || !name || !type) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  ResourceTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.entries.find({Key(type), Key(name)});
  if (it == table.entries.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // The entry's address is stable: map nodes never move.
  return reinterpret_cast<HRSRC>(&it->second);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return const_cast<void*>(reinterpret_cast<Resource*>(resource)->data);
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(reinterpret_cast<Resource*>(resource)->size);
}

LPVOID LockResource(HGLOBAL data) { return data; }

BOOL FreeResource(HGLOBAL) { return FALSE; }
