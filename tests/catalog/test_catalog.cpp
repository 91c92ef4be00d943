// The stored catalog form, its parse step, the schema readers, and the real
// catalog sources taken through the packer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "catalog/ByteTable.h"
#include "catalog/Catalog.h"
#include "test_catalog_support.h"

using vx::test::PackCatalogText;
using vx::test::PackerVerdict;
using vx::test::PrintDocument;

namespace {

std::string ReadSource(const std::string& name) {
  // A missing source reads as an empty string, which the round-trip test rejects with its first
  // assertion.
  std::ifstream in(std::string(VX_CATALOG_SOURCES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that itself contains from is not
  // replaced again. For example, "@A@" to "<@A@>" resumes at index 5.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string Encode(const std::string& xml) {
  std::string stored = xml;
  // Maps every byte through the inverse table, turning plain XML into the stored form
  // ParseCatalogBuffer reads.
  for (char& c : stored) c = static_cast<char>(InverseCatalogByteTable()[static_cast<uint8_t>(c)]);
  return stored;
}

int CountEntries(const TiXmlDocument& document) {
  int count = 0;
  for (const TiXmlElement* e = FirstCatalogEntry(&document); e != nullptr; e = NextCatalogEntry(e)) ++count;
  return count;
}

}  // namespace

TEST(CatalogByteTable, IsAPermutationWhoseInverseUndoesIt) {
  // 256 distinct values in a 256-byte table mean every byte occurs exactly once.
  std::set<int> seen(kCatalogByteTable.begin(), kCatalogByteTable.end());
  EXPECT_EQ(seen.size(), 256u);
  int fixedPoints = 0;
  for (int b = 0; b < 256; ++b) {
    // Looking up each table value in the inverse must give back the original byte, for all 256
    // bytes.
    EXPECT_EQ(InverseCatalogByteTable()[kCatalogByteTable[b]], b) << "byte " << b;
    fixedPoints += kCatalogByteTable[b] == b;
  }
  // A table that leaves most bytes alone would leave the documents readable.
  EXPECT_LT(fixedPoints, 8);
}

// Every real document and remote list: packed by the tool with its checks on,
// parsed back, equal to the XML source; and every entry carries what its
// document requires.
TEST(CatalogSources, RoundTripThroughThePackerAndCarryTheirRequiredValues) {
  struct Case {
    const char* source;
    std::vector<const char*> required;
  };
  // These lists name the elements each entry must carry, and documents of the same shape share one
  // list.
  const std::vector<const char*> fileEntry = {"DISPLAYVERIONS", "FILEPATH", "DOWNLOAD", "DOWNLOADDLL", "SYSWOW64"};
  const std::vector<const char*> patternEntry = {"MATCH", "DISPLAYVERIONS", "DOWNLOAD", "COMMANDLINE"};
  const std::vector<const char*> runtimeEntry = {"DISPLAYNAME", "DISPLAYVERIONS", "DOWNLOAD", "COMMANDLINE"};
  const Case cases[] = {
      {"system.xml", {"PRODUCTVERSIONMS", "BUILDPART", "XMLA"}},
      {"AdobeFlashPlayer.xml", {"DISPLAYVERIONS", "DISPLAYNAME", "DOWNLOAD", "SYSWOW64", "SYSTEM32"}},
      {"DirectX9.xml", fileEntry},
      {"game.xml", {"DISPLAYVERIONS", "SIZE", "UPDATE", "DOWNLOAD"}},
      {"netframework.xml", {"DISPLAYVERIONS", "DOWNLOAD"}},
      {"vcWinsxsx86.xml", patternEntry},
      {"vcWinsxsamd64.xml", patternEntry},
      {"vcSysWOW64.xml", patternEntry},
      {"vcSystem32.xml", patternEntry},
      {"vcRuntimex86.xml", runtimeEntry},
      {"vcRuntimex64.xml", runtimeEntry},
      {"Downlevelx64.xml", fileEntry},
      {"Downlevelx86.xml", fileEntry},
      {"vc2003.xml", fileEntry},
      {"remote/win7sp1.xml", {"FILEPATH", "DOWNLOAD"}},
      {"remote/win10.xml", {"FILEPATH", "DOWNLOAD"}},
      {"remote/win11-24h2.xml", {"FILEPATH", "DOWNLOAD"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].source);
    std::string xml = ReadSource(cases[i].source);
    ASSERT_FALSE(xml.empty());
    // checked=true runs the packer with its checks on; an empty result means it refused the text.
    std::string stored = PackCatalogText(xml, /*checked=*/true);
    ASSERT_FALSE(stored.empty()) << "the packer refused the source";
    EXPECT_NE(stored.find("<IMAGE"), 0u);

    TiXmlDocument direct;
    // The direct parse substitutes @MIRROR@ with the base PackCatalogText uses when none is
    // passed, as the equality below requires.
    direct.Parse(ReplaceAll(xml, "@MIRROR@", "https://mirror.test/base").c_str());
    ASSERT_FALSE(direct.Error());
    TiXmlDocument parsed;
    ASSERT_TRUE(ParseCatalogBuffer(&parsed, stored.data(), static_cast<int32_t>(stored.size())));
    // Comparing printed forms checks the whole tree, not just the entry values.
    EXPECT_EQ(PrintDocument(parsed), PrintDocument(direct));

    int entries = 0;
    // entries is raised in the loop step, so it numbers each entry in failure messages and ends as
    // the count.
    for (const TiXmlElement* e = FirstCatalogEntry(&parsed); e != nullptr; e = NextCatalogEntry(e), ++entries) {
      EXPECT_TRUE(CatalogEntryHasIndex(e)) << "entry " << entries;
      for (const char* name : cases[i].required) {
        EXPECT_NE(CatalogValue(e, name), nullptr) << "entry " << entries << " lacks " << name;
      }
      if (const char* path = CatalogValue(e, "FILEPATH")) {
        EXPECT_EQ(std::string(path, 3), "X:\\") << entries;
      }
    }
    EXPECT_GT(entries, 0);
  }
}

// The DirectX document holds each DLL twice: in System32 and in SysWOW64.
TEST(CatalogSources, DirectXListsEveryDllInBothSystemFolders) {
  TiXmlDocument document;
  std::string stored = PackCatalogText(ReadSource("DirectX9.xml"), true);
  ASSERT_TRUE(ParseCatalogBuffer(&document, stored.data(), static_cast<int32_t>(stored.size())));
  std::set<std::string> system32, sysWow64;
  for (const TiXmlElement* e = FirstCatalogEntry(&document); e != nullptr; e = NextCatalogEntry(e)) {
    std::string path = CatalogValue(e, "FILEPATH");
    // The name is taken after the last backslash; with none, rfind gives npos, and npos + 1 wraps
    // to 0, keeping the whole text.
    std::string name = path.substr(path.rfind('\\') + 1);
    // A missing SYSWOW64 value gives null, which CatalogNumber turns into 0, so such an entry
    // counts as System32.
    bool wow = CatalogNumber(CatalogValue(e, "SYSWOW64")) != 0;
    EXPECT_EQ(path.find(wow ? "\\SysWOW64\\" : "\\System32\\") != std::string::npos, true) << path;
    (wow ? sysWow64 : system32).insert(name);
  }
  // Equal sets mean each DLL name appears in both folders.
  EXPECT_EQ(system32, sysWow64);
  for (const char* dll : {"d3dx9_24.dll", "d3dx9_43.dll", "d3dx10_33.dll", "d3dx11_43.dll", "D3DCompiler_43.dll",
                          "d3dcsx_42.dll", "xinput1_3.dll", "xactengine2_0.dll", "xactengine3_7.dll",
                          "X3DAudio1_7.dll", "XAudio2_7.dll", "XAPOFX1_5.dll"}) {
    EXPECT_EQ(system32.count(dll), 1u) << dll;
  }
}

TEST(ParseCatalogBuffer, LineEndsOfEveryKindParseAlike) {
  const std::string body[] = {"<?xml version=\"1.0\"?>", "<C>", "<IMAGE INDEX=\"1\"><DOWNLOAD>a</DOWNLOAD></IMAGE>",
                              "<IMAGE INDEX=\"2\">", "<DOWNLOAD>b</DOWNLOAD>", "</IMAGE>", "</C>"};
  std::string printed[3];
  const char* ends[3] = {"\r\n", "\n", "\r"};
  // The same lines joined with CRLF, LF and lone CR must give two entries and identical printouts;
  // LF is the reference.
  for (int k = 0; k < 3; ++k) {
    std::string xml;
    for (const auto& line : body) xml += line + ends[k];
    std::string stored = Encode(xml);
    TiXmlDocument document;
    ASSERT_TRUE(ParseCatalogBuffer(&document, stored.data(), static_cast<int32_t>(stored.size()))) << k;
    EXPECT_EQ(CountEntries(document), 2) << k;
    printed[k] = PrintDocument(document);
  }
  EXPECT_EQ(printed[0], printed[1]);
  EXPECT_EQ(printed[2], printed[1]);
}

TEST(ParseCatalogBuffer, ResultsForBrokenAndOddInput) {
  struct Case {
    std::string xml;
    int length;  // -1: the whole text
    bool ok;
    int entries;
  };
  const std::string good = "<C><IMAGE INDEX=\"1\"><DOWNLOAD>a</DOWNLOAD></IMAGE></C>";
  const Case cases[] = {
      {good, -1, true, 1},
      // A NUL ends the text: what follows it is never seen.
      {good + std::string(1, '\0') + "<<<garbage", -1, true, 1},
      {"", 0, false, 0},
      {good, -5, false, 0},
      {"<C><IMAGE INDEX=\"1\">", -1, false, -1},
      {"not xml at all", -1, false, 0},
      // Cut in the middle of a tag.
      {good, 20, false, -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string stored = Encode(cases[i].xml);
    // -1 stands for the whole encoded text. Any other value is passed as given, including the
    // negative -5, which must fail.
    int32_t length = cases[i].length == -1 ? static_cast<int32_t>(stored.size()) : cases[i].length;
    TiXmlDocument document;
    EXPECT_EQ(ParseCatalogBuffer(&document, stored.data(), length), cases[i].ok) << "case " << i;
    // entries -1 skips the count for inputs whose partial result is not fixed.
    if (cases[i].entries >= 0) {
      EXPECT_EQ(CountEntries(document), cases[i].entries) << "case " << i;
    }
  }
  // A null document fails even with valid input.
  EXPECT_FALSE(ParseCatalogBuffer(nullptr, "x", 1));
}

TEST(ParseCatalogBuffer, DamagedAfterTheThirdEntryYieldsAtMostThree) {
  std::string xml = "<C>";
  for (int i = 1; i <= 3; ++i) xml += "<IMAGE INDEX=\"" + std::to_string(i) + "\"><DOWNLOAD>u</DOWNLOAD></IMAGE>";
  xml += "<IMAGE INDEX=\"4\"><DOWNLOAD>u</DOWN";
  // Bytes after the cut fourth entry leave the stored text both unfinished and followed by junk.
  std::string stored = Encode(xml) + "\x01\x02\x03";
  TiXmlDocument document;
  EXPECT_FALSE(ParseCatalogBuffer(&document, stored.data(), static_cast<int32_t>(stored.size())));
  // The half-read fourth entry goes; the three before it stay.
  EXPECT_EQ(CountEntries(document), 3);
}

TEST(CatalogReaders, ValuesEntriesAndNumbersFollowTheSchema) {
  // The traps are an empty INDEX, a repeated DOWNLOAD, empty elements, a lowercase tag, an IMAGE
  // nested in another, one under OTHER, one with no INDEX, and a second root.
  const std::string xml =
      "<?xml version=\"1.0\"?><!-- before the root -->"
      "<ROOT>"
      "<IMAGE INDEX=\"\">"
      "<DOWNLOAD>first</DOWNLOAD><DOWNLOAD>second</DOWNLOAD>"
      "<EMPTYTAG/><PAIR></PAIR><download>lower</download>"
      "<IMAGE INDEX=\"nested\"><DOWNLOAD>n</DOWNLOAD></IMAGE>"
      "</IMAGE>"
      "<OTHER><IMAGE INDEX=\"9\"/></OTHER>"
      "<IMAGE><DOWNLOAD>no index</DOWNLOAD></IMAGE>"
      "</ROOT>"
      "<SECOND><IMAGE INDEX=\"1\"/></SECOND>";
  std::string stored = Encode(xml);
  TiXmlDocument document;
  // A second top-level element is an XML error for the parser, but what came
  // before it is kept; either way nothing of it is read as an entry.
  ParseCatalogBuffer(&document, stored.data(), static_cast<int32_t>(stored.size()));
  const TiXmlElement* first = FirstCatalogEntry(&document);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(CatalogEntryHasIndex(first)) << "an empty INDEX still counts";
  struct ValueCase {
    const char* name;
    const char* expected;
  };
  // The first of repeated elements is returned, empty or absent elements give null, and names
  // match case-sensitively.
  const ValueCase values[] = {{"DOWNLOAD", "first"}, {"EMPTYTAG", nullptr}, {"PAIR", nullptr},
                              {"ABSENT", nullptr}, {"download", "lower"}, {"Download", nullptr}};
  for (size_t i = 0; i < std::size(values); ++i) {
    const char* got = CatalogValue(first, values[i].name);
    if (values[i].expected == nullptr) {
      EXPECT_EQ(got, nullptr) << "case " << i;
    } else {
      ASSERT_NE(got, nullptr) << "case " << i;
      EXPECT_STREQ(got, values[i].expected) << "case " << i;
    }
  }
  const TiXmlElement* second = NextCatalogEntry(first);
  ASSERT_NE(second, nullptr) << "the nested IMAGE and the one under OTHER are not entries";
  EXPECT_STREQ(CatalogValue(second, "DOWNLOAD"), "no index");
  EXPECT_FALSE(CatalogEntryHasIndex(second));
  EXPECT_EQ(NextCatalogEntry(second), nullptr);

  struct NumberCase {
    const char* text;
    int32_t expected;
  };
  // Leading white space and a sign are accepted, and reading stops at the first non-digit. No
  // digits give 0, and out-of-range values clamp to the int32 limits, so 99999999999 gives
  // 2147483647.
  const NumberCase numbers[] = {{"0", 0},       {"1", 1},           {"2", 2},           {"7abc", 7},
                                {"abc", 0},     {"  42", 42},       {"\t-3", -3},       {"+5", 5},
                                {"", 0},        {"- 1", 0},         {"2147483647", 2147483647},
                                {"99999999999", 2147483647},        {"-99999999999", INT32_MIN}};
  for (size_t i = 0; i < std::size(numbers); ++i) {
    EXPECT_EQ(CatalogNumber(numbers[i].text), numbers[i].expected) << "case " << i << " '" << numbers[i].text << "'";
  }
  EXPECT_EQ(CatalogNumber(nullptr), 0);
}

TEST(CatalogStore, HoldsFourteenDocumentsByExactEntryName) {
  std::set<TiXmlDocument*> documents;
  // The set keeps only distinct pointers, so 14 means every name maps to its own document.
  for (const WCHAR* name : kCatalogEntryNames) documents.insert(CatalogDocument(name));
  EXPECT_EQ(documents.size(), 14u);
  EXPECT_EQ(documents.count(nullptr), 0u);
  // Lookup is exact and case-sensitive, and the same name returns the same document each time.
  EXPECT_EQ(CatalogDocument(u"directx9.h"), nullptr);
  EXPECT_EQ(CatalogDocument(u"DirectX9.xml"), nullptr);
  EXPECT_EQ(CatalogDocument(u"DirectX9.h"), CatalogDocument(u"DirectX9.h"));
}

// The packer refuses what the program would misread.
TEST(CatalogPacker, RefusesTextsTheProgramWouldMisread) {
  auto entry = [](const std::string& label, const std::string& extra = "") {
    return "<C><IMAGE INDEX=\"1\"><DISPLAYVERIONS>" + label + "</DISPLAYVERIONS>" + extra + "</IMAGE></C>";
  };
  struct Case {
    std::string xml;
    int exitCode;
  };
  // Exit code 0 means accepted and 1 refused. Among the refused texts are a missing INDEX,
  // non-ASCII bytes, an unfinished document and one with no entries. The cases also fix a DOWNLOAD
  // limit: 259 characters pass and 260 are refused.
  const Case cases[] = {
      {entry("DirectX XInput 1.3"), 0},
      {entry("XInput 1.3"), 1},
      {entry("*wild"), 1},
      {"<C><IMAGE><DISPLAYVERIONS>a</DISPLAYVERIONS></IMAGE></C>", 1},
      {entry("caf\xc3\xa9"), 1},
      {entry("a", "<DOWNLOAD>" + std::string(260, 'u') + "</DOWNLOAD>"), 1},
      {entry("a", "<DOWNLOAD>" + std::string(259, 'u') + "</DOWNLOAD>"), 0},
      {"<C><IMAGE INDEX=\"1\">", 1},
      {"<C></C>", 1},
      {entry("a", "<DOWNLOAD>@MIRROR@/x.7z</DOWNLOAD>"), 0},
      // The parser would read these with the white space condensed.
      {entry("a", "<DISPLAYNAME>Microsoft Visual C++ 2010  x64</DISPLAYNAME>"), 1},
      {entry(" a"), 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(PackerVerdict(cases[i].xml), cases[i].exitCode) << "case " << i;
  }
  // The third argument replaces @MIRROR@ in the stored value with the given base.
  std::string stored = PackCatalogText(entry("a", "<DOWNLOAD>@MIRROR@/x.7z</DOWNLOAD>"), true, "https://m.example/b");
  TiXmlDocument document;
  ASSERT_TRUE(ParseCatalogBuffer(&document, stored.data(), static_cast<int32_t>(stored.size())));
  EXPECT_STREQ(CatalogValue(FirstCatalogEntry(&document), "DOWNLOAD"), "https://m.example/b/x.7z");
}
