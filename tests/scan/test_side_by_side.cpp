// Visual C++ side-by-side checks over a real WinSxS tree, real system
// folders and a real system.reg.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <cstring>
#include <set>
#include <string>

#include "catalog/Catalog.h"
#include "scan/Checks.h"
#include "scan_fixture.h"

using namespace vx::test;

namespace {

const std::string kVc80x86 = "windows/winsxs/x86_microsoft.vc80.crt_1fc8b3b9a1e18e3b_8.0.50727.6195_none_d09154e044272b9a";
const std::string kVc90x64 = "windows/winsxs/amd64_microsoft.vc90.crt_1fc8b3b9a1e18e3b_9.0.30729.6161_none_08e61857a83bc251";
const std::string kVc80x64 = "windows/winsxs/amd64_microsoft.vc80.atl_1fc8b3b9a1e18e3b_8.0.50727.6195_none_8a1dd9552ed7f8d8";
const std::string kOther = "windows/winsxs/x86_microsoft.windows.common-controls_6595b64144ccf1df_6.0.19041.1_none_a";

std::string Pattern(const std::string& match, const std::string& url, const std::string& label = "") {
  return Entry({{"MATCH", match}, {"DISPLAYVERIONS", label.empty() ? "runtime " + url : label}, {"DOWNLOAD", url},
                {"COMMANDLINE", "/q"}});
}

std::string Runtime(const std::string& name, const std::string& url) {
  return Entry({{"DISPLAYNAME", name}, {"DISPLAYVERIONS", "installed " + url}, {"DOWNLOAD", url},
                {"COMMANDLINE", "/install /quiet"}});
}

}  // namespace

class SideBySide : public testing::Test {
 protected:
  void SetUp() override {
    fixture.AddFile("windows/winsxs/direct.cat");
    fixture.AddFile(kVc80x86 + "/msvcr80.dll");
    fixture.AddFile(kVc80x86 + "/deeper/inner.dll");
    fixture.AddFile(kVc80x86 + "/.hidden/hidden.dll");
    fixture.AddFile(kVc90x64 + "/msvcr90.dll");
    fixture.AddFile(kVc80x64 + "/ATL80.dll");
    fixture.AddFile(kOther + "/comctl32.dll");
    fixture.AddFile("windows/winsxs/manifests/x86_microsoft.vc80.crt.manifest");
    fixture.AddFile("windows/winsxs/Fusion/fusion.dll");
    fixture.AddFile("windows/winsxs/X86_Microsoft.VC90.MFC_1fc8b3b9a1e18e3b_9.0.30729.6161_none_x/MFC90.dll");
    fixture.AddFile("windows/system32/msvcp140.dll");
    fixture.AddFile("windows/system32/sub/vcruntime140.dll");
    fixture.AddFile("windows/syswow64/msvcr100.dll");
  }

  ScanFixture fixture;
  WindowState& state = fixture.state;
};

TEST_F(SideBySide, TheAssemblyListHoldsOnlyAdmittedFolders) {
  // Names beyond ASCII, in the folder name and in the family's own text:
  // the first folder is admitted, the second is not.
  fixture.AddFile("windows/winsxs/x86_microsoft.vc90.crt_\u00e9t\u00e9_9.0/notes.txt");
  fixture.AddFile("windows/winsxs/x86_microsoft.vc9\u00e9.crt_9.0/notes.txt");
  PathList list;
  ListDirectory(state.winSxsPath, CollectAssemblyEntry, list);
  std::set<std::u16string> got(list.begin(), list.end());
  const std::u16string root = u"C:\\Windows\\WinSxS\\";
  auto wide = [](const std::string& text) {
    std::u16string out(text.begin(), text.end());
    std::replace(out.begin(), out.end(), u'/', u'\\');
    return out;
  };
  const std::set<std::u16string> expected = {
      root + u"direct.cat",
      root + wide(kVc80x86.substr(15) + "/msvcr80.dll"),
      root + wide(kVc80x86.substr(15) + "/deeper/inner.dll"),
      root + wide(kVc90x64.substr(15) + "/msvcr90.dll"),
      root + wide(kVc80x64.substr(15) + "/ATL80.dll"),
      root + u"Fusion\\fusion.dll",
      root + u"X86_Microsoft.VC90.MFC_1fc8b3b9a1e18e3b_9.0.30729.6161_none_x\\MFC90.dll",
      root + u"x86_microsoft.vc90.crt_\u00e9t\u00e9_9.0\\notes.txt",
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.size(), list.size());
}

