// A bounded reader of PE images (PE32 and PE32+), shared by the version
// resource calls and the Authenticode check. Every offset and size the file
// states is checked against the file before it is used, so a file that is not
// a PE, is cut short or lies about its sizes is refused, never read past.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "win32/types.h"

namespace vx::win32::pe {

// Random access to the bytes of an image.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Copies [offset, offset + size) into out; false when the range is not
  // wholly inside the source or the read fails.
  virtual bool Read(uint64_t offset, void* out, size_t size) = 0;
};

// Bytes already in memory (the fuzzer, tests).
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool Read(uint64_t offset, void* out, size_t size) override;

 private:
  std::span<const uint8_t> bytes_;
};

// A file opened through the Windows layer; the handle stays the caller's.
class HandleSource final : public ByteSource {
 public:
  // False, with the last error set, when the size cannot be read.
  bool Open(HANDLE file);
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* out, size_t size) override;

 private:
  HANDLE file_ = nullptr;
  uint64_t size_ = 0;
  uint64_t position_ = UINT64_MAX;  // where the handle's file pointer stands
};

// A Windows path opened for reading, closed with the object.
class FileSource final : public ByteSource {
 public:
  FileSource() = default;
  ~FileSource();
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  // False, with the last error of the open set, when the file cannot be
  // opened or its size read.
  bool Open(LPCWSTR path);
  uint64_t Size() const override { return source_.Size(); }
  bool Read(uint64_t offset, void* out, size_t size) override { return source_.Read(offset, out, size); }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HandleSource source_;
};

struct Section {
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
};

// One data directory entry as the optional header states it.
struct DataDirectory {
  uint32_t address = 0;  // an RVA, except for the security entry (a file offset)
  uint32_t size = 0;
};

constexpr unsigned kResourceDirectory = 2;
constexpr unsigned kSecurityDirectory = 4;

struct Image {
  bool pe32Plus = false;
  uint64_t fileSize = 0;
  uint32_t sizeOfHeaders = 0;
  uint32_t checksumOffset = 0;       // file offset of the CheckSum field
  uint32_t securityEntryOffset = 0;  // file offset of the security entry, 0 when absent
  uint32_t directoryCount = 0;       // data directory entries present (at most 16)
  DataDirectory directories[16] = {};
  std::vector<Section> sections;
};

// Reads the DOS, file and optional headers and the section table. False when
// the source is not a PE image or its headers do not fit in it.
bool ReadImage(ByteSource& source, Image& image);

// The file offset of the size bytes at rva, when they lie wholly inside the
// raw data of one section (or inside the headers) and inside the file.
bool RvaToOffset(const Image& image, uint32_t rva, uint32_t size, uint64_t& offset);

// The certificate table: where it lies in the file, when the security entry
// names a range inside the file that does not overlap the headers' fields
// left out of the digest.
struct CertificateTable {
  uint64_t offset = 0;
  uint32_t size = 0;
};
bool FindCertificateTable(const Image& image, CertificateTable& table);

// The byte ranges of the Authenticode digest, in file order: everything but
// the CheckSum field, the security entry and the certificate table (a range
// after the table is included).
struct Range {
  uint64_t offset;
  uint64_t size;
};
std::vector<Range> DigestRanges(const Image& image, const CertificateTable* table);

// The first entry of the certificate table when it is a PKCS #7 SignedData
// entry: its payload without the 8-byte entry header. False when the table
// holds no such first entry.
bool ReadFirstCertificate(ByteSource& source, const CertificateTable& table, std::vector<uint8_t>& payload);

// Where a resource's data lies in the file.
struct ResourceData {
  uint64_t offset = 0;
  uint32_t size = 0;
};

// Finds the resource of a numeric type and numeric name, taking the first
// language listed under the name. The error tells what was missing:
// ERROR_RESOURCE_DATA_NOT_FOUND (no or broken resource section),
// ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND.
bool FindResourceById(ByteSource& source, const Image& image, uint16_t type, uint16_t name, ResourceData& data,
                      DWORD& error);

}  // namespace vx::win32::pe
