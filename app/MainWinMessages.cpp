// What the window does with the messages its workers post and send.
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/MainWin.h"
#include "app/ScanRows.h"
#include "report/Messages.h"
#include "sys/text.h"
#include "win32/windows.h"

namespace {

const WCHAR kScanningCaption[] = u"正在扫描请稍等";
const WCHAR kScanDoneCaption[] = u"扫描完成";
const WCHAR kRepairBeginCaption[] = u"开始修复";
const WCHAR kRepairDoneCaption[] = u"修复完成";
const WCHAR kDownloadingFormat[] = u"正在下载:%s";
const WCHAR kDownloadingFallback[] = u"正在下载";
const WCHAR kRepairingFormat[] = u"正在修复:%s";
const WCHAR kRepairingFallback[] = u"正在修复";
const WCHAR kRepairButton[] = u"一键修复";
const WCHAR kRescanButton[] = u"重新扫描";
const WCHAR kPresentColor[] = u"#FF000000";
const WCHAR kMissingColor[] = u"#FFFF0000";
// The stray closing quote is part of the busy picture's description as the
// skin has always had it; the image parser tolerates it.
const WCHAR kBusyPicture[] = u"file='time.png' dest='10,0,87,75''";
const WCHAR kDonePicture[] = u"file='finish.png' dest='15,5,82,72'";
const WCHAR kUncheckedImage[] = u"file='unsel.png' dest='3,3,19,19'";
const WCHAR kCheckedImage[] = u"file='sel.png' dest='3,3,19,19'";

constexpr DWORD kMarkMissingPauseMs = 100;

ScanItem* RecordOf(CControlUI* row) { return row ? reinterpret_cast<ScanItem*>(row->GetTag()) : nullptr; }

COptionUI* OptionIn(CPaintManagerUI& manager, CControlUI* row, LPCTSTR name) {
  CControlUI* control = manager.FindSubControlByName(row, name);
  return control ? static_cast<COptionUI*>(control->GetInterface(DUI_CTR_OPTION)) : nullptr;
}

}  // namespace

