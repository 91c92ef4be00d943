// The Visual C++ runtime page's buttons with their real bodies: packages
// fetched from a local HTTPS server into the prefix's temp folder, the row's
// own progress bar and button area, and the install button's checks.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>

#include "app/CppRuntimeActions.h"
#include "app_fixture.h"
#include "report/Messages.h"
#include "net/http_client.h"
#include "net/test_server.h"
#include "scan_fixture.h"
#include "win32/windows.h"

using namespace vx::test;

namespace {

class CppPage : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    HttpClient::SetCaBundle(TestPki::Get().caFile);
    Workers().cppDownload = DownloadCppRuntime;
    Workers().cppInstall = InstallCppRuntime;
  }
  void TearDown() override {
    AppTest::TearDown();
    HttpClient::SetCaBundle("");
  }

  // Opens the page of an idle window with the given packages listed.
  void OpenPage(const std::vector<std::string>& entries) {
    LoadDocument(u"game.h", CatalogText(entries));
    StartWindow();
    ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END));
    Find<COptionUI>(u"optCppVantol", DUI_CTR_OPTION)->Selected(true, true);
    ASSERT_TRUE(PumpUntil([&] { return List()->GetCount() == static_cast<int>(entries.size()); }));
  }
  CListUI* List() { return Find<CListUI>(u"listCppVantol", DUI_CTR_LIST); }
  // Rows are listed in reverse catalog order: the catalog's first package is
  // the last row.
  CControlUI* RowOf(int catalogIndex) { return List()->GetItemAt(List()->GetCount() - 1 - catalogIndex); }
  CppRuntimeItem* ItemOf(CControlUI* row) { return reinterpret_cast<CppRuntimeItem*>(InRow(row, u"btnDown")->GetTag()); }
  int ButtonPage(CControlUI* row) {
    return static_cast<CTabLayoutUI*>(InRow(row, u"tabBtns")->GetInterface(DUI_CTR_TABLAYOUT))->GetCurSel();
  }
  int Progress(CControlUI* row) {
    return static_cast<CProgressUI*>(InRow(row, u"downloadProcess")->GetInterface(DUI_CTR_PROGRESS))->GetValue();
  }
  void ClickDownload(CControlUI* row) { win->PaintManager().SendNotify(InRow(row, u"btnDown"), u"click"); }
  bool WaitForDownload() {
    return PumpUntil([&] { return win->cppDownloadWorker.load() == nullptr; });
  }
  static std::string Host(const WCHAR* windowsPath) {
    std::string path;
    EXPECT_TRUE(vx::win32::ToHostPath(windowsPath, path));
    return path;
  }
  std::string HostFile(const CppRuntimeItem* item) {
    std::ifstream in(Host(item->packagePath), std::ios::binary);
    if (!in) return "<absent>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TestServer server{Tls::kTrusted};
};

std::string Body(size_t size, char seed) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(seed + i * 7 % 251);
  return body;
}

TEST_F(CppPage, ADownloadFillsTheTempFolderMovesTheBarAndOffersTheInstall) {
  const std::string body = Body(3 * 1024 * 1024, 'a');
  server.ServeBytes("/dl/vc_redist.x64.exe", body);
  OpenPage({GameEntry("Package A", "3145728", "2022-01-01", server.Url("/dl/vc_redist.x64.exe"))});
  CControlUI* row = RowOf(0);
  ASSERT_EQ(ButtonPage(row), 0);
  ClickDownload(row);
  ASSERT_TRUE(WaitForDownload());
  ASSERT_TRUE(PumpUntil([&] { return ButtonPage(row) == 1; }));

  CppRuntimeItem* item = ItemOf(row);
  EXPECT_EQ(std::u16string(item->packagePath), std::u16string(win->tempDir) + u"vc_redist.x64.exe");
  EXPECT_EQ(HostFile(item), body);
  EXPECT_GE(CountHandled(MSG_CPP_PROGRESS), 1u);
  EXPECT_EQ(Progress(row), 100);
}

TEST_F(CppPage, AFailedDownloadKeepsTheDownloadButtonAndCanBeStartedAgain) {
  OpenPage({GameEntry("Package A", "1536", "2022-01-01", server.Url("/dl/late.exe"))});
  CControlUI* row = RowOf(0);
  ClickDownload(row);
  ASSERT_TRUE(WaitForDownload());
  EXPECT_EQ(server.Requests("/dl/late.exe"), 1u);
  EXPECT_EQ(ButtonPage(row), 0);
  // The error page is not kept as the package.
  EXPECT_EQ(HostFile(ItemOf(row)).find("Not Found"), std::string::npos);

  server.ServeBytes("/dl/late.exe", Body(1536, 'b'));
  ClickDownload(row);
  ASSERT_TRUE(WaitForDownload());
  ASSERT_TRUE(PumpUntil([&] { return ButtonPage(row) == 1; }));
  EXPECT_EQ(HostFile(ItemOf(row)), Body(1536, 'b'));
}

TEST_F(CppPage, ASecondRowsDownloadWaitsForTheFirst) {
  // Large enough that the first transfer is still running when the second
  // button is pressed, unless the handler waits for it.
  const std::string first = Body(96 * 1024 * 1024, 'c');
  server.ServeBytes("/dl/first.exe", first);
  server.ServeBytes("/dl/second.exe", Body(1024, 'd'));
  OpenPage({GameEntry("First", "1", "2022-01-01", server.Url("/dl/first.exe")),
            GameEntry("Second", "1", "2022-01-01", server.Url("/dl/second.exe"))});
  ClickDownload(RowOf(0));
  ClickDownload(RowOf(1));
  // The second click returned only after the first download had ended.
  EXPECT_EQ(ButtonPage(RowOf(0)), 1);
  EXPECT_EQ(HostFile(ItemOf(RowOf(0))).size(), first.size());
  EXPECT_EQ(win->activeCppItem, ItemOf(RowOf(1)));
  ASSERT_TRUE(WaitForDownload());
  ASSERT_TRUE(PumpUntil([&] { return ButtonPage(RowOf(1)) == 1; }));
}

TEST_F(CppPage, AnInstallerThatDoesNotVerifyIsNeverStarted) {
  // An unsigned file where the package should be: the install button
  // starts nothing, and the file stays.
  OpenPage({GameEntry("Package A", "1536", "2022-01-01", server.Url("/dl/unsigned.exe"))});
  CppRuntimeItem* item = ItemOf(RowOf(0));
  std::ofstream(Host(item->packagePath), std::ios::binary) << "MZ not a signed program";
  win->PaintManager().SendNotify(InRow(RowOf(0), u"btnInstall"), u"click");
  EXPECT_EQ(win->activeCppItem, item);
  EXPECT_EQ(HostFile(item), "MZ not a signed program");
}

TEST(CppProgress, PostsOnlyWhenBothCountsExceedOneByte) {
  struct Case {
    double total, received;
    bool posted;
  };
  const Case cases[] = {{0, 0, false}, {1, 1, false}, {2, 1, false}, {1, 2, false}, {2, 2, true}, {1e6, 5e5, true}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    RecordingWindow window;
    OnCppDownloadProgress(window.Handle(), cases[i].total, cases[i].received);
    std::vector<UINT> messages = window.Messages();
    bool posted = std::count(messages.begin(), messages.end(), MSG_CPP_PROGRESS) == 1;
    EXPECT_EQ(posted, cases[i].posted) << "case " << i;
  }
}

}  // namespace
