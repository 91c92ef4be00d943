// The installer steps against a local server: what the window finds in the
// record at each message, the temp names, and the installers that must
// never run.
#include <algorithm>
#include <fstream>
#include <string>

#include "report/Messages.h"
#include "repair/RuntimeRepair.h"
#include "repair_fixture.h"

using namespace vx::test;

namespace {

// The three members: where their records live, their temp name, whether the
// path is cleared before MSG_REPAIR_ITEM.
struct Member {
  const char* name;
  NarrowScanItemSet WindowState::*set;
  const char16_t* baseName;
  bool clearsPath;
  int (*run)(WindowState*, int32_t&);
};
const Member kMembers[] = {
    {"Visual C++", &WindowState::vcX64Packages, u"vcredist.exe", false,
     [](WindowState* w, int32_t& c) { return RepairVcRedist(w, w->vcX64Packages, c); }},
    {"Flash Player", &WindowState::flashPackages, u"AdobeFlashPlayer.exe", true, RepairFlashPlayer},
    {".NET Framework", &WindowState::dotNetPackages, u"NETFramework.exe", true, RepairDotNetFramework},
};

class InstallerRepair : public RepairTest {};

TEST_F(InstallerRepair, AnInstallerWhoseSignatureDoesNotVerifyIsDeletedAndNeverRun) {
  server.ServeBytes("/setup.exe", std::string("MZ") + std::string(4096, 'x'));
  for (const Member& member : kMembers) {
    SCOPED_TRACE(member.name);
    ScanItem* item = AddPackage(state.*member.set, "Package", server.Url("/setup.exe"), 0, u"/q /norestart");
    const size_t before = window.Handled().size();
    int32_t counter = 5;
    EXPECT_EQ(member.run(&state, counter), 0);
    EXPECT_EQ(counter, 6);
    const std::u16string temp = TempPath(member.baseName);
    const std::u16string shownWhileInstalling = member.clearsPath ? u"" : temp;
    std::vector<Seen> seen = window.Handled();
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
    ExpectMessages(seen, {{MSG_DOWNLOAD_ITEM, 0, 5, u"Package", temp},
                                      {MSG_REPAIR_ITEM, 0, 5, u"Package", shownWhileInstalling},
                                      {MSG_REPAIRED_ROW, 0, 5, u"Package", shownWhileInstalling}},
                   item);
    EXPECT_FALSE(Exists(temp));
    EXPECT_TRUE(StartedProcesses().empty());
    (state.*member.set).Clear();
  }
  // Only the pause after each of the three messages of each record: nothing
  // ran, so there is no pause after an installer.
  EXPECT_EQ(Pauses(), std::vector<DWORD>(9, 10));
}

TEST_F(InstallerRepair, ASignedInstallerRunsWithTheCatalogArgumentsAndCountsAsDoneWhateverItsExitCode) {
  server.ServeBytes("/setup.exe", SignedInstaller());
  // The installer ends with a failure code; that is no failure of the repair.
  setenv("VX_LOADER_EXIT", "1", 1);
  size_t runs = 0;
  for (const Member& member : kMembers) {
    SCOPED_TRACE(member.name);
    ScanItem* item = AddPackage(state.*member.set, "Package", server.Url("/setup.exe"), 0, u"/install /quiet /norestart");
    const size_t before = window.Handled().size();
    const size_t pausesBefore = Pauses().size();
    int32_t counter = 0;
    EXPECT_EQ(member.run(&state, counter), 1);
    std::vector<Seen> seen = window.Handled();
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
    const std::u16string temp = TempPath(member.baseName);
    const std::u16string shownWhileInstalling = member.clearsPath ? u"" : temp;
    ExpectMessages(seen, {{MSG_DOWNLOAD_ITEM, 0, 0, u"Package", temp},
                          {MSG_REPAIR_ITEM, 0, 0, u"Package", shownWhileInstalling},
                          {MSG_REPAIRED_ROW, 1, 0, u"Package", shownWhileInstalling}},
                   item);
    std::vector<DWORD> pauses = Pauses();
    pauses.erase(pauses.begin(), pauses.begin() + static_cast<std::ptrdiff_t>(pausesBefore));
    EXPECT_EQ(pauses, (std::vector<DWORD>{10, 10, 100, 10}));
    // Waited for, then deleted.
    std::vector<std::vector<std::string>> started = StartedProcesses();
    ASSERT_EQ(started.size(), ++runs);
    std::string program(temp.begin(), temp.end());
    bool found = false;
    for (const auto& args : started) {
      found = found || args == std::vector<std::string>{program, "/install", "/quiet", "/norestart"};
    }
    EXPECT_TRUE(found) << "no start of " << program << " with the catalog's arguments";
    EXPECT_FALSE(Exists(temp));
    (state.*member.set).Clear();
  }
}

TEST_F(InstallerRepair, ACommandLineThatDoesNotFitRunsNothing) {
  server.ServeBytes("/setup.exe", SignedInstaller());
  // The quoted temp path, a blank and these arguments: one character too many
  // for 259, and then exactly 259.
  const std::u16string temp = TempPath(u"vcredist.exe");
  const size_t room = kScanTextChars - 1 - (temp.size() + 3);
  struct Case {
    size_t arguments;
    int outcome;
  };
  const Case cases[] = {{room + 1, 0}, {room, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    state.vcX86Packages.Clear();
    ScanItem* item = AddPackage(state.vcX86Packages, "Runtime", server.Url("/setup.exe"), 0,
                                std::u16string(c.arguments, u'a'));
    const size_t startedBefore = StartedProcesses().size();
    int32_t counter = 0;
    EXPECT_EQ(RepairVcRedist(&state, state.vcX86Packages, counter), c.outcome);
    EXPECT_EQ(item->status, c.outcome);
    EXPECT_EQ(StartedProcesses().size(), startedBefore + static_cast<size_t>(c.outcome));
    EXPECT_FALSE(Exists(temp));
  }
}

TEST_F(InstallerRepair, AnInstallerThatCannotBeStartedFailsAndIsStillDeletedAfterThePause) {
  server.ServeBytes("/setup.exe", SignedInstaller());
  setenv("WINELOADER", (scratch.Path() + "/no-such-loader").c_str(), 1);
  ScanItem* item = AddPackage(state.vcX86Packages, "Runtime", server.Url("/setup.exe"), 0, u"/q");
  int32_t counter = 0;
  EXPECT_EQ(RepairVcRedist(&state, state.vcX86Packages, counter), 0);
  EXPECT_EQ(item->status, 0);
  EXPECT_EQ(Pauses(), (std::vector<DWORD>{10, 10, 100, 10}));
  EXPECT_FALSE(Exists(TempPath(u"vcredist.exe")));
}

TEST_F(InstallerRepair, AnInstallerChangedAfterSigningIsNeverRun) {
  server.ServeBytes("/setup.exe", TamperedInstaller());
  ScanItem* item = AddPackage(state.vcX64Packages, "Runtime", server.Url("/setup.exe"), 0, u"/q");
  int32_t counter = 0;
  EXPECT_EQ(RepairVcRedist(&state, state.vcX64Packages, counter), 0);
  EXPECT_EQ(item->status, 0);
  EXPECT_TRUE(StartedProcesses().empty());
  EXPECT_FALSE(Exists(TempPath(u"vcredist.exe")));
}

TEST_F(InstallerRepair, AFailedDownloadIsReportedWithTheTempPathAndNoInstallMessage) {
  ScanItem* item = AddPackage(state.vcX86Packages, "Runtime 2010", server.Url("/missing"));
  int32_t counter = 0;
  EXPECT_EQ(RepairVcRedist(&state, state.vcX86Packages, counter), 0);
  const std::u16string temp = TempPath(u"vcredist.exe");
  ExpectMessages(window.Handled(),
                 {{MSG_DOWNLOAD_ITEM, 0, 0, u"Runtime 2010", temp}, {MSG_REPAIRED_ROW, 0, 0, u"Runtime 2010", temp}},
                 item);
  EXPECT_EQ(server.Requests("/missing"), 1u);
}

TEST_F(InstallerRepair, AStaleInstallerInTheTempFolderMakesTheDownloadTakeTheSecondName) {
  const std::string stale = Host(TempPath(u"vcredist.exe"));
  {
    std::ofstream out(stale, std::ios::binary);
    out << "stale";
  }
  server.ServeBytes("/vc.exe", "MZ new");
  ScanItem* item = AddPackage(state.vcX86Packages, "Runtime", server.Url("/vc.exe"));
  int32_t counter = 0;
  RepairVcRedist(&state, state.vcX86Packages, counter);
  std::vector<Seen> seen = window.Handled();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().item, item);
  EXPECT_EQ(seen.front().localPath, TempPath(u"vcredist (2).exe"));
  EXPECT_EQ(Contents(TempPath(u"vcredist.exe")), "stale");
}

TEST_F(InstallerRepair, RecordsThatAreNotSelectedAreLeftAloneAndTheOthersNumberedInKeyOrder) {
  server.ServeBytes("/a.exe", "MZ a");
  ScanItem* b = AddPackage(state.vcX86Packages, "B", server.Url("/b.exe"));
  ScanItem* a = AddPackage(state.vcX86Packages, "A", server.Url("/a.exe"));
  ScanItem* c = AddPackage(state.vcX86Packages, "C", server.Url("/c.exe"));
  b->selected = 0;
  b->status = 7;
  int32_t counter = 0;
  RepairVcRedist(&state, state.vcX86Packages, counter);
  EXPECT_EQ(counter, 2);
  std::vector<Seen> seen = window.Handled();
  EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.item == b; }));
  EXPECT_EQ(b->status, 7);
  EXPECT_EQ(a->index, 0);
  EXPECT_EQ(c->index, 1);
  EXPECT_EQ(server.Requests("/b.exe"), 0u);
}

