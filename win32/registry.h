// HKEY_LOCAL_MACHINE, read from the prefix's system.reg in Wine's text
// format. The file is parsed into a snapshot that is kept while its path,
// inode, size and modification time stay the same, so a scan reads it once;
// every key opened from HKEY_LOCAL_MACHINE sees the snapshot of its open.
// Wine rewrites the file while a wineserver runs: it is only ever read.
// Registry calls return the error code and leave the last error alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"

using REGSAM = DWORD;
using PFILETIME = FILETIME*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000000)));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000001)));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000002)));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000003)));

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_RESOURCE_LIST = 8;
constexpr DWORD REG_QWORD = 11;

// Open options.
constexpr DWORD REG_OPTION_RESERVED = 0x00000000;
constexpr DWORD REG_OPTION_BACKUP_RESTORE = 0x00000004;
constexpr DWORD REG_OPTION_OPEN_LINK = 0x00000008;

// Access rights and view flags.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Opens subKey below key. Only HKEY_LOCAL_MACHINE and keys opened from it
// are known. KEY_WOW64_32KEY gives the 32-bit view: a path through
// "Software" goes through "Software\Wow6432Node". Write access is refused
// with ERROR_ACCESS_DENIED; a missing key is ERROR_FILE_NOT_FOUND.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM samDesired, PHKEY result);

// The name of the index-th subkey, in Wine's order (case-insensitively
// sorted). ERROR_NO_MORE_ITEMS past the end; ERROR_MORE_DATA when the name
// and its terminator do not fit in *nameLength units.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPWSTR className,
                      LPDWORD classLength, PFILETIME lastWriteTime);

// A value of key; a null or empty name is the key's default value. With a
// null data pointer only the type and size are reported; ERROR_MORE_DATA
// (and the size needed in *dataSize) when the data does not fit.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);

LSTATUS RegCloseKey(HKEY key);

namespace vx::win32 {

// One parsed registry file. Node 0 is the root (the file's "All keys
// relative to" key); every node's subkeys are sorted case-insensitively.
class RegistrySnapshot {
 public:
  static constexpr uint32_t kRoot = 0;
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Value {
    std::u16string name;  // empty for the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
  };

  struct Key {
    std::u16string name;
    std::u16string className;
    FILETIME lastWrite{};
    uint32_t parent = kNone;
    bool isLink = false;  // a "#link" key; its target is its SymbolicLinkValue
    std::vector<uint32_t> subkeys;
    std::vector<Value> values;  // sorted case-insensitively by name
  };

  const Key& At(uint32_t node) const { return keys_[node]; }
  size_t KeyCount() const { return keys_.size(); }

  // The subkey of node with the given name (case-insensitive), or kNone.
  uint32_t Child(uint32_t node, std::u16string_view name) const;
  // The value of node with the given name (case-insensitive), or null.
  const Value* FindValue(uint32_t node, std::u16string_view name) const;
  // The node at a backslash-separated path below node, links not followed;
  // kNone when absent.
  uint32_t Find(uint32_t node, std::u16string_view path) const;

  // Lines that could not be understood and were passed over.
  size_t SkippedLines() const { return skippedLines_; }

 private:
  friend class RegistryParser;
  std::vector<Key> keys_;
  size_t skippedLines_ = 0;
};

// Parses a registry file in Wine's text format. Never fails: a line that
// cannot be understood is skipped (and a value line after a skipped key line
// is dropped with it), so any input yields a snapshot.
std::shared_ptr<const RegistrySnapshot> ParseRegistryText(std::string_view text);

// The snapshot of $WINEPREFIX/system.reg, re-read only when the file has
// changed; an empty snapshot when it cannot be read.
std::shared_ptr<const RegistrySnapshot> MachineRegistry();

}  // namespace vx::win32
