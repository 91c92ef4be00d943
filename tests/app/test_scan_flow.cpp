// The runtime-library scan end to end in the real window: the first scan
// starts by itself, the messages arrive in their order, the rows end up as
// the user sees them, and the one-click button does what its text says.
#include <atomic>

#include "app_fixture.h"
#include "report/Messages.h"
#include "win32/windows.h"

using namespace vx::test;

namespace {

const char* const kPresent = "X:\\Windows\\System32\\present.dll";
const char* const kMissing = "X:\\Windows\\System32\\missing.dll";

// Messages of a scan with the status texts taken out (the checks post any
// number of them before MSG_SCAN_TOTAL).
std::vector<UINT> WithoutStatusTexts(const std::vector<UINT>& messages) {
  std::vector<UINT> out;
  for (UINT m : messages)
    if (m != MSG_STATUS_TEXT) out.push_back(m);
  return out;
}

class ScanFlow : public AppTest {
 protected:
  // One present and one missing DirectX file: two detail and two package
  // records.
  void LoadPresentAndMissing() {
    AddFile("windows/system32/present.dll");
    LoadDocument(u"DirectX9.h", CatalogText({FileEntry("Present package", kPresent, "http://p.test/a.7z", "a.dll"),
                                             FileEntry("Missing package", kMissing, "http://p.test/b.7z", "b.dll")}));
  }
};

TEST_F(ScanFlow, FirstScanStartsByItselfAndReportsInOrder) {
  LoadPresentAndMissing();
  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END));

  static const UINT kExpected[] = {MSG_AUTO_SCAN, MSG_SCAN_BEGIN,       MSG_SCAN_TOTAL,   MSG_SCAN_ROW, MSG_SCAN_ROW,
                                   MSG_SCAN_ROW,  MSG_SCAN_ROW,         MSG_DROP_DETAIL_ROWS, MSG_MARK_MISSING,
                                   MSG_SCAN_END};
  std::vector<UINT> got = WithoutStatusTexts(win->WorkerMessages());
  ASSERT_EQ(got.size(), std::size(kExpected));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], kExpected[i]) << "message " << i;

  // The scan of the runtime-library page, on its result page.
  EXPECT_EQ(Find<CTabLayoutUI>(u"page", DUI_CTR_TABLAYOUT)->GetCurSel(), 1);
  EXPECT_TRUE(Find<COptionUI>(u"optVantolen", DUI_CTR_OPTION)->IsSelected());
  EXPECT_EQ(win->currentPage, 1);
}

TEST_F(ScanFlow, MissingRowsOnTopTickedAndRedPresentRowsBelowGreyed) {
  LoadPresentAndMissing();
  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END));

  static const RowView kExpected[] = {
      {u"缺失", u"Missing package", 0xFFFF0000, true, true},
      {u"完整", u"Present package", 0xFF000000, true, false},
  };
  std::vector<RowView> rows = ScanRows(this, Find<CListUI>(u"listScan", DUI_CTR_LIST), win->PaintManager());
  ASSERT_EQ(rows.size(), std::size(kExpected));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].state, kExpected[i].state) << "row " << i;
    EXPECT_EQ(rows[i].path, kExpected[i].path) << "row " << i;
    EXPECT_EQ(rows[i].colour, kExpected[i].colour) << "row " << i;
    EXPECT_EQ(rows[i].ticked, kExpected[i].ticked) << "row " << i;
    EXPECT_EQ(rows[i].enabled, kExpected[i].enabled) << "row " << i;
  }
  auto* button = Find<CButtonUI>(u"btnOneKey", DUI_CTR_BUTTON);
  EXPECT_EQ(button->GetText().str(), u"一键修复");
  EXPECT_TRUE(button->IsVisible());
  EXPECT_EQ(win->foundMissing, 1);
  EXPECT_EQ(win->rescanNext, 0);
  EXPECT_EQ(Find<CLabelUI>(u"labscanvantolencaption", DUI_CTR_LABEL)->GetText().str(), u"扫描完成");
  EXPECT_EQ(std::u16string(win->PaintManager().FindControl(u"scanUi")->GetBkImage()),
            u"file='finish.png' dest='15,5,82,72'");
  for (const char16_t* tab : {u"optVantolen", u"optsystemdll", u"optCppVantol"})
    EXPECT_TRUE(Find<COptionUI>(tab, DUI_CTR_OPTION)->IsEnabled());
}