bool MainWin::HandleWorkerMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // The messages that frame a piece of work, or change rows already shown,
  // are sent; what the worker posted before them is handled first.
  enum Order { kAsItComes, kAfterQueued };
  static const struct {
    UINT message;
    Order order;
    void (*handle)(MainWin& window, WPARAM wParam, LPARAM lParam);
  } kHandlers[] = {
      {MSG_STATUS_TEXT, kAsItComes,
       [](MainWin& w, WPARAM wParam, LPARAM) {
         if (wParam) w.SetStatusText(reinterpret_cast<const WCHAR*>(wParam));
       }},
      {MSG_SCAN_ROW, kAsItComes,
       [](MainWin& w, WPARAM wParam, LPARAM) {
         if (wParam) w.AddResultRow(reinterpret_cast<ScanItem*>(wParam));
       }},
      {MSG_REPAIRED_ROW, kAsItComes,
       [](MainWin& w, WPARAM wParam, LPARAM) {
         if (wParam) w.AddResultRow(reinterpret_cast<ScanItem*>(wParam));
       }},
      // Every repair step sends a record; a message without one would have
      // nothing to show, so it is dropped instead of read through.
      {MSG_REPAIR_ITEM, kAsItComes,
       [](MainWin& w, WPARAM wParam, LPARAM) {
         if (auto* item = reinterpret_cast<ScanItem*>(wParam))
           w.ShowItemStep(kRepairingFormat, kRepairingFallback, item, item->index);
       }},
      {MSG_DOWNLOAD_ITEM, kAsItComes,
       [](MainWin& w, WPARAM wParam, LPARAM) {
         if (auto* item = reinterpret_cast<ScanItem*>(wParam))
           w.ShowItemStep(kDownloadingFormat, kDownloadingFallback, item, 0);
       }},
      {MSG_DOWNLOAD_PROGRESS, kAsItComes,
       [](MainWin& w, WPARAM wParam, LPARAM lParam) {
         int percent = 0;
         if (Percentage(wParam, lParam, percent)) w.SetProgress(percent);
       }},
      {MSG_CPP_ROW, kAsItComes,
       [](MainWin& w, WPARAM wParam, LPARAM) {
         if (wParam) w.AddCppRow(reinterpret_cast<CppRuntimeItem*>(wParam));
       }},
      {MSG_CPP_PROGRESS, kAsItComes,
       [](MainWin& w, WPARAM wParam, LPARAM lParam) {
         int percent = 0;
         auto* bar = w.activeCppProgress
                         ? static_cast<CProgressUI*>(w.activeCppProgress->GetInterface(DUI_CTR_PROGRESS))
                         : nullptr;
         if (bar && Percentage(wParam, lParam, percent)) bar->SetValue(percent);
       }},
      {MSG_DROP_DETAIL_ROWS, kAfterQueued, [](MainWin& w, WPARAM, LPARAM) { w.DropDetailRows(); }},
      // The pause comes before the queued messages are handled.
      {MSG_MARK_MISSING, kAsItComes,
       [](MainWin& w, WPARAM, LPARAM) {
         Sleep(kMarkMissingPauseMs);
         w.DeliverQueuedWorkerMessages();
         w.MarkMissingRows();
       }},
      {MSG_SCAN_BEGIN, kAfterQueued, [](MainWin& w, WPARAM, LPARAM) { w.OnScanBegin(); }},
      {MSG_SCAN_END, kAfterQueued, [](MainWin& w, WPARAM, LPARAM) { w.OnScanEnd(); }},
      {MSG_REPAIR_BEGIN, kAfterQueued, [](MainWin& w, WPARAM, LPARAM) { w.OnRepairBegin(); }},
      {MSG_REPAIR_END, kAfterQueued, [](MainWin& w, WPARAM, LPARAM) { w.OnRepairEnd(); }},
      {MSG_SCAN_TOTAL, kAsItComes,
       [](MainWin& w, WPARAM wParam, LPARAM) {
         if (w.progress_) w.progress_->SetMaxValue(static_cast<int32_t>(wParam));
       }},
      {MSG_AUTO_SCAN, kAsItComes,
       [](MainWin& w, WPARAM, LPARAM) {
         if (w.btnScan_) w.m_PaintManager.SendNotify(w.btnScan_, u"click", 0, 0, false);
       }},
  };
  for (const auto& handler : kHandlers) {
    if (handler.message != uMsg) continue;
    if (handler.order == kAfterQueued) DeliverQueuedWorkerMessages();
    handler.handle(*this, wParam, lParam);
    return true;
  }
  return false;
}

void MainWin::DeliverQueuedWorkerMessages() {
  // A sent message is delivered ahead of the posted ones still queued. The
  // workers post rows and status texts and then send; handling what they
  // posted first keeps the window's picture in the order they reported it,
  // wherever the window thread is (its loop, or a wait for a worker).
  MSG msg;
  while (PeekMessageW(&msg, GetHWND(), MSG_STATUS_TEXT, MSG_SCAN_TOTAL, PM_REMOVE)) DispatchMessageW(&msg);
}

// ----------------------------------------------------------------------------
// Small display steps

void MainWin::SetPageTabsEnabled(bool enabled) {
  for (COptionUI* tab : {optVantolen_, optSystemDll_, optCppVantol_})
    if (tab) tab->SetEnabled(enabled);
}

void MainWin::SetCaption(const WCHAR* text) {
  if (caption_) caption_->SetText(text);
}

void MainWin::SetStatusText(const WCHAR* text) {
  if (statusText_) statusText_->SetText(text);
}

void MainWin::SetProgress(int value) {
  if (progress_) progress_->SetValue(value);
}

void MainWin::SetStatusPicture(const WCHAR* image) {
  if (!scanUi_) return;
  if (std::u16string_view(scanUi_->GetBkImage()) == image) return;
  scanUi_->SetBkImage(image);
}

