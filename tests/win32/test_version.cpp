// Version resources read from real PE files: Wine's own ntoskrnl.exe from
// the Debian package, and the probe programs this build makes (64-bit with
// a version resource, 64-bit without, 32-bit with).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32/errors.h"
#include "win32/machine.h"
#include "win32/prefix_fixture.h"
#include "win32/strings.h"
#include "win32/version.h"

using vx::test::PrefixFixture;

namespace {

constexpr const char* kWineNtoskrnl = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/ntoskrnl.exe";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The file's version block as the Parts read it: size, then the data.
std::vector<uint8_t> ReadVersionBlock(const std::u16string& path) {
  DWORD handle = 0xDEAD;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  if (size == 0) return {};
  std::vector<uint8_t> block(size, 0xCC);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
  return block;
}

std::u16string Text(const void* value, UINT length) {
  std::u16string text(length, u'\0');
  std::memcpy(text.data(), value, length * sizeof(WCHAR));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

}  // namespace

TEST(Version, FixedInfoOfRealFilesGivesTheirVersions) {
  PrefixFixture prefix;
  struct Case {
    std::string host;
    DWORD fileMS, fileLS, productMS, productLS;
  };
  const Case cases[] = {
      // Wine's kernel says it is Windows 7 SP1, product 6.1.7601.21863.
      {kWineNtoskrnl, 0, 0, (6u << 16) | 1, (7601u << 16) | 21863},
      {Env("VX_TRUST_PROBE64"), (1u << 16) | 2, (3u << 16) | 4, (5u << 16) | 6, (7u << 16) | 8},
      {Env("VX_TRUST_PROBE32"), (1u << 16) | 2, (3u << 16) | 4, (5u << 16) | 6, (7u << 16) | 8},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(access(c.host.c_str(), R_OK), 0) << "case " << i << ": " << c.host;
    std::u16string path = vx::win32::ToWindowsPath(c.host);
    ASSERT_EQ(path.substr(0, 3), u"Z:\\") << "case " << i;
    std::vector<uint8_t> block = ReadVersionBlock(path);
    ASSERT_FALSE(block.empty()) << "case " << i << ": error " << GetLastError();

    LPVOID value = nullptr;
    UINT length = 0xDEAD;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length)) << "case " << i;
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO)) << "case " << i;
    ASSERT_GE(static_cast<uint8_t*>(value), block.data()) << "case " << i;
    ASSERT_LE(static_cast<uint8_t*>(value) + length, block.data() + block.size()) << "case " << i;
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, value, sizeof info);
    EXPECT_EQ(info.dwSignature, 0xFEEF04BDu) << "case " << i;
    EXPECT_EQ(info.dwProductVersionMS, c.productMS) << "case " << i;
    EXPECT_EQ(info.dwProductVersionLS, c.productLS) << "case " << i;
    if (c.fileMS || c.fileLS) {
      EXPECT_EQ(info.dwFileVersionMS, c.fileMS) << "case " << i;
      EXPECT_EQ(info.dwFileVersionLS, c.fileLS) << "case " << i;
    }
  }
}

