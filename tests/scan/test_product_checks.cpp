// Installed-product checks over a real system.reg: the Uninstall lookup,
// .NET and Flash Player.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/Catalog.h"
#include "scan/Checks.h"
#include "scan_fixture.h"

using namespace vx::test;

class ProductChecks : public testing::Test {
 protected:
  ScanFixture fixture;
  WindowState& state = fixture.state;
};

TEST_F(ProductChecks, FindInstalledProductMatchesEqualTextsAndPatterns) {
  fixture.WriteProducts({
      {false, "A no name", std::nullopt},
      {false, "B empty name", std::string()},
      {false, "{C1}", std::string("Microsoft Visual C++ 2010  x64 Redistributable - 10.0.40219")},
      {false, "D", std::string("Adobe Flash Player 32 ActiveX")},
      {true, "{E}", std::string("Microsoft Visual C++ 2008 Redistributable - x86 9.0.30729.6161")},
  });
  struct Case {
    bool wow6432Node;
    const char16_t* pattern;
    bool found;
  };
  const Case cases[] = {
      {false, u"Adobe Flash Player 32 ActiveX", true},
      {false, u"ADOBE flash PLAYER 32 activex", true},
      {false, u"Adobe Flash Player * ActiveX", true},
      {false, u"Adobe Flash Player ?? ActiveX", true},
      {false, u"Adobe Flash Player ? ActiveX", false},
      {false, u"Microsoft Visual C++ 2010*x64 Redistributable*", true},
      {false, u"Adobe Flash Player 32", false},
      // The key name is not the product name.
      {false, u"A no name", false},
      // The 32-bit product is only in the 32-bit view.
      {false, u"Microsoft Visual C++ 2008 Redistributable - x86 9.0.30729*", false},
      {true, u"Microsoft Visual C++ 2008 Redistributable - x86 9.0.30729*", true},
      {true, u"Adobe Flash Player 32 ActiveX", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    HKEY view = OpenUninstallView(cases[i].wow6432Node);
    ASSERT_NE(view, nullptr) << "case " << i;
    EXPECT_EQ(FindInstalledProduct(&state, view, cases[i].pattern), cases[i].found) << "case " << i;
    RegCloseKey(view);
  }
  // Each lookup posts its pattern once, and the window can still read it.
  auto texts = fixture.window.StatusTexts();
  ASSERT_EQ(texts.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(texts[i], cases[i].pattern) << "case " << i;
}

TEST_F(ProductChecks, ReadDisplayNameGivesTheTextOrNothing) {
  fixture.WriteProducts({{false, "named", std::string("Some Product")},
                         {false, "unnamed", std::nullopt}});
  HKEY view = OpenUninstallView(false);
  ASSERT_NE(view, nullptr);
  std::unique_ptr<WCHAR[]> name(ReadDisplayName(view, u"named"));
  ASSERT_TRUE(name);
  EXPECT_EQ(std::u16string(name.get()), u"Some Product");
  EXPECT_EQ(ReadDisplayName(view, u"unnamed"), nullptr);
  EXPECT_EQ(ReadDisplayName(view, u"absent"), nullptr);
  RegCloseKey(view);
}

TEST_F(ProductChecks, FindInstalledProductStopsOnRequestAndOnABadKey) {
  fixture.WriteProducts({{false, "P", std::string("Product")}});
  HKEY view = OpenUninstallView(false);
  ASSERT_NE(view, nullptr);
  state.stopRequested = 1;
  EXPECT_FALSE(FindInstalledProduct(&state, view, u"Product"));
  state.stopRequested = 0;
  EXPECT_TRUE(FindInstalledProduct(&state, view, u"Product"));
  RegCloseKey(view);
  // A key that cannot be enumerated ends the walk instead of repeating it.
  EXPECT_FALSE(FindInstalledProduct(&state, nullptr, u"Product"));
  EXPECT_FALSE(FindInstalledProduct(&state, view, u"Product"));
}

TEST_F(ProductChecks, DotNetIsJudgedByTheFileOrTheChosenUninstallView) {
  fixture.AddFile("windows/Microsoft.NET/Framework/v3.5/MSBuild.exe");
  fixture.WriteProducts({{true, "{NET32}", std::string("Microsoft .NET Framework 4.8")},
                         {false, "{NET64}", std::string("Microsoft .NET Framework 4.7.2")}});
  auto entry = [](const std::string& url, std::vector<std::pair<std::string, std::string>> extra) {
    std::vector<std::pair<std::string, std::string>> values = {{"DISPLAYVERIONS", "label " + url}, {"DOWNLOAD", url}};
    values.insert(values.end(), extra.begin(), extra.end());
    return Entry(values);
  };
  fixture.LoadDocument(u"netframework.h", Document({
      // The file decides, even though the product is not installed.
      entry("u/file-present", {{"FILEPATH", "X:\\Windows\\Microsoft.NET\\Framework\\v3.5\\MSBuild.exe"},
                               {"DISPLAYNAME", "Not Installed"}, {"WOW6432NODE", "0"}}),
      // The file decides, even though the product is installed.
      entry("u/file-missing", {{"FILEPATH", "X:\\Windows\\Microsoft.NET\\Framework\\v9\\clr.dll"},
                               {"DISPLAYNAME", "Microsoft .NET Framework 4.8"}, {"WOW6432NODE", "1"}}),
      entry("u/view32", {{"DISPLAYNAME", "Microsoft .NET Framework 4.8*"}, {"WOW6432NODE", "1"},
                         {"COMMANDLINE", "/q /norestart"}}),
      entry("u/view64", {{"DISPLAYNAME", "Microsoft .NET Framework 4.8*"}, {"WOW6432NODE", "0"}}),
      // Without WOW6432NODE the registry is not asked at all.
      entry("u/no-view", {{"DISPLAYNAME", "Microsoft .NET Framework 4.8"}}),
      entry("u/nothing", {}),
      // The same download again: the first record stays.
      entry("u/view32", {{"FILEPATH", "X:\\Windows\\Microsoft.NET\\Framework\\v3.5\\MSBuild.exe"}}),
  }));
  EXPECT_TRUE(CheckDotNet(&state));
  struct Case {
    const char* url;
    int status;
  };
  const Case cases[] = {{"u/file-present", 1}, {"u/file-missing", 0}, {"u/view32", 1},
                        {"u/view64", 0},       {"u/no-view", 0},      {"u/nothing", 0}};
  ASSERT_EQ(state.dotNetPackages.Count(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ScanItem* item = state.dotNetPackages.Find(cases[i].url);
    ASSERT_NE(item, nullptr) << "case " << i;
    EXPECT_EQ(item->status, cases[i].status) << "case " << i;
    EXPECT_EQ(item->detail, 0) << "case " << i;
    EXPECT_EQ(std::u16string(item->displayText), u"label " + std::u16string(cases[i].url, cases[i].url + std::strlen(cases[i].url)))
        << "case " << i;
    EXPECT_EQ(item->localPath[0], u'\0') << "case " << i;
  }
  EXPECT_EQ(std::u16string(state.dotNetPackages.Find("u/view32")->commandLine), u"/q /norestart");
  // Only the two entries that reached the registry posted a status text.
  auto texts = fixture.window.StatusTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], u"Microsoft .NET Framework 4.8*");
}

TEST_F(ProductChecks, FlashNeedsBothFoldersAndTheProductInThe64BitView) {
  auto entry = [](const std::string& url, const std::string& wow, const std::string& sys) {
    return Entry({{"DISPLAYVERIONS", "Flash " + url}, {"DISPLAYNAME", "Adobe Flash Player * ActiveX"},
                  {"DOWNLOAD", url}, {"SYSWOW64", wow}, {"SYSTEM32", sys}, {"COMMANDLINE", "-install"}});
  };
  fixture.prefix.MakeDirs("drive_c/windows/syswow64/Macromed/Flash");
  fixture.prefix.MakeDirs("drive_c/windows/system32/Macromed/Flash");
  fixture.LoadDocument(u"AdobeFlashPlayer.h", Document({
      entry("u/no-wow", "X:\\Windows\\SysWOW64\\Macromed\\Absent", "X:\\Windows\\System32\\Macromed\\Flash"),
      entry("u/no-sys", "X:\\Windows\\SysWOW64\\Macromed\\Flash", "X:\\Windows\\System32\\Macromed\\Absent"),
      entry("u/both", "X:\\Windows\\SysWOW64\\Macromed\\Flash", "X:\\Windows\\System32\\Macromed\\Flash"),
  }));

  // Folders there, product not registered: missing after one lookup.
  EXPECT_TRUE(CheckFlashPlayer(&state));
  EXPECT_EQ(state.flashPackages.Find("u/no-wow")->status, 0);
  EXPECT_EQ(state.flashPackages.Find("u/no-sys")->status, 0);
  EXPECT_EQ(state.flashPackages.Find("u/both")->status, 0);
  EXPECT_EQ(fixture.window.StatusTexts().size(), 1u) << "only the entry with both folders asks the registry";

  fixture.WriteProducts({{false, "Adobe Flash Player ActiveX", std::string("Adobe Flash Player 32 ActiveX")}});
  CheckFlashPlayer(&state);
  EXPECT_EQ(state.flashPackages.Count(), 3u);
  EXPECT_EQ(state.flashPackages.Find("u/no-wow")->status, 0);
  EXPECT_EQ(state.flashPackages.Find("u/no-sys")->status, 0);
  const ScanItem* both = state.flashPackages.Find("u/both");
  EXPECT_EQ(both->status, 1);
  EXPECT_EQ(std::u16string(both->commandLine), u"-install");

  // Registered only in the 32-bit view: not installed.
  fixture.WriteProducts({{true, "Adobe Flash Player ActiveX", std::string("Adobe Flash Player 32 ActiveX")}});
  CheckFlashPlayer(&state);
  EXPECT_EQ(state.flashPackages.Find("u/both")->status, 0);
}