TEST_F(ScanFlow, NothingMissingOffersRescanAndTheButtonScansAgain) {
  AddFile("windows/system32/present.dll");
  LoadDocument(u"DirectX9.h", CatalogText({FileEntry("Present package", kPresent, "http://p.test/a.7z", "a.dll")}));
  std::atomic<int> repairs{0};
  static std::atomic<int>* repairCount;
  repairCount = &repairs;
  Workers().libraryRepair = [](WindowState*) { repairCount->fetch_add(1); };
  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END));
  EXPECT_EQ(Find<CButtonUI>(u"btnOneKey", DUI_CTR_BUTTON)->GetText().str(), u"重新扫描");
  EXPECT_EQ(win->rescanNext, 1);

  Click(u"btnOneKey");
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END, 2));
  EXPECT_EQ(CountHandled(MSG_SCAN_BEGIN), 2u);
  EXPECT_EQ(repairs.load(), 0);
  // The second scan lists the record again, once.
  EXPECT_EQ(Find<CListUI>(u"listScan", DUI_CTR_LIST)->GetCount(), 1);
}

// A repair body that reports like the real one: the choice is read after
// MSG_REPAIR_BEGIN, one repaired row per chosen record, then the end.
struct RepairProbe {
  static inline std::vector<std::string> chosen;
  static void Run(WindowState* window) {
    SendMessageW(window->windowHandle, MSG_REPAIR_BEGIN, 0, 0);
    for (const auto& [key, item] : window->directXPackages) {
      if (!item->selected) continue;
      chosen.push_back(key);
      item->status = 1;
      PostMessageW(window->windowHandle, MSG_REPAIRED_ROW, reinterpret_cast<WPARAM>(item), 0);
    }
    SendMessageW(window->windowHandle, MSG_REPAIR_END, 0, 0);
  }
};

TEST_F(ScanFlow, RepairTakesOnlyTickedMissingRowsThenOffersRescan) {
  AddFile("windows/system32/present.dll");
  LoadDocument(u"DirectX9.h",
               CatalogText({FileEntry("Present package", kPresent, "http://p.test/a.7z", "a.dll"),
                            FileEntry("Missing one", "X:\\Windows\\System32\\m1.dll", "http://p.test/m1.7z", "m1.dll"),
                            FileEntry("Missing two", "X:\\Windows\\System32\\m2.dll", "http://p.test/m2.7z", "m2.dll")}));
  RepairProbe::chosen.clear();
  Workers().libraryRepair = RepairProbe::Run;
  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END));

  // The user unticks "Missing one" before pressing the button.
  CListUI* list = Find<CListUI>(u"listScan", DUI_CTR_LIST);
  for (int i = 0; i < list->GetCount(); ++i) {
    CControlUI* row = list->GetItemAt(i);
    if (InRow(row, u"labDllPath")->GetText().str() == u"Missing one")
      static_cast<COptionUI*>(InRow(row, u"optState")->GetInterface(DUI_CTR_OPTION))->Selected(false);
  }
  Click(u"btnOneKey");
  ASSERT_TRUE(PumpUntilHandled(MSG_REPAIR_END));
  ASSERT_TRUE(PumpUntilHandled(MSG_REPAIRED_ROW));

  ASSERT_EQ(RepairProbe::chosen.size(), 1u);
  EXPECT_EQ(RepairProbe::chosen[0], "http://p.test/m2.7z");
  EXPECT_EQ(Find<CProgressUI>(u"vantolenProgress", DUI_CTR_PROGRESS)->GetMaxValue(), 1);
  // The list now holds what the repair reported.
  ASSERT_EQ(list->GetCount(), 1);
  EXPECT_EQ(InRow(list->GetItemAt(0), u"labDllPath")->GetText().str(), u"Missing two");
  EXPECT_EQ(Find<CButtonUI>(u"btnOneKey", DUI_CTR_BUTTON)->GetText().str(), u"重新扫描");
  EXPECT_EQ(Find<CLabelUI>(u"labscanvantolencaption", DUI_CTR_LABEL)->GetText().str(), u"修复完成");

  // And the button now scans again.
  Click(u"btnOneKey");
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END, 2));
  EXPECT_EQ(RepairProbe::chosen.size(), 1u);
}

