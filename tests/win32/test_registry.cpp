// HKEY_LOCAL_MACHINE over a system.reg in Wine's text format, written by the
// tests into a throw-away prefix.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/prefix_fixture.h"
#include "win32/registry.h"
#include "win32/strings.h"

namespace {

using vx::win32::ToUtf8;

// The two Uninstall paths used across the tests. Reading the first through KEY_WOW64_32KEY has to
// list the same products as reading the second directly, while reading the second with that flag
// must not prepend Wow6432Node a second time.
constexpr const char16_t* kUninstall64 = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char16_t* kUninstall32 = u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Keys are deliberately not in sorted order; Wine's files are, but the
// reader must not depend on it.
const std::string kSystemReg = std::string(R"(WINE REGISTRY Version 2
;; All keys relative to REGISTRY\\Machine

#arch=win64

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{E2803110-78B3-4664-A479-3611A381656A}] 1700000000
#time=1da0a0b0c0d0e0f
"DisplayName"="Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.36.32532"
"DisplayVersion"="14.36.32532.0"
"EstimatedSize"=dword:00005000
"SystemComponent"=dword:00000001

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Adobe Flash Player ActiveX] 1700000001
#class="FlashClass"
"DisplayName"="Adobe Flash Player 32 ActiveX"
"UninstallString"="C:\\Windows\\SysWOW64\\Macromed\\Flash\\FlashUtil32_32_0_0_465_ActiveX.exe -maintain activex"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\_Setup] 1700000002
"DisplayName"="Under\"score\" \\ setup"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\GBK] 1700000003
"DisplayName"="\x4e2d\x6587 GBK"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\GB_2312-80] 1700000004
"DisplayName"="原生 UTF-8"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\gamma] 1700000005

[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{ABCDEF01-0000-0000-0000-000000000001}] 1700000006
"DisplayName"="Microsoft .NET Framework 4.8"
"Version"="4.8.03761"

[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Microsoft Visual C++ 2008 Redistributable - x86 9.0.30729.6161] 1700000007
"DisplayName"="Microsoft Visual C++ 2008 Redistributable - x86 9.0.30729.6161"

[Software\\Vexilor\\Values] 1700000008
@="the default"
"Plain"="plain text"
"Escapes"="tab\there\nline\r\"q\" back\\slash \x41\x4e2d\x263a end"
"Octal"="a\0b\101\7"
"Empty"=""
"Dword"=dword:deadbeef
"Expand"=str(2):"%SystemRoot%\\system32"
"Multi"=str(7):"one\0two\0"
"Binary"=hex:01,02,ab,CD,ff
"EmptyBinary"=hex:
"Qword"=hex(b):08,07,06,05,04,03,02,01
"HexExpand"=hex(2):25,00,41,00,25,00,00,00
"HexMulti"=hex(7):61,00,00,00,62,00,00,00,00,00
"Continued"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,\
  14,15,16,17,18,19,1a,1b,1c,1d,1e,1f,\
  20
"NoTerminator"=hex(1):61,00,62,00
"Custom"=hex(100000):ff
"Repeated"="first"
"REPEATED"="second"

[Software\\Vexilor\\Bad] 1700000009
"Before"="kept"
this line is not a registry line
"BadDword"=dword:zz
"LongDword"=dword:123456789
"Unterminated"="abc
"NoEquals"
"BadHex"=hex:0g,01
"BadHexType"=hex(zz):01
"TrailingJunk"="x" junk
=orphan
"After"="kept too"
[Software\\Vexilor\\Unclosed
"Lost1"="must not land in Bad"
[Software\\\\Vexilor\\Empty\\\\Part]
"Lost2"="must not land anywhere"

[Software\\Vexilor\\Links\\Target] 1700000010
"Here"="target value"

[Software\\Vexilor\\Links\\Alias] 1700000011
#link
"SymbolicLinkValue"=hex(6):5c,00,52,00,65,00,67,00,69,00,73,00,74,00,72,00,79,00,\
  5c,00,4d,00,61,00,63,00,68,00,69,00,6e,00,65,00,5c,00,53,00,6f,00,66,00,74,\
  00,77,00,61,00,72,00,65,00,5c,00,56,00,65,00,78,00,69,00,6c,00,6f,00,72,00,\
  5c,00,4c,00,69,00,6e,00,6b,00,73,00,5c,00,54,00,61,00,72,00,67,00,65,00,74,00

[Software\\Vexilor\\Links\\Loop] 1700000012
#link
"SymbolicLinkValue"=hex(6):5c,00,52,00,65,00,67,00,69,00,73,00,74,00,72,00,79,00,\
  5c,00,4d,00,61,00,63,00,68,00,69,00,6e,00,65,00,5c,00,53,00,6f,00,66,00,74,\
  00,77,00,61,00,72,00,65,00,5c,00,56,00,65,00,78,00,69,00,6c,00,6f,00,72,00,\
  5c,00,4c,00,69,00,6e,00,6b,00,73,00,5c,00,4c,00,6f,00,6f,00,70,00

[Software\\Vexilor\\)") + std::string(255, 'L') + R"(] 1700000013
")" + std::string(2000, 'v') + R"("=")" + std::string(4000, 'w') + R"("
)";

