// The bounded PE reader on a small image built here byte by byte, and on
// that image broken in the ways a hostile or damaged file can be: every
// lie about a size or an offset must be refused, never followed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "win32/pe.h"
#include "win32/types.h"

namespace pe = vx::win32::pe;

namespace {

// Layout of the image: headers, .text at file 0x200, .rsrc at file 0x400,
// the certificate table at 0x600, and 8 bytes after the table.
constexpr uint32_t kPe = 0x40;
constexpr uint32_t kOptional = kPe + 24;
constexpr uint32_t kChecksum = kOptional + 64;
constexpr uint32_t kDirectories = kOptional + 112;
constexpr uint32_t kSecurityEntry = kDirectories + 8 * 4;
constexpr uint32_t kSections = kOptional + 240;
constexpr uint32_t kRsrc = 0x400;
constexpr uint32_t kTable = 0x600;
constexpr uint32_t kTableSize = 0x10;
constexpr uint32_t kFileSize = kTable + kTableSize + 8;

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

std::vector<uint8_t> GoodImage() {
  std::vector<uint8_t> b(kFileSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, kPe);
  std::memcpy(b.data() + kPe, "PE\0\0", 4);
  Put16(b, kPe + 4, 0x8664);
  Put16(b, kPe + 6, 2);     // sections
  Put16(b, kPe + 20, 240);  // SizeOfOptionalHeader
  Put16(b, kOptional, 0x20B);
  Put32(b, kOptional + 60, 0x200);         // SizeOfHeaders
  Put32(b, kOptional + 108, 16);           // NumberOfRvaAndSizes
  Put32(b, kDirectories + 8 * 2, 0x2000);  // resources
  Put32(b, kDirectories + 8 * 2 + 4, 0x200);
  Put32(b, kSecurityEntry, kTable);
  Put32(b, kSecurityEntry + 4, kTableSize);
  struct {
    const char* name;
    uint32_t va, vsize, raw, rawSize;
  } sections[] = {{".text", 0x1000, 0x100, 0x200, 0x200}, {".rsrc", 0x2000, 0x200, kRsrc, 0x200}};
  for (int i = 0; i < 2; ++i) {
    size_t at = kSections + 40 * i;
    std::memcpy(b.data() + at, sections[i].name, std::strlen(sections[i].name));
    Put32(b, at + 8, sections[i].vsize);
    Put32(b, at + 12, sections[i].va);
    Put32(b, at + 16, sections[i].rawSize);
    Put32(b, at + 20, sections[i].raw);
  }
  // Resources: type 16 -> name 1 -> language 0x409 -> 0x20 bytes at RVA 0x2060.
  Put16(b, kRsrc + 14, 1);
  Put32(b, kRsrc + 16, 16);
  Put32(b, kRsrc + 20, 0x80000000u | 0x18);
  Put16(b, kRsrc + 0x18 + 14, 1);
  Put32(b, kRsrc + 0x18 + 16, 1);
  Put32(b, kRsrc + 0x18 + 20, 0x80000000u | 0x30);
  Put16(b, kRsrc + 0x30 + 14, 1);
  Put32(b, kRsrc + 0x30 + 16, 0x409);
  Put32(b, kRsrc + 0x30 + 20, 0x48);
  Put32(b, kRsrc + 0x48, 0x2060);
  Put32(b, kRsrc + 0x48 + 4, 0x20);
  // One certificate entry: 8 bytes of header, 8 of payload.
  Put32(b, kTable, kTableSize);
  Put16(b, kTable + 4, 0x0200);
  Put16(b, kTable + 6, 0x0002);
  std::memcpy(b.data() + kTable + 8, "payload!", 8);
  std::memcpy(b.data() + kTable + kTableSize, "trailing", 8);
  return b;
}

struct Outcome {
  bool image;
  bool table;
  bool certificate;
  DWORD resourceError;  // ERROR_SUCCESS when the resource is found
};

Outcome Read(const std::vector<uint8_t>& bytes) {
  pe::MemorySource source(bytes);
  pe::Image image;
  Outcome outcome = {pe::ReadImage(source, image), false, false, ERROR_RESOURCE_DATA_NOT_FOUND};
  if (!outcome.image) return outcome;
  pe::CertificateTable table;
  outcome.table = pe::FindCertificateTable(image, table);
  std::vector<uint8_t> payload;
  outcome.certificate = outcome.table && pe::ReadFirstCertificate(source, table, payload);
  pe::ResourceData data;
  DWORD error = ERROR_SUCCESS;
  if (pe::FindResourceById(source, image, 16, 1, data, error)) {
    outcome.resourceError = ERROR_SUCCESS;
    // Whatever is found lies inside the file.
    EXPECT_LE(data.offset + data.size, bytes.size());
  } else {
    outcome.resourceError = error;
  }
  return outcome;
}

}  // namespace