void MainWin::SetCaptionWithItem(const WCHAR* format, const WCHAR* fallback, const WCHAR* item) {
  WCHAR text[kScanTextChars];
  // A caption that does not fit would show a cut name: show the caption
  // without the item instead.
  if (FormatWideBuffer(text, kScanTextChars, format, item) < 0) {
    SetCaption(fallback);
    return;
  }
  SetCaption(text);
}

void MainWin::ShowItemStep(const WCHAR* format, const WCHAR* fallback, ScanItem* item, int progress) {
  SetCaptionWithItem(format, fallback, item->displayText);
  SetStatusText(item->localPath);
  SetProgress(progress);
}

bool MainWin::Percentage(WPARAM total, LPARAM received, int& percent) {
  double p = static_cast<double>(static_cast<int64_t>(received)) / static_cast<double>(static_cast<uint64_t>(total)) *
             100.0;
  // A zero total gives no number at all; such a value is ignored like any
  // other out of the bar's range.
  if (!std::isfinite(p)) return false;
  p = std::trunc(p);
  if (p < std::numeric_limits<int32_t>::min() || p > std::numeric_limits<int32_t>::max()) return false;
  percent = static_cast<int32_t>(p);
  return true;
}

CControlUI* MainWin::BuildRow(const WCHAR* templateName, std::string& cachedText) {
  // The templates are read out of the archive once; every row is built
  // from the kept text.
  if (cachedText.empty() && !CPaintManagerUI::LoadResourceFile(templateName, cachedText)) return nullptr;
  CDialogBuilder builder;
  return builder.CreateFromText(cachedText, templateName, this, &m_PaintManager);
}

// ----------------------------------------------------------------------------
// Rows

void MainWin::AddResultRow(ScanItem* item) {
  const bool present = item->status != 0;
  CControlUI* row = BuildRow(u"scanlistitem.xml", scanRowSkin_);
  if (!row || !listScan_) {
    delete row;
    return;
  }
  COptionUI* state = OptionIn(m_PaintManager, row, u"optState");
  CControlUI* label = m_PaintManager.FindSubControlByName(row, u"labState");
  if (!state || !label) {
    delete row;
    return;
  }
  state->Selected(present, false);
  state->SetEnabled(false);
  label->SetText(RowStateWord(present));
  label->SetAttribute(u"textcolor", present ? kPresentColor : kMissingColor);

  if (WCHAR* text = RowText(item, systemDrive)) {
    if (CControlUI* path = m_PaintManager.FindSubControlByName(row, u"labDllPath")) path->SetText(text);
    SetStatusText(text);
  }
  SetProgress(item->index);
  row->SetTag(reinterpret_cast<UINT_PTR>(item));
  listScan_->AddAt(row, 0);
}

void MainWin::DropDetailRows() {
  if (!listScan_ || listScan_->GetCount() == 0) return;
  // Hundreds of rows go at once: a hidden list is laid out once when it
  // comes back instead of after every row.
  listScan_->SetVisible(false);
  for (int i = listScan_->GetCount() - 1; i >= 0; --i) {
    if (stopRequested.load()) break;
    CControlUI* row = listScan_->GetItemAt(i);
    ScanItem* item = RecordOf(row);
    if (!item) break;
    // The record itself stays with its detail set until the next scan
    // empties it; nothing reads it through the row any more.
    if (item->detail) listScan_->Remove(row);
  }
  listScan_->SetVisible(true);
}

void MainWin::MarkMissingRows() {
  if (!listScan_ || listScan_->GetCount() == 0) return;
  for (int i = 0; i < listScan_->GetCount(); ++i) {
    if (stopRequested.load()) return;
    CControlUI* row = listScan_->GetItemAt(i);
    ScanItem* item = RecordOf(row);
    if (!item) return;
    if (item->status != 0) continue;
    COptionUI* state = OptionIn(m_PaintManager, row, u"optState");
    if (!state) continue;
    state->SetNormalImage(kUncheckedImage);
    state->SetSelectedImage(kCheckedImage);
    state->Selected(true, false);
    state->SetEnabled(true);
    listScan_->SetItemIndex(row, 0);
    foundMissing = 1;
  }
}