// Eleven malformed lines above (the sentence, BadDword, LongDword,
// Unterminated, NoEquals, BadHex, BadHexType, TrailingJunk, =orphan, the
// unclosed key and the key with empty parts), and the two values after the
// bad key lines, which are dropped with them.
constexpr size_t kMalformedLines = 13;

// Builds the byte image that REG_SZ data is compared against, with the low byte of each UTF-16
// unit first. For example u"ab" gives {'a',0,'b',0,0,0} (six bytes) with the terminator, and four
// bytes without it, which matches a value stored with no terminator.
std::vector<BYTE> Utf16Bytes(std::u16string_view text, bool terminator = true) {
  std::vector<BYTE> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminator) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { prefix_.WriteFile("system.reg", kSystemReg); }

  // Records a non-fatal failure that names the path when the open does not succeed. It still
  // returns whatever the call left in key, so the test can go on and report later checks too. By
  // default it passes no options and KEY_READ.
  HKEY Open(const char16_t* path, REGSAM access = KEY_READ, DWORD options = 0) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, options, access, &key);
    EXPECT_EQ(status, static_cast<LSTATUS>(ERROR_SUCCESS)) << ToUtf8(path);
    return key;
  }

  // Walks indexes 0, 1, 2 and so on until ERROR_NO_MORE_ITEMS, so the names come back in the
  // reader's own enumeration order. Any other status is recorded and ends the walk instead of
  // skipping that index.
  static std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
      WCHAR name[300];
      // The 300-unit buffer leaves room for the 255-character key name. The length has to be reset
      // on every pass, because a successful call overwrites it with the length of the name it
      // returned.
      DWORD length = 300;
      LSTATUS status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (status == static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS)) break;
      EXPECT_EQ(status, static_cast<LSTATUS>(ERROR_SUCCESS));
      if (status != ERROR_SUCCESS) break;
      // On success the returned count excludes the terminator, so it must equal the string length
      // of the name.
      EXPECT_EQ(length, vx::win32::WideLength(name));
      names.push_back(ToUtf8(name));
    }
    return names;
  }

  // The value's type and bytes, read as the installed-product check does:
  // size first, then the data.
  static bool Read(HKEY key, const char16_t* name, DWORD& type, std::vector<BYTE>& data) {
    // The first call passes no buffer and only learns the size, as a caller sizing its buffer
    // would.
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    // The buffer is made four bytes larger than the reported size and filled with 0xEE. For Plain,
    // 22 bytes are reported and the buffer is 26. The second call must still report exactly 22,
    // and the resize then drops the spare bytes before the comparison.
    data.assign(size + 4, 0xEE);
    DWORD got = size + 4;
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &got) != ERROR_SUCCESS) return false;
    EXPECT_EQ(got, size);
    data.resize(size);
    return true;
  }

  // Opens the subkey with the backup option and query rights only, then decodes DisplayName. It
  // returns the markers "<no key>" or "<no value>" that the expected tables use; for example,
  // gamma has no values and yields "<no value>".
  static std::string DisplayName(HKEY parent, const std::string& subkey) {
    HKEY key = nullptr;
    std::u16string name = vx::win32::FromUtf8(subkey);
    if (RegOpenKeyExW(parent, name.c_str(), REG_OPTION_BACKUP_RESTORE, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
      return "<no key>";
    DWORD type;
    std::vector<BYTE> data;
    std::string result = "<no value>";
    // The check on at least two bytes keeps the unit count below from going negative when the
    // value is empty.
    if (Read(key, u"DisplayName", type, data) && data.size() >= 2)
      result = ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2 - 1));
    RegCloseKey(key);
    return result;
  }

  // SetUp writes system.reg into the prefix. Tests later use Root() and WriteFile to replace or
  // delete that file.
  vx::test::PrefixFixture prefix_;
};

