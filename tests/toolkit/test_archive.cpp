// The skin archive: archives made by the real packer at test time, read from
// memory with the right and a wrong password; the archive linked into this
// program as a resource.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "toolkit_fixture.h"

namespace fs = std::filesystem;

namespace {

struct PackedArchive {
  fs::path folder;
  std::string bytes;
};

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Packs `files` with the packer under `password` and returns the archive.
PackedArchive Pack(const std::vector<std::pair<std::string, std::string>>& files, const std::string& password) {
  PackedArchive result;
  result.folder = fs::temp_directory_path() / ("vx-archive-" + std::to_string(getpid()));
  fs::remove_all(result.folder);
  for (const auto& [name, bytes] : files) WriteFile(result.folder / "in" / name, bytes);
  std::string command = "VX_SKIN_PASSWORD='" + password + "' " VX_SKINPACK " " + (result.folder / "out.zip").string() +
                        " " + (result.folder / "in").string() + " >/dev/null";
  EXPECT_EQ(system(command.c_str()), 0) << command;
  std::ifstream in(result.folder / "out.zip", std::ios::binary);
  result.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return result;
}

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"main.xml", "<Window/>"},
    {"Catalog.H", std::string(5000, 'x') + "end"},
    {"images/sel.png", std::string("\x89PNG\r\n\x1a\n", 8)},
};

}  // namespace

TEST(SkinArchive, EveryEntryIsEncryptedWithTheTraditionalMethod) {
  PackedArchive packed = Pack(kFiles, "p4ss");
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(packed.bytes.data(), packed.bytes.size(), 0, &error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(zip_get_num_entries(zip, 0), static_cast<zip_int64_t>(kFiles.size()));
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st), 0);
    EXPECT_EQ(st.encryption_method, ZIP_EM_TRAD_PKWARE) << st.name;
  }
  zip_discard(zip);
  zip_error_fini(&error);

  // A reader other than ours takes the password too (the check byte of each
  // entry is right).
  std::string command = "unzip -P p4ss -p " + (packed.folder / "out.zip").string() + " main.xml";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[64] = {};
  size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(std::string(buffer, n), "<Window/>");
  fs::remove_all(packed.folder);
}

TEST(SkinArchive, EntriesAreFoundIgnoringCaseAndUnpackWithTheRightPassword) {
  PackedArchive packed = Pack(kFiles, "p4ss");
  HZIP zip = OpenZip(packed.bytes.data(), static_cast<unsigned>(packed.bytes.size()), u"p4ss");
  ASSERT_NE(zip, nullptr);
  EXPECT_TRUE(IsZipOpenForReading(zip));

  static const struct {
    const char16_t* asked;
    bool ignoreCase;
    ZRESULT found;
    size_t file;  // index into kFiles when found
  } cases[] = {
      {u"main.xml", true, ZR_OK, 0},       {u"MAIN.XML", true, ZR_OK, 0},
      {u"MAIN.XML", false, ZR_NOTFOUND, 0}, {u"catalog.h", true, ZR_OK, 1},
      {u"images/SEL.png", true, ZR_OK, 2},  {u"missing.xml", true, ZR_NOTFOUND, 0},
      {u"sel.png", true, ZR_NOTFOUND, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    int index = -12345;
    ZIPENTRY entry;
    entry.unc_size = -7;
    ASSERT_EQ(FindZipItem(zip, cases[i].asked, cases[i].ignoreCase, &index, &entry), cases[i].found) << "case " << i;
    if (cases[i].found != ZR_OK) continue;
    const std::string& expected = kFiles[cases[i].file].second;
    ASSERT_EQ(entry.unc_size, static_cast<long>(expected.size())) << "case " << i;
    std::string buffer(expected.size(), '\0');
    ASSERT_EQ(UnzipItem(zip, index, buffer.data(), static_cast<unsigned>(buffer.size())), ZR_OK) << "case " << i;
    EXPECT_EQ(buffer, expected) << "case " << i;
  }

  // The caller's buffer must be exactly the entry's size.
  int index = -1;
  ZIPENTRY entry;
  ASSERT_EQ(FindZipItem(zip, u"main.xml", true, &index, &entry), ZR_OK);
  std::string small(static_cast<size_t>(entry.unc_size) - 1, '\0');
  EXPECT_EQ(UnzipItem(zip, index, small.data(), static_cast<unsigned>(small.size())), ZR_MEMSIZE);
  EXPECT_EQ(UnzipItem(zip, 999, small.data(), static_cast<unsigned>(small.size())), ZR_ARGS);
  EXPECT_EQ(CloseZip(zip), ZR_OK);
  fs::remove_all(packed.folder);
}

TEST(SkinArchive, AWrongOrMissingPasswordUnpacksNothing) {
  PackedArchive packed = Pack(kFiles, "p4ss");
  for (const char16_t* password : {u"wrong", static_cast<const char16_t*>(nullptr)}) {
    HZIP zip = OpenZip(packed.bytes.data(), static_cast<unsigned>(packed.bytes.size()), password);
    ASSERT_NE(zip, nullptr);
    int index = -1;
    ZIPENTRY entry;
    ASSERT_EQ(FindZipItem(zip, u"catalog.h", true, &index, &entry), ZR_OK) << "names are not encrypted";
    std::string buffer(static_cast<size_t>(entry.unc_size), '\0');
    ZRESULT result = UnzipItem(zip, index, buffer.data(), static_cast<unsigned>(buffer.size()));
    // The traditional method checks one byte of the key; the rare wrong key
    // that passes it fails the checksum instead.
    EXPECT_TRUE(result == ZR_PASSWORD || result == ZR_CORRUPT) << std::hex << result;
    EXPECT_EQ(buffer.find("end"), std::string::npos) << "no plain text came out";
    CloseZip(zip);
  }
  fs::remove_all(packed.folder);
}

TEST(SkinArchive, BytesThatAreNoArchiveAreRefused) {
  static const std::string cases[] = {"", "PK", "not a zip archive at all, just text"};
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(OpenZip(cases[i].data(), static_cast<unsigned>(cases[i].size()), u"x"), nullptr) << "case " << i;
  int index;
  EXPECT_EQ(FindZipItem(nullptr, u"main.xml", true, &index, nullptr), ZR_NOTINITED);
  EXPECT_FALSE(IsZipOpenForReading(nullptr));
}

TEST(SkinArchive, TheLinkedResourceIsTheSkinArchiveUnderTheBuildPassword) {
  EXPECT_EQ(FindResourceW(nullptr, u"IDR_MISSING", u"ZIPRES"), nullptr);
  EXPECT_EQ(FindResourceW(nullptr, u"IDR_ZIPRES", u"OTHER"), nullptr);
  HRSRC resource = FindResourceW(GetModuleHandleW(nullptr), u"idr_zipres", u"zipres");
  ASSERT_NE(resource, nullptr) << "resource names ignore case";
  ASSERT_GT(SizeofResource(nullptr, resource), 22u);
  ASSERT_TRUE(vx::test::UseSampleSkinArchive());
  std::string bytes;
  ASSERT_TRUE(CPaintManagerUI::LoadResourceFile(u"ROW.xml", bytes));
  EXPECT_NE(bytes.find("ListContainerElement"), std::string::npos);
  EXPECT_FALSE(CPaintManagerUI::LoadResourceFile(u"nothing.xml", bytes));
}
