#include "win32/pe.h"

#include <algorithm>
#include <cstring>

#include "win32/errors.h"
#include "win32/files.h"
#include "win32/handles.h"

namespace vx::win32::pe {

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// [offset, offset + size) lies inside a whole of total bytes, without
// overflowing on the way.
bool Inside(uint64_t offset, uint64_t size, uint64_t total) { return offset <= total && size <= total - offset; }

// Where the optional header keeps what we need, by its magic.
struct OptionalLayout {
  uint16_t magic;
  bool pe32Plus;
  uint32_t directoryCountOffset;  // NumberOfRvaAndSizes
  uint32_t directoriesOffset;
};
constexpr OptionalLayout kLayouts[] = {
    {0x10B, false, 92, 96},
    {0x20B, true, 108, 112},
};
constexpr uint32_t kSizeOfHeadersOffset = 60;
constexpr uint32_t kChecksumOffset = 64;
constexpr uint32_t kSectionHeaderSize = 40;

constexpr uint16_t kCertRevision1 = 0x0100;
constexpr uint16_t kCertRevision2 = 0x0200;
constexpr uint16_t kCertTypePkcsSignedData = 0x0002;

}  // namespace

bool MemorySource::Read(uint64_t offset, void* out, size_t size) {
  if (!Inside(offset, size, bytes_.size())) return false;
  if (size) std::memcpy(out, bytes_.data() + offset, size);
  return true;
}

bool HandleSource::Open(HANDLE file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) return false;
  file_ = file;
  size_ = static_cast<uint64_t>(size.QuadPart);
  position_ = UINT64_MAX;
  return true;
}

bool HandleSource::Read(uint64_t offset, void* out, size_t size) {
  if (!Inside(offset, size, size_)) return false;
  if (position_ != offset) {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file_, distance, nullptr, FILE_BEGIN)) {
      position_ = UINT64_MAX;
      return false;
    }
    position_ = offset;
  }
  auto* data = static_cast<uint8_t*>(out);
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file_, data, chunk, &got, nullptr) || got != chunk) {
      position_ = UINT64_MAX;
      return false;
    }
    data += got;
    size -= got;
    position_ += got;
  }
  return true;
}

FileSource::~FileSource() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

bool FileSource::Open(LPCWSTR path) {
  handle_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  return source_.Open(handle_);
}

bool ReadImage(ByteSource& source, Image& image) {
  image = Image{};
  image.fileSize = source.Size();
  uint8_t dos[64];
  if (!source.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  uint64_t peOffset = Le32(dos + 0x3C);
  uint8_t fileHeader[24];
  if (!source.Read(peOffset, fileHeader, sizeof fileHeader) || std::memcmp(fileHeader, "PE\0\0", 4) != 0) return false;
  uint16_t sectionCount = Le16(fileHeader + 6);
  uint16_t optionalSize = Le16(fileHeader + 20);
  uint64_t optionalOffset = peOffset + sizeof fileHeader;

  std::vector<uint8_t> optional(optionalSize);
  if (optionalSize < 2 || !source.Read(optionalOffset, optional.data(), optional.size())) return false;
  const OptionalLayout* layout = nullptr;
  for (const OptionalLayout& candidate : kLayouts) {
    if (candidate.magic == Le16(optional.data())) layout = &candidate;
  }
  if (!layout || optionalSize < layout->directoriesOffset) return false;

  image.pe32Plus = layout->pe32Plus;
  image.sizeOfHeaders = Le32(optional.data() + kSizeOfHeadersOffset);
  image.checksumOffset = static_cast<uint32_t>(optionalOffset + kChecksumOffset);
  uint32_t stated = Le32(optional.data() + layout->directoryCountOffset);
  uint32_t room = (optionalSize - layout->directoriesOffset) / 8;
  image.directoryCount = std::min<uint32_t>({stated, room, 16});
  for (uint32_t i = 0; i < image.directoryCount; ++i) {
    const uint8_t* entry = optional.data() + layout->directoriesOffset + 8 * i;
    image.directories[i] = {Le32(entry), Le32(entry + 4)};
  }
  if (image.directoryCount > kSecurityDirectory) {
    image.securityEntryOffset =
        static_cast<uint32_t>(optionalOffset + layout->directoriesOffset + 8 * kSecurityDirectory);
  }

  uint64_t tableOffset = optionalOffset + optionalSize;
  uint64_t tableSize = uint64_t{sectionCount} * kSectionHeaderSize;
  std::vector<uint8_t> table(tableSize);
  if (!source.Read(tableOffset, table.data(), table.size())) return false;
  image.sections.reserve(sectionCount);
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint8_t* header = table.data() + i * kSectionHeaderSize;
    image.sections.push_back({Le32(header + 12), Le32(header + 8), Le32(header + 20), Le32(header + 16)});
  }
  return true;
}

bool RvaToOffset(const Image& image, uint32_t rva, uint32_t size, uint64_t& offset) {
  if (Inside(rva, size, std::min<uint64_t>(image.sizeOfHeaders, image.fileSize))) {
    offset = rva;
    return true;
  }
  for (const Section& section : image.sections) {
    if (rva < section.virtualAddress) continue;
    uint64_t within = rva - section.virtualAddress;
    if (!Inside(within, size, section.rawSize)) continue;
    uint64_t candidate = uint64_t{section.rawOffset} + within;
    if (!Inside(candidate, size, image.fileSize)) continue;
    offset = candidate;
    return true;
  }
  return false;
}