TEST_F(InstallerRepair, WithoutATempPathTheRecordIsStillReportedAsFailed) {
  // A temp folder that vanished after start-up, and one so deep that no
  // name in it fits in 259 characters: no temp path can be made in either.
  std::u16string deep = u"C:\\" + std::u16string(250, u'd');
  prefix.MakeDirs("drive_c/" + std::string(250, 'd'));
  const std::u16string folders[] = {u"C:\\users\\nobody-here\\Temp\\", deep + u"\\"};
  server.ServeBytes("/vc.exe", "MZ");
  for (const std::u16string& folder : folders) {
    SCOPED_TRACE(Host(folder));
    CopyWideField(state.tempDir, folder.c_str());
    state.vcX64Packages.Clear();
    ScanItem* item = AddPackage(state.vcX64Packages, "Runtime", server.Url("/vc.exe"));
    const size_t before = window.Handled().size();
    int32_t counter = 3;
    EXPECT_EQ(RepairVcRedist(&state, state.vcX64Packages, counter), 0);
    std::vector<Seen> seen = window.Handled();
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
    ExpectMessages(seen, {{MSG_DOWNLOAD_ITEM, 0, 3, u"Runtime", u""}, {MSG_REPAIRED_ROW, 0, 3, u"Runtime", u""}},
                   item);
  }
  EXPECT_EQ(server.Requests("/vc.exe"), 0u);
}

