// File presence checks: one detail and one package record per entry of the
// DirectX, Downlevel and Visual C++ 2003 documents.
#include <gtest/gtest.h>

#include <string>

#include "catalog/Catalog.h"
#include "scan/Checks.h"
#include "scan_fixture.h"

using namespace vx::test;

namespace {

std::string FileEntry(const std::string& label, const std::string& path, const std::string& url,
                      const std::string& dll, const std::string& wow = "0") {
  return Entry({{"DISPLAYVERIONS", label}, {"FILEPATH", path}, {"DOWNLOAD", url}, {"DOWNLOADDLL", dll},
                {"SYSWOW64", wow}});
}

}  // namespace

class FileChecks : public testing::Test {
 protected:
  ScanFixture fixture;
  WindowState& state = fixture.state;
};

TEST_F(FileChecks, EachEntryFilesADetailAndAPackageRecord) {
  fixture.AddFile("windows/system32/present.dll");
  fixture.AddFile("windows/syswow64/wow.dll");
  fixture.LoadDocument(u"DirectX9.h", Document({
      FileEntry("Present", "X:\\Windows\\System32\\present.dll", "u/present", "d/present"),
      // Any first letter stands for the system drive.
      FileEntry("Other letter", "Q:\\Windows\\SysWOW64\\wow.dll", "u/wow", "d/wow", "1"),
      FileEntry("Missing", "X:\\Windows\\System32\\missing.dll", "u/missing", "d/missing", "2"),
      // A folder counts as present.
      FileEntry("Folder", "X:\\Windows\\System32\\drivers", "u/folder", "d/folder", "7abc"),
      FileEntry("Letters", "X:\\Windows\\System32\\nothere.dll", "u/letters", "d/letters", "abc"),
  }));
  CheckDirectXFiles(&state);

  struct Case {
    const char* dll;
    const char* url;
    int status;
    int sysWow64;
    const char16_t* localPath;
    const char16_t* label;
  };
  const Case cases[] = {
      {"d/present", "u/present", 1, 0, u"C:\\Windows\\System32\\present.dll", u"Present"},
      {"d/wow", "u/wow", 1, 1, u"C:\\Windows\\SysWOW64\\wow.dll", u"Other letter"},
      {"d/missing", "u/missing", 0, 2, u"C:\\Windows\\System32\\missing.dll", u"Missing"},
      {"d/folder", "u/folder", 1, 7, u"C:\\Windows\\System32\\drivers", u"Folder"},
      {"d/letters", "u/letters", 0, 0, u"C:\\Windows\\System32\\nothere.dll", u"Letters"},
  };
  ASSERT_EQ(state.directXFiles.Count(), std::size(cases));
  ASSERT_EQ(state.directXPackages.Count(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ScanItem* detail = state.directXFiles.Find(cases[i].dll);
    const ScanItem* package = state.directXPackages.Find(cases[i].url);
    ASSERT_TRUE(detail && package) << "case " << i;
    EXPECT_NE(detail, package);
    EXPECT_EQ(detail->detail, 1) << "case " << i;
    EXPECT_EQ(package->detail, 0) << "case " << i;
    for (const ScanItem* item : {detail, package}) {
      EXPECT_EQ(item->status, cases[i].status) << "case " << i;
      EXPECT_EQ(item->sysWow64, cases[i].sysWow64) << "case " << i;
      EXPECT_EQ(std::u16string(item->localPath), cases[i].localPath) << "case " << i;
      EXPECT_STREQ(item->downloadUrl, cases[i].url) << "case " << i;
      EXPECT_STREQ(item->downloadDll, cases[i].dll) << "case " << i;
      EXPECT_EQ(item->selected, 0);
      EXPECT_EQ(item->commandLine[0], u'\0');
    }
    EXPECT_EQ(std::u16string(detail->displayText), cases[i].localPath) << "case " << i;
    EXPECT_EQ(std::u16string(package->displayText), cases[i].label) << "case " << i;
  }
  // The check posts nothing; the driver hands the records over later.
  EXPECT_TRUE(fixture.window.Messages().empty());
}

TEST_F(FileChecks, TheFirstEntryOfADownloadDecidesItsPackage) {
  fixture.AddFile("windows/system32/first.dll");
  fixture.LoadDocument(u"DirectX9.h", Document({
      FileEntry("First", "X:\\Windows\\System32\\first.dll", "u/same", "d/first"),
      FileEntry("Second", "X:\\Windows\\System32\\second.dll", "u/same", "d/second"),
      FileEntry("Third", "X:\\Windows\\System32\\third.dll", "u/other", "d/first"),
  }));
  CheckDirectXFiles(&state);
  ASSERT_EQ(state.directXFiles.Count(), 2u);
  EXPECT_EQ(state.directXFiles.Find("d/first")->status, 1);
  EXPECT_EQ(state.directXFiles.Find("d/second")->status, 0);
  ASSERT_EQ(state.directXPackages.Count(), 2u);
  const ScanItem* same = state.directXPackages.Find("u/same");
  EXPECT_EQ(same->status, 1);
  EXPECT_EQ(std::u16string(same->displayText), u"First");
  // The third entry's detail was dropped as a duplicate, its package stays.
  EXPECT_EQ(std::u16string(state.directXPackages.Find("u/other")->displayText), u"Third");
}

TEST_F(FileChecks, TheWalkEndsAtAnEntryLackingARequiredValueOrIndex) {
  struct Case {
    std::string broken;
    size_t kept;
  };
  const Case cases[] = {
      {Entry({{"DISPLAYVERIONS", "B"}, {"FILEPATH", "X:\\b"}, {"DOWNLOAD", "u/b"}, {"DOWNLOADDLL", ""},
              {"SYSWOW64", "0"}}),
       1},
      {Entry({{"DISPLAYVERIONS", "B"}, {"FILEPATH", "X:\\b"}, {"DOWNLOAD", "u/b"}, {"DOWNLOADDLL", "d/b"}}), 1},
      {Entry({{"DISPLAYVERIONS", "B"}, {"FILEPATH", "X:\\b"}, {"DOWNLOAD", "u/b"}, {"DOWNLOADDLL", "d/b"},
              {"SYSWOW64", "0"}},
             /*index=*/false),
       1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    fixture.LoadDocument(u"DirectX9.h", Document({FileEntry("A", "X:\\a", "u/a", "d/a"), cases[i].broken,
                                                  FileEntry("C", "X:\\c", "u/c", "d/c")}));
    CheckDirectXFiles(&state);
    EXPECT_EQ(state.directXFiles.Count(), cases[i].kept) << "case " << i;
    EXPECT_EQ(state.directXPackages.Count(), cases[i].kept) << "case " << i;
    EXPECT_EQ(state.directXPackages.Find("u/c"), nullptr) << "case " << i;
  }
  // A first entry without INDEX: nothing at all.
  fixture.LoadDocument(u"DirectX9.h",
                       Document({Entry({{"DISPLAYVERIONS", "A"}}, false), FileEntry("C", "X:\\c", "u/c", "d/c")}));
  CheckDirectXFiles(&state);
  EXPECT_TRUE(state.directXFiles.Empty());
  EXPECT_TRUE(state.directXPackages.Empty());
}

TEST_F(FileChecks, AStopRequestBeforeAnEntryFilesNothingMore) {
  fixture.LoadDocument(u"vc2003.h", Document({FileEntry("A", "X:\\a", "u/a", "d/a", "1")}));
  state.stopRequested = 1;
  CheckVc2003Files(&state);
  EXPECT_TRUE(state.vc2003Files.Empty());
  EXPECT_TRUE(state.vc2003Packages.Empty());
}

// The Downlevel check runs over two documents into the same sets and leaves
// emptying them to the window; the DirectX check empties its own.
TEST_F(FileChecks, WhoEmptiesTheSetsAndHowTheTwoDownlevelListsCombine) {
  fixture.AddFile("windows/syswow64/api-ms-win-crt-math-l1-1-0.dll");
  fixture.LoadDocument(u"Downlevelx64.h", Document({
      FileEntry("crt math x64", "X:\\Windows\\System32\\api-ms-win-crt-math-l1-1-0.dll", "u/math64", "x64/math"),
      FileEntry("shared", "X:\\Windows\\System32\\ucrtbase.dll", "u/shared", "x64/ucrtbase"),
  }));
  fixture.LoadDocument(u"Downlevelx86.h", Document({
      FileEntry("crt math x86", "X:\\Windows\\SysWOW64\\api-ms-win-crt-math-l1-1-0.dll", "u/math86", "x86/math", "1"),
      FileEntry("shared again", "X:\\Windows\\SysWOW64\\ucrtbase.dll", "u/shared", "x64/ucrtbase", "1"),
  }));
  state.downlevelPackages.Insert("left over", ScanItemPtr(NewScanItem()));
  CheckDownlevelFiles(&state);
  EXPECT_EQ(state.downlevelFiles.Count(), 3u);
  EXPECT_EQ(state.downlevelPackages.Count(), 4u);
  EXPECT_NE(state.downlevelPackages.Find("left over"), nullptr);
  EXPECT_EQ(state.downlevelPackages.Find("u/math86")->status, 1);
  EXPECT_EQ(state.downlevelPackages.Find("u/math64")->status, 0);
  EXPECT_EQ(std::u16string(state.downlevelPackages.Find("u/shared")->displayText), u"shared");
  EXPECT_EQ(state.downlevelPackages.Find("u/shared")->sysWow64, 0);

  state.directXFiles.Insert("left over", ScanItemPtr(NewScanItem()));
  state.directXPackages.Insert("left over", ScanItemPtr(NewScanItem()));
  CheckDirectXFiles(&state);
  EXPECT_TRUE(state.directXFiles.Empty());
  EXPECT_TRUE(state.directXPackages.Empty());
}
