// Code pages, MultiByteToWideChar and the wide printf family.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "win32/errors.h"
#include "win32/strings.h"
#include "win32/text.h"
#include "win32/locale_override.h"

namespace {

using vx::win32::ToUtf8;
using vx::test::LocaleOverride;

TEST(CodePage, LocaleNamesMapToWineAnsiCodePages) {
  static const struct {
    const char* locale;
    UINT codePage;
  } cases[] = {
      {"zh_CN.UTF-8", 936}, {"zh_CN", 936},        {"zh_SG.GB2312", 936}, {"zh_TW.UTF-8", 950},
      {"zh_HK.UTF-8", 950}, {"ja_JP.UTF-8", 932},  {"ja_JP.eucJP", 932},  {"ko_KR.UTF-8", 949},
      {"ru_RU.UTF-8", 1251}, {"ru_UA", 1251},      {"ru", 1251},          {"en_US.UTF-8", 1252},
      {"de_DE@euro", 1252}, {"C", 1252},           {"POSIX", 1252},       {"C.UTF-8", 1252},
      {"", 1252},           {"zhx_CN", 1252},      {"jam_JM", 1252},      {"rue_UA", 1252},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(vx::win32::CodePageForLocale(cases[i].locale), cases[i].codePage) << "case " << i << ": " << cases[i].locale;
}

TEST(CodePage, GetACPFollowsLcAllThenLcCtypeThenLang) {
  {
    LocaleOverride locale("ja_JP.UTF-8");
    setenv("LANG", "ko_KR.UTF-8", 1);
    EXPECT_EQ(GetACP(), 932u);
  }
  {
    LocaleOverride locale("");
    setenv("LC_CTYPE", "zh_TW.UTF-8", 1);
    setenv("LANG", "ko_KR.UTF-8", 1);
    EXPECT_EQ(GetACP(), 950u);
    unsetenv("LC_CTYPE");
    EXPECT_EQ(GetACP(), 949u);
    unsetenv("LANG");
    EXPECT_EQ(GetACP(), 1252u);
  }
}

// Converts with the given code page; the result, or "ERR<code>".
std::string Convert(UINT codePage, DWORD flags, std::string_view bytes) {
  WCHAR out[64];
  std::fill(std::begin(out), std::end(out), u'#');
  SetLastError(0);
  int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), out, 64);
  if (n == 0) return "ERR" + std::to_string(GetLastError());
  return ToUtf8(std::u16string_view(out, static_cast<size_t>(n)));
}

TEST(MultiByteToWideChar, DecodesEachCodePage) {
  static const struct {
    UINT codePage;
    DWORD flags;
    std::string_view bytes;
    std::string expected;  // UTF-8 of the result
  } cases[] = {
      {936, MB_PRECOMPOSED, "\xD6\xD0\xCE\xC4", "中文"},
      {936, MB_PRECOMPOSED, "abc\xB2\xE2\xCA\xD4", "abc测试"},
      {950, MB_PRECOMPOSED, "\xA4\xA4\xA4\xE5", "中文"},
      {932, MB_PRECOMPOSED, "\x93\xFA\x96\x7B", "日本"},
      {949, MB_PRECOMPOSED, "\xC7\xD1\xB1\xB9", "한국"},
      {1251, MB_PRECOMPOSED, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {1252, MB_PRECOMPOSED, "caf\xE9 \x80", "café €"},
      // The five bytes 1252 leaves unassigned come through as C1 controls.
      {1252, MB_PRECOMPOSED, "\x81\x8D", "\xC2\x81\xC2\x8D"},
      {CP_UTF8, 0, "\xE4\xB8\xAD", "中"},
      {CP_UTF8, 0, "\xF0\x9F\x98\x80!", "😀!"},
      // Broken UTF-8: each maximal bad subpart becomes one U+FFFD.
      {CP_UTF8, 0, "a\xE4\xB8z", "a\xEF\xBF\xBDz"},
      {CP_UTF8, 0, "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {CP_UTF8, 0, "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFFz", "ERR1113"},
      {936, MB_ERR_INVALID_CHARS, "\xD6", "ERR1113"},
      {936, MB_PRECOMPOSED, "a\xD6", "a\xEF\xBF\xBD"},
      // UTF-8 takes no composition flags.
      {CP_UTF8, MB_PRECOMPOSED, "a", "ERR1004"},
      {1252, MB_COMPOSITE, "a", "ERR1004"},
      {1252, 0x40, "a", "ERR1004"},
      {12345, 0, "a", "ERR87"},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Convert(cases[i].codePage, cases[i].flags, cases[i].bytes), cases[i].expected) << "case " << i;
}

TEST(MultiByteToWideChar, CpAcpUsesTheLocaleCodePage) {
  LocaleOverride locale("zh_CN.UTF-8");
  EXPECT_EQ(Convert(CP_ACP, MB_PRECOMPOSED, "\xD6\xD0\xCE\xC4"), "中文");
  LocaleOverride western("en_US.UTF-8");
  EXPECT_EQ(Convert(CP_ACP, MB_PRECOMPOSED, "\xD6\xD0"), "ÖÐ");
}

TEST(MultiByteToWideChar, CountsSizesAndRefusesShortBuffers) {
  const char* text = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文 in UTF-8
  // -1 counts the terminator; an explicit length does not include it.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 3, nullptr, 0), 1);

  WCHAR out[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, out, 3), 3);
  EXPECT_EQ(std::u16string_view(out, 3), std::u16string_view(u"中文\0", 3));

  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, out, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  static const struct {
    const char* bytes;
    int length;
    WCHAR* out;
    int outLength;
  } invalid[] = {
      {nullptr, -1, out, 4}, {text, 0, out, 4}, {text, -2, out, 4}, {text, -1, nullptr, 4}, {text, -1, out, -1},
  };
  for (size_t i = 0; i < std::size(invalid); ++i) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, invalid[i].bytes, invalid[i].length, invalid[i].out,
                                  invalid[i].outLength),
              0)
        << "case " << i;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "case " << i;
  }
}