TEST_F(InstallerRepair, AUrlThatFillsItsWholeFieldIsNeverFetched) {
  // The catalog text was longer than the field; what is left names another
  // file on the server.
  std::string url = server.Url("/");
  url += std::string(kScanTextChars - 1 - url.size(), 'a');
  ASSERT_EQ(url.size(), kScanTextChars - 1);
  std::string shorter = url.substr(0, url.size() - 1);
  server.ServeBytes(url.substr(server.Origin().size()), "MZ cut");
  ScanItem* cut = AddPackage(state.vcX86Packages, "Cut", url);
  int32_t counter = 0;
  EXPECT_EQ(RepairVcRedist(&state, state.vcX86Packages, counter), 0);
  EXPECT_EQ(server.Requests(url.substr(server.Origin().size())), 0u);
  EXPECT_EQ(cut->status, 0);

  // One byte shorter is a whole URL and is fetched.
  state.vcX86Packages.Clear();
  server.ServeBytes(shorter.substr(server.Origin().size()), "MZ whole");
  AddPackage(state.vcX86Packages, "Whole", shorter);
  RepairVcRedist(&state, state.vcX86Packages, counter);
  EXPECT_EQ(server.Requests(shorter.substr(server.Origin().size())), 1u);
}

TEST_F(InstallerRepair, TheStepWorksInTheTempFolderAndReturnsToTheStartFolder) {
  server.ServeBytes("/vc.exe", "MZ");
  AddPackage(state.vcX86Packages, "Runtime", server.Url("/vc.exe"));
  int32_t counter = 0;
  RepairVcRedist(&state, state.vcX86Packages, counter);
  std::u16string temp(state.tempDir);
  temp.pop_back();  // the current directory has no trailing backslash
  for (const Seen& s : window.Handled()) EXPECT_EQ(s.currentDirectory, temp) << "message " << s.message;
  WCHAR now[kScanTextChars] = {};
  GetCurrentDirectoryW(kScanTextChars, now);
  EXPECT_EQ(std::u16string(now), std::u16string(state.startDir));
}

