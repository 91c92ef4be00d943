#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "archive/archive_test_support.h"
#include "archive/extract.h"
#include "win32/files.h"
#include "win32/machine.h"
#include "win32/prefix_fixture.h"
#include "win32/strings.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using vx::win32::FromUtf8;

// Only these three bits are compared, so any other bits GetFileAttributesW returns are ignored and
// a plain file is expected as 0.
constexpr DWORD kAttributeMask = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Archives live in C:\work; C:\cwd is the current directory during a call.
class ExtractTest : public ::testing::Test {
 protected:
  // Each test gets fresh work, cwd and source folders. source lies outside drive_c, so packing it
  // never reads the extraction folders. C:\cwd becomes the current directory only once that folder
  // exists.
  void SetUp() override {
    prefix_.MakeDirs("drive_c/work");
    prefix_.MakeDirs("drive_c/cwd");
    prefix_.MakeDirs("source");
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\cwd"));
  }

  std::string Host(const std::string& relative) const { return prefix_.HostPath(relative); }
  // Forward slashes become backslashes, so "work/R/d.dll" becomes C:\work\R\d.dll.
  std::u16string Win(const std::string& relative) const {
    std::u16string path = u"C:\\" + FromUtf8(relative);
    for (auto& c : path)
      if (c == u'/') c = u'\\';
    return path;
  }
  // A folder of the prefix (outside drive_c) holding the tree to pack.
  std::string Source(const std::string& relative = "") const { return prefix_.Root() + "/source/" + relative; }

  // Returned as a u16string so tests can compare it directly with u"C:\\cwd" after each call.
  std::u16string CurrentDirectory() const {
    WCHAR buffer[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, buffer);
    return buffer;
  }

  // Every regular file below folder with its contents, by relative path.
  static std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> files;
    // A folder that was never created gives an empty map rather than an iterator error.
    if (!fs::exists(folder)) return files;
    // Keys are relative paths, so work/X/a/b/c.dll gives "a/b/c.dll". Folders get a trailing "/"
    // and empty contents. Links are recorded as "<link>" without being followed, so a link
    // pointing outside shows up as such instead of its target's bytes.
    for (auto& e : fs::recursive_directory_iterator(folder)) {
      std::string rel = fs::relative(e.path(), folder).string();
      if (e.is_symlink())
        files[rel] = "<link>";
      else if (e.is_directory())
        files[rel + "/"] = "";
      else
        files[rel] = ReadBytes(e.path().string());
    }
    return files;
  }

  PrefixFixture prefix_;
};

// The large single-letter file and the empty folder check that both big data and folders holding
// no files survive. The expected map lists every folder, so an extra or missing one fails the
// comparison.
TEST_F(ExtractTest, NestedFoldersEmptyFoldersAndFilesUnpackBesideTheArchive) {
  WriteBytes(Source("a/b/c.dll"), "c contents");
  WriteBytes(Source("d.dll"), std::string(300000, 'd'));
  fs::create_directories(Source("empty"));
  ASSERT_TRUE(Make7z(Host("work/X.7z"), Source()));

  EXPECT_EQ(ExtractArchive(Win("work/X.7z").c_str()), 1);
  std::map<std::string, std::string> expected = {
      {"a/", ""}, {"a/b/", ""}, {"a/b/c.dll", "c contents"}, {"d.dll", std::string(300000, 'd')}, {"empty/", ""}};
  EXPECT_EQ(Tree(Host("work/X")), expected);
  EXPECT_EQ(CurrentDirectory(), u"C:\\cwd");
}

TEST_F(ExtractTest, AFilePresentInTheFolderIsReplaced) {
  WriteBytes(Source("d.dll"), "new");
  ASSERT_TRUE(Make7z(Host("work/R.7z"), Source()));
  // The old file (5000 bytes) is longer than the new three-byte contents, so reading exactly "new"
  // shows the file was not merely overwritten at its start.
  WriteBytes(Host("work/R/d.dll"), std::string(5000, 'o'));
  EXPECT_EQ(ExtractArchive(Win("work/R.7z").c_str()), 1);
  EXPECT_EQ(ReadBytes(Host("work/R/d.dll")), "new");
}

