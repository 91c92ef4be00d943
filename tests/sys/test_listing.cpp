#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sys/listing.h"
#include "win32/handles.h"
#include "win32/prefix_fixture.h"
#include "win32/strings.h"

using vx::test::PrefixFixture;
using vx::win32::FromUtf8;
using vx::win32::ToUtf8;

namespace {

PathList Sorted(PathList list) {
  std::sort(list.begin(), list.end());
  return list;
}

// A small tree: files at the top, a sub-folder with its own sub-folder, a
// hidden folder, an empty folder and a link to a folder.
void MakeTree(const PrefixFixture& prefix) {
  prefix.WriteFile("drive_c/tree/a.dll", "a");
  prefix.WriteFile("drive_c/tree/.profile", "p");
  prefix.WriteFile("drive_c/tree/Sub/b.dll", "b");
  prefix.WriteFile("drive_c/tree/Sub/Deeper/c.dll", "c");
  prefix.WriteFile("drive_c/tree/.hidden/secret.dll", "s");
  prefix.MakeDirs("drive_c/tree/Empty");
  prefix.WriteFile("drive_c/elsewhere/target.dll", "t");
  symlink("../elsewhere", prefix.HostPath("tree/Link").c_str());
}

}  // namespace

TEST(SysListing, TreeCollectsEveryFileOnceWithSingleBackslashes) {
  PrefixFixture prefix;
  MakeTree(prefix);
  const PathList expected = Sorted({u"C:\\tree\\a.dll", u"C:\\tree\\.profile", u"C:\\tree\\Sub\\b.dll",
                                    u"C:\\tree\\Sub\\Deeper\\c.dll"});
  for (const char16_t* root : {u"C:\\tree", u"C:\\tree\\"}) {
    PathList list;
    EXPECT_EQ(CollectFilesRecursive(root, list), 1);
    // No ".", "..", hidden folder, empty folder or linked folder content.
    EXPECT_EQ(Sorted(list), expected) << ToUtf8(root);
  }
}

TEST(SysListing, SubFolderIsWalkedCompletelyBeforeTheNextEntry) {
  PrefixFixture prefix;
  for (const char* sub : {"One", "Two", "Three"}) {
    for (int i = 0; i < 4; ++i) prefix.WriteFile(std::string("drive_c/order/") + sub + "/f" + std::to_string(i), "");
    prefix.WriteFile(std::string("drive_c/order/") + sub + "/Inner/g", "");
  }
  PathList list;
  CollectFilesRecursive(u"C:\\order", list);
  ASSERT_EQ(list.size(), 15u);
  // The files of each top folder form one unbroken run.
  for (const char16_t* sub : {u"One", u"Two", u"Three"}) {
    std::u16string prefixText = std::u16string(u"C:\\order\\") + sub + u"\\";
    auto first = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.rfind(prefixText, 0) == 0; });
    ASSERT_NE(first, list.end());
    EXPECT_TRUE(std::all_of(first, first + 5, [&](const auto& p) { return p.rfind(prefixText, 0) == 0; }))
        << ToUtf8(sub);
  }
}

TEST(SysListing, FlatCollectorTakesOnlyTheFolderOwnFiles) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/windows/system32/kernel32.dll", "k");
  prefix.WriteFile("drive_c/windows/system32/msvcp140.dll", "m");
  prefix.WriteFile("drive_c/windows/system32/drivers/null.sys", "n");
  PathList list = {u"kept"};
  EXPECT_EQ(ListDirectory(u"C:\\windows\\system32", CollectFileEntry, list), 1);
  EXPECT_EQ(Sorted(list), Sorted({u"kept", u"C:\\windows\\system32\\kernel32.dll",
                                  u"C:\\windows\\system32\\msvcp140.dll"}));
}

TEST(SysListing, NothingToListLeavesTheListUnchanged) {
  PrefixFixture prefix;
  prefix.MakeDirs("drive_c/empty");
  prefix.WriteFile("drive_c/file.txt", "x");
  const char16_t* folders[] = {u"C:\\empty", u"C:\\missing", u"C:\\file.txt", u"Q:\\nodrive", u""};
  for (size_t i = 0; i < sizeof folders / sizeof folders[0]; ++i) {
    PathList list = {u"sentinel"};
    EXPECT_EQ(CollectFilesRecursive(folders[i], list), 1) << "case " << i;
    EXPECT_EQ(ListDirectory(folders[i], CollectFileEntry, list), 1) << "case " << i;
    EXPECT_EQ(list, PathList{u"sentinel"}) << "case " << i;
  }
  PathList list;
  EXPECT_EQ(CollectFilesRecursive(nullptr, list), 1);
  EXPECT_EQ(EnumDirectoryEntries(INVALID_HANDLE_VALUE, CollectFileEntry, nullptr, list), 1);
  EXPECT_TRUE(list.empty());
}