TEST(Version, SubBlocksAreFoundByPathWhateverTheCase) {
  PrefixFixture prefix;
  std::vector<uint8_t> block = ReadVersionBlock(vx::win32::ToWindowsPath(Env("VX_TRUST_PROBE64")));
  ASSERT_FALSE(block.empty());
  struct Case {
    const char16_t* subBlock;
    bool found;
    std::u16string text;  // for string values
  };
  const Case cases[] = {
      {u"\\StringFileInfo\\040904b0\\CompanyName", true, u"Vexilor test"},
      {u"\\stringfileinfo\\040904B0\\productversion", true, u"5.6.7.8"},
      {u"\\\\StringFileInfo\\\\040904b0\\ProductVersion", true, u"5.6.7.8"},
      {u"\\StringFileInfo\\040904b0\\FileDescription", false, u""},
      {u"\\StringFileInfo\\040904b0\\CompanyNam", false, u""},
      {u"\\StringFileInfo\\08040000\\CompanyName", false, u""},
      {u"\\StringFileInfo", false, u""},  // a block without a value of its own
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    LPVOID value = reinterpret_cast<LPVOID>(0x1);
    UINT length = 0xDEAD;
    BOOL ok = VerQueryValueW(block.data(), cases[i].subBlock, &value, &length);
    EXPECT_EQ(ok != FALSE, cases[i].found) << "case " << i;
    if (ok) {
      EXPECT_EQ(Text(value, length), cases[i].text) << "case " << i;
    } else {
      EXPECT_EQ(length, 0u) << "case " << i;
    }
  }

  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);  // a binary value: its length is in bytes
  uint16_t translation[2];
  std::memcpy(translation, value, sizeof translation);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1200);
}

TEST(Version, FilesWithoutAVersionFailWithWindowsErrors) {
  PrefixFixture prefix;
  prefix.WriteFile("drive_c/text.exe", "MZ and then nothing like a PE header at all");
  prefix.WriteFile("drive_c/empty.exe", "");
  prefix.MakeDirs("drive_c/folder.exe");
  struct Case {
    std::u16string path;
    DWORD error;
  };
  const Case cases[] = {
      // No resource section at all.
      {vx::win32::ToWindowsPath(Env("VX_TRUST_PLAIN64")), ERROR_RESOURCE_DATA_NOT_FOUND},
      {u"C:\\text.exe", ERROR_BAD_EXE_FORMAT},
      {u"C:\\empty.exe", ERROR_BAD_EXE_FORMAT},
      {u"C:\\missing.exe", ERROR_FILE_NOT_FOUND},
      {u"C:\\missing\\file.exe", ERROR_PATH_NOT_FOUND},
      {u"C:\\folder.exe", ERROR_ACCESS_DENIED},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    DWORD handle = 0xDEAD;
    SetLastError(0xBEEF);
    EXPECT_EQ(GetFileVersionInfoSizeW(cases[i].path.c_str(), &handle), 0u) << "case " << i;
    EXPECT_EQ(GetLastError(), cases[i].error) << "case " << i;
    EXPECT_EQ(handle, 0u) << "case " << i;
    uint8_t buffer[64];
    std::memset(buffer, 0xCC, sizeof buffer);
    SetLastError(0xBEEF);
    EXPECT_FALSE(GetFileVersionInfoW(cases[i].path.c_str(), 0, sizeof buffer, buffer)) << "case " << i;
    EXPECT_EQ(GetLastError(), cases[i].error) << "case " << i;
    EXPECT_EQ(buffer[0], 0xCC) << "case " << i;
  }
}

// A caller that gives less room than the block needs gets what fits, and a
// query never reaches past that room.
TEST(Version, ShortBufferKeepsQueriesInsideIt) {
  PrefixFixture prefix;
  std::u16string path = vx::win32::ToWindowsPath(Env("VX_TRUST_PROBE64"));
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 120u);
  for (DWORD room : {DWORD{6}, DWORD{40}, DWORD{90}, size / 2, size - 4}) {
    std::vector<uint8_t> block(size, 0xCC);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, room, block.data())) << "room " << room;
    EXPECT_EQ(block[room], 0xCC) << "room " << room;
    for (const char16_t* subBlock :
         {u"\\", u"\\StringFileInfo\\040904b0\\CompanyName", u"\\VarFileInfo\\Translation"}) {
      LPVOID value = nullptr;
      UINT length = 0;
      if (!VerQueryValueW(block.data(), subBlock, &value, &length)) continue;
      size_t bytes = subBlock[1] == u'S' ? length * sizeof(WCHAR) : length;
      EXPECT_LE(static_cast<uint8_t*>(value) + bytes, block.data() + room) << "room " << room;
    }
  }
}
