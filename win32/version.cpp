// Version resources: the RT_VERSION resource (name 1, the first language
// listed) of a PE file, found by the bounded reader of pe.cpp, and the walk
// of its block tree.
#include "win32/version.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "win32/errors.h"
#include "win32/pe.h"

namespace {

constexpr uint16_t kRtVersion = 16;
constexpr uint16_t kVersionInfoName = 1;
// A block states its length in a WORD, so nothing past this is ever part of it.
constexpr uint32_t kMaxBlock = 0xFFFF;
constexpr size_t kBlockHeader = 6;  // wLength, wValueLength, wType

uint16_t Word(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

size_t Align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

// One block of the tree, as offsets into the version data.
struct Block {
  size_t start;
  size_t end;        // start + wLength, never past the parent's end
  size_t keyStart;   // the key's first WCHAR
  size_t keyLength;  // in WCHARs, without the terminator
  size_t valueStart;
  size_t valueBytes;     // how much of the data the value occupies
  uint16_t valueLength;  // as stated: WCHARs for text, bytes for binary
  size_t childrenStart;
};

// Reads the block at start, which must end by limit. False when the block
// does not fit.
bool ReadBlock(const uint8_t* data, size_t start, size_t limit, Block& block) {
  if (start + kBlockHeader > limit) return false;
  uint16_t length = Word(data + start);
  if (length < kBlockHeader || start + length > limit) return false;
  block.start = start;
  block.end = start + length;
  block.valueLength = Word(data + start + 2);
  bool text = Word(data + start + 4) == 1;
  block.keyStart = start + kBlockHeader;
  size_t at = block.keyStart;
  while (at + 2 <= block.end && Word(data + at) != 0) at += 2;
  if (at + 2 > block.end) return false;  // the key has no terminator
  block.keyLength = (at - block.keyStart) / 2;
  block.valueStart = Align4(at + 2);
  block.valueBytes = text ? size_t{block.valueLength} * 2 : block.valueLength;
  if (block.valueStart > block.end || block.valueBytes > block.end - block.valueStart) {
    block.valueStart = std::min(block.valueStart, block.end);
    block.valueBytes = 0;
  }
  block.childrenStart = Align4(block.valueStart + block.valueBytes);
  return true;
}

WCHAR FoldAscii(WCHAR c) { return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

bool KeyEquals(const uint8_t* data, const Block& block, const WCHAR* name, size_t nameLength) {
  if (block.keyLength != nameLength) return false;
  for (size_t i = 0; i < nameLength; ++i) {
    if (FoldAscii(Word(data + block.keyStart + 2 * i)) != FoldAscii(name[i])) return false;
  }
  return true;
}

}  // namespace

namespace vx::win32 {

bool FindVersionResource(pe::ByteSource& image, pe::ResourceData& data, DWORD& error) {
  pe::Image parsed;
  if (!pe::ReadImage(image, parsed)) {
    error = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  if (!pe::FindResourceById(image, parsed, kRtVersion, kVersionInfoName, data, error)) return false;
  data.size = std::min(data.size, kMaxBlock);
  if (data.size < kBlockHeader) {
    error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return false;
  }
  return true;
}

bool CopyVersionResource(pe::ByteSource& image, const pe::ResourceData& data, DWORD length, void* out) {
  uint32_t copy = std::min<uint32_t>(length, data.size);
  if (!image.Read(data.offset, out, copy)) return false;
  auto* bytes = static_cast<uint8_t*>(out);
  if (copy >= 2 && Word(bytes) > copy) {
    uint16_t held = static_cast<uint16_t>(copy);
    std::memcpy(bytes, &held, sizeof held);
  }
  return true;
}

}  // namespace vx::win32

namespace {

// Opens the file and finds its version resource; the last error tells why not.
bool LocateVersionResource(LPCWSTR fileName, vx::win32::pe::FileSource& file, vx::win32::pe::ResourceData& data) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!file.Open(fileName)) return false;
  DWORD error;
  if (!vx::win32::FindVersionResource(file, data, error)) {
    SetLastError(error);
    return false;
  }
  return true;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  vx::win32::pe::FileSource file;
  vx::win32::pe::ResourceData data;
  if (!LocateVersionResource(fileName, file, data)) return 0;
  SetLastError(ERROR_SUCCESS);
  return data.size;
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data) {
  (void)handle;
  if (!data || length == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  vx::win32::pe::FileSource file;
  vx::win32::pe::ResourceData resource;
  if (!LocateVersionResource(fileName, file, resource)) return FALSE;
  if (!vx::win32::CopyVersionResource(file, resource, length, data)) {
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
  if (length) *length = 0;
  if (!block || !subBlock || !buffer) return FALSE;
  const auto* data = static_cast<const uint8_t*>(block);
  Block node;
  if (!ReadBlock(data, 0, Word(data), node)) return FALSE;

  // Each component names a child of the block reached so far; separators
  // in a row count as one.
  const WCHAR* at = subBlock;
  for (;;) {
    while (*at == u'\\') ++at;
    if (*at == 0) break;
    const WCHAR* nameEnd = at;
    while (*nameEnd != 0 && *nameEnd != u'\\') ++nameEnd;
    size_t nameLength = static_cast<size_t>(nameEnd - at);
    bool found = false;
    for (size_t child = node.childrenStart; child < node.end;) {
      Block candidate;
      if (!ReadBlock(data, child, node.end, candidate)) break;
      if (KeyEquals(data, candidate, at, nameLength)) {
        node = candidate;
        found = true;
        break;
      }
      child = Align4(candidate.end);
    }
    if (!found) return FALSE;
    at = nameEnd;
  }
  if (node.valueBytes == 0) return FALSE;
  *buffer = const_cast<uint8_t*>(data + node.valueStart);
  if (length) *length = node.valueLength;
  return TRUE;
}