bool FindCertificateTable(const Image& image, CertificateTable& table) {
  if (image.directoryCount <= kSecurityDirectory) return false;
  const DataDirectory& entry = image.directories[kSecurityDirectory];
  if (entry.address == 0 || entry.size < 8) return false;
  if (entry.address < uint64_t{image.securityEntryOffset} + 8) return false;
  if (!Inside(entry.address, entry.size, image.fileSize)) return false;
  table = {entry.address, entry.size};
  return true;
}

std::vector<Range> DigestRanges(const Image& image, const CertificateTable* table) {
  // The holes, in file order; ReadImage and FindCertificateTable guarantee
  // that they neither overlap nor leave the file.
  std::vector<Range> holes = {{image.checksumOffset, 4}};
  if (image.securityEntryOffset) holes.push_back({image.securityEntryOffset, 8});
  if (table) holes.push_back({table->offset, table->size});
  std::vector<Range> ranges;
  uint64_t at = 0;
  for (const Range& hole : holes) {
    uint64_t end = std::min(hole.offset, image.fileSize);
    if (end > at) ranges.push_back({at, end - at});
    at = std::max(at, std::min(hole.offset + hole.size, image.fileSize));
  }
  if (image.fileSize > at) ranges.push_back({at, image.fileSize - at});
  return ranges;
}

bool ReadFirstCertificate(ByteSource& source, const CertificateTable& table, std::vector<uint8_t>& payload) {
  uint8_t header[8];
  if (table.size < sizeof header || !source.Read(table.offset, header, sizeof header)) return false;
  uint32_t length = Le32(header);
  uint16_t revision = Le16(header + 4);
  uint16_t type = Le16(header + 6);
  if (length < sizeof header || length > table.size) return false;
  if ((revision != kCertRevision1 && revision != kCertRevision2) || type != kCertTypePkcsSignedData) return false;
  payload.resize(length - sizeof header);
  return source.Read(table.offset + sizeof header, payload.data(), payload.size());
}

namespace {

// The resource tree: three levels of directories (type, name, language)
// addressed by offsets from the start of the resource section.
class ResourceTree {
 public:
  ResourceTree(ByteSource& source, uint64_t base, uint32_t size) : source_(source), base_(base), size_(size) {}

  // The entry of a directory whose numeric id is id (any = the first entry
  // of all); its offset word in value. False when the directory is broken or
  // holds no such entry.
  bool Lookup(uint32_t directory, bool any, uint16_t id, uint32_t& value) {
    uint8_t header[16];
    if (!Inside(directory, sizeof header, size_) || !source_.Read(base_ + directory, header, sizeof header)) {
      return false;
    }
    uint32_t named = Le16(header + 12);
    uint32_t total = named + Le16(header + 14);
    uint64_t entries = uint64_t{directory} + sizeof header;
    if (!Inside(entries, uint64_t{total} * 8, size_)) return false;
    // Ids follow the named entries; the first entry of all may be either.
    for (uint32_t i = any ? 0 : named; i < total; ++i) {
      uint8_t entry[8];
      if (!source_.Read(base_ + entries + 8 * i, entry, sizeof entry)) return false;
      if (any || Le32(entry) == id) {
        value = Le32(entry + 4);
        return true;
      }
    }
    return false;
  }

  static bool IsDirectory(uint32_t value) { return (value & 0x80000000u) != 0; }
  static uint32_t OffsetOf(uint32_t value) { return value & 0x7FFFFFFFu; }

  bool ReadDataEntry(uint32_t offset, uint32_t& rva, uint32_t& size) {
    uint8_t entry[16];
    if (!Inside(offset, sizeof entry, size_) || !source_.Read(base_ + offset, entry, sizeof entry)) return false;
    rva = Le32(entry);
    size = Le32(entry + 4);
    return true;
  }

 private:
  ByteSource& source_;
  uint64_t base_;
  uint32_t size_;
};

}  // namespace

bool FindResourceById(ByteSource& source, const Image& image, uint16_t type, uint16_t name, ResourceData& data,
                      DWORD& error) {
  error = ERROR_RESOURCE_DATA_NOT_FOUND;
  if (image.directoryCount <= kResourceDirectory) return false;
  const DataDirectory& directory = image.directories[kResourceDirectory];
  uint64_t base;
  if (directory.address == 0 || directory.size == 0 || !RvaToOffset(image, directory.address, directory.size, base)) {
    return false;
  }
  ResourceTree tree(source, base, directory.size);
  uint32_t value;
  if (!tree.Lookup(0, false, type, value) || !ResourceTree::IsDirectory(value)) {
    error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return false;
  }
  if (!tree.Lookup(ResourceTree::OffsetOf(value), false, name, value) || !ResourceTree::IsDirectory(value)) {
    error = ERROR_RESOURCE_NAME_NOT_FOUND;
    return false;
  }
  error = ERROR_RESOURCE_DATA_NOT_FOUND;
  if (!tree.Lookup(ResourceTree::OffsetOf(value), true, 0, value) || ResourceTree::IsDirectory(value)) return false;
  uint32_t rva, size;
  if (!tree.ReadDataEntry(value, rva, size) || !RvaToOffset(image, rva, size, data.offset)) return false;
  data.size = size;
  return true;
}

}  // namespace vx::win32::pe