// The expected lists are not in file order. They follow a case-insensitive comparison with letters
// folded to lower case: "_Setup" comes before "Adobe…" because '_' sorts below 'a', "gamma" before
// "GB_2312-80", "GB_2312-80" before "GBK" because '_' sorts below 'k', and the brace-led GUID name
// comes last.
TEST_F(RegistryTest, BothUninstallViewsEnumerateInWineOrderWithTheirDisplayNames) {
  static const struct {
    const char16_t* path;
    REGSAM view;
    std::vector<std::pair<std::string, std::string>> products;  // subkey, DisplayName
  } views[] = {
      {kUninstall64,
       0,
       {{"_Setup", "Under\"score\" \\ setup"},
        {"Adobe Flash Player ActiveX", "Adobe Flash Player 32 ActiveX"},
        {"gamma", "<no value>"},
        {"GB_2312-80", "原生 UTF-8"},
        {"GBK", "中文 GBK"},
        {"{E2803110-78B3-4664-A479-3611A381656A}",
         "Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.36.32532"}}},
      {kUninstall32,
       0,
       {{"Microsoft Visual C++ 2008 Redistributable - x86 9.0.30729.6161",
         "Microsoft Visual C++ 2008 Redistributable - x86 9.0.30729.6161"},
        {"{ABCDEF01-0000-0000-0000-000000000001}", "Microsoft .NET Framework 4.8"}}},
      // The 32-bit view flag reaches the same key through the 64-bit path.
      {kUninstall64,
       KEY_WOW64_32KEY,
       {{"Microsoft Visual C++ 2008 Redistributable - x86 9.0.30729.6161",
         "Microsoft Visual C++ 2008 Redistributable - x86 9.0.30729.6161"},
        {"{ABCDEF01-0000-0000-0000-000000000001}", "Microsoft .NET Framework 4.8"}}},
      {kUninstall32, KEY_WOW64_32KEY, {}},  // already the 32-bit path: not doubled
  };
  for (size_t i = 0; i < std::size(views); ++i) {
    HKEY key = nullptr;
    // Each view is opened with REG_OPTION_BACKUP_RESTORE and enumerate rights, plus the view flag
    // from the table.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, views[i].path, REG_OPTION_BACKUP_RESTORE,
                            KEY_ENUMERATE_SUB_KEYS | views[i].view, &key),
              ERROR_SUCCESS)
        << "view " << i;
    std::vector<std::string> names = SubkeyNames(key);
    // Row 3 has an empty product list because it is checked differently. Two enumerations must
    // agree, and the count must be the two 32-bit products, which shows the 32-bit path is not
    // mapped again under Wow6432Node.
    if (i == 3) {
      EXPECT_EQ(names, SubkeyNames(key)) << "view " << i;
      EXPECT_EQ(names.size(), 2u) << "view " << i;
      RegCloseKey(key);
      continue;
    }
    ASSERT_EQ(names.size(), views[i].products.size()) << "view " << i;
    for (size_t k = 0; k < names.size(); ++k) {
      EXPECT_EQ(names[k], views[i].products[k].first) << "view " << i << " subkey " << k;
      // DisplayName opens each child relative to the view's key. For row 2 the names therefore
      // come from the 32-bit tree, even though the path given was the 64-bit one.
      EXPECT_EQ(DisplayName(key, names[k]), views[i].products[k].second) << "view " << i << " subkey " << k;
    }
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
}