TEST_F(SideBySide, PatternsFilePackagesOnlyForWhatIsMissing) {
  fixture.LoadDocument(u"vcWinsxsx86.h", Document({
      Pattern("*\\WinSxS\\x86_microsoft.vc80.crt_*\\msvcr80.dll", "u/vc2005x86"),
      Pattern("*\\WinSxS\\x86_microsoft.vc80.crt_*\\MSVCP80.DLL", "u/vc2005x86", "first missing"),
      Pattern("*\\WinSxS\\x86_microsoft.vc80.crt_*\\msvcm80.dll", "u/vc2005x86", "second missing"),
      // In a folder the filter does not admit.
      Pattern("*\\WinSxS\\x86_microsoft.windows.common-controls_*\\comctl32.dll", "u/comctl"),
      Pattern("*\\WinSxS\\*\\.hidden\\hidden.dll", "u/hidden"),
      // The same MATCH again: no second detail, but its own package.
      Pattern("*\\WinSxS\\x86_microsoft.vc80.crt_*\\msvcm80.dll", "u/again"),
      // Letter case does not count, in the folder or the file name.
      Pattern("*\\WINSXS\\X86_MICROSOFT.VC80.CRT_*\\MSVCR80.DLL", "u/upper"),
      Pattern("*\\winsxs\\x86_microsoft.vc90.mfc_*\\mfc90.dll", "u/lower"),
  }));
  // The 64-bit document sees the amd64 families through the same list.
  fixture.LoadDocument(u"vcWinsxsamd64.h", Document({
      Pattern("*\\WinSxS\\amd64_microsoft.vc90.crt_1fc8b3b9a1e18e3b_9.0.30729.*\\msvcr90.dll", "u/vc2008x64"),
      Pattern("*\\WinSxS\\amd64_microsoft.vc80.atl_*\\atl80.dll", "u/vc2005x64"),
  }));
  CheckSideBySide(&state);

  struct Case {
    const char* match;
    int status;
  };
  const Case details[] = {
      {"*\\WinSxS\\x86_microsoft.vc80.crt_*\\msvcr80.dll", 1},
      {"*\\WinSxS\\x86_microsoft.vc80.crt_*\\MSVCP80.DLL", 0},
      {"*\\WinSxS\\x86_microsoft.vc80.crt_*\\msvcm80.dll", 0},
      {"*\\WinSxS\\x86_microsoft.windows.common-controls_*\\comctl32.dll", 0},
      {"*\\WinSxS\\*\\.hidden\\hidden.dll", 0},
      {"*\\WINSXS\\X86_MICROSOFT.VC80.CRT_*\\MSVCR80.DLL", 1},
      {"*\\winsxs\\x86_microsoft.vc90.mfc_*\\mfc90.dll", 1},
  };
  ASSERT_EQ(state.vcX86Files.Count(), std::size(details));
  for (size_t i = 0; i < std::size(details); ++i) {
    const ScanItem* item = state.vcX86Files.Find(details[i].match);
    ASSERT_NE(item, nullptr) << "case " << i;
    EXPECT_EQ(item->status, details[i].status) << "case " << i;
    EXPECT_EQ(item->detail, 1) << "case " << i;
    std::u16string pattern(details[i].match, details[i].match + std::strlen(details[i].match));
    EXPECT_EQ(std::u16string(item->displayText), pattern) << "case " << i;
    EXPECT_EQ(std::u16string(item->localPath), pattern) << "case " << i;
    EXPECT_EQ(std::u16string(item->commandLine), u"/q") << "case " << i;
  }
  // The package of a runtime comes from its first missing pattern.
  const ScanItem* vc2005 = state.vcX86Packages.Find("u/vc2005x86");
  ASSERT_NE(vc2005, nullptr);
  EXPECT_EQ(vc2005->status, 0);
  EXPECT_EQ(vc2005->detail, 0);
  EXPECT_EQ(std::u16string(vc2005->displayText), u"first missing");
  EXPECT_EQ(std::u16string(vc2005->localPath), u"*\\WinSxS\\x86_microsoft.vc80.crt_*\\MSVCP80.DLL");
  EXPECT_NE(state.vcX86Packages.Find("u/comctl"), nullptr);
  EXPECT_NE(state.vcX86Packages.Find("u/hidden"), nullptr);
  EXPECT_NE(state.vcX86Packages.Find("u/again"), nullptr);
  EXPECT_EQ(state.vcX86Packages.Count(), 4u);

  EXPECT_EQ(state.vcX64Files.Find("*\\WinSxS\\amd64_microsoft.vc90.crt_1fc8b3b9a1e18e3b_9.0.30729.*\\msvcr90.dll")->status, 1);
  EXPECT_EQ(state.vcX64Files.Find("*\\WinSxS\\amd64_microsoft.vc80.atl_*\\atl80.dll")->status, 1);
  EXPECT_TRUE(state.vcX64Packages.Empty()) << "installed 64-bit assemblies are found";

  // One status text per pattern, readable when the window handles it.
  auto texts = fixture.window.StatusTexts();
  ASSERT_EQ(texts.size(), 10u);
  EXPECT_EQ(texts[0], u"*\\WinSxS\\x86_microsoft.vc80.crt_*\\msvcr80.dll");
  EXPECT_EQ(texts[9], u"*\\WinSxS\\amd64_microsoft.vc80.atl_*\\atl80.dll");
}