TEST(PeReader, GoodImageGivesItsPartsAndDigestRanges) {
  std::vector<uint8_t> bytes = GoodImage();
  pe::MemorySource source(bytes);
  pe::Image image;
  ASSERT_TRUE(pe::ReadImage(source, image));
  EXPECT_TRUE(image.pe32Plus);
  EXPECT_EQ(image.checksumOffset, kChecksum);
  EXPECT_EQ(image.securityEntryOffset, kSecurityEntry);
  ASSERT_EQ(image.sections.size(), 2u);

  pe::CertificateTable table;
  ASSERT_TRUE(pe::FindCertificateTable(image, table));
  EXPECT_EQ(table.offset, kTable);
  EXPECT_EQ(table.size, kTableSize);
  std::vector<uint8_t> payload;
  ASSERT_TRUE(pe::ReadFirstCertificate(source, table, payload));
  EXPECT_EQ(std::string(payload.begin(), payload.end()), "payload!");

  // The checksum, the security entry and the table are left out; what
  // follows the table is kept.
  std::vector<pe::Range> ranges = pe::DigestRanges(image, &table);
  const pe::Range expected[] = {{0, kChecksum},
                                {kChecksum + 4, kSecurityEntry - kChecksum - 4},
                                {kSecurityEntry + 8, kTable - kSecurityEntry - 8},
                                {kTable + kTableSize, 8}};
  ASSERT_EQ(ranges.size(), std::size(expected));
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ(ranges[i].offset, expected[i].offset) << "range " << i;
    EXPECT_EQ(ranges[i].size, expected[i].size) << "range " << i;
  }

  pe::ResourceData data;
  DWORD error = 0;
  ASSERT_TRUE(pe::FindResourceById(source, image, 16, 1, data, error));
  EXPECT_EQ(data.offset, kRsrc + 0x60);
  EXPECT_EQ(data.size, 0x20u);
  EXPECT_FALSE(pe::FindResourceById(source, image, 3, 1, data, error));
  EXPECT_EQ(error, ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_FALSE(pe::FindResourceById(source, image, 16, 2, data, error));
  EXPECT_EQ(error, ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST(PeReader, BrokenImagesAreRefusedWhereTheyLie) {
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  auto truncate = [](size_t size) { return Edit([size](std::vector<uint8_t>& b) { b.resize(size); }); };
  auto put32 = [](size_t at, uint32_t v) { return Edit([at, v](std::vector<uint8_t>& b) { Put32(b, at, v); }); };
  auto put16 = [](size_t at, uint16_t v) { return Edit([at, v](std::vector<uint8_t>& b) { Put16(b, at, v); }); };
  constexpr DWORD kFound = ERROR_SUCCESS;
  constexpr DWORD kNoData = ERROR_RESOURCE_DATA_NOT_FOUND;
  struct Case {
    const char* what;
    Edit edit;
    Outcome outcome;
  };
  const Case cases[] = {
      {"nothing changed", [](std::vector<uint8_t>&) {}, {true, true, true, kFound}},
      {"empty file", truncate(0), {false, false, false, kNoData}},
      {"cut inside the DOS header", truncate(0x3E), {false, false, false, kNoData}},
      {"cut inside the file header", truncate(kPe + 10), {false, false, false, kNoData}},
      {"cut inside the optional header", truncate(kOptional + 100), {false, false, false, kNoData}},
      {"cut inside the section table", truncate(kSections + 50), {false, false, false, kNoData}},
      {"cut inside the certificate table", truncate(kTable + 4), {true, false, false, kFound}},
      {"cut inside the resources", truncate(kRsrc + 0x20), {true, false, false, kNoData}},
      {"not MZ", put16(0, 0x4D5B), {false, false, false, kNoData}},
      {"PE header past the end", put32(0x3C, 0xFFFFFFF0u), {false, false, false, kNoData}},
      {"no PE signature", put32(kPe, 0x00004550 + 1), {false, false, false, kNoData}},
      {"unknown optional magic", put16(kOptional, 0x10C), {false, false, false, kNoData}},
      {"optional header too small for its directories", put16(kPe + 20, 100), {false, false, false, kNoData}},
      {"section count past the end", put16(kPe + 6, 0xFFFF), {false, false, false, kNoData}},
      {"directory count far too large", put32(kOptional + 108, 0xFFFFFFFFu), {true, true, true, kFound}},
      {"no security entry", put32(kOptional + 108, 4), {true, false, false, kFound}},
      {"no resource entry", put32(kOptional + 108, 2), {true, false, false, kNoData}},
      {"certificate table past the end", put32(kSecurityEntry, kFileSize - 4), {true, false, false, kFound}},
      {"certificate table size past the end", put32(kSecurityEntry + 4, 0xFFFFFFF0u), {true, false, false, kFound}},
      {"certificate table over its own entry", put32(kSecurityEntry, kSecurityEntry), {true, false, false, kFound}},
      {"certificate table smaller than an entry", put32(kSecurityEntry + 4, 4), {true, false, false, kFound}},
      {"entry longer than the table", put32(kTable, kTableSize + 8), {true, true, false, kFound}},
      {"entry shorter than its header", put32(kTable, 4), {true, true, false, kFound}},
      {"entry not PKCS #7", put16(kTable + 6, 0x0001), {true, true, false, kFound}},
      {"entry of an unknown revision", put16(kTable + 4, 0x0300), {true, true, false, kFound}},
      {"resource directory past its section", put32(kDirectories + 8 * 2 + 4, 0x1000), {true, true, true, kNoData}},
      {"resource entries past the section",
       put16(kRsrc + 14, 0xFFFF),
       {true, true, true, ERROR_RESOURCE_TYPE_NOT_FOUND}},
      {"type entry is data", put32(kRsrc + 20, 0x18), {true, true, true, ERROR_RESOURCE_TYPE_NOT_FOUND}},
      {"type points back at the root",
       put32(kRsrc + 20, 0x80000000u),
       {true, true, true, ERROR_RESOURCE_NAME_NOT_FOUND}},
      {"name directory past the section",
       put32(kRsrc + 20, 0x80000000u | 0x7FFFFFF0u),
       {true, true, true, ERROR_RESOURCE_NAME_NOT_FOUND}},
      {"language entry is a directory", put32(kRsrc + 0x30 + 20, 0x80000000u | 0x30), {true, true, true, kNoData}},
      {"data entry past the section", put32(kRsrc + 0x30 + 20, 0x1FF), {true, true, true, kNoData}},
      {"data outside every section", put32(kRsrc + 0x48, 0x9000), {true, true, true, kNoData}},
      {"data longer than its section", put32(kRsrc + 0x48 + 4, 0xFFFFFFF0u), {true, true, true, kNoData}},
      {"section raw data past the end", put32(kSections + 40 + 20, 0xFFFFFF00u), {true, true, true, kNoData}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<uint8_t> bytes = GoodImage();
    cases[i].edit(bytes);
    Outcome got = Read(bytes);
    const Outcome& want = cases[i].outcome;
    EXPECT_EQ(got.image, want.image) << "case " << i << ": " << cases[i].what;
    EXPECT_EQ(got.table, want.table) << "case " << i << ": " << cases[i].what;
    EXPECT_EQ(got.certificate, want.certificate) << "case " << i << ": " << cases[i].what;
    EXPECT_EQ(got.resourceError, want.resourceError) << "case " << i << ": " << cases[i].what;
  }
}