void MainWin::AddCppRow(CppRuntimeItem* item) {
  CControlUI* row = BuildRow(u"cppvantolitem.xml", cppRowSkin_);
  if (!row || !listCpp_) {
    delete row;
    return;
  }
  CPaintManagerUI& pm = m_PaintManager;
  CControlUI* caption = pm.FindSubControlByName(row, u"labelCaption");
  CControlUI* size = pm.FindSubControlByName(row, u"labeSize");
  CControlUI* update = pm.FindSubControlByName(row, u"labeUpdate");
  CControlUI* progress = pm.FindSubControlByName(row, u"downloadProcess");
  CControlUI* buttons = pm.FindSubControlByName(row, u"tabBtns");
  CControlUI* down = pm.FindSubControlByName(row, u"btnDown");
  CControlUI* install = pm.FindSubControlByName(row, u"btnInstall");
  if (!caption || !size || !update || !progress || !buttons || !down || !install) {
    delete row;
    return;
  }
  item->rowProgress = progress;
  item->rowButtons = buttons;
  caption->SetText(item->caption);
  size->SetText(item->sizeText);
  update->SetText(item->updateText);
  down->SetTag(reinterpret_cast<UINT_PTR>(item));
  install->SetTag(reinterpret_cast<UINT_PTR>(item));
  listCpp_->AddAt(row, 0);
}

// ----------------------------------------------------------------------------
// Begin and end of scans and repairs

void MainWin::OnScanBegin() {
  SetPageTabsEnabled(false);
  SetCaption(kScanningCaption);
  SetProgress(0);
  SetStatusText(u"");
  if (listScan_) listScan_->RemoveAll();
  foundMissing = 0;
  rescanNext = 0;
  downlevelFiles.Clear();
  downlevelPackages.Clear();
  vc2003Files.Clear();
  vc2003Packages.Clear();
  // The texts of the previous scan: every message that pointed at them has
  // been handled (see DeliverQueuedWorkerMessages).
  statusTexts.Clear();
  SetStatusPicture(kBusyPicture);
}

void MainWin::OnScanEnd() {
  SetCaption(kScanDoneCaption);
  SetStatusText(u"");
  if (tabBtn_) tabBtn_->SelectItem(0);
  if (btnOneKey_) btnOneKey_->SetText(foundMissing ? kRepairButton : kRescanButton);
  rescanNext = foundMissing ? 0 : 1;
  if (btnOneKey_) btnOneKey_->SetVisible(true);
  SetStatusPicture(kDonePicture);
  SetPageTabsEnabled(true);
}

void MainWin::OnRepairBegin() {
  SetPageTabsEnabled(false);
  SetCaption(kRepairBeginCaption);
  SetProgress(0);
  SetStatusText(u"");
  SetStatusPicture(kBusyPicture);
  int chosen = 0;
  if (listScan_) {
    for (int i = 0; i < listScan_->GetCount(); ++i) {
      if (stopRequested.load()) break;
      CControlUI* row = listScan_->GetItemAt(i);
      ScanItem* item = RecordOf(row);
      if (!item || item->status != 0) continue;
      COptionUI* state = OptionIn(m_PaintManager, row, u"optState");
      if (state && state->IsSelected()) {
        item->selected = 1;
        ++chosen;
      }
    }
  }
  if (progress_) progress_->SetMaxValue(chosen);
  if (listScan_) listScan_->RemoveAll();
}

void MainWin::OnRepairEnd() {
  rescanNext = 1;
  SetCaption(kRepairDoneCaption);
  SetStatusText(u"");
  if (btnOneKey_) btnOneKey_->SetText(kRescanButton);
  SetStatusPicture(kDonePicture);
  SetPageTabsEnabled(true);
}