TEST_F(SideBySide, SystemFolderStepsSeeOnlyTheFolderItself) {
  fixture.LoadDocument(u"vcSystem32.h", Document({
      Pattern("*\\System32\\msvcp140.dll", "u/vc2022x64"),
      Pattern("*\\System32\\*vcruntime140.dll", "u/vc2022x64-sub"),
      Pattern("*\\SysWOW64\\msvcr100.dll", "u/wrong-folder"),
  }));
  fixture.LoadDocument(u"vcSysWOW64.h", Document({Pattern("*\\SysWOW64\\MSVCR100.dll", "u/vc2010x86")}));
  CheckSideBySide(&state);
  EXPECT_EQ(state.vcX64Files.Find("*\\System32\\msvcp140.dll")->status, 1);
  EXPECT_EQ(state.vcX64Files.Find("*\\System32\\*vcruntime140.dll")->status, 0);
  EXPECT_EQ(state.vcX64Files.Find("*\\SysWOW64\\msvcr100.dll")->status, 0);
  EXPECT_EQ(state.vcX86Files.Find("*\\SysWOW64\\MSVCR100.dll")->status, 1);
  EXPECT_EQ(state.vcX64Packages.Count(), 2u);
  EXPECT_TRUE(state.vcX86Packages.Empty());
}

TEST_F(SideBySide, InstalledProductEntriesCombineWithThePatterns) {
  fixture.WriteProducts({
      {false, "{X64-2022}", std::string("Microsoft Visual C++ 2022 X64 Minimum Runtime - 14.42.34433")},
      {false, "{X64-2010}", std::string("Microsoft Visual C++ 2010  x64 Redistributable - 10.0.40219")},
      {true, "{X86-2010}", std::string("Microsoft Visual C++ 2010  x86 Redistributable - 10.0.40219")},
  });
  fixture.LoadDocument(u"vcSystem32.h", Document({
      Pattern("*\\System32\\msvcp140.dll", "u/2022x64"),
      Pattern("*\\System32\\msvcr100.dll", "u/2010x64"),
  }));
  fixture.LoadDocument(u"vcRuntimex64.h", Document({
      // Patterns all found, product installed: present.
      Runtime("Microsoft Visual C++ 2022 X64 * Runtime - 14.*", "u/2022x64"),
      // A pattern missing, product installed: the missing record stays.
      Runtime("Microsoft Visual C++ 2010*x64 Redistributable*", "u/2010x64"),
      // No pattern, product missing: offered.
      Runtime("Microsoft Visual C++ 2013 x64 * Runtime - 12.0.40664", "u/2013x64"),
  }));
  fixture.LoadDocument(u"vcRuntimex86.h", Document({
      Runtime("Microsoft Visual C++ 2010*x86 Redistributable*", "u/2010x86"),
      // Installed only in the 64-bit view: missing in the 32-bit one.
      Runtime("Microsoft Visual C++ 2022 X64 Minimum Runtime*", "u/2022-in-x86-doc"),
  }));
  EXPECT_TRUE(CheckSideBySide(&state));
  struct Case {
    const char* url;
    int status;
    const char16_t* label;
  };
  const Case x64[] = {{"u/2022x64", 1, u"installed u/2022x64"},
                      {"u/2010x64", 0, u"runtime u/2010x64"},
                      {"u/2013x64", 0, u"installed u/2013x64"}};
  ASSERT_EQ(state.vcX64Packages.Count(), std::size(x64));
  for (size_t i = 0; i < std::size(x64); ++i) {
    const ScanItem* item = state.vcX64Packages.Find(x64[i].url);
    ASSERT_NE(item, nullptr) << "case " << i;
    EXPECT_EQ(item->status, x64[i].status) << "case " << i;
    EXPECT_EQ(std::u16string(item->displayText), x64[i].label) << "case " << i;
  }
  EXPECT_EQ(std::u16string(state.vcX64Packages.Find("u/2013x64")->commandLine), u"/install /quiet");
  EXPECT_EQ(state.vcX86Packages.Find("u/2010x86")->status, 1);
  EXPECT_EQ(state.vcX86Packages.Find("u/2022-in-x86-doc")->status, 0);
}