TEST_F(ScanFlow, RowsPostedWhileTheWindowWaitsAreShownBeforeTheScanIsFinished) {
  // The scan button waits for the running scan, delivering only what the
  // worker sends. The rows the worker posted meanwhile must still be in the
  // list before the detail rows are dropped and the missing ones marked.
  LoadPresentAndMissing();
  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_BEGIN));
  Click(u"btnScan");  // waits inside for the first scan
  std::vector<UINT> first;
  for (UINT m : WithoutStatusTexts(win->WorkerMessages())) {
    first.push_back(m);
    if (m == MSG_SCAN_END) break;
  }
  static const UINT kExpected[] = {MSG_AUTO_SCAN, MSG_SCAN_BEGIN,       MSG_SCAN_TOTAL,   MSG_SCAN_ROW, MSG_SCAN_ROW,
                                   MSG_SCAN_ROW,  MSG_SCAN_ROW,         MSG_DROP_DETAIL_ROWS, MSG_MARK_MISSING,
                                   MSG_SCAN_END};
  ASSERT_EQ(first.size(), std::size(kExpected));
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], kExpected[i]) << "message " << i;
  EXPECT_EQ(win->foundMissing, 1);
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END, 2));
  EXPECT_EQ(Find<CListUI>(u"listScan", DUI_CTR_LIST)->GetCount(), 2);
}

TEST_F(ScanFlow, ClosingDuringAScanStopsItAndStillDeliversTheEnd) {
  std::vector<std::string> entries;
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(i);
    entries.push_back(FileEntry("Missing " + n, "X:\\Windows\\System32\\m" + n + ".dll",
                                "http://p.test/m" + n + ".7z", "m" + n + ".dll"));
  }
  LoadDocument(u"DirectX9.h", CatalogText(entries));
  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_ROW));
  HWND hwnd = win->GetHWND();
  Click(u"closebtn");
  // The close handler has waited for the scan: its end arrived, the rest of
  // the rows and the finishing pair did not.
  EXPECT_EQ(CountHandled(MSG_SCAN_END), 1u);
  EXPECT_EQ(CountHandled(MSG_DROP_DETAIL_ROWS), 0u);
  EXPECT_EQ(CountHandled(MSG_MARK_MISSING), 0u);
  EXPECT_LT(CountHandled(MSG_SCAN_ROW), 80u);
  EXPECT_EQ(win->libraryScanWorker.load(), nullptr);
  EXPECT_EQ(win->stopRequested.load(), 1);
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }, 10000));
}

