// The system DLL page end to end on the shared Wine prefix, in the real
// window: the shipped system.h and Windows 7 SP1 list, served by a local
// HTTPS mirror named through VEXILOR_MIRROR. Two files the list expects are
// taken out of System32; a scan shows exactly them as newly missing, the
// one-click button puts the mirror's copies in place, and a new scan shows
// them present. The prefix is shared: the files come back afterwards.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "app_fixture.h"
#include "catalog/Catalog.h"
#include "report/Messages.h"
#include "catalog/Mirror.h"
#include "net/http_client.h"
#include "net/test_server.h"
#include "scan/SystemDllScan.h"
#include "test_catalog_support.h"
#include "win32/machine.h"
#include "win32/strings.h"

using namespace vx::test;

namespace {

namespace fs = std::filesystem;

const char* const kTaken[] = {"comdlg32.dll", "dsound.dll"};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<absent>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MirrorCopy(const std::string& name) { return "MZ mirror copy of " + name + std::string(4096, 'm'); }

class SystemDllPage : public WinePrefixTest {
 protected:
  void SetUp() override {
    WinePrefixTest::SetUp();
    if (HasFatalFailure()) return;
    system32_ = winePrefix + "/drive_c/windows/system32";
    ASSERT_TRUE(fs::is_directory(system32_));
    UseMirror(server.Url("/mirror"));
    TrustCa(TestPki::Get().caFile, CaThrough::kClient);
    UseBuiltWorkerBodies();

    // The prefix's own kernel file says Windows 7 SP1 (6.1.7601.21863),
    // which is what picks the list.
    DWORD ms = 0, ls = 0;
    ASSERT_TRUE(ReadKernelVersion(u"C:\\Windows\\System32\\ntoskrnl.exe", ms, ls));
    ASSERT_EQ(ms, (6u << 16) | 1u);
    ASSERT_EQ(ls, (7601u << 16) | 21863u);

    WCHAR temp[kScanTextChars] = {};
    GetTempPathW(kScanTextChars, temp);
    ASSERT_TRUE(vx::win32::ToHostPath(temp, tempFolder_));
    for (const auto& entry : fs::directory_iterator(tempFolder_)) tempBefore_.insert(entry.path().filename());

    for (const char* name : kTaken) {
      const std::string path = system32_ + "/" + name;
      saved_.push_back({path, ReadFile(path), fs::status(path).permissions()});
      ASSERT_NE(saved_.back().bytes, "<absent>") << name;
    }

    const std::string sources = VX_CATALOG_SOURCES;
    const std::string base(BuiltInMirrorBase());
    server.ServeBytes("/mirror/lists/win7sp1.xml",
                      PackCatalogText(ReadFile(sources + "/remote/win7sp1.xml"), true, base));
    for (const char* name : kTaken) {
      server.ServeBytes(std::string("/mirror/system/win7sp1/x64/") + name, MirrorCopy(name));
    }
    // Parsed with VEXILOR_MIRROR in force, so the list's address is the
    // local mirror's.
    std::string systemH = PackCatalogText(ReadFile(sources + "/system.xml"), true, base);
    ASSERT_FALSE(systemH.empty());
    ASSERT_TRUE(LoadStoreDocument(u"system.h", systemH));
  }

  void TearDown() override {
    WinePrefixTest::TearDown();
    for (const Saved& file : saved_) {
      std::ofstream(file.path, std::ios::binary | std::ios::trunc) << file.bytes;
      fs::permissions(file.path, file.permissions);
    }
    std::error_code ignored;
    if (!tempFolder_.empty()) {
      for (const auto& entry : fs::directory_iterator(tempFolder_, ignored)) {
        if (!tempBefore_.count(entry.path().filename())) fs::remove(entry.path(), ignored);
      }
    }
  }

  CListUI* List() { return Find<CListUI>(u"listScan", DUI_CTR_LIST); }

  // Paths of the rows in that state.
  std::set<std::u16string> RowsIn(const char16_t* state) {
    std::set<std::u16string> paths;
    for (const RowView& row : ScanRows(this, List(), win->PaintManager()))
      if (row.state == state) paths.insert(row.path);
    return paths;
  }

  struct Saved {
    std::string path;
    std::string bytes;
    fs::perms permissions;
  };
  std::vector<Saved> saved_;
  std::string system32_;
  std::string tempFolder_;
  std::set<fs::path> tempBefore_;
  TestServer server{Tls::kTrusted};
};

TEST_F(SystemDllPage, ScanShowsTheTakenFilesRepairPutsTheMirrorsCopiesBackRescanShowsThemPresent) {
  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END));  // the runtime page's first scan
  Find<COptionUI>(u"optsystemdll", DUI_CTR_OPTION)->Selected(true, true);
  ASSERT_EQ(win->currentPage, 2);

  Click(u"btnScan");
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END, 2, 60000));
  const std::set<std::u16string> missingBefore = RowsIn(u"缺失");
  const std::set<std::u16string> presentBefore = RowsIn(u"完整");
  ASSERT_FALSE(presentBefore.empty());

  std::set<std::u16string> taken;
  for (const char* name : kTaken) {
    ASSERT_TRUE(fs::remove(system32_ + "/" + name)) << name;
    taken.insert(u"C:\\Windows\\System32\\" + vx::win32::FromUtf8(name));
  }
  for (const std::u16string& path : taken) ASSERT_TRUE(presentBefore.count(path)) << vx::win32::ToUtf8(path);

  Click(u"btnScan");
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END, 3, 60000));
  std::set<std::u16string> newlyMissing;
  for (const std::u16string& path : RowsIn(u"缺失"))
    if (!missingBefore.count(path)) newlyMissing.insert(path);
  EXPECT_EQ(newlyMissing, taken);
  EXPECT_EQ(Find<CButtonUI>(u"btnOneKey", DUI_CTR_BUTTON)->GetText().str(), u"一键修复");

  // The one-click button repairs every ticked missing row; only the two
  // taken files are on the mirror, so only they can come back.
  Click(u"btnOneKey");
  ASSERT_TRUE(PumpUntilHandled(MSG_REPAIR_END, 1, 120000));
  for (const char* name : kTaken) EXPECT_EQ(ReadFile(system32_ + "/" + name), MirrorCopy(name)) << name;
  std::set<std::u16string> repaired = RowsIn(u"完整");
  EXPECT_EQ(repaired, taken);
  EXPECT_EQ(Find<CButtonUI>(u"btnOneKey", DUI_CTR_BUTTON)->GetText().str(), u"重新扫描");

  Click(u"btnOneKey");
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END, 4, 60000));
  EXPECT_EQ(RowsIn(u"缺失"), missingBefore);
  for (const std::u16string& path : taken) EXPECT_TRUE(RowsIn(u"完整").count(path)) << vx::win32::ToUtf8(path);
}

}  // namespace