TEST_F(SideBySide, WithoutAWinSxSFolderEveryAssemblyPatternIsMissing) {
  fixture.LoadDocument(u"vcWinsxsx86.h", Document({Pattern("*\\msvcr80.dll", "u/a")}));
  fixture.LoadDocument(u"vcWinsxsamd64.h", Document({Pattern("*\\msvcr90.dll", "u/b")}));
  CopyWideField(state.winSxsPath, u"C:\\Windows\\NoSuchStore");
  CheckSideBySide(&state);
  EXPECT_EQ(state.vcX86Files.Find("*\\msvcr80.dll")->status, 0);
  EXPECT_EQ(state.vcX64Files.Find("*\\msvcr90.dll")->status, 0);
  EXPECT_EQ(state.vcX86Packages.Count(), 1u);
  EXPECT_EQ(state.vcX64Packages.Count(), 1u);
}

TEST_F(SideBySide, AStopRequestSkipsEverythingAndTheSetsStartEmpty) {
  fixture.LoadDocument(u"vcWinsxsx86.h", Document({Pattern("*\\msvcr80.dll", "u/a")}));
  fixture.LoadDocument(u"vcRuntimex86.h", Document({Runtime("Anything", "u/r")}));
  state.vcX86Packages.Insert("left over", ScanItemPtr(NewScanItem()));
  state.vcX64Files.Insert("left over", ScanItemPtr(NewScanItem()));
  state.stopRequested = 1;
  EXPECT_FALSE(CheckSideBySide(&state));
  EXPECT_TRUE(state.vcX86Packages.Empty());
  EXPECT_TRUE(state.vcX64Files.Empty());
  EXPECT_TRUE(fixture.window.StatusTexts().empty());
}

// The shipped installed-product patterns find the names that the
// redistributables really register, each in its own view.
TEST(RealCatalog, RuntimeNamesFindTheProductsTheRedistributablesRegister) {
  ScanFixture fixture;
  const char* x64[] = {"Microsoft Visual C++ 2005 Redistributable (x64)",
                       "Microsoft Visual C++ 2008 Redistributable - x64 9.0.30729.6161",
                       "Microsoft Visual C++ 2010  x64 Redistributable - 10.0.40219",
                       "Microsoft Visual C++ 2012 x64 Minimum Runtime - 11.0.61030",
                       "Microsoft Visual C++ 2013 x64 Minimum Runtime - 12.0.40664",
                       "Microsoft Visual C++ 2022 X64 Minimum Runtime - 14.42.34433"};
  const char* x86[] = {"Microsoft Visual C++ 2005 Redistributable",
                       "Microsoft Visual C++ 2008 Redistributable - x86 9.0.30729.6161",
                       "Microsoft Visual C++ 2010  x86 Redistributable - 10.0.40219",
                       "Microsoft Visual C++ 2012 x86 Minimum Runtime - 11.0.61030",
                       "Microsoft Visual C++ 2013 x86 Minimum Runtime - 12.0.40664",
                       "Microsoft Visual C++ 2022 X86 Minimum Runtime - 14.42.34433",
                       // The bundles register in the 32-bit view; they must not
                       // stand in for the 64-bit runtimes there.
                       "Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.42.34433"};
  for (bool installed : {false, true}) {
    std::vector<Product> products;
    if (installed) {
      for (size_t i = 0; i < std::size(x64); ++i) products.push_back({false, "{64-" + std::to_string(i) + "}", x64[i]});
      for (size_t i = 0; i < std::size(x86); ++i) products.push_back({true, "{32-" + std::to_string(i) + "}", x86[i]});
    }
    fixture.WriteProducts(products);
    for (const char* name : {"vcRuntimex64", "vcRuntimex86"}) {
      std::ifstream in(std::string(VX_CATALOG_SOURCES) + "/" + name + ".xml");
      std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::u16string entry = std::u16string(name, name + std::strlen(name)) + u".h";
      fixture.LoadDocument(entry.c_str(), xml);
    }
    CheckSideBySide(&fixture.state);
    EXPECT_EQ(fixture.state.vcX64Packages.Count(), 6u);
    EXPECT_EQ(fixture.state.vcX86Packages.Count(), 6u);
    for (auto* set : {&fixture.state.vcX64Packages, &fixture.state.vcX86Packages}) {
      for (const auto& [url, item] : *set) EXPECT_EQ(item->status, installed ? 1 : 0) << url;
    }
  }
}