TEST_F(InstallerRepair, DownloadProgressIsReportedBetweenTheDownloadAndTheInstallMessages) {
  server.ServeBytes("/big.exe", std::string(4 * 1024 * 1024, 'b'));
  ScanItem* item = AddPackage(state.dotNetPackages, ".NET", server.Url("/big.exe"));
  int32_t counter = 0;
  RepairDotNetFramework(&state, counter);
  std::vector<Seen> seen = window.Handled();
  auto begin = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.message == MSG_DOWNLOAD_ITEM; });
  auto end = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.message == MSG_REPAIR_ITEM; });
  ASSERT_TRUE(begin < end && end != seen.end());
  auto progress = std::count_if(begin, end, [](const Seen& s) { return s.message == MSG_DOWNLOAD_PROGRESS; });
  EXPECT_GE(progress, 1);
  for (auto it = begin; it != end; ++it) {
    if (it->message != MSG_DOWNLOAD_PROGRESS) continue;
    EXPECT_EQ(it->wParam, 4u * 1024 * 1024);
    EXPECT_LE(it->lParam, 4 * 1024 * 1024);
  }
  EXPECT_EQ(seen.back().item, item);
}

TEST(RepairProgress, PostsOnlyWhenBothCountsExceedOneByteAndTruncates) {
  struct Case {
    double total, received;
    bool posted;
    WPARAM wParam;
    LPARAM lParam;
  };
  const Case cases[] = {{0, 0, false, 0, 0},      {1, 1, false, 0, 0},          {2, 1, false, 0, 0},
                        {1, 2, false, 0, 0},      {2, 2, true, 2, 2},           {1e6 + 0.9, 5e5 + 0.9, true, 1000000, 500000},
                        {1.0, 1e3, false, 0, 0}, {1e3, 1.0, false, 0, 0}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    RepairWindow window;
    OnRepairDownloadProgress(window.Handle(), cases[i].total, cases[i].received);
    std::vector<Seen> seen = window.Handled();
    ASSERT_EQ(seen.size(), cases[i].posted ? 1u : 0u) << "case " << i;
    if (!cases[i].posted) continue;
    EXPECT_EQ(seen[0].message, MSG_DOWNLOAD_PROGRESS) << "case " << i;
    EXPECT_EQ(seen[0].wParam, cases[i].wParam) << "case " << i;
    EXPECT_EQ(seen[0].lParam, cases[i].lParam) << "case " << i;
  }
}

}  // namespace
