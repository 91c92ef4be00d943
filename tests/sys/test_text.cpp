// AnsiToWide, FormatWideString and FormatWideBuffer.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "sys/text.h"
#include "win32/strings.h"
#include "win32/locale_override.h"

namespace {

using vx::win32::ToUtf8;
using vx::test::LocaleOverride;

TEST(AnsiToWide, ConvertsFromTheLocaleCodePage) {
  static const struct {
    const char* locale;
    const char* text;
    std::u16string expected;
  } cases[] = {
      {"zh_CN.UTF-8", "", u""},
      {"zh_CN.UTF-8", "\xD6\xD0\xCE\xC4", u"中文"},
      {"zh_CN.UTF-8", "Microsoft Visual C++ 2008 \xD4\xCB\xD0\xD0\xBF\xE2", u"Microsoft Visual C++ 2008 运行库"},
      {"zh_CN.GB18030", "\xC8\xB1\xCA\xA7", u"缺失"},
      {"zh_TW.UTF-8", "\xA4\xA4\xA4\xE5", u"中文"},
      {"en_US.UTF-8", "caf\xE9", u"café"},
      {"en_US.UTF-8", "\xD6\xD0", u"ÖÐ"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    LocaleOverride locale(cases[i].locale);
    WCHAR* wide = AnsiToWide(cases[i].text);
    ASSERT_NE(wide, nullptr) << "case " << i;
    EXPECT_EQ(ToUtf8(wide), ToUtf8(cases[i].expected)) << "case " << i;
    EXPECT_EQ(wide[cases[i].expected.size()], 0) << "case " << i;
    delete[] wide;
  }
}

TEST(AnsiToWide, NullAndUnreadableTextGiveNull) {
  EXPECT_EQ(AnsiToWide(nullptr), nullptr);
  long pageSize = sysconf(_SC_PAGESIZE);
  void* page = mmap(nullptr, static_cast<size_t>(pageSize), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  EXPECT_EQ(AnsiToWide(static_cast<const char*>(page)), nullptr);
  munmap(page, static_cast<size_t>(pageSize));
}

TEST(FormatWideString, FormatsTextOfAnyLength) {
  std::u16string folder = u"C:\\" + std::u16string(5000, u'd');
  static const WCHAR kPair[] = u"\U00020000";  // a CJK character outside the BMP
  const struct {
    std::u16string got;
    std::u16string expected;
  } cases[] = {
      {FormatWideString(u"%s\\%s", folder.c_str(), u"name.dll"), folder + u"\\name.dll"},
      {FormatWideString(u"%s%s", u"ab", u"cd"), u"abcd"},
      {FormatWideString(u"\"%s\" %s", u"C:\\a b\\setup.exe", u"/q /norestart"), u"\"C:\\a b\\setup.exe\" /q /norestart"},
      {FormatWideString(u"%d of %d (%.2f%%)", 3, 4, 75.0), u"3 of 4 (75.00%)"},
      {FormatWideString(u"%s", kPair), kPair},
      {FormatWideString(u"x"), u"x"},
      {FormatWideString(nullptr), u""},
      {FormatWideString(u""), u""},
      {FormatWideString(u"%s", u""), u""},
      {FormatWideString(u"%n"), u""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].got.size(), cases[i].expected.size()) << "case " << i;
    EXPECT_EQ(ToUtf8(cases[i].got), ToUtf8(cases[i].expected)) << "case " << i;
  }
}

TEST(FormatWideBuffer, FillsTheFixedBufferOrReportsTheCut) {
  static const struct {
    size_t length;  // length of the formatted text
    int result;
    size_t kept;  // characters left in the buffer
  } cases[] = {
      {0, 0, 0}, {1, 1, 1}, {258, 258, 258}, {259, 259, 259}, {260, -1, 259}, {261, -1, 259}, {5000, -1, 259},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::u16string text(cases[i].length, u'p');
    if (!text.empty()) text.back() = u'E';
    WCHAR buffer[270];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(FormatWideBuffer(buffer, 260, u"%s", text.c_str()), cases[i].result) << "case " << i;
    EXPECT_EQ(std::u16string_view(buffer), std::u16string_view(text).substr(0, cases[i].kept)) << "case " << i;
    EXPECT_EQ(buffer[260], u'#') << "case " << i << ": wrote past the buffer";
  }
}

TEST(FormatWideBuffer, TheFormatsTheSystemUses) {
  WCHAR buffer[260];
  EXPECT_EQ(FormatWideBuffer(buffer, 260, u"%s\\%s", u"C:\\Windows\\System32", u"d3dx9_43.dll"), 32);
  EXPECT_EQ(std::u16string_view(buffer), u"C:\\Windows\\System32\\d3dx9_43.dll");
  EXPECT_EQ(FormatWideBuffer(buffer, 260, u"\\\\?\\%s", u"C:\\Windows"), 14);
  EXPECT_EQ(std::u16string_view(buffer), u"\\\\?\\C:\\Windows");
  EXPECT_EQ(FormatWideBuffer(buffer, 260, u"\"%s\"", u"C:\\t\\vc.exe"), 13);
  EXPECT_EQ(std::u16string_view(buffer), u"\"C:\\t\\vc.exe\"");
  const unsigned char guid[11] = {0x01, 0xAB, 0x00, 0xFF, 0x10, 0x9C, 0x7E, 0x3D, 0xC4, 0x05, 0x6A};
  EXPECT_EQ(FormatWideBuffer(buffer, 260, u"%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X", guid[0], guid[1], guid[2],
                             guid[3], guid[4], guid[5], guid[6], guid[7], guid[8], guid[9], guid[10]),
            22);
  EXPECT_EQ(std::u16string_view(buffer), u"01AB00FF109C7E3DC4056A");
  EXPECT_EQ(FormatWideBuffer(buffer, 260, u"%s[%d][%04d%02d%02d%02d%02d%02d].dmp", u"C:\\app\\vexilor.exe", 4242, 2024,
                             3, 5, 9, 7, 3),
            44);
  EXPECT_EQ(std::u16string_view(buffer), u"C:\\app\\vexilor.exe[4242][20240305090703].dmp");
}

TEST(FormatWideBuffer, FormatErrorsAndBadBuffers) {
  WCHAR buffer[260];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(FormatWideBuffer(buffer, 260, u"%k"), -1);
  EXPECT_EQ(buffer[0], 0);
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(FormatWideBuffer(buffer, 260, nullptr), -1);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(FormatWideBuffer(nullptr, 260, u"x"), -1);
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(FormatWideBuffer(buffer, 0, u"x"), -1);
  EXPECT_EQ(buffer[0], u'#');
}

}  // namespace