// The repair deletes the archive after unpacking, so its next run unpacks
// into the folder the last one left, where a file stored read-only stays
// read-only; an unpacked read-only file must not block the next unpacking.
TEST_F(ExtractTest, AReadOnlyFileInTheFolderIsReplacedToo) {
  WriteBytes(Source("ro.dll"), "stored read-only");
  // Mode 0644 makes the tool store the word 0x81A48020, which PatchHeaderWord then looks for.
  ASSERT_EQ(chmod(Source("ro.dll").c_str(), 0644), 0);
  // Stored data and a plain header keep the attribute word uncompressed, so it can be found and
  // patched in place.
  ASSERT_TRUE(Make7z(Host("work/RO.7z"), Source(), {"-mhc=off", "-m0=Copy"}));
  std::string bytes = ReadBytes(Host("work/RO.7z"));
  ASSERT_TRUE(PatchHeaderWord(bytes, 0x81A48020, 0x00000021));
  WriteBytes(Host("work/RO.7z"), bytes);
  // The archive stays between runs, so the second run meets the read-only file the first one left
  // and must still replace it and set read-only again.
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(ExtractArchive(Win("work/RO.7z").c_str()), 1) << "run " << run;
    EXPECT_EQ(ReadBytes(Host("work/RO/ro.dll")), "stored read-only") << "run " << run;
    DWORD attributes = GetFileAttributesW(Win("work/RO/ro.dll").c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "run " << run;
    EXPECT_EQ(attributes & kAttributeMask, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) << "run " << run;
  }
  // A read-only file of another origin is replaced as well.
  WriteBytes(Source("ro.dll"), "new contents");
  ASSERT_TRUE(Make7z(Host("work/RO2.7z"), Source()));
  WriteBytes(Host("work/RO2/ro.dll"), "old contents");
  // This time the old file is read-only through its host mode rather than through a stored
  // attribute word.
  ASSERT_EQ(chmod(Host("work/RO2/ro.dll").c_str(), 0444), 0);
  EXPECT_EQ(ExtractArchive(Win("work/RO2.7z").c_str()), 1);
  EXPECT_EQ(ReadBytes(Host("work/RO2/ro.dll")), "new contents");
}

TEST_F(ExtractTest, StoredModificationTimeIsSetOnTheFile) {
  WriteBytes(Source("t.dll"), "timed");
  // 2001-09-09 01:46:40.1234567 UTC: the 100 ns digits must survive too.
  struct timespec times[2] = {{1000000000, 123456700}, {1000000000, 123456700}};
  // Both access and modification times get a nanosecond part of 123456700, a whole number of the
  // 100 ns steps a 7z time holds.
  ASSERT_EQ(utimensat(AT_FDCWD, Source("t.dll").c_str(), times, 0), 0);
  ASSERT_TRUE(Make7z(Host("work/T.7z"), Source(), {"-mtc=on", "-mta=on"}));
  ASSERT_EQ(ExtractArchive(Win("work/T.7z").c_str()), 1);
  struct stat st;
  ASSERT_EQ(stat(Host("work/T/t.dll").c_str(), &st), 0);
  // Both parts are checked, because losing the sub-second digits would leave tv_nsec at 0 while
  // the seconds still match.
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
}

