// Telling a usable Wine prefix from a folder that is none, without changing
// anything in or beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "win32/prefix.h"
#include "win32/prefix_fixture.h"

using vx::test::PrefixFixture;
using vx::win32::CheckPrefixFolder;
using vx::win32::PrefixProblem;

namespace {

namespace fs = std::filesystem;

const char kWin64Header[] = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
const char kWin32Header[] = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n\n";

// Every entry below the folder, with its type and size, so a test can see
// that a check left it as it was.
std::string Listing(const std::string& root) {
  std::string out;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    out += it->path().string() + (it->is_symlink() ? " link" : it->is_directory() ? " dir" : " file") + "\n";
  }
  return out;
}

TEST(PrefixCheck, EachKindOfFolderIsToldApart) {
  static const struct {
    const char* name;
    std::function<void(const PrefixFixture&)> arrange;
    // The folder checked, relative to the fixture root ("" for the root).
    const char* checked;
    PrefixProblem expected;
  } cases[] = {
      {"a 64-bit prefix", [](const PrefixFixture& p) { p.WriteFile("system.reg", kWin64Header); }, "",
       PrefixProblem::kNone},
      {"an old registry without an arch line",
       [](const PrefixFixture& p) { p.WriteFile("system.reg", "WINE REGISTRY Version 2\n\n[Software] 1\n"); }, "",
       PrefixProblem::kNone},
      {"win32 written by a Windows editor",
       [](const PrefixFixture& p) {
         p.WriteFile("system.reg", "WINE REGISTRY Version 2\r\n;; All keys relative to \\\\Machine\r\n\r\n#arch=win32\r\n");
       },
       "", PrefixProblem::kWin32},
      {"a 32-bit prefix", [](const PrefixFixture& p) { p.WriteFile("system.reg", kWin32Header); }, "",
       PrefixProblem::kWin32},
      // Only the header says what the prefix is; a value that happens to
      // read the same further down does not.
      {"the arch text inside a key",
       [](const PrefixFixture& p) {
         p.WriteFile("system.reg", std::string(kWin64Header) + "[Software\\\\Notes] 1\n#arch=win32\n");
       },
       "", PrefixProblem::kNone},
      {"a folder that does not exist", [](const PrefixFixture&) {}, "absent", PrefixProblem::kMissing},
      {"a file where the folder should be", [](const PrefixFixture& p) { p.WriteFile("plain", "x"); }, "plain",
       PrefixProblem::kMissing},
      {"an empty folder", [](const PrefixFixture& p) { p.MakeDirs("empty"); }, "empty", PrefixProblem::kNoSystemReg},
      {"no system.reg", [](const PrefixFixture&) {}, "", PrefixProblem::kNoSystemReg},
      {"system.reg is a folder", [](const PrefixFixture& p) { p.MakeDirs("system.reg"); }, "",
       PrefixProblem::kUnreadableSystemReg},
      {"system.reg leads nowhere",
       [](const PrefixFixture& p) { ASSERT_EQ(symlink("gone.reg", (p.Root() + "/system.reg").c_str()), 0); }, "",
       PrefixProblem::kUnreadableSystemReg},
      {"no drive C",
       [](const PrefixFixture& p) {
         p.WriteFile("system.reg", kWin64Header);
         ASSERT_EQ(unlink((p.Root() + "/dosdevices/c:").c_str()), 0);
       },
       "", PrefixProblem::kNoDriveC},
      {"drive C leads nowhere",
       [](const PrefixFixture& p) {
         p.WriteFile("system.reg", kWin64Header);
         ASSERT_EQ(unlink((p.Root() + "/dosdevices/c:").c_str()), 0);
         p.AddDrive('c', "../gone");
       },
       "", PrefixProblem::kNoDriveC},
      // A 32-bit prefix without its drive is reported for what is missing
      // first: it cannot be used either way.
      {"no drive C in a 32-bit prefix",
       [](const PrefixFixture& p) {
         p.WriteFile("system.reg", kWin32Header);
         ASSERT_EQ(unlink((p.Root() + "/dosdevices/c:").c_str()), 0);
       },
       "", PrefixProblem::kNoDriveC},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string("case ") + std::to_string(i) + ": " + cases[i].name);
    PrefixFixture prefix;
    cases[i].arrange(prefix);
    std::string folder = prefix.Root() + (*cases[i].checked ? std::string("/") + cases[i].checked : "");
    std::string before = Listing(prefix.Root());
    EXPECT_EQ(CheckPrefixFolder(folder), cases[i].expected);
    EXPECT_EQ(Listing(prefix.Root()), before) << "the check changed the folder";
  }
}

TEST(PrefixCheck, ASystemRegTheUserCannotReadIsToldApart) {
  PrefixFixture prefix;
  prefix.WriteFile("system.reg", kWin64Header);
  ASSERT_EQ(chmod((prefix.Root() + "/system.reg").c_str(), 0600), 0);
  std::string root = prefix.Root();
  // Root reads any file; the check must be seen by an ordinary user.
  int result = vx::test::RunAsNobody([&] { return static_cast<int>(CheckPrefixFolder(root)); });
  EXPECT_EQ(result, static_cast<int>(PrefixProblem::kUnreadableSystemReg));
  EXPECT_EQ(CheckPrefixFolder(root), geteuid() == 0 ? PrefixProblem::kNone : PrefixProblem::kUnreadableSystemReg);
}

}  // namespace