namespace {

std::vector<std::string> ShippedMatches(const char* name) {
  std::ifstream in(std::string(VX_CATALOG_SOURCES) + "/" + name + ".xml");
  std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> matches;
  for (size_t at = xml.find("<MATCH>"); at != std::string::npos; at = xml.find("<MATCH>", at + 1)) {
    size_t begin = at + 7;
    matches.push_back(xml.substr(begin, xml.find("</MATCH>", begin) - begin));
  }
  return matches;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The prefix file a redistributable installs for a pattern: the folder as a
// new prefix spells it, a version and hash where the pattern leaves them open.
std::string InstalledFile(const std::string& match) {
  std::string path = match.substr(std::strlen("*:\\"));
  for (size_t at = path.find('*'); at != std::string::npos; at = path.find('*')) path.replace(at, 1, "6195_none_deadbeef");
  std::replace(path.begin(), path.end(), '\\', '/');
  size_t systemFolderEnd = path.find('/', path.find('/') + 1);
  std::transform(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(systemFolderEnd), path.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return path;
}

}  // namespace

// The shipped file patterns name real folders once the window puts the
// drive letter in place of the leading '*', and they find exactly the files
// they found when they were written without the Windows folder.
TEST(RealCatalog, FilePatternsAreRealPathsAndFindWhatTheRedistributablesInstall) {
  const char* documents[] = {"vcWinsxsx86", "vcWinsxsamd64", "vcSysWOW64", "vcSystem32"};
  std::vector<std::string> all;
  for (const char* name : documents) {
    for (const std::string& match : ShippedMatches(name)) all.push_back(match);
  }
  ASSERT_EQ(all.size(), 22u + 22u + 37u + 38u);

  // Every file a pattern stands for, as the scan lists it, and the same file
  // in the wrong system folder.
  std::vector<std::u16string> candidates;
  for (const std::string& match : all) {
    std::string file = InstalledFile(match);
    candidates.push_back(u"C:\\" + Wide(file));
    for (const char* other : {"windows/system32/", "windows/syswow64/", "windows/winsxs/"}) {
      candidates.push_back(u"C:\\" + Wide(std::string(other) + file.substr(file.rfind('/') + 1)));
    }
  }
  for (std::u16string& path : candidates) std::replace(path.begin(), path.end(), u'/', u'\\');

  for (size_t i = 0; i < all.size(); ++i) {
    const std::string& match = all[i];
    ASSERT_EQ(match.rfind("*:\\Windows\\", 0), 0u) << match;
    if (match.find("\\WinSxS\\") == std::string::npos) {
      EXPECT_EQ(match.find('*', 1), std::string::npos) << match;
    }
    std::u16string now = Wide(match);
    std::u16string before = u"*\\" + now.substr(std::strlen("*:\\Windows\\"));
    for (const std::u16string& path : candidates) {
      EXPECT_EQ(PathMatchSpecExW(path.c_str(), now.c_str(), 0) == S_OK,
                PathMatchSpecExW(path.c_str(), before.c_str(), 0) == S_OK)
          << match << " against " << std::string(path.begin(), path.end());
    }
  }

  // Installed, every pattern of the four documents is found.
  ScanFixture fixture;
  for (const std::string& match : all) fixture.AddFile(InstalledFile(match));
  for (const char* name : documents) {
    std::ifstream in(std::string(VX_CATALOG_SOURCES) + "/" + name + ".xml");
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string entry = Wide(name) + u".h";
    fixture.LoadDocument(entry.c_str(), xml);
  }
  CheckSideBySide(&fixture.state);
  size_t details = 0;
  for (auto* set : {&fixture.state.vcX64Files, &fixture.state.vcX86Files}) {
    for (const auto& [key, item] : *set) {
      ++details;
      EXPECT_EQ(item->status, 1) << key;
    }
  }
  EXPECT_GT(details, 0u);
  EXPECT_EQ(fixture.state.vcX64Packages.Count() + fixture.state.vcX86Packages.Count(), 0u);
}