// Formats through the bounded formatter into a large buffer.
std::u16string Format(const WCHAR* format, ...) {
  WCHAR buffer[512];
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf_s(buffer, 512, _TRUNCATE, format, args);
  va_end(args);
  if (n < 0) return u"<error>";
  return std::u16string(buffer, static_cast<size_t>(n));
}

TEST(WidePrintf, Conversions) {
  static const WCHAR kBig[] = u"\U0001F600x";  // a surrogate pair and a letter
  static const struct {
    std::u16string got;
    std::u16string expected;
  } cases[] = {
      {Format(u"%s\\%s", u"C:\\Windows", u"a.dll"), u"C:\\Windows\\a.dll"},
      {Format(u"\\\\?\\%s", u"C:\\x"), u"\\\\?\\C:\\x"},
      {Format(u"\"%s\" %s", u"C:\\p q.exe", u"/quiet"), u"\"C:\\p q.exe\" /quiet"},
      {Format(u"%ls|%ws", u"a", u"b"), u"a|b"},
      {Format(u"[%5s][%-5s][%.2s][%5.1s]", u"ab", u"ab", u"abc", u"xyz"), u"[   ab][ab   ][ab][    x]"},
      {Format(u"%s", static_cast<const WCHAR*>(nullptr)), u"(null)"},
      {Format(u"%s", kBig), u"\U0001F600x"},
      {Format(u"%.2s", kBig), u"\U0001F600"},
      {Format(u"%d|%i|%d|%d", 0, 42, -42, INT_MIN), u"0|42|-42|-2147483648"},
      {Format(u"[%5d][%-5d][%05d][%+d][% d][%+05d]", 42, 42, -42, 42, 42, 42), u"[   42][42   ][-0042][+42][ 42][+0042]"},
      {Format(u"[%.3d][%8.3d][%08.3d][%.0d]", 7, -7, 7, 0), u"[007][    -007][     007][]"},
      {Format(u"%u|%u", 0u, 4294967295u), u"0|4294967295"},
      {Format(u"%x|%X|%02X|%02X|%08x", 255u, 255u, 10u, 0xABCu, 0xBEEFu), u"ff|FF|0A|ABC|0000beef"},
      {Format(u"%#x|%#X|%#x|%#o|%o", 255u, 255u, 0u, 8u, 8u), u"0xff|0XFF|0|010|10"},
      {Format(u"%#010x", 255u), u"0x000000ff"},
      {Format(u"%I64d|%lld|%llu|%I64u", -5000000000LL, 9223372036854775807LL, 18446744073709551615ULL, 1ULL << 40),
       u"-5000000000|9223372036854775807|18446744073709551615|1099511627776"},
      {Format(u"%I64X|%llx", 0xDEADBEEFCAFEULL, 0x1ULL), u"DEADBEEFCAFE|1"},
      {Format(u"%hd|%hu|%hhd|%ld|%lu|%I32d", 70000, 70000, 300, -1, 7u, -3), u"4464|4464|44|-1|7|-3"},
      {Format(u"%zu|%Iu", static_cast<size_t>(123456789012ULL), static_cast<size_t>(5)), u"123456789012|5"},
      {Format(u"%.2f|%.2f|%.0f|%8.3f|%-8.1f|%+.1f", 3.14159, 2.005, 2.5, 1.5, 1.25, 1.0),
       u"3.14|2.00|2|   1.500|1.2     |+1.0"},
      {Format(u"%f|%e|%g|%G", 1.5, 12345.678, 0.0001, 1e20), u"1.500000|1.234568e+04|0.0001|1E+20"},
      {Format(u"%c%c%c|%3c|%-3c|", u'A', u'中', 0x263A, u'x', u'y'), u"A中☺|  x|y  |"},
      {Format(u"100%% %d%%", 5), u"100% 5%"},
      {Format(u"%*d|%-*d|%.*d|%*.*s", 4, 7, 3, 7, 3, 7, 5, 2, u"abc"), u"   7|7  |007|   ab"},
      {Format(u"%*d|", -4, 7), u"7   |"},
      {Format(u"%p", reinterpret_cast<void*>(0xABCDEF)), u"0000000000ABCDEF"},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ToUtf8(cases[i].got), ToUtf8(cases[i].expected)) << "case " << i;
}

