// The one-click repair end to end on the run's real Wine prefix, in the real
// window: a local HTTPS mirror (trusted through VEXILOR_CA_BUNDLE, found
// through VEXILOR_MIRROR) serves a signed test redistributable, an unsigned
// and a tampered one, and 7z archives of test DLLs built with mingw-w64.
// The test presses 一键修复, waits for the end, checks the prefix, and scans
// again.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>
#include <sstream>
#include <string>
#include <thread>

#include "app_fixture.h"
#include "archive/archive_test_support.h"
#include "catalog/Catalog.h"
#include "report/Messages.h"
#include "catalog/Mirror.h"
#include "net/test_server.h"
#include "repair/RuntimeRepair.h"
#include "scan_fixture.h"
#include "win32/machine.h"
#include "win32/windows.h"

using namespace vx::test;

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<absent>";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Waits for a file that a process nobody waits for will write.
bool WaitForFile(const std::string& path, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

// The program's built-in mirror base, which VEXILOR_MIRROR replaces.
std::string AtMirror(const std::string& path) { return std::string(BuiltInMirrorBase()) + path; }

const char* const kArguments = "/install /quiet /norestart";

// The repair's own pauses, added up, so the report can tell them from the
// time Wine and the transfers take.
std::atomic<long long> pausedMs{0};
std::mutex pauseLock;
std::vector<std::pair<std::chrono::steady_clock::time_point, DWORD>> pauseTimes;
void CountedPause(DWORD milliseconds) {
  pausedMs += milliseconds;
  {
    std::lock_guard<std::mutex> guard(pauseLock);
    pauseTimes.emplace_back(std::chrono::steady_clock::now(), milliseconds);
  }
  Sleep(milliseconds);
}

class WineRepair : public WinePrefixTest {
 protected:
  void SetUp() override {
    WinePrefixTest::SetUp();
    if (HasFatalFailure()) return;
    Workers().libraryRepair = RepairRuntimeLibraries;
    SetRepairPause(CountedPause);

    signedFiles = work.Path() + "/signed";
    ASSERT_EQ(Shell("bash " VX_SIGN_SCRIPT " " + signedFiles + " good=" VX_TEST_REDIST " tampered=" VX_TAMPERED_REDIST),
              0);
    setenv("VEXILOR_CODESIGN_BUNDLE", (signedFiles + "/bundle.pem").c_str(), 1);
    TrustCa(TestPki::Get().caFile, CaThrough::kEnvironment);
    UseMirror(server.Origin() + "/mirror");
    Serve();
  }

  void TearDown() override {
    WinePrefixTest::TearDown();
    SetRepairPause(nullptr);
    unsetenv("VEXILOR_CODESIGN_BUNDLE");
  }

  void Serve() {
    server.ServeBytes("/mirror/vc/vx_test_redist.exe", Read(signedFiles + "/good.signed.exe"));
    server.ServeBytes("/mirror/vc/vx_unsigned_redist.exe", Read(VX_UNSIGNED_REDIST));
    server.ServeBytes("/mirror/vc/vx_tampered_redist.exe", Read(signedFiles + "/tampered.tampered.exe"));
    registerDll = Read(VX_REGISTER_DLL);
    plainDll = Read(VX_PLAIN_DLL);
    server.ServeBytes("/mirror/directx/x64/vx_dx.7z",
                      Pack("dx", {{"vx_dx_register.dll", registerDll}, {"vx_dx_plain.dll", plainDll}}));
    server.ServeBytes("/mirror/downlevel/x64/vx-api.7z", Pack("api", {{"vx-api-test-l1-1-0.dll", plainDll}}));
    server.ServeBytes("/mirror/downlevel/x64/vx-unticked.7z",
                      Pack("unticked", {{"vx-api-unticked-l1-1-0.dll", plainDll}}));
    // vx_gone.7z is not served: the mirror answers 404.
  }

  std::string Pack(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    std::string folder = work.Path() + "/" + name;
    for (const auto& [file, contents] : files) WriteBytes(folder + "/" + file, contents);
    std::string archive = folder + ".7z";
    EXPECT_TRUE(Make7z(archive, folder));
    return Read(archive);
  }

  void LoadCatalog() {
    LoadDocument(u"vcSystem32.h",
                 CatalogText({Entry({{"MATCH", "*:\\Windows\\System32\\vxtestrt.dll"},
                                     {"DISPLAYVERIONS", "Vexilor Test Runtime x64"},
                                     {"DOWNLOAD", AtMirror("/vc/vx_test_redist.exe")},
                                     {"COMMANDLINE", kArguments}})}));
    LoadDocument(u"vcRuntimex64.h",
                 CatalogText({Entry({{"DISPLAYNAME", "Vexilor Test Runtime (x64)"},
                                     {"DISPLAYVERIONS", "Vexilor Test Runtime x64"},
                                     {"DOWNLOAD", AtMirror("/vc/vx_test_redist.exe")},
                                     {"COMMANDLINE", kArguments}}),
                              Entry({{"DISPLAYNAME", "Vexilor Unsigned Runtime (x64)"},
                                     {"DISPLAYVERIONS", "Vexilor Unsigned Runtime x64"},
                                     {"DOWNLOAD", AtMirror("/vc/vx_unsigned_redist.exe")},
                                     {"COMMANDLINE", kArguments}}),
                              Entry({{"DISPLAYNAME", "Vexilor Tampered Runtime (x64)"},
                                     {"DISPLAYVERIONS", "Vexilor Tampered Runtime x64"},
                                     {"DOWNLOAD", AtMirror("/vc/vx_tampered_redist.exe")},
                                     {"COMMANDLINE", kArguments}})}));
    LoadDocument(u"DirectX9.h",
                 CatalogText({FileEntry("DirectX test register DLL", "X:\\Windows\\System32\\vx_dx_register.dll",
                                        AtMirror("/directx/x64/vx_dx.7z"), "x64/vx_dx_register.dll"),
                              FileEntry("DirectX test plain DLL", "X:\\Windows\\System32\\vx_dx_plain.dll",
                                        AtMirror("/directx/x64/vx_dx.7z"), "x64/vx_dx_plain.dll"),
                              FileEntry("DirectX test gone DLL", "X:\\Windows\\System32\\vx_gone.dll",
                                        AtMirror("/directx/x64/vx_gone.7z"), "x64/vx_gone.dll")}));
    LoadDocument(u"Downlevelx64.h",
                 CatalogText({FileEntry("Downlevel test API set", "X:\\Windows\\System32\\vx-api-test-l1-1-0.dll",
                                        AtMirror("/downlevel/x64/vx-api.7z"), "x64/vx-api-test-l1-1-0.dll"),
                              FileEntry("Downlevel unticked API set",
                                        "X:\\Windows\\System32\\vx-api-unticked-l1-1-0.dll",
                                        AtMirror("/downlevel/x64/vx-unticked.7z"),
                                        "x64/vx-api-unticked-l1-1-0.dll")}));
  }

  std::string System32(const std::string& name) const { return winePrefix + "/drive_c/windows/system32/" + name; }

  // The state shown for each row, by the row's text.
  std::map<std::u16string, std::u16string> RowStates() {
    std::map<std::u16string, std::u16string> states;
    for (const RowView& row : ScanRows(this, Find<CListUI>(u"listScan", DUI_CTR_LIST), win->PaintManager()))
      states[row.path] = row.state;
    return states;
  }

  // Wine writes its registry files some time after a change; ending the
  // prefix's server writes them now. The next Wine process starts a new one.
  void SaveWineRegistry() {
    ASSERT_EQ(Shell("WINEPREFIX='" + winePrefix + "' wineserver -k"), 0);
    // Kept from ctest's output pipes, which it would hold open after the test.
    Shell("WINEPREFIX='" + winePrefix + "' wineserver -p </dev/null >/dev/null 2>&1");
  }

  TempDir work;
  std::string signedFiles;
  std::string registerDll, plainDll;
  TestServer server{Tls::kTrusted};
};

TEST_F(WineRepair, OneClickRepairsTheTickedRowsOfARealPrefixThroughTheMirror) {
  LoadCatalog();
  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END, 1, 120000));
  std::map<std::u16string, std::u16string> before = RowStates();
  for (const char16_t* row : {u"Vexilor Test Runtime x64", u"Vexilor Unsigned Runtime x64",
                              u"Vexilor Tampered Runtime x64", u"DirectX test register DLL",
                              u"DirectX test gone DLL", u"Downlevel test API set"}) {
    EXPECT_EQ(before[row], u"缺失") << std::string(row, row + std::char_traits<char16_t>::length(row));
  }

  // The user unticks one of the missing rows before pressing the button.
  CListUI* list = Find<CListUI>(u"listScan", DUI_CTR_LIST);
  for (int i = 0; i < list->GetCount(); ++i) {
    CControlUI* row = list->GetItemAt(i);
    if (InRow(row, u"labDllPath")->GetText().str() == u"Downlevel unticked API set")
      static_cast<COptionUI*>(InRow(row, u"optState")->GetInterface(DUI_CTR_OPTION))->Selected(false);
  }

  auto begun = std::chrono::steady_clock::now();
  Click(u"btnOneKey");
  ASSERT_TRUE(PumpUntilHandled(MSG_REPAIR_END, 1, 300000));
  auto repaired = std::chrono::steady_clock::now();

  // The archives' files are in System32, and the one that exports
  // DllRegisterServer was registered through Wine's regsvr32.
  EXPECT_EQ(Read(System32("vx_dx_register.dll")), registerDll);
  EXPECT_EQ(Read(System32("vx_dx_plain.dll")), plainDll);
  EXPECT_EQ(Read(System32("vx-api-test-l1-1-0.dll")), plainDll);
  EXPECT_TRUE(WaitForFile(System32("vx_dx_register.dll.registered"), 60000));
  // The 404 placed nothing; the unticked row was not even fetched.
  EXPECT_FALSE(Exists(System32("vx_gone.dll")));
  EXPECT_EQ(server.Requests("/mirror/downlevel/x64/vx-unticked.7z"), 0u);
  EXPECT_FALSE(Exists(System32("vx-api-unticked-l1-1-0.dll")));
  // The signed installer ran with the catalog's arguments; the unsigned and
  // the tampered one never ran.
  EXPECT_NE(Read(winePrefix + "/drive_c/vx-ran-vxtestrt.dll.txt").find(kArguments), std::string::npos);
  EXPECT_TRUE(Exists(System32("vxtestrt.dll")));
  EXPECT_FALSE(Exists(winePrefix + "/drive_c/vx-ran-vxunsignedrt.dll.txt"));
  EXPECT_FALSE(Exists(winePrefix + "/drive_c/vx-ran-vxtamperedrt.dll.txt"));
  EXPECT_FALSE(Exists(System32("vxunsignedrt.dll")));
  EXPECT_FALSE(Exists(System32("vxtamperedrt.dll")));

  std::map<std::u16string, std::u16string> after = RowStates();
  EXPECT_EQ(after[u"Vexilor Test Runtime x64"], u"完整");
  EXPECT_EQ(after[u"Vexilor Unsigned Runtime x64"], u"缺失");
  EXPECT_EQ(after[u"Vexilor Tampered Runtime x64"], u"缺失");
  EXPECT_EQ(after[u"C:\\Windows\\System32\\vx_dx_register.dll"], u"完整");
  EXPECT_EQ(after[u"C:\\Windows\\System32\\vx_dx_plain.dll"], u"完整");
  EXPECT_EQ(Find<CButtonUI>(u"btnOneKey", DUI_CTR_BUTTON)->GetText().str(), u"重新扫描");

  SaveWineRegistry();
  Click(u"btnOneKey");
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END, 2, 120000));
  std::map<std::u16string, std::u16string> rescanned = RowStates();
  EXPECT_EQ(rescanned[u"Vexilor Test Runtime x64"], u"完整");
  EXPECT_EQ(rescanned[u"DirectX test register DLL"], u"完整");
  EXPECT_EQ(rescanned[u"Downlevel test API set"], u"完整");
  EXPECT_EQ(rescanned[u"Vexilor Unsigned Runtime x64"], u"缺失");
  EXPECT_EQ(rescanned[u"Vexilor Tampered Runtime x64"], u"缺失");
  EXPECT_EQ(rescanned[u"DirectX test gone DLL"], u"缺失");
  EXPECT_EQ(rescanned[u"Downlevel unticked API set"], u"缺失");

  std::printf("end-to-end repair on the test mirror: %lld ms, of which %lld ms the repair's own pauses\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(repaired - begun).count()),
              pausedMs.load());
  // When each pause began, from the click: where the rest of the time goes.
  std::lock_guard<std::mutex> guard(pauseLock);
  for (const auto& [when, ms] : pauseTimes) {
    std::printf("  +%lld ms: pause of %u ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(when - begun).count()),
                static_cast<unsigned>(ms));
  }
}

}  // namespace
