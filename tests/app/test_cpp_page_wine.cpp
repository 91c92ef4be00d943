// The Visual C++ page's install button on the run's real Wine prefix: a
// package signed under a test code-signing root runs through Wine, a
// tampered copy of it never does. The packages come from a local HTTPS
// server through the row's own download button.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/CppRuntimeActions.h"
#include "app_fixture.h"
#include "net/http_client.h"
#include "net/test_server.h"
#include "report/Messages.h"
#include "scan_fixture.h"
#include "win32/machine.h"
#include "win32/windows.h"

using namespace vx::test;

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class CppPageWine : public WinePrefixTest {
 protected:
  void SetUp() override {
    WinePrefixTest::SetUp();
    if (HasFatalFailure()) return;
    Workers().cppDownload = DownloadCppRuntime;
    Workers().cppInstall = InstallCppRuntime;

    signedFiles = work.Path() + "/signed";
    std::string sign = std::string("bash " VX_SIGN_SCRIPT " ") + signedFiles + " good=" VX_TEST_REDIST;
    ASSERT_EQ(std::system(sign.c_str()), 0);
    setenv("VEXILOR_CODESIGN_BUNDLE", (signedFiles + "/bundle.pem").c_str(), 1);
    TrustCa(TestPki::Get().caFile, CaThrough::kClient);
    for (const char* marker : {kMarker}) std::remove((winePrefix + "/drive_c/" + marker).c_str());
  }

  void TearDown() override {
    WinePrefixTest::TearDown();
    unsetenv("VEXILOR_CODESIGN_BUNDLE");
  }

  CListUI* List() { return Find<CListUI>(u"listCppVantol", DUI_CTR_LIST); }
  int ButtonPage(CControlUI* row) {
    return static_cast<CTabLayoutUI*>(InRow(row, u"tabBtns")->GetInterface(DUI_CTR_TABLAYOUT))->GetCurSel();
  }
  // Downloads the row's package and presses its install button, which
  // returns once the installer has ended.
  void DownloadAndInstall(CControlUI* row) {
    win->PaintManager().SendNotify(InRow(row, u"btnDown"), u"click");
    ASSERT_TRUE(PumpUntil([&] { return win->cppDownloadWorker.load() == nullptr && ButtonPage(row) == 1; }));
    win->PaintManager().SendNotify(InRow(row, u"btnInstall"), u"click");
  }

  // What the test redistributable writes, whatever its arguments.
  static constexpr const char* kMarker = "vx-ran-vxtestrt.dll.txt";

  TempDir work;
  std::string signedFiles;
  TestServer server{Tls::kTrusted};
};

TEST_F(CppPageWine, OnlyTheSignedPackageRunsThroughWine) {
  server.ServeBytes("/dl/tampered_redist.exe", Read(signedFiles + "/good.tampered.exe"));
  server.ServeBytes("/dl/signed_redist.exe", Read(signedFiles + "/good.signed.exe"));
  LoadDocument(u"game.h", CatalogText({GameEntry("Signed", "1", "2022-01-01", server.Url("/dl/signed_redist.exe")),
                                       GameEntry("Tampered", "1", "2022-01-01", server.Url("/dl/tampered_redist.exe"))}));
  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END, 1, 120000));
  Find<COptionUI>(u"optCppVantol", DUI_CTR_OPTION)->Selected(true, true);
  ASSERT_TRUE(PumpUntil([&] { return List()->GetCount() == 2; }));

  // Rows come in reverse catalog order: the tampered package is on top.
  const std::string marker = winePrefix + "/drive_c/" + kMarker;
  DownloadAndInstall(List()->GetItemAt(0));
  EXPECT_FALSE(Exists(marker)) << "a package whose signature does not verify was run";

  DownloadAndInstall(List()->GetItemAt(1));
  ASSERT_TRUE(Exists(marker)) << "the signed package did not run";
  // Started as the page starts it: its own quoted path and no arguments.
  EXPECT_NE(Read(marker).find("signed_redist.exe"), std::string::npos) << Read(marker);
  EXPECT_EQ(Read(marker).find("/install"), std::string::npos) << Read(marker);
  std::remove(marker.c_str());
}

}  // namespace