TEST(WidePrintf, MalformedFormatsAreErrors) {
  static const WCHAR* const formats[] = {u"%n", u"%S", u"%k", u"abc%", u"%5", u"%99999999999d", u"%.99999999999d", u"%hs"};
  for (size_t i = 0; i < std::size(formats); ++i) {
    int dummy = 0;
    EXPECT_EQ(_scwprintf(formats[i], &dummy), -1) << "case " << i;
    WCHAR buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(_snwprintf_s(buffer, 8, _TRUNCATE, formats[i], &dummy), -1) << "case " << i;
    EXPECT_EQ(buffer[0], 0) << "case " << i;
    EXPECT_EQ(dummy, 0) << "case " << i;
  }
  EXPECT_EQ(_scwprintf(nullptr), -1);
}

TEST(WidePrintf, CountingFormatterMeasuresWithoutWriting) {
  EXPECT_EQ(_scwprintf(u""), 0);
  EXPECT_EQ(_scwprintf(u"%s\\%s", u"abc", u"de"), 6);
  EXPECT_EQ(_scwprintf(u"%300d", 1), 300);
  EXPECT_EQ(_scwprintf(u"%s", u"\U0001F600"), 2);  // units, not code points
}

TEST(WidePrintf, BoundedFormatterCountAndTruncation) {
  static const struct {
    size_t size;
    size_t count;
    const WCHAR* text;
    int result;
    std::u16string buffer;  // what the buffer holds up to its terminator
  } cases[] = {
      {8, _TRUNCATE, u"abcdefg", 7, u"abcdefg"},
      {8, _TRUNCATE, u"abcdefgh", -1, u"abcdefg"},
      {8, _TRUNCATE, u"", 0, u""},
      {8, 3, u"abcdefg", -1, u"abc"},
      {8, 3, u"ab", 2, u"ab"},
      {8, 7, u"abcdefg", 7, u"abcdefg"},
      // count at or past the buffer: a text that does not fit empties it.
      {8, 8, u"abcdefg", 7, u"abcdefg"},
      {8, 8, u"abcdefgh", -1, u""},
      {8, 100, u"abcdefghijk", -1, u""},
      {1, _TRUNCATE, u"a", -1, u""},
      {1, _TRUNCATE, u"", 0, u""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    WCHAR buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(_snwprintf_s(buffer, cases[i].size, cases[i].count, u"%s", cases[i].text), cases[i].result)
        << "case " << i;
    EXPECT_EQ(ToUtf8(buffer), ToUtf8(cases[i].buffer)) << "case " << i;
    EXPECT_EQ(buffer[cases[i].size], u'#') << "case " << i << ": wrote past the buffer";
  }
  WCHAR buffer[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(_snwprintf_s(buffer, 0, _TRUNCATE, u"a"), -1);
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(_snwprintf_s(nullptr, 4, _TRUNCATE, u"a"), -1);
  EXPECT_EQ(_snwprintf_s(buffer, 4, _TRUNCATE, nullptr), -1);
  EXPECT_EQ(buffer[0], 0);
}

TEST(WidePrintf, HugeWidthIsCountedNotMaterialised) {
  WCHAR buffer[4];
  EXPECT_EQ(_snwprintf_s(buffer, 4, _TRUNCATE, u"%2000000000d", 1), -1);
  EXPECT_EQ(std::u16string_view(buffer), u"   ");
  EXPECT_EQ(_scwprintf(u"%2000000000d%2000000000d", 1, 1), -1);  // past INT_MAX
}

TEST(IsBadReadPtr, TellsReadableFromUnreadableMemory) {
  long pageSize = sysconf(_SC_PAGESIZE);
  void* pages = mmap(nullptr, static_cast<size_t>(2 * pageSize), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  char* readable = static_cast<char*>(pages);
  char* guarded = readable + pageSize;
  ASSERT_EQ(mprotect(guarded, static_cast<size_t>(pageSize), PROT_NONE), 0);

  EXPECT_FALSE(IsBadReadPtr(readable, 1));
  EXPECT_FALSE(IsBadReadPtr(readable, static_cast<UINT_PTR>(pageSize)));
  EXPECT_TRUE(IsBadReadPtr(guarded, 1));
  EXPECT_TRUE(IsBadReadPtr(guarded - 1, 2));  // straddles into the guard page
  EXPECT_TRUE(IsBadReadPtr(nullptr, 1));
  EXPECT_FALSE(IsBadReadPtr(nullptr, 0));
  munmap(pages, static_cast<size_t>(2 * pageSize));
}

}  // namespace