// The attribute words are patched into a real archive of one file; the
// tool stores 0x81A48020 for a plain rw-r--r-- file.
TEST_F(ExtractTest, StoredAttributesAreAppliedAfterTheModeBitRule) {
  struct Case {
    uint32_t stored;
    DWORD applied;  // of read-only, hidden, system
  };
  // Each case pairs a stored word with the subset of read-only, hidden and system that must
  // appear. For example, 0x81A48023 must give read-only plus hidden, and 0x10000004 only system.
  const Case cases[] = {
      {0x81A48020, 0},  // POSIX mode in the upper half: only 0x0020 counts
      {0x00000021, FILE_ATTRIBUTE_READONLY},
      {0x00000026, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {0x81A48023, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
      {0x10000004, FILE_ATTRIBUTE_SYSTEM},
  };
  WriteBytes(Source("f.dll"), "attributes");
  ASSERT_EQ(chmod(Source("f.dll").c_str(), 0644), 0);
  // One plain, stored archive is packed once; every case patches its own copy.
  ASSERT_TRUE(Make7z(Host("work/plain.7z"), Source(), {"-mhc=off", "-m0=Copy"}));
  const std::string plain = ReadBytes(Host("work/plain.7z"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string name = "attr" + std::to_string(i);
    // A fresh copy for each case means earlier patches never carry over, and PatchHeaderWord finds
    // the original word exactly once.
    std::string bytes = plain;
    ASSERT_TRUE(PatchHeaderWord(bytes, 0x81A48020, cases[i].stored)) << "case " << i;
    WriteBytes(Host("work/" + name + ".7z"), bytes);
    EXPECT_EQ(ExtractArchive(Win("work/" + name + ".7z").c_str()), 1) << "case " << i;
    DWORD attributes = GetFileAttributesW(Win("work/" + name + "/f.dll").c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "case " << i;
    EXPECT_EQ(attributes & kAttributeMask, cases[i].applied) << "case " << i;
    // Checking the contents confirms the patch touched only the header and not the file data.
    EXPECT_EQ(ReadBytes(Host("work/" + name + "/f.dll")), "attributes") << "case " << i;
  }
}

// Names that lead outside the folder fail the call when they are reached:
// the entry before stays, the one after is never written, and nothing
// lands anywhere else.
TEST_F(ExtractTest, AbsoluteClimbingAndDriveNamesFailWithoutWritingOutside) {
  // The process id makes the name unique to this run, so the scans at the end cannot be fooled by
  // a file another run left behind.
  const std::string evil = "evil" + std::to_string(getpid()) + ".dll";
  // The forms cover forward and back slashes, leading separators, drive letters with and without a
  // separator, a double-slash host share, and ".." written with spaces or extra dots. Each one
  // sits between before.dll and after.dll.
  const std::string names[] = {
      "../" + evil,     "a/../../" + evil, "/" + evil,       "\\" + evil,      "C:" + evil,
      "C:\\" + evil,    "c:/" + evil,      "..\\" + evil,    "a\\..\\..\\" + evil, ".. /" + evil,
      "a/. ./" + evil,  "a/...\\" + evil,  "Z:/tmp/" + evil, "//host/share/" + evil,
  };
  for (size_t i = 0; i < std::size(names); ++i) {
    std::string archive = "climb" + std::to_string(i);
    WriteCrafted(Host("work/" + archive + ".7z"),
                 {{"before.dll", AE_IFREG, "before"}, {names[i], AE_IFREG, "evil"}, {"after.dll", AE_IFREG, "after"}});
    EXPECT_EQ(ExtractArchive(Win("work/" + archive + ".7z").c_str()), 0) << "case " << i << ": " << names[i];
    // before.dll alone is expected: the bad entry fails the call, so after.dll is never reached.
    std::map<std::string, std::string> expected = {{"before.dll", "before"}};
    EXPECT_EQ(Tree(Host("work/" + archive)), expected) << "case " << i << ": " << names[i];
    EXPECT_EQ(CurrentDirectory(), u"C:\\cwd") << "case " << i;
  }
  // The whole prefix, drive_c included, is scanned for any name containing "evil", wherever it
  // might have been written.
  for (auto& e : fs::recursive_directory_iterator(prefix_.Root()))
    EXPECT_EQ(e.path().filename().string().find("evil"), std::string::npos) << e.path();
  // The host root and /tmp are checked as well, since the absolute and Z:/tmp names could
  // otherwise reach them.
  EXPECT_FALSE(fs::exists("/" + evil));
  EXPECT_FALSE(fs::exists("/tmp/" + evil));
}

TEST_F(ExtractTest, NamesThatStayInsideAreUnpackedWhereTheyPoint) {
  struct Case {
    std::string name;
    std::string lands;  // relative to the extraction folder
  };
  // These names stay inside the folder. Backslashes act as separators, "./" parts are dropped, and
  // dots that only belong to a longer name are kept as written.
  const Case cases[] = {
      {"a/./b.dll", "a/b.dll"},
      {"dir\\sub\\x.dll", "dir/sub/x.dll"},
      {"..name.dll", "..name.dll"},
      {"a..b/c.dll", "a..b/c.dll"},
      {"中文/文件.dll", "中文/文件.dll"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string archive = "inside" + std::to_string(i);
    // Each archive holds one entry with contents unique to its case, so reading "data<i>" at the
    // expected place shows the entry landed there and nowhere else.
    WriteCrafted(Host("work/" + archive + ".7z"), {{cases[i].name, AE_IFREG, "data" + std::to_string(i)}});
    EXPECT_EQ(ExtractArchive(Win("work/" + archive + ".7z").c_str()), 1) << "case " << i << ": " << cases[i].name;
    EXPECT_EQ(ReadBytes(Host("work/" + archive + "/" + cases[i].lands)), "data" + std::to_string(i))
        << "case " << i << ": " << cases[i].name;
  }
}

// Links and devices in an archive become plain files inside the folder, so
// no later entry can be written through them.
TEST_F(ExtractTest, LinksAndDevicesBecomeRegularFiles) {
  fs::create_directories(Host("outside"));
  // The link comes first and aims at a real folder, so ln/escaped.dll would be written into
  // outside if ln were created as a link.
  WriteCrafted(Host("work/links.7z"), {{"ln", AE_IFLNK, "", Host("outside")}, {"ln/escaped.dll", AE_IFREG, "escaped"}});
  // With ln unpacked as a regular file, nothing can be created below it, so the call fails while
  // outside stays empty.
  EXPECT_EQ(ExtractArchive(Win("work/links.7z").c_str()), 0);
  struct stat st;
  ASSERT_EQ(lstat(Host("work/links/ln").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The plain file holds the link's target text.
  EXPECT_EQ(ReadBytes(Host("work/links/ln")), Host("outside"));
  EXPECT_TRUE(fs::is_empty(Host("outside")));

  // The device's rdev comes from WriteCrafted. The call succeeds because after.dll does not depend
  // on dev, and dev becomes an empty regular file.
  WriteCrafted(Host("work/devices.7z"), {{"dev", AE_IFCHR}, {"after.dll", AE_IFREG, "after"}});
  EXPECT_EQ(ExtractArchive(Win("work/devices.7z").c_str()), 1);
  ASSERT_EQ(lstat(Host("work/devices/dev").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(ReadBytes(Host("work/devices/after.dll")), "after");
}

TEST_F(ExtractTest, SymbolicLinkStoredByTheToolIsWrittenAsAFileHoldingItsTarget) {
  WriteBytes(Source("real.dll"), "real");
  fs::create_symlink("/etc/passwd", Source("ln.dll"));
  // -snl makes the tool store the link itself. The target lies outside the prefix, and the result
  // must be its path as text, not the target's contents.
  ASSERT_TRUE(Make7z(Host("work/L.7z"), Source(), {"-snl"}));
  EXPECT_EQ(ExtractArchive(Win("work/L.7z").c_str()), 1);
  std::map<std::string, std::string> expected = {{"ln.dll", "/etc/passwd"}, {"real.dll", "real"}};
  EXPECT_EQ(Tree(Host("work/L")), expected);
}

// Damaged archives of several kinds: each call fails, the current
// directory comes back, and no file is left with wrong contents.
TEST_F(ExtractTest, DamagedArchivesFailAndLeaveNoWrongFile) {
  // Two 40000-byte files of different letters, so damage in the second can be told apart from an
  // intact first file.
  WriteBytes(Source("a1.dll"), std::string(40000, 'a'));
  WriteBytes(Source("b2.dll"), std::string(40000, 'b'));
  // The stored form (no compression, plain header) lets a byte of file data be changed directly.
  // The packed form uses LZMA2.
  ASSERT_TRUE(Make7z(Host("work/stored.7z"), Source(), {"-m0=Copy", "-mhc=off"}));
  ASSERT_TRUE(Make7z(Host("work/packed.7z"), Source(), {"-m0=LZMA2"}));
  const std::string stored = ReadBytes(Host("work/stored.7z"));
  const std::string packed = ReadBytes(Host("work/packed.7z"));
  const std::map<std::string, std::string> good = {{"a1.dll", std::string(40000, 'a')},
                                                   {"b2.dll", std::string(40000, 'b')}};

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string crc = stored;
  // Changing one byte inside the first run of 100 'b' bytes leaves a1.dll intact and breaks only
  // b2.dll's CRC.
  crc[crc.find(std::string(100, 'b')) + 5] = 'x';
  std::string lzma = packed;
  // Packed streams start right after the 32-byte start header (the same offset PatchHeaderWord
  // uses), so byte 52 lies inside the compressed data.
  lzma[32 + 20] ^= 0x55;
  // The "truncated header" case cuts the last three bytes, where the tool places the header at the
  // end of the file. The "truncated archive" case keeps only the first half.
  const Case cases[] = {
      {"CRC mismatch in the second file", crc},
      {"damaged compressed data", lzma},
      {"truncated archive", packed.substr(0, packed.size() / 2)},
      {"truncated header", packed.substr(0, packed.size() - 3)},
      {"text file named .7z", "This is not an archive.\n"},
      {"empty file", ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string name = "damaged" + std::to_string(i);
    WriteBytes(Host("work/" + name + ".7z"), cases[i].bytes);
    EXPECT_EQ(ExtractArchive(Win("work/" + name + ".7z").c_str()), 0) << "case " << i << ": " << cases[i].what;
    EXPECT_EQ(CurrentDirectory(), u"C:\\cwd") << "case " << i;
    // The folder is expected even after a failed call, so its existence is asserted before listing
    // it.
    ASSERT_TRUE(fs::is_directory(Host("work/" + name))) << "case " << i;
    // Any file that does appear must equal its good contents exactly. A missing file is allowed,
    // but a partly written or corrupted one fails.
    for (auto& [file, contents] : Tree(Host("work/" + name)))
      EXPECT_TRUE(good.count(file) && good.at(file) == contents) << "case " << i << ": " << file;
  }
  // damaged4 is the plain-text case, whose folder must hold nothing at all.
  EXPECT_TRUE(fs::is_empty(Host("work/damaged4")));
}

TEST_F(ExtractTest, MissingArchiveCreatesNothing) {
  // A missing archive gives 0 and creates no folder beside it; a null path also gives 0.
  EXPECT_EQ(ExtractArchive(Win("work/absent.7z").c_str()), 0);
  EXPECT_FALSE(fs::exists(Host("work/absent")));
  EXPECT_EQ(ExtractArchive(nullptr), 0);
}

TEST_F(ExtractTest, WithoutATargetEntriesGoBelowTheCurrentDirectory) {
  WriteBytes(Source("sub/f.dll"), "here");
  ASSERT_TRUE(Make7z(Host("work/C.7z"), Source()));
  // With a null target, entries go under the current directory, so C:\cwd\sub\f.dll appears and
  // C:\cwd stays current.
  EXPECT_EQ(ExtractArchiveTo(Win("work/C.7z").c_str(), nullptr), 1);
  EXPECT_EQ(ReadBytes(Host("cwd/sub/f.dll")), "here");
  EXPECT_EQ(CurrentDirectory(), u"C:\\cwd");
}

TEST_F(ExtractTest, ATargetThatCannotBeEnteredFailsAndTheDirectoryStays) {
  WriteBytes(Source("f.dll"), "x");
  ASSERT_TRUE(Make7z(Host("work/E.7z"), Source()));
  WriteBytes(Host("work/file"), "a file, not a folder");
  // C:\work\file is a file and cannot be entered. The call returns 0, keeps C:\cwd, and does not
  // unpack into cwd instead.
  EXPECT_EQ(ExtractArchiveTo(Win("work/E.7z").c_str(), u"C:\\work\\file"), 0);
  EXPECT_EQ(CurrentDirectory(), u"C:\\cwd");
  EXPECT_FALSE(fs::exists(Host("cwd/f.dll")));
}

// A host folder outside every drive has a Windows name but no way back to
// it; unpacking would strand the process in the extraction folder.
TEST_F(ExtractTest, ACurrentDirectoryThatCannotBeEnteredAgainStopsTheCall) {
  WriteBytes(Source("f.dll"), "x");
  ASSERT_TRUE(Make7z(Host("work/S.7z"), Source()));
  // TempDir is a host folder outside the prefix. Once the z: link is removed, no drive leads to
  // it.
  TempDir elsewhere;
  char original[4096];
  ASSERT_NE(getcwd(original, sizeof original), nullptr);
  ASSERT_TRUE(fs::remove(prefix_.Root() + "/dosdevices/z:"));
  vx::win32::ResetMachine();
  // The host chdir happens after the reset, so the call starts in a folder with no drive path.
  ASSERT_EQ(chdir(elsewhere.Path().c_str()), 0);
  EXPECT_EQ(ExtractArchive(Win("work/S.7z").c_str()), 0);
  char after[4096];
  // getcwd gives a path with links resolved, so it is compared with the canonical form of the
  // temporary folder.
  EXPECT_EQ(std::string(getcwd(after, sizeof after)), fs::canonical(elsewhere.Path()).string());
  EXPECT_FALSE(fs::exists(Host("work/S/f.dll")));
  // Restores the host working directory for the tests that follow.
  ASSERT_EQ(chdir(original), 0);
}

TEST_F(ExtractTest, CreateFolderTreeMakesMissingParents) {
  // plain.txt is a file, so a path that continues through it must fail.
  WriteBytes(Host("work/plain.txt"), "x");
  struct Case {
    const char16_t* path;
    int result;
    const char* exists;  // host path relative to drive_c that must be a folder, or null
  };
  const Case cases[] = {
      {u"C:\\work", 1, "work"},
      {u"C:\\new\\deep\\er", 1, "new/deep/er"},
      {u"C:\\trail\\ing\\", 1, "trail/ing"},
      {u"C:\\", 1, nullptr},
      {u"", 0, nullptr},
      {u"C:\\work\\plain.txt\\sub", 0, nullptr},
      {u"relative\\folder", 1, "cwd/relative/folder"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Only zero versus nonzero is compared, so any nonzero success value passes.
    EXPECT_EQ(CreateFolderTree(cases[i].path) != 0, cases[i].result != 0) << "case " << i;
    if (cases[i].exists) {
      EXPECT_TRUE(fs::is_directory(Host(cases[i].exists))) << "case " << i;
    }
  }
  EXPECT_EQ(CreateFolderTree(nullptr), 0);
}

}  // namespace
}  // namespace vx::test
