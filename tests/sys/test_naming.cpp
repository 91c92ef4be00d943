#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "sys/naming.h"
#include "win32/prefix_fixture.h"

using vx::test::PrefixFixture;

namespace {

struct Deleter {
  void operator()(WCHAR* p) const { delete[] p; }
};
using Owned = std::unique_ptr<WCHAR[], Deleter>;

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(Naming, UniquePathIsTheBaseNameThenTheNumberedOne) {
  PrefixFixture prefix;
  prefix.MakeDirs("drive_c/users/me/Temp");
  Owned first(MakeUniqueFilePath(u"C:\\users\\me\\Temp", u"vcredist.exe"));
  ASSERT_TRUE(first);
  EXPECT_EQ(std::u16string(first.get()), u"C:\\users\\me\\Temp\\vcredist.exe");

  prefix.WriteFile("drive_c/users/me/Temp/vcredist.exe", "downloaded before");
  Owned second(MakeUniqueFilePath(u"C:\\users\\me\\Temp\\", u"vcredist.exe"));
  ASSERT_TRUE(second);
  EXPECT_EQ(std::u16string(second.get()), u"C:\\users\\me\\Temp\\vcredist (2).exe");
  EXPECT_EQ(ReadHost(prefix.HostPath("users/me/Temp/vcredist.exe")), "downloaded before");
}

TEST(Naming, MissingFolderOrOverlongNameGivesNullAndCreatesNothing) {
  PrefixFixture prefix;
  EXPECT_FALSE(Owned(MakeUniqueFilePath(u"C:\\no\\such\\folder", u"vcredist.exe")));
  struct stat st;
  EXPECT_NE(stat(prefix.HostPath("no").c_str(), &st), 0);
  std::u16string name(258, u'n');
  EXPECT_FALSE(Owned(MakeUniqueFilePath(u"C:\\users", name.c_str())));
  EXPECT_FALSE(Owned(MakeUniqueFilePath(nullptr, u"x")));
}

TEST(Naming, GuidNamesAreUpperHexOfTheRightLengthAndFresh) {
  Owned a(NewGuidName());
  Owned b(NewGuidName());
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  for (const WCHAR* name : {a.get(), b.get()}) {
    std::u16string text(name);
    EXPECT_GE(text.size(), 22u);
    EXPECT_LE(text.size(), 32u);
    for (WCHAR c : text) EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << static_cast<int>(c);
  }
  EXPECT_NE(std::u16string(a.get()), std::u16string(b.get()));
}

TEST(Naming, FileNameOfPathTakesNameAndExtension) {
  struct Case {
    const char16_t* path;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"C:\\users\\me\\Temp\\DirectXRedist\\d3dx9_43.dll", u"d3dx9_43.dll"},
      {u"d3dx9_43.dll", u"d3dx9_43.dll"},
      {u"C:\\Windows\\System32\\README", u"README"},
      {u"C:\\Windows\\System32\\", u""},
      {u"C:\\dir.with.dots\\archive.tar.gz", u"archive.tar.gz"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    Owned name(FileNameOfPath(cases[i].path));
    ASSERT_TRUE(name) << "case " << i;
    EXPECT_EQ(std::u16string(name.get()), cases[i].expected) << "case " << i;
  }
  EXPECT_FALSE(Owned(FileNameOfPath(nullptr)));
  // A name and an extension that together cannot fit: empty, never cut.
  std::u16string huge = u"C:\\" + std::u16string(200, u'n') + u"." + std::u16string(100, u'e');
  Owned cut(FileNameOfPath(huge.c_str()));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut[0], 0);
}