TEST_F(ScanFlow, BusyGuardsKeepTheOneClickButtonAndTheTabsStill) {
  LoadPresentAndMissing();
  static std::atomic<int> started{0};
  static std::atomic<bool> release{false};
  started = 0;
  release = false;
  Workers().libraryRepair = [](WindowState* window) {
    started.fetch_add(1);
    SendMessageW(window->windowHandle, MSG_REPAIR_BEGIN, 0, 0);
    release.wait(false);
    SendMessageW(window->windowHandle, MSG_REPAIR_END, 0, 0);
  };
  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END));
  Click(u"btnOneKey");
  ASSERT_TRUE(PumpUntilHandled(MSG_REPAIR_BEGIN));

  // A second press while the repair runs starts nothing.
  Click(u"btnOneKey");
  EXPECT_EQ(started.load(), 1);
  // The tabs are disabled; a tab change that gets through anyway leaves the
  // page alone while a worker runs.
  EXPECT_FALSE(Find<COptionUI>(u"optsystemdll", DUI_CTR_OPTION)->IsEnabled());
  Find<COptionUI>(u"optsystemdll", DUI_CTR_OPTION)->Selected(true, true);
  EXPECT_EQ(win->currentPage, 1);
  EXPECT_EQ(Find<CTabLayoutUI>(u"page", DUI_CTR_TABLAYOUT)->GetCurSel(), 1);

  release = true;
  release.notify_all();
  ASSERT_TRUE(PumpUntilHandled(MSG_REPAIR_END));
  EXPECT_TRUE(Find<COptionUI>(u"optsystemdll", DUI_CTR_OPTION)->IsEnabled());
}

TEST_F(ScanFlow, EmptyCatalogStillFinishesTheScan) {
  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END));
  static const UINT kExpected[] = {MSG_AUTO_SCAN, MSG_SCAN_BEGIN, MSG_SCAN_TOTAL, MSG_DROP_DETAIL_ROWS,
                                   MSG_MARK_MISSING, MSG_SCAN_END};
  std::vector<UINT> got = WithoutStatusTexts(win->WorkerMessages());
  ASSERT_EQ(got.size(), std::size(kExpected));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], kExpected[i]) << "message " << i;
  for (const Handled& h : win->handled) {
    if (h.message == MSG_SCAN_TOTAL) {
      EXPECT_EQ(h.wParam, 0u);
    }
  }
  EXPECT_EQ(Find<CListUI>(u"listScan", DUI_CTR_LIST)->GetCount(), 0);
  EXPECT_EQ(Find<CButtonUI>(u"btnOneKey", DUI_CTR_BUTTON)->GetText().str(), u"重新扫描");
}

TEST_F(ScanFlow, RowsAreNumberedInKeyOrderSetBySetAndDuplicatesGoOnce) {
  // Catalog order b, a, and a third entry sharing b's download: the file
  // details are keyed by DLL, the packages by download.
  LoadDocument(u"DirectX9.h",
               CatalogText({FileEntry("B", "X:\\Windows\\System32\\b.dll", "http://p.test/b.7z", "b.dll"),
                            FileEntry("A", "X:\\Windows\\System32\\a.dll", "http://p.test/a.7z", "a.dll"),
                            FileEntry("B2", "X:\\Windows\\System32\\c.dll", "http://p.test/b.7z", "c.dll")}));
  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END));
  for (const Handled& h : win->handled) {
    if (h.message == MSG_SCAN_TOTAL) {
      EXPECT_EQ(h.wParam, 5u);
    }
  }
  static const struct {
    NarrowScanItemSet WindowState::*set;
    const char* key;
    int32_t index;
  } kIndexes[] = {
      {&WindowState::directXFiles, "a.dll", 0},
      {&WindowState::directXFiles, "b.dll", 1},
      {&WindowState::directXFiles, "c.dll", 2},
      {&WindowState::directXPackages, "http://p.test/a.7z", 3},
      {&WindowState::directXPackages, "http://p.test/b.7z", 4},
  };
  for (size_t i = 0; i < std::size(kIndexes); ++i) {
    ScanItem* item = ((*win).*(kIndexes[i].set)).Find(kIndexes[i].key);
    ASSERT_NE(item, nullptr) << "case " << i;
    EXPECT_EQ(item->index, kIndexes[i].index) << "case " << i;
  }
  // The package of b.7z is the first entry's.
  EXPECT_EQ(std::u16string(win->directXPackages.Find("http://p.test/b.7z")->displayText), u"B");
  EXPECT_EQ(CountHandled(MSG_SCAN_ROW), 5u);
}

}  // namespace
