// LoadCatalogDocument and LoadCatalogStore over a real encrypted ZIP made by
// the zip tool at test time, opened as the process's skin archive.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/Catalog.h"
#include "skinarchive/SkinArchive.h"
#include "test_catalog_support.h"

namespace fs = std::filesystem;
using vx::test::PackCatalogText;

namespace {

const char kPassword[] = "catalog-test-pw";
const char16_t kPasswordWide[] = u"catalog-test-pw";

class ZipFolder {
 public:
  ZipFolder() {
    char pattern[] = "/tmp/vx-catalog-zip-XXXXXX";
    if (mkdtemp(pattern) != nullptr) root_ = pattern;
    fs::create_directory(root_ + "/in");
  }
  ~ZipFolder() { fs::remove_all(root_); }
  void Add(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ + "/in/" + name, std::ios::binary) << bytes;
  }
  // Packs every added file with traditional PKWARE encryption.
  std::string Pack(const char* password) {
    std::string zip = root_ + "/skin.zip";
    pid_t child = fork();
    if (child == 0) {
      if (chdir((root_ + "/in").c_str()) != 0) _exit(127);
      if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
      execlp("zip", "zip", "-q", "-P", password, "-r", zip.c_str(), ".", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "zip failed";
    std::ifstream in(zip, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string root_;
};

std::string Document(int entries) {
  std::string xml = "<C>";
  for (int i = 0; i < entries; ++i) xml += "<IMAGE INDEX=\"1\"><DOWNLOAD>u" + std::to_string(i) + "</DOWNLOAD></IMAGE>";
  return xml + "</C>";
}

int CountEntries(const TiXmlDocument& document) {
  int count = 0;
  for (const TiXmlElement* e = FirstCatalogEntry(&document); e != nullptr; e = NextCatalogEntry(e)) ++count;
  return count;
}

}  // namespace

TEST(LoadCatalogDocument, ReadsEntriesOfTheSkinArchive) {
  ZipFolder folder;
  folder.Add("directx9.H", PackCatalogText(Document(3)));
  folder.Add("game.h", "");
  folder.Add("vc2003.h", PackCatalogText("<C><IMAGE INDEX=\"1\"><DOWNLOAD>u</DOWN"));
  folder.Add("system.h", PackCatalogText("<!-- only a comment -->"));
  static std::string zip;  // the archive reads the bytes for as long as they are set
  zip = folder.Pack(kPassword);
  ASSERT_FALSE(zip.empty());
  vx::skin::SetSkinArchive(zip.data(), static_cast<unsigned int>(zip.size()), kPasswordWide);

  struct Case {
    const char16_t* name;
    bool loaded;
    int entries;
  };
  const Case cases[] = {
      {u"DirectX9.h", true, 3},   // the archive spells it otherwise
      {u"netframework.h", false, 0},  // not in the archive
      {u"game.h", false, 0},     // empty entry
      {u"vc2003.h", false, 0},   // broken XML
      {u"system.h", false, 0},   // no root element
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    TiXmlDocument document;
    EXPECT_EQ(LoadCatalogDocument(cases[i].name, &document), cases[i].loaded) << "case " << i;
    EXPECT_EQ(CountEntries(document), cases[i].entries) << "case " << i;
  }

  // The wrong password: the entry is found but cannot be unpacked.
  vx::skin::SetSkinArchive(zip.data(), static_cast<unsigned int>(zip.size()), u"not the password");
  TiXmlDocument wrong;
  EXPECT_FALSE(LoadCatalogDocument(u"DirectX9.h", &wrong));
  EXPECT_EQ(CountEntries(wrong), 0);

  // No archive at all.
  vx::skin::SetSkinArchive(nullptr, 0, nullptr);
  TiXmlDocument none;
  EXPECT_FALSE(LoadCatalogDocument(u"DirectX9.h", &none));
}

// The store loads the fourteen stored documents the build makes.
TEST(LoadCatalogStore, LoadsEveryDocumentOfTheBuiltCatalog) {
  ZipFolder folder;
  for (const WCHAR* name : kCatalogEntryNames) {
    std::string narrow(name, name + std::char_traits<char16_t>::length(name));
    std::ifstream in(std::string(VX_CATALOG_STORED) + "/" + narrow, std::ios::binary);
    ASSERT_TRUE(in) << narrow;
    folder.Add(narrow, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  static std::string zip;
  zip = folder.Pack(kPassword);
  vx::skin::SetSkinArchive(zip.data(), static_cast<unsigned int>(zip.size()), kPasswordWide);
  for (const WCHAR* name : kCatalogEntryNames) CatalogDocument(name)->Clear();
  LoadCatalogStore();
  for (const WCHAR* name : kCatalogEntryNames) {
    EXPECT_GT(CountEntries(*CatalogDocument(name)), 0) << std::string(name, name + std::char_traits<char16_t>::length(name));
  }
  vx::skin::SetSkinArchive(nullptr, 0, nullptr);
}