// Each row is read through Read and compared on both type and bytes. nullptr and u"" both name the
// @ default value, and "pLAIN" shows that value names match without regard to case. The dword data
// comes back little-endian. The octal escapes yield an embedded NUL, 'A' and '\a'. "Repeated" then
// "REPEATED" leaves only the later data. A type written as hex(100000) comes back unchanged as
// 0x100000.
TEST_F(RegistryTest, ValuesOfEveryTypeAndEscape) {
  std::vector<BYTE> continued;
  // Builds bytes 0x00 through 0x20 inclusive, 33 in all. That is what the three
  // backslash-continued lines of "Continued" must join into.
  for (int b = 0; b <= 0x20; ++b) continued.push_back(static_cast<BYTE>(b));
  const struct {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {nullptr, REG_SZ, Utf16Bytes(u"the default")},
      {u"", REG_SZ, Utf16Bytes(u"the default")},
      {u"Plain", REG_SZ, Utf16Bytes(u"plain text")},
      {u"pLAIN", REG_SZ, Utf16Bytes(u"plain text")},
      {u"Escapes", REG_SZ, Utf16Bytes(u"tab\there\nline\r\"q\" back\\slash A\u4e2d\u263a end")},
      {u"Octal", REG_SZ, Utf16Bytes(std::u16string_view(u"a\0bA\a", 5))},
      {u"Empty", REG_SZ, Utf16Bytes(u"")},
      {u"Dword", REG_DWORD, {0xEF, 0xBE, 0xAD, 0xDE}},
      {u"Expand", REG_EXPAND_SZ, Utf16Bytes(u"%SystemRoot%\\system32")},
      {u"Multi", REG_MULTI_SZ, Utf16Bytes(std::u16string_view(u"one\0two\0", 8))},
      {u"Binary", REG_BINARY, {0x01, 0x02, 0xAB, 0xCD, 0xFF}},
      {u"EmptyBinary", REG_BINARY, {}},
      {u"Qword", REG_QWORD, {8, 7, 6, 5, 4, 3, 2, 1}},
      {u"HexExpand", REG_EXPAND_SZ, Utf16Bytes(u"%A%")},
      {u"HexMulti", REG_MULTI_SZ, Utf16Bytes(std::u16string_view(u"a\0b\0", 4))},
      {u"Continued", REG_BINARY, continued},
      {u"NoTerminator", REG_SZ, Utf16Bytes(u"ab", false)},
      {u"Custom", 0x100000, {0xFF}},
      {u"Repeated", REG_SZ, Utf16Bytes(u"second")},
  };
  HKEY key = Open(u"Software\\Vexilor\\Values", KEY_QUERY_VALUE);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The type starts at a value no row expects, so the check proves the call wrote it.
    DWORD type = 0xFFFF;
    std::vector<BYTE> data;
    ASSERT_TRUE(Read(key, cases[i].name, type, data)) << "case " << i;
    EXPECT_EQ(type, cases[i].type) << "case " << i;
    EXPECT_EQ(data, cases[i].data) << "case " << i;
  }
  RegCloseKey(key);
}

TEST_F(RegistryTest, MalformedLinesAreSkippedAndTheRestIsRead) {
  // MachineRegistry returns the parsed snapshot of system.reg, and SkippedLines reports how many
  // of its lines the reader dropped.
  auto snapshot = vx::win32::MachineRegistry();
  EXPECT_EQ(snapshot->SkippedLines(), kMalformedLines);

  // Before and After bracket the bad lines, which shows that one bad line does not end the key.
  // Lost1 and Lost2 follow malformed key headers and must not attach to Bad or to any other key.
  HKEY key = Open(u"Software\\Vexilor\\Bad", KEY_QUERY_VALUE);
  static const struct {
    const char16_t* name;
    LSTATUS status;
  } cases[] = {
      {u"Before", ERROR_SUCCESS},          {u"After", ERROR_SUCCESS},          {u"BadDword", ERROR_FILE_NOT_FOUND},
      {u"LongDword", ERROR_FILE_NOT_FOUND}, {u"Unterminated", ERROR_FILE_NOT_FOUND},
      {u"NoEquals", ERROR_FILE_NOT_FOUND},  {u"BadHex", ERROR_FILE_NOT_FOUND},  {u"BadHexType", ERROR_FILE_NOT_FOUND},
      {u"TrailingJunk", ERROR_FILE_NOT_FOUND}, {u"Lost1", ERROR_FILE_NOT_FOUND}, {u"Lost2", ERROR_FILE_NOT_FOUND},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, cases[i].name, nullptr, nullptr, nullptr, &size), cases[i].status)
        << "case " << i;
  }
  RegCloseKey(key);

  // The bad key lines made no keys, and Vexilor has exactly its good ones.
  HKEY vexilor = Open(u"Software\\Vexilor", KEY_ENUMERATE_SUB_KEYS);
  // The listing holds only the keys that appear in good headers. Neither Unclosed nor the name
  // with empty parts appears, and the order again folds case, with "Links" before the run of L's
  // because 'i' sorts below 'l'.
  EXPECT_EQ(SubkeyNames(vexilor), (std::vector<std::string>{"Bad", "Links", std::string(255, 'L'), "Values"}));
  RegCloseKey(vexilor);
}

// The key was written with 255 upper-case L's and is opened here with lower-case l's, so the
// 255-character name also matches without case. Its 2000-character value name holds 4000
// characters of data, 8002 bytes with the terminator.
TEST_F(RegistryTest, LongNamesAndLongValues) {
  std::u16string keyName = u"Software\\Vexilor\\" + std::u16string(255, u'l');
  HKEY key = Open(keyName.c_str(), KEY_QUERY_VALUE);
  std::u16string valueName(2000, u'V');
  DWORD type;
  std::vector<BYTE> data;
  ASSERT_TRUE(Read(key, valueName.c_str(), type, data));
  EXPECT_EQ(data, Utf16Bytes(std::u16string(4000, u'w')));
  RegCloseKey(key);

  // The handle starts as a non-null value, so the check after the call shows that a failed open
  // writes nullptr. The 256-character component is one longer than the 255 that opened above.
  HKEY result = reinterpret_cast<HKEY>(1);
  std::u16string tooLong = u"Software\\" + std::u16string(256, u'L');
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, tooLong.c_str(), 0, KEY_READ, &result), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(result, nullptr);
}