TEST(SysListing, FolderOfManyBatchesIsListedCompletely) {
  PrefixFixture prefix;
  const int count = 2000;  // about 250 bytes a record: many 32 KiB batches
  for (int i = 0; i < count; ++i)
    prefix.WriteFile("drive_c/many/" + std::string(60, 'x') + "_" + std::to_string(i) + ".dll", "");
  PathList list;
  ListDirectory(u"C:\\many", CollectFileEntry, list);
  EXPECT_EQ(list.size(), static_cast<size_t>(count));
  PathList sorted = Sorted(list);
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "each file once";
}

TEST(SysListing, FolderPathBeyond260CharactersIsListed) {
  PrefixFixture prefix;
  std::string relative = "drive_c/long";
  for (int i = 0; i < 5; ++i) relative += "/" + std::string(60, static_cast<char>('a' + i));
  prefix.WriteFile(relative + "/deep.dll", "d");
  std::u16string folder = u"C:\\" + FromUtf8(relative.substr(8));
  std::replace(folder.begin(), folder.end(), u'/', u'\\');
  ASSERT_GT(folder.size(), 260u);
  PathList list;
  CollectFilesRecursive(u"C:\\long", list);
  EXPECT_EQ(list, PathList{folder + u"\\deep.dll"});
}

TEST(SysListing, DeniedSubFolderIsSkippedForAnOrdinaryUserAndListedWithBackupRights) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/mixed/open.dll", "o");
  prefix.WriteFile("drive_c/mixed/Locked/hidden.dll", "h");
  prefix.WriteFile("drive_c/mixed/Later/after.dll", "a");
  ASSERT_EQ(chmod(prefix.HostPath("mixed/Locked").c_str(), 0700), 0);
  int result = vx::test::RunAsNobody([] {
    PathList list;
    CollectFilesRecursive(u"C:\\mixed", list);
    PathList expected = {u"C:\\mixed\\Later\\after.dll", u"C:\\mixed\\open.dll"};
    return Sorted(list) == expected ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
  PathList list;
  CollectFilesRecursive(u"C:\\mixed", list);
  EXPECT_EQ(Sorted(list), Sorted({u"C:\\mixed\\open.dll", u"C:\\mixed\\Locked\\hidden.dll",
                                  u"C:\\mixed\\Later\\after.dll"}));
}

namespace {
int StopAfterTwo(const DirEntry& entry, const WCHAR* folder, PathList& list) {
  list.push_back(std::u16string(folder) + u"|" + entry.name);
  return list.size() < 2 ? 1 : 0;
}
}  // namespace

TEST(SysListing, CallbackSeesEntryFieldsAndAZeroReturnEndsTheListing) {
  PrefixFixture prefix;
  for (int i = 0; i < 50; ++i) prefix.WriteFile("drive_c/stop/f" + std::to_string(i), "");
  PathList list;
  std::u16string folder = u"C:\\stop\\";
  HANDLE dir = OpenDirectoryForListing(folder.c_str());
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  EXPECT_EQ(EnumDirectoryEntries(dir, StopAfterTwo, folder.data(), list), 1);
  EXPECT_EQ(folder, std::u16string(u"C:\\stop\0", 8)) << "one trailing backslash is cut in place";
  EXPECT_EQ(list, (PathList{u"C:\\stop|.", u"C:\\stop|.."}));

  prefix.WriteFile("drive_c/stop/sized.bin", std::string(1234, 's'));
  struct Probe {
    static int Callback(const DirEntry& entry, const WCHAR*, PathList& out) {
      if (std::u16string(entry.name) == u"sized.bin") {
        out.push_back(std::u16string(entry.name));
        EXPECT_EQ(entry.endOfFile, 1234);
        EXPECT_EQ(entry.fileNameLength, 18u);
        EXPECT_EQ(entry.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
        EXPECT_GT(entry.lastWriteTime, 0);
      }
      return 1;
    }
  };
  PathList found;
  ListDirectory(u"C:\\stop", Probe::Callback, found);
  EXPECT_EQ(found, PathList{u"sized.bin"});
  CloseHandle(dir);
}

TEST(SysListing, StripTrailingBackslashRemovesOne) {
  struct Case {
    std::u16string in;
    std::u16string out;
  };
  const Case cases[] = {
      {u"C:\\a\\", u"C:\\a"}, {u"C:\\a\\\\", u"C:\\a\\"}, {u"C:\\a", u"C:\\a"}, {u"\\", u""}, {u"", u""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    std::u16string text = cases[i].in;
    StripTrailingBackslash(text.data());
    EXPECT_EQ(std::u16string(text.c_str()), cases[i].out) << "case " << i;
  }
  StripTrailingBackslash(nullptr);
}
