// Resources of the executable: a table of our own that the build fills
// (resources/CMakeLists.txt links files in as named resources). Names and
// types are texts, or integers made with MAKEINTRESOURCEW; a text of the
// form "#123" stands for the integer 123, as there.
#pragma once

#include "win32/types.h"

inline LPCWSTR MAKEINTRESOURCEW(uintptr_t id) { return reinterpret_cast<LPCWSTR>(id); }
inline bool IS_INTRESOURCE(LPCWSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

inline const LPCWSTR RT_ICON = MAKEINTRESOURCEW(3);
inline const LPCWSTR RT_RCDATA = MAKEINTRESOURCEW(10);
inline const LPCWSTR RT_GROUP_ICON = MAKEINTRESOURCEW(14);

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
DWORD SizeofResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
BOOL FreeResource(HGLOBAL data);

// The program's own module (null name); no other module is known.
HMODULE GetModuleHandleW(LPCWSTR moduleName);

namespace vx::win32 {

// Files one resource of the program; the build's generated sources do this
// from static initialisers. The bytes must live as long as the process.
// Type and name use the text form ("ZIPRES", "IDR_ZIPRES", "#14", "#1").
void RegisterResource(const char16_t* type, const char16_t* name, const void* data, size_t size);

struct ResourceRegistration {
  ResourceRegistration(const char16_t* type, const char16_t* name, const void* data, size_t size) {
    RegisterResource(type, name, data, size);
  }
};

}  // namespace vx::win32
