// The run-time mirror setting: which catalog URLs it rewrites, and that a
// parsed stored document comes out with the new base.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "catalog/ByteTable.h"
#include "catalog/Catalog.h"
#include "catalog/Mirror.h"

namespace {

class MirrorSetting {
 public:
  explicit MirrorSetting(const char* value) {
    if (value == nullptr) unsetenv("VEXILOR_MIRROR");
    else setenv("VEXILOR_MIRROR", value, 1);
  }
  ~MirrorSetting() { unsetenv("VEXILOR_MIRROR"); }
};

TEST(Mirror, RewritesOnlyUrlsUnderTheWholeBuiltInBase) {
  const std::string base(BuiltInMirrorBase());
  struct Case {
    const char* setting;
    std::string url;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, base + "/dx/x64/d3dx9_43.7z", base + "/dx/x64/d3dx9_43.7z"},
      {"", base + "/a.7z", base + "/a.7z"},
      {"https://127.0.0.1:8443/m", base + "/dx/a.7z", "https://127.0.0.1:8443/m/dx/a.7z"},
      {"https://127.0.0.1:8443/m//", base + "/dx/a.7z", "https://127.0.0.1:8443/m/dx/a.7z"},
      {"https://127.0.0.1:8443/m", base, "https://127.0.0.1:8443/m"},
      // A longer name that merely starts with the base is another address.
      {"https://127.0.0.1:8443/m", base + "-old/a.7z", base + "-old/a.7z"},
      {"https://127.0.0.1:8443/m", "https://download.microsoft.com/x.exe", "https://download.microsoft.com/x.exe"},
      {"https://127.0.0.1:8443/m", "", ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    MirrorSetting setting(cases[i].setting);
    EXPECT_EQ(MirrorUrl(cases[i].url), cases[i].expected) << "case " << i;
  }
}

TEST(Mirror, AParsedDocumentCarriesTheMirrorInForce) {
  const std::string base(BuiltInMirrorBase());
  std::string xml = "<ROOT><IMAGE INDEX=\"1\"><DOWNLOAD>" + base +
                    "/dx/a.7z</DOWNLOAD><LOCAL>X:\\Windows\\System32\\a.dll</LOCAL></IMAGE></ROOT>";
  std::string stored = xml;
  for (char& c : stored) c = static_cast<char>(InverseCatalogByteTable()[static_cast<uint8_t>(c)]);

  MirrorSetting setting("http://127.0.0.1:9/mirror/");
  TiXmlDocument document;
  ASSERT_TRUE(ParseCatalogBuffer(&document, stored.data(), static_cast<int32_t>(stored.size())));
  const TiXmlElement* entry = FirstCatalogEntry(&document);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(CatalogValue(entry, "DOWNLOAD"), "http://127.0.0.1:9/mirror/dx/a.7z");
  EXPECT_STREQ(CatalogValue(entry, "LOCAL"), "X:\\Windows\\System32\\a.dll");
}

}  // namespace
