/*
 * Runs the path and GUID helpers against tables of expected results: wildcard matching with
 * PathMatchSpecExW, unique file names with PathYetAnotherMakeUniqueName, extension and file-name
 * trimming, _wsplitpath_s, and CoCreateGuid. Each test loops over its table and then checks the
 * null or bad-argument results. Only the unique-name test touches the file system, through a
 * PrefixFixture whose drive_c backs the C: paths.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "win32/errors.h"
#include "win32/prefix_fixture.h"
#include "win32/shell.h"

using vx::test::PrefixFixture;

TEST(Shell, PathMatchSpecFollowsWindowsWildcards) {
  struct Case {
    const char16_t* file;
    const char16_t* spec;
    DWORD flags;
    HRESULT expected;
  };
  // Matching ignores case, and '?' stands for exactly one character, so "d3dx9_4.dll" fails. "*.*"
  // also matches a name with no dot, while an empty spec matches nothing. ';' separates specs only
  // with PMSF_MULTIPLE; the space after it is stripped unless PMSF_DONT_STRIP_SPACES is given, and
  // empty parts match nothing. "*abd" must move past the first "ab" to match, and "a**b" treats
  // the double star as one.
  const Case cases[] = {
      {u"C:\\Windows\\System32\\d3dx9_43.dll", u"*d3dx9_43.dll", 0, S_OK},
      {u"C:\\Windows\\System32\\D3DX9_43.DLL", u"*d3dx9_43.dll", 0, S_OK},
      {u"C:\\Windows\\System32\\d3dx9_43.dll", u"*d3dx9_4?.dll", 0, S_OK},
      {u"C:\\Windows\\System32\\d3dx9_4.dll", u"*d3dx9_4?.dll", 0, S_FALSE},
      {u"msvcr80.dll", u"*.*", 0, S_OK},
      {u"noextension", u"*.*", 0, S_OK},
      {u"noextension", u"*.dll", 0, S_FALSE},
      {u"", u"*", 0, S_OK},
      {u"abc", u"", 0, S_FALSE},
      {u"a.dll", u"a.dll;b.dll", 0, S_FALSE},
      {u"b.dll", u"a.dll;b.dll", PMSF_MULTIPLE, S_OK},
      {u"b.dll", u"a.dll; b.dll", PMSF_MULTIPLE, S_OK},
      {u"b.dll", u"a.dll; b.dll", PMSF_MULTIPLE | PMSF_DONT_STRIP_SPACES, S_FALSE},
      {u"c.dll", u"a.dll;;b.dll;", PMSF_MULTIPLE, S_FALSE},
      {u"x86_microsoft.vc80.crt_1fc8b3b9a1e18e3b_8.0.50727.762_none_10b2f55f9bffb8f8",
       u"*_microsoft.vc80.crt_1fc8b3b9a1e18e3b_*;*_microsoft.vc90.crt_1fc8b3b9a1e18e3b_*", PMSF_MULTIPLE, S_OK},
      {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*a*a*a*c", 0, S_FALSE},
      {u"abcabcabd", u"*abd", 0, S_OK},
      {u"ab", u"a**b", 0, S_OK},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(PathMatchSpecExW(cases[i].file, cases[i].spec, cases[i].flags), cases[i].expected) << "case " << i;
  }
  EXPECT_EQ(PathMatchSpecExW(nullptr, u"*", 0), E_INVALIDARG);
  EXPECT_EQ(PathMatchSpecExW(u"a", nullptr, 0), E_INVALIDARG);
}

TEST(Shell, UniqueNameTakesTheBaseNameThenNumbersFromTwo) {
  PrefixFixture prefix;
  WCHAR out[MAX_PATH];
  // The '#' fill shows that the result is written as a complete, terminated path.
  std::fill(std::begin(out), std::end(out), u'#');
  ASSERT_TRUE(PathYetAnotherMakeUniqueName(out, u"C:\\users", nullptr, u"vcredist.exe"));
  EXPECT_EQ(std::u16string(out), u"C:\\users\\vcredist.exe");

  prefix.WriteFile("drive_c/users/vcredist.exe", "1");
  // Once the name is taken, " (2)" goes before the extension, and a trailing backslash on the
  // folder is not doubled.
  ASSERT_TRUE(PathYetAnotherMakeUniqueName(out, u"C:\\users\\", nullptr, u"vcredist.exe"));
  EXPECT_EQ(std::u16string(out), u"C:\\users\\vcredist (2).exe");
  prefix.WriteFile("drive_c/users/VCREDIST (2).EXE", "2");
  ASSERT_TRUE(PathYetAnotherMakeUniqueName(out, u"C:\\users", nullptr, u"vcredist.exe"));
  EXPECT_EQ(std::u16string(out), u"C:\\users\\vcredist (3).exe") << "taken names compare without case";

  prefix.WriteFile("drive_c/users/README", "1");
  // When a long name is given, the short name is ignored. When the long name is null, the short
  // name is used instead.
  ASSERT_TRUE(PathYetAnotherMakeUniqueName(out, u"C:\\users", u"ignored.txt", u"README"));
  EXPECT_EQ(std::u16string(out), u"C:\\users\\README (2)");
  ASSERT_TRUE(PathYetAnotherMakeUniqueName(out, u"C:\\users", u"short.txt", nullptr));
  EXPECT_EQ(std::u16string(out), u"C:\\users\\short.txt");

  std::u16string longFolder = u"C:\\" + std::u16string(250, u'f');
  // "C:\" plus 250 characters, a separator and "vcredist.exe" comes to 266 characters, which does
  // not fit in MAX_PATH (260). The call fails and leaves an empty string.
  EXPECT_FALSE(PathYetAnotherMakeUniqueName(out, longFolder.c_str(), nullptr, u"vcredist.exe"));
  EXPECT_EQ(out[0], 0);
  EXPECT_FALSE(PathYetAnotherMakeUniqueName(out, nullptr, nullptr, u"x"));
  EXPECT_FALSE(PathYetAnotherMakeUniqueName(out, u"C:\\users", nullptr, nullptr));
}

TEST(Shell, PathTrimmingFunctions) {
  struct Case {
    std::u16string path;
    std::u16string withoutExtension;
    std::u16string fileName;
  };
  // Only the last dot of the final component starts an extension, and a dot followed by a space
  // does not count as one, so "name. with space" keeps its whole name. For a path ending in a
  // separator, the file name is the last folder together with that separator.
  const Case cases[] = {
      {u"C:\\users\\Temp\\DirectXRedist.7z", u"C:\\users\\Temp\\DirectXRedist", u"DirectXRedist.7z"},
      {u"C:\\a.b\\noext", u"C:\\a.b\\noext", u"noext"},
      {u"C:\\dir\\archive.tar.gz", u"C:\\dir\\archive.tar", u"archive.tar.gz"},
      {u"C:\\dir\\name. with space", u"C:\\dir\\name. with space", u"name. with space"},
      {u"plain.dll", u"plain", u"plain.dll"},
      {u"C:\\folder\\", u"C:\\folder\\", u"folder\\"},
      {u"C:file.txt", u"C:file", u"file.txt"},
      {u"http://host/path/vc_redist.x64.exe", u"http://host/path/vc_redist.x64", u"vc_redist.x64.exe"},
      {u"", u"", u""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    std::u16string buffer = cases[i].path;
    PathRemoveExtensionW(buffer.data());
    EXPECT_EQ(std::u16string(buffer.c_str()), cases[i].withoutExtension) << "case " << i;
    const WCHAR* name = PathFindFileNameW(cases[i].path.c_str());
    ASSERT_NE(name, nullptr) << "case " << i;
    EXPECT_GE(name, cases[i].path.c_str()) << "case " << i << ": points into the argument";
    EXPECT_EQ(std::u16string(name), cases[i].fileName) << "case " << i;
  }
}

TEST(Shell, SplitPathGivesDriveFolderNameAndExtension) {
  struct Case {
    const char16_t* path;
    const char16_t* drive;
    const char16_t* dir;
    const char16_t* name;
    const char16_t* ext;
  };
  const Case cases[] = {
      {u"C:\\Windows\\System32\\msvcp140.dll", u"C:", u"\\Windows\\System32\\", u"msvcp140", u".dll"},
      {u"msvcp140.dll", u"", u"", u"msvcp140", u".dll"},
      {u"C:\\dir.d\\noext", u"C:", u"\\dir.d\\", u"noext", u""},
      {u"C:\\dir\\", u"C:", u"\\dir\\", u"", u""},
      {u"a/b/c.tar.gz", u"", u"a/b/", u"c.tar", u".gz"},
      {u".hidden", u"", u"", u"", u".hidden"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    // The drive buffer holds two characters, the colon and a terminator. The extension keeps its
    // dot, so ".hidden" is entirely extension with an empty name. '/' also separates folders.
    WCHAR drive[4], dir[64], name[64], ext[64];
    ASSERT_EQ(_wsplitpath_s(cases[i].path, drive, 4, dir, 64, name, 64, ext, 64), 0) << "case " << i;
    EXPECT_EQ(std::u16string(drive), cases[i].drive) << "case " << i;
    EXPECT_EQ(std::u16string(dir), cases[i].dir) << "case " << i;
    EXPECT_EQ(std::u16string(name), cases[i].name) << "case " << i;
    EXPECT_EQ(std::u16string(ext), cases[i].ext) << "case " << i;
  }
  WCHAR name[256], ext[4];
  name[0] = u'#';
  // ".long" needs six units with its terminator but the buffer holds four, so ERANGE is returned.
  EXPECT_EQ(_wsplitpath_s(u"C:\\x\\file.long", nullptr, 0, nullptr, 0, name, 256, ext, 4), ERANGE);
  EXPECT_EQ(name[0], 0) << "every part is emptied when one does not fit";
  EXPECT_EQ(_wsplitpath_s(nullptr, nullptr, 0, nullptr, 0, name, 256, ext, 4), EINVAL);
  // A null buffer paired with a non-zero size is rejected.
  EXPECT_EQ(_wsplitpath_s(u"a.b", nullptr, 5, nullptr, 0, name, 256, ext, 4), EINVAL);
}

TEST(Shell, GuidsAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // Version 4 sits in the top four bits of Data3, and the variant bits 10 in the top two bits of
    // Data4[0]. The 100 GUIDs are compared as raw bytes to check they are all distinct.
    EXPECT_EQ(g.Data3 >> 12, 4) << i;
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80) << i;
    EXPECT_TRUE(seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g)).second) << i;
  }
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}
