// The whole run: the begin and end messages around the steps, the choice
// read only after the window made it, one numbering across every step, and
// the steps a stop request skips.
#include <algorithm>

#include "report/Messages.h"
#include "repair/RuntimeRepair.h"
#include "repair_fixture.h"

using namespace vx::test;

namespace {

class Dispatcher : public RepairTest {
 protected:
  // Files a record that the window will mark during MSG_REPAIR_BEGIN.
  ScanItem* Choose(NarrowScanItemSet& set, const std::string& label, const std::string& url, int sysWow64 = 0) {
    ScanItem* item = AddPackage(set, label, url, sysWow64);
    item->selected = 0;
    chosen.push_back(item);
    return item;
  }
  void MarkChosenAtBegin() {
    window.onBegin = [this] {
      for (ScanItem* item : chosen) item->selected = 1;
    };
  }
  static std::vector<UINT> Order(const std::vector<Seen>& seen) {
    std::vector<UINT> order;
    for (const Seen& s : seen) {
      if (s.message != MSG_DOWNLOAD_PROGRESS) order.push_back(s.message);
    }
    return order;
  }
  std::vector<ScanItem*> chosen;
};

TEST_F(Dispatcher, ARunWithNothingChosenSendsOnlyBeginAndEnd) {
  AddPackage(state.vcX86Packages, "Not ticked", server.Url("/vc.exe"))->selected = 0;
  AddPackage(state.directXPackages, "Not ticked", server.Url("/dx.7z"))->selected = 0;
  RepairRuntimeLibraries(&state);
  EXPECT_EQ(Order(window.Handled()), (std::vector<UINT>{MSG_REPAIR_BEGIN, MSG_REPAIR_END}));
  EXPECT_EQ(server.Requests("/vc.exe") + server.Requests("/dx.7z"), 0u);
}

TEST_F(Dispatcher, RecordsChosenDuringBeginAreNumberedAcrossEveryStepInTheStepOrder) {
  server.ServeBytes("/downlevel.7z", Make7z({{"one.dll", "MZ 1"}, {"two.dll", "MZ 2"}}));
  server.ServeBytes("/dx.7z", Make7z({{"d3dx9_43.dll", "MZ dx"}}));
  // Filed in an order unlike the step order; the steps put them in order.
  ScanItem* dotNet = Choose(state.dotNetPackages, ".NET", server.Url("/missing"));
  ScanItem* directX = Choose(state.directXPackages, "DirectX", server.Url("/dx.7z"));
  ScanItem* flash = Choose(state.flashPackages, "Flash", server.Url("/missing"));
  ScanItem* vc2003 = Choose(state.vc2003Packages, "VC 2003", server.Url("/missing"));
  ScanItem* downlevel = Choose(state.downlevelPackages, "Downlevel", server.Url("/downlevel.7z"));
  ScanItem* x64 = Choose(state.vcX64Packages, "VC x64", server.Url("/missing"));
  ScanItem* x86 = Choose(state.vcX86Packages, "VC x86", server.Url("/missing"));
  MarkChosenAtBegin();
  RepairRuntimeLibraries(&state);

  std::vector<Seen> seen = window.Handled();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().message, MSG_REPAIR_BEGIN);
  EXPECT_EQ(seen.back().message, MSG_REPAIR_END);
  // Which record each download message was about, in order.
  std::vector<const ScanItem*> downloads;
  for (const Seen& s : seen) {
    if (s.message == MSG_DOWNLOAD_ITEM) downloads.push_back(s.item);
  }
  EXPECT_EQ(downloads, (std::vector<const ScanItem*>{x86, x64, downlevel, vc2003, directX, flash, dotNet}));
  // x86 0, x64 1, two Downlevel files 2 and 3, the VC 2003 archive is not
  // found (no number), the DirectX file 4, Flash 5, .NET 6.
  EXPECT_EQ(x86->index, 0);
  EXPECT_EQ(x64->index, 1);
  EXPECT_EQ(downlevel->index, 3);
  EXPECT_EQ(directX->index, 4);
  EXPECT_EQ(flash->index, 5);
  EXPECT_EQ(dotNet->index, 6);
  EXPECT_EQ(vc2003->index, 0);  // untouched
  std::vector<int32_t> fileNumbers;
  for (const Seen& s : seen) {
    if (s.message == MSG_REPAIR_ITEM && (s.item == downlevel || s.item == directX)) fileNumbers.push_back(s.index);
  }
  EXPECT_EQ(fileNumbers, (std::vector<int32_t>{2, 3, 4}));
}

TEST_F(Dispatcher, AStopWhileTheSecondStepInstallsFinishesThatInstallSkipsTheRestAndStillEnds) {
  server.ServeBytes("/vc64.exe", SignedInstaller());
  ScanItem* x64 = Choose(state.vcX64Packages, "VC x64", server.Url("/vc64.exe"));
  ScanItem* x64b = Choose(state.vcX64Packages, "VC x64 b", server.Url("/vc64b.exe"));
  ScanItem* downlevel = Choose(state.downlevelPackages, "Downlevel", server.Url("/downlevel.7z"));
  ScanItem* dotNet = Choose(state.dotNetPackages, ".NET", server.Url("/dotnet.exe"));
  MarkChosenAtBegin();
  window.onMessage = [&](const Seen& s) {
    if (s.message == MSG_REPAIR_ITEM && s.item == x64) state.stopRequested = 1;
  };
  RepairRuntimeLibraries(&state);
  std::vector<Seen> seen = window.Handled();
  // The installer was waited for and its record reported.
  const std::u16string temp = TempPath(u"vcredist.exe");
  ExpectMessages(seen, {{MSG_DOWNLOAD_ITEM, 0, 0, u"VC x64", temp},
                        {MSG_REPAIR_ITEM, 0, 0, u"VC x64", temp},
                        {MSG_REPAIRED_ROW, 1, 0, u"VC x64", temp}},
                 x64);
  EXPECT_EQ(StartedProcesses().size(), 1u);
  EXPECT_EQ(seen.back().message, MSG_REPAIR_END);
  for (const ScanItem* skipped : {x64b, downlevel, dotNet}) {
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.item == skipped; }));
  }
  EXPECT_EQ(server.Requests("/downlevel.7z") + server.Requests("/dotnet.exe") + server.Requests("/vc64b.exe"), 0u);
}

}  // namespace