// The first handle is closed at once and later reused as a parent, where it must be rejected as an
// invalid handle.
TEST_F(RegistryTest, OpenResults) {
  HKEY closed = Open(u"Software");
  RegCloseKey(closed);
  const struct {
    HKEY parent;
    const char16_t* path;
    DWORD options;
    REGSAM access;
    LSTATUS status;
  } cases[] = {
      {HKEY_LOCAL_MACHINE, u"software\\VEXILOR\\values", 0, KEY_READ, ERROR_SUCCESS},
      {HKEY_LOCAL_MACHINE, u"Software\\Vexilor\\Values\\", 0, KEY_READ, ERROR_SUCCESS},
      {HKEY_LOCAL_MACHINE, u"", 0, KEY_READ, ERROR_SUCCESS},
      {HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, ERROR_SUCCESS},
      {HKEY_LOCAL_MACHINE, u"Software\\Vexilor\\Missing", 0, KEY_READ, ERROR_FILE_NOT_FOUND},
      {HKEY_LOCAL_MACHINE, u"Software\\Vexilor\\Values\\Plain", 0, KEY_READ, ERROR_FILE_NOT_FOUND},
      {HKEY_LOCAL_MACHINE, u"\\Software", 0, KEY_READ, ERROR_BAD_PATHNAME},
      {HKEY_LOCAL_MACHINE, u"Software", 0, KEY_WRITE, ERROR_ACCESS_DENIED},
      {HKEY_LOCAL_MACHINE, u"Software", 0, KEY_ALL_ACCESS, ERROR_ACCESS_DENIED},
      {HKEY_LOCAL_MACHINE, u"Software", 0, KEY_SET_VALUE, ERROR_ACCESS_DENIED},
      {HKEY_LOCAL_MACHINE, u"Software", REG_OPTION_BACKUP_RESTORE, KEY_ALL_ACCESS, ERROR_SUCCESS},
      {HKEY_CURRENT_USER, u"Software", 0, KEY_READ, ERROR_INVALID_HANDLE},
      {reinterpret_cast<HKEY>(0x12345), u"Software", 0, KEY_READ, ERROR_INVALID_HANDLE},
      {closed, u"Vexilor", 0, KEY_READ, ERROR_INVALID_HANDLE},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Every call must leave the thread's last error at 4242. Registry functions report failure
    // only through their return value.
    SetLastError(4242);
    // The handle starts non-null, so the else branch can show that every failure clears it.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExW(cases[i].parent, cases[i].path, cases[i].options, cases[i].access, &key),
              cases[i].status)
        << "case " << i;
    EXPECT_EQ(GetLastError(), 4242u) << "case " << i << ": registry calls leave the last error alone";
    if (cases[i].status == ERROR_SUCCESS) {
      EXPECT_NE(key, nullptr) << "case " << i;
      EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS) << "case " << i;
      // Closing the same handle a second time must fail, so a handle cannot be closed twice
      // without that showing up.
      EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE) << "case " << i;
    } else {
      EXPECT_EQ(key, nullptr) << "case " << i;
    }
  }
  // A null pointer for the result handle is rejected, while closing the predefined
  // HKEY_LOCAL_MACHINE succeeds.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryTest, RelativeOpensAndTheViewOfAParentKey) {
  // In the first case the view flag is given only on the relative open below the Software handle,
  // and it still selects the 32-bit tree, which has two products.
  HKEY software = Open(u"Software", KEY_READ);
  HKEY uninstall = nullptr;
  ASSERT_EQ(RegOpenKeyExW(software, u"Microsoft\\Windows\\CurrentVersion\\Uninstall",
                          0, KEY_READ | KEY_WOW64_32KEY, &uninstall),
            ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(uninstall).size(), 2u);
  RegCloseKey(uninstall);

  // A key opened in the 32-bit view stays there for what is opened below it.
  HKEY software32 = Open(u"Software", KEY_READ | KEY_WOW64_32KEY);
  ASSERT_EQ(RegOpenKeyExW(software32, u"Microsoft\\Windows\\CurrentVersion\\Uninstall", 0, KEY_READ, &uninstall),
            ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(uninstall).size(), 2u);
  RegCloseKey(uninstall);

  // KEY_WOW64_64KEY is the view a 64-bit process has anyway.
  HKEY uninstall64 = Open(kUninstall64, KEY_READ | KEY_WOW64_64KEY);
  // The 64-bit view gives the six products listed without any flag.
  EXPECT_EQ(SubkeyNames(uninstall64).size(), 6u);
  RegCloseKey(uninstall64);
  RegCloseKey(software32);
  RegCloseKey(software);
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreEnforced) {
  // Enumerating subkeys needs KEY_ENUMERATE_SUB_KEYS, and reading values needs KEY_QUERY_VALUE.
  // Each handle here holds only the other right.
  HKEY queryOnly = Open(u"Software\\Vexilor", KEY_QUERY_VALUE);
  WCHAR name[64];
  DWORD length = 64;
  EXPECT_EQ(RegEnumKeyExW(queryOnly, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(queryOnly);

  HKEY enumOnly = Open(u"Software\\Vexilor\\Values", KEY_ENUMERATE_SUB_KEYS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(enumOnly, u"Plain", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  RegCloseKey(enumOnly);

  // The backup option grants reading whatever the caller asked for.
  HKEY backup = Open(u"Software\\Vexilor\\Values", KEY_ENUMERATE_SUB_KEYS, REG_OPTION_BACKUP_RESTORE);
  EXPECT_EQ(RegQueryValueExW(backup, u"Plain", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(backup);
}

TEST_F(RegistryTest, EnumerationBuffersClassAndTime) {
  // On input the length counts characters including the terminator; on success it is rewritten
  // without it. Index 6 is already past the last of the six products.
  HKEY key = Open(kUninstall64, KEY_ENUMERATE_SUB_KEYS);
  static const struct {
    DWORD index;
    DWORD length;
    LSTATUS status;
    DWORD lengthAfter;
  } cases[] = {
      {0, 7, ERROR_SUCCESS, 6},       // "_Setup" and its terminator fit exactly
      {0, 6, ERROR_MORE_DATA, 6},     // no room for the terminator
      {0, 0, ERROR_MORE_DATA, 0},
      {6, 100, ERROR_NO_MORE_ITEMS, 100},
      {1000, 100, ERROR_NO_MORE_ITEMS, 100},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    WCHAR name[100];
    // The '#' fill proves that no failing call writes any of the name, not even a terminator.
    std::fill(std::begin(name), std::end(name), u'#');
    DWORD length = cases[i].length;
    EXPECT_EQ(RegEnumKeyExW(key, cases[i].index, name, &length, nullptr, nullptr, nullptr, nullptr), cases[i].status)
        << "case " << i;
    EXPECT_EQ(length, cases[i].lengthAfter) << "case " << i;
    if (cases[i].status == ERROR_SUCCESS) {
      EXPECT_EQ(std::u16string_view(name), u"_Setup") << "case " << i;
    } else {
      EXPECT_EQ(name[0], u'#') << "case " << i;
    }
  }

  // Adobe...: a class name and the seconds of its key line; the GUID key: #time.
  WCHAR name[100], className[100];
  DWORD length = 100, classLength = 100;
  FILETIME time{};
  // Index 1 is the key that has a #class line. The class length of 10 counts "FlashClass" without
  // its terminator.
  ASSERT_EQ(RegEnumKeyExW(key, 1, name, &length, nullptr, className, &classLength, &time), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string_view(className), u"FlashClass");
  EXPECT_EQ(classLength, 10u);
  uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // FILETIME counts 100-nanosecond ticks since 1601, while the key line carries Unix seconds. The
  // 11644473600 seconds between the two epochs is added before scaling by 10,000,000.
  EXPECT_EQ(ticks, (1700000001ULL + 11644473600ULL) * 10000000ULL);

  length = 100;
  classLength = 5;
  // Index 5 is the GUID key, last in the folded order. It has no class, so the class length
  // becomes 0 even with a null class buffer. Its #time hex is taken as the FILETIME itself, not
  // the seconds on its key line.
  ASSERT_EQ(RegEnumKeyExW(key, 5, name, &length, nullptr, nullptr, &classLength, &time), ERROR_SUCCESS);
  EXPECT_EQ(classLength, 0u);
  ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  EXPECT_EQ(ticks, 0x1da0a0b0c0d0e0fULL);

  length = 100;
  // A null name buffer or a null length pointer is rejected with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(RegEnumKeyExW(key, 0, nullptr, &length, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST_F(RegistryTest, QueryBuffersAndMissingValues) {
  HKEY key = Open(u"Software\\Vexilor\\Values", KEY_QUERY_VALUE);
  // That is 10 characters plus the terminator at two bytes each: 11 × 2 = 22.
  const DWORD plainSize = 22;  // "plain text" and its terminator
  static const struct {
    const char16_t* name;
    bool withData;
    DWORD size;
    LSTATUS status;
    DWORD sizeAfter;
  } cases[] = {
      {u"Plain", false, 0, ERROR_SUCCESS, plainSize},
      {u"Plain", true, plainSize, ERROR_SUCCESS, plainSize},
      {u"Plain", true, plainSize - 1, ERROR_MORE_DATA, plainSize},
      {u"Plain", true, 0, ERROR_MORE_DATA, plainSize},
      {u"Missing", true, 100, ERROR_FILE_NOT_FOUND, 100},
      {u"EmptyBinary", true, 100, ERROR_SUCCESS, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    BYTE data[128];
    std::fill(std::begin(data), std::end(data), 0xEE);
    DWORD size = cases[i].size;
    SetLastError(4242);
    EXPECT_EQ(RegQueryValueExW(key, cases[i].name, nullptr, nullptr, cases[i].withData ? data : nullptr, &size),
              cases[i].status)
        << "case " << i;
    EXPECT_EQ(size, cases[i].sizeAfter) << "case " << i;
    EXPECT_EQ(GetLastError(), 4242u) << "case " << i;
    if (cases[i].status == ERROR_SUCCESS && cases[i].withData) {
      // The byte just past the reported size must keep its 0xEE fill.
      EXPECT_EQ(data[cases[i].sizeAfter], 0xEE) << "case " << i << ": wrote past the data";
    }
  }

  // A string stored without a terminator gets one when the buffer has room,
  // while the size stays that of the stored bytes.
  BYTE data[16];
  std::fill(std::begin(data), std::end(data), 0xEE);
  DWORD size = 16;
  // The stored value is four bytes, "ab" with no terminator, yet it reads back as a terminated
  // string because the 16-byte buffer has room for one.
  ASSERT_EQ(RegQueryValueExW(key, u"NoTerminator", nullptr, nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::u16string_view(reinterpret_cast<const char16_t*>(data)), u"ab");

  DWORD reserved = 0;
  // A non-null reserved pointer, or a data buffer passed without a size pointer, is rejected.
  EXPECT_EQ(RegQueryValueExW(key, u"Plain", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key, u"Plain", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST_F(RegistryTest, LinkKeysLeadToTheirTarget) {
  // Opening Alias without options follows its SymbolicLinkValue, so the value Here comes from
  // Target.
  HKEY alias = Open(u"Software\\Vexilor\\Links\\Alias", KEY_QUERY_VALUE);
  DWORD type;
  std::vector<BYTE> data;
  ASSERT_TRUE(Read(alias, u"Here", type, data));
  EXPECT_EQ(data, Utf16Bytes(u"target value"));
  RegCloseKey(alias);

  // With REG_OPTION_OPEN_LINK, the link key itself is opened and its value reads back as REG_LINK.
  HKEY link = Open(u"Software\\Vexilor\\Links\\Alias", KEY_QUERY_VALUE, REG_OPTION_OPEN_LINK);
  EXPECT_TRUE(Read(link, u"SymbolicLinkValue", type, data));
  EXPECT_EQ(type, REG_LINK);
  RegCloseKey(link);

  HKEY key = reinterpret_cast<HKEY>(1);
  // Opening Loop through its link must fail with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vexilor\\Links\\Loop", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, TheFileIsReadOncePerVersion) {
  auto first = vx::win32::MachineRegistry();
  HKEY before = Open(u"Software\\Vexilor\\Values", KEY_QUERY_VALUE);
  // Pointer equality shows that the second call returned the snapshot already held, without
  // reading the file again.
  EXPECT_EQ(vx::win32::MachineRegistry(), first) << "an unchanged file is not parsed again";

  // Replace the file the way Wine does, by renaming a new one over it.
  std::string changed = kSystemReg;
  // Changes the only occurrence of "plain text", the Plain value, keeping the length at 10
  // characters.
  changed.replace(changed.find("plain text"), 10, "plain TEXT");
  prefix_.WriteFile("system.reg.new", changed);
  // The new file is written beside the old one and renamed over it, so system.reg is replaced as a
  // whole.
  ASSERT_EQ(std::rename((prefix_.Root() + "/system.reg.new").c_str(), (prefix_.Root() + "/system.reg").c_str()), 0);

  auto second = vx::win32::MachineRegistry();
  EXPECT_NE(second, first);
  HKEY after = Open(u"Software\\Vexilor\\Values", KEY_QUERY_VALUE);
  DWORD type;
  std::vector<BYTE> data;
  ASSERT_TRUE(Read(after, u"Plain", type, data));
  EXPECT_EQ(data, Utf16Bytes(u"plain TEXT"));
  // A key opened earlier keeps the version it was opened on.
  ASSERT_TRUE(Read(before, u"Plain", type, data));
  EXPECT_EQ(data, Utf16Bytes(u"plain text"));
  RegCloseKey(before);
  RegCloseKey(after);
}

TEST_F(RegistryTest, AMissingFileIsAnEmptyMachine) {
  // With system.reg gone, the root still opens, but it has no subkeys and no Uninstall key.
  ASSERT_EQ(std::remove((prefix_.Root() + "/system.reg").c_str()), 0);
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstall64, REG_OPTION_BACKUP_RESTORE, KEY_ENUMERATE_SUB_KEYS, &key),
            ERROR_FILE_NOT_FOUND);
  HKEY root = Open(u"", KEY_ENUMERATE_SUB_KEYS);
  EXPECT_TRUE(SubkeyNames(root).empty());
  RegCloseKey(root);
}

// Inputs kept under fixtures/registry-fuzz: edge cases of the reader, and
// any input the fuzzer ever crashed on. Each must parse into a sound tree;
// the known ones also into a known number of keys and skipped lines.
TEST(RegistryParser, KeptFuzzInputsParseIntoSoundTrees) {
  // The key counts include the root. Files in the directory that are not listed here are only
  // checked for a sound tree.
  static const struct {
    const char* file;
    size_t keys;  // with the root
    size_t skipped;
  } known[] = {
      {"edge-escape-at-end.reg", 2, 1},
      {"edge-continuation-at-end.reg", 2, 0},
      {"edge-bad-hex-escapes.reg", 2, 2},
      {"edge-empty-key-names.reg", 2, 3},
      {"edge-deep-path-and-duplicates.reg", 3001, 0},
  };
  // VX_TEST_SOURCE_DIR must point at the tests' source tree, or the test stops here.
  const char* sourceDir = std::getenv("VX_TEST_SOURCE_DIR");
  ASSERT_NE(sourceDir, nullptr);
  std::filesystem::path dir = std::filesystem::path(sourceDir) / "win32" / "fixtures" / "registry-fuzz";
  size_t matched = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // ParseRegistryText parses text held in memory, so no prefix is needed.
    auto snapshot = vx::win32::ParseRegistryText(text.str());
    ASSERT_NE(snapshot, nullptr) << entry.path();
    // For every node, each child index must be in range and point back to that node as its parent.
    // Its name must not be empty, and a lookup by that name under the parent must return the same
    // index, so no two children resolve to the same name.
    for (uint32_t node = 0; node < snapshot->KeyCount(); ++node) {
      for (uint32_t child : snapshot->At(node).subkeys) {
        ASSERT_LT(child, snapshot->KeyCount()) << entry.path();
        EXPECT_EQ(snapshot->At(child).parent, node) << entry.path();
        EXPECT_FALSE(snapshot->At(child).name.empty()) << entry.path();
        EXPECT_EQ(snapshot->Child(node, snapshot->At(child).name), child) << entry.path();
      }
    }
    for (const auto& expected : known) {
      if (entry.path().filename() != expected.file) continue;
      ++matched;
      EXPECT_EQ(snapshot->KeyCount(), expected.keys) << expected.file;
      EXPECT_EQ(snapshot->SkippedLines(), expected.skipped) << expected.file;
    }
  }
  // Each listed file must actually be present in the directory.
  EXPECT_EQ(matched, std::size(known));
}

TEST(RegistryParser, DuplicateValuesKeepTheLastAndDeepPathsResolve) {
  std::string text = "[" ;
  // Builds 3000 components of "k". In the file text a separator is two backslash characters, which
  // is what "\\\\" puts into the string.
  for (int i = 0; i < 3000; ++i) text += i ? "\\\\k" : "k";
  text += "] 1\n\"dup\"=\"1\"\n\"DUP\"=\"2\"\n";
  auto snapshot = vx::win32::ParseRegistryText(text);
  std::u16string path;
  // The lookup path uses upper-case "K" and single backslashes. Finding the node therefore shows
  // that the file's doubled separators were undone and that the match ignores case.
  for (int i = 0; i < 3000; ++i) path += i ? u"\\K" : u"K";
  uint32_t node = snapshot->Find(vx::win32::RegistrySnapshot::kRoot, path);
  ASSERT_NE(node, vx::win32::RegistrySnapshot::kNone);
  // "dup" and "DUP" collapse into a single value, which keeps the later data "2".
  ASSERT_EQ(snapshot->At(node).values.size(), 1u);
  EXPECT_EQ(snapshot->At(node).values[0].data, Utf16Bytes(u"2"));
}

}  // namespace
