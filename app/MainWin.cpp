#include "app/MainWin.h"

#include <curl/curl.h>

#include "catalog/Catalog.h"
#include "app/TestCrash.h"
#include "report/Messages.h"
#include "scan/RuntimeScan.h"
#include "sys/crashdump.h"
#include "sys/privileges.h"
#include "win32/windows.h"

namespace {

// The scan pages.
constexpr int32_t kLibraryPage = 1;
constexpr int32_t kDllPage = 2;

// Pages of "page".
constexpr int kStartPage = 0;
constexpr int kResultPage = 1;
constexpr int kCppPage = 2;

constexpr DWORD kBusyProbeMs = 100;

using WorkerSlot = std::atomic<HANDLE> MainWin::*;

// Every worker slot, in the order the window probes and waits for them.
constexpr WorkerSlot kWorkerSlots[] = {
    &MainWin::startupWorker,       &MainWin::libraryScanWorker, &MainWin::dllScanWorker,
    &MainWin::libraryRepairWorker, &MainWin::dllRepairWorker,   &MainWin::cppDownloadWorker,
};

// The scan and repair slots of each scan page.
struct PageSlots {
  int32_t page;
  WorkerSlot scan;
  WorkerSlot repair;
};
constexpr PageSlots kPageSlots[] = {
    {kLibraryPage, &MainWin::libraryScanWorker, &MainWin::libraryRepairWorker},
    {kDllPage, &MainWin::dllScanWorker, &MainWin::dllRepairWorker},
};

DWORD StartupWorker(LPVOID) {
  LoadCatalogStore();
  return 0;
}

// Runs a worker's body, then empties the worker's slot as its last action.
template <typename Window>
DWORD RunThenEmptySlot(LPVOID parameter, void (*body)(Window*), WorkerSlot slot) {
  auto* window = static_cast<MainWin*>(parameter);
  body(window);
  (window->*slot).store(nullptr);
  return 0;
}

DWORD LibraryScanWorker(LPVOID parameter) {
  return RunThenEmptySlot(parameter, ScanRuntimeLibraries, &MainWin::libraryScanWorker);
}

DWORD DllScanWorker(LPVOID parameter) {
  return RunThenEmptySlot(parameter, Workers().systemDllScan, &MainWin::dllScanWorker);
}

// Its slot is emptied by WaitForWorkers, not by the worker.
DWORD LibraryRepairWorker(LPVOID parameter) {
  Workers().libraryRepair(static_cast<MainWin*>(parameter));
  return 0;
}

DWORD DllRepairWorker(LPVOID parameter) {
  return RunThenEmptySlot(parameter, Workers().systemDllRepair, &MainWin::dllRepairWorker);
}

DWORD CppDownloadWorker(LPVOID parameter) {
  return RunThenEmptySlot(parameter, Workers().cppDownload, &MainWin::cppDownloadWorker);
}

bool IsRunning(HANDLE worker, DWORD milliseconds) {
  return worker != nullptr && WaitForSingleObject(worker, milliseconds) == WAIT_TIMEOUT;
}

template <typename T>
T* FindAs(CPaintManagerUI& manager, LPCTSTR name, LPCTSTR interfaceName) {
  CControlUI* control = manager.FindControl(name);
  return control ? static_cast<T*>(control->GetInterface(interfaceName)) : nullptr;
}

}  // namespace

WorkerBodies& Workers() {
  static WorkerBodies bodies;
  return bodies;
}

HRESULT WebBrowserEventHandler::GetHostInfo(DOCHOSTUIINFO* pInfo) {
  if (pInfo) {
    pInfo->cbSize = sizeof(DOCHOSTUIINFO);
    pInfo->dwFlags |= DOCHOSTUIFLAG_DIALOG | DOCHOSTUIFLAG_DISABLE_HELP_MENU | DOCHOSTUIFLAG_NO3DBORDER |
                      DOCHOSTUIFLAG_THEME | DOCHOSTUIFLAG_NO3DOUTERBORDER;
    pInfo->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
  }
  return S_OK;
}

// ----------------------------------------------------------------------------
// Construction and initialisation

MainWin::MainWin() : IWindow(u"main.xml", kMainWindowClass) {
  static const struct {
    LPCTSTR control;
    LPCTSTR event;
    void (MainWin::*handler)(TNotifyUI&);
  } kBindings[] = {
      {u"closebtn", u"click", &MainWin::OnClose},
      {u"optVantolen", u"selectchanged", &MainWin::OnShowLibraryPage},
      {u"optsystemdll", u"selectchanged", &MainWin::OnShowDllPage},
      {u"optCppVantol", u"selectchanged", &MainWin::OnShowCppPage},
      {u"btnScan", u"click", &MainWin::OnScan},
      {u"btnOneKey", u"click", &MainWin::OnOneKey},
      {u"btnDown", u"click", &MainWin::OnCppDownload},
      {u"btnInstall", u"click", &MainWin::OnCppInstall},
  };
  for (const auto& binding : kBindings)
    BindNotify(binding.control, binding.event, static_cast<Handler>(binding.handler));
}

MainWin::~MainWin() {
  for (HANDLE worker : startedWorkers_) CloseHandle(worker);
}

void MainWin::LookUpControls() {
  CPaintManagerUI& pm = m_PaintManager;
  page_ = FindAs<CTabLayoutUI>(pm, u"page", DUI_CTR_TABLAYOUT);
  optVantolen_ = FindAs<COptionUI>(pm, u"optVantolen", DUI_CTR_OPTION);
  optSystemDll_ = FindAs<COptionUI>(pm, u"optsystemdll", DUI_CTR_OPTION);
  optCppVantol_ = FindAs<COptionUI>(pm, u"optCppVantol", DUI_CTR_OPTION);
  tabBtn_ = FindAs<CTabLayoutUI>(pm, u"tabbtn", DUI_CTR_TABLAYOUT);
  btnScan_ = FindAs<CButtonUI>(pm, u"btnScan", DUI_CTR_BUTTON);
  btnOneKey_ = FindAs<CButtonUI>(pm, u"btnOneKey", DUI_CTR_BUTTON);
  caption_ = FindAs<CLabelUI>(pm, u"labscanvantolencaption", DUI_CTR_LABEL);
  statusText_ = FindAs<CLabelUI>(pm, u"labscanvantolentext", DUI_CTR_LABEL);
  progress_ = FindAs<CProgressUI>(pm, u"vantolenProgress", DUI_CTR_PROGRESS);
  listScan_ = FindAs<CListUI>(pm, u"listScan", DUI_CTR_LIST);
  listCpp_ = FindAs<CListUI>(pm, u"listCppVantol", DUI_CTR_LIST);
  scanUi_ = pm.FindControl(u"scanUi");
  web_ = FindAs<CWebBrowserUI>(pm, u"vantolenWeb", DUI_CTR_WEBBROWSER);
}

void MainWin::InitWindow() {
  windowHandle = GetHWND();
  SetIcon(1);
  CoInitialize(nullptr);
  LookUpControls();
  if (web_) web_->SetDelayCreate(false);
  if (page_) page_->SelectItem(kStartPage);

  activeCppProgress = nullptr;
  activeCppButtons = nullptr;
  foundMissing = 0;
  rescanNext = 0;
  for (WorkerSlot slot : kWorkerSlots) (this->*slot).store(nullptr);
  activeCppItem = nullptr;
  currentPage = kLibraryPage;

  ClearRuntimeResults();
  systemDllItems.Clear();
  systemDllShown.Clear();
  if (listScan_) listScan_->RemoveAll();
  if (listCpp_) listCpp_->RemoveAll();

  for (auto& c : startDir) c = 0;
  for (auto& c : tempDir) c = 0;
  SetSystemDrive(vx::win32::SystemDriveLetter());
  GetTempPathW(kScanTextChars, tempDir);
  GetCurrentDirectoryW(kScanTextChars, startDir);

  EnableProcessPrivileges();
  curl_global_init(CURL_GLOBAL_ALL);
  startupWorker.store(StartWorker(startupWorker, StartupWorker));

  if (web_) {
    web_->SetWebBrowserEventHandler(&webHandler_);
    if (IWebBrowser2* browser = web_->GetWebBrowser2()) {
      VARIANT url;
      VariantInit(&url);
      url.vt = VT_BSTR;
      url.bstrVal = SysAllocString(VEXILOR_WEB_URL);
      browser->Navigate2(&url, nullptr, nullptr, nullptr, nullptr);
      VariantClear(&url);
    }
  }

  InstallCrashFilter();
  if (HANDLE worker = startupWorker.load()) WaitForSingleObject(worker, INFINITE);
  PostMessageW(windowHandle, MSG_AUTO_SCAN, 0, 0);
}

void MainWin::InstallCrashFilter() {
  SetUnhandledExceptionFilter(CrashDumpFilter);
  StartTestCrash();
}

// ----------------------------------------------------------------------------
// Workers

HANDLE MainWin::StartWorker(std::atomic<HANDLE>& slot, LPTHREAD_START_ROUTINE body) {
  LPVOID parameter = body == StartupWorker ? nullptr : this;
  HANDLE worker = CreateThread(nullptr, 0, body, parameter, 0, nullptr);
  if (!worker) return nullptr;
  startedWorkers_.push_back(worker);
  // A worker that empties its own slot may already have done so; it only
  // ever writes null, so storing our handle after it is harmless: the
  // thread has ended and counts as idle.
  slot.store(worker);
  return worker;
}

void MainWin::StartScanWorker(int32_t page) {
  if (page == kLibraryPage) {
    StartWorker(libraryScanWorker, LibraryScanWorker);
  } else if (page == kDllPage && Workers().systemDllScan) {
    StartWorker(dllScanWorker, DllScanWorker);
  }
}

void MainWin::StartRepairWorker(int32_t page) {
  if (page == kLibraryPage && Workers().libraryRepair) {
    StartWorker(libraryRepairWorker, LibraryRepairWorker);
  } else if (page == kDllPage && Workers().systemDllRepair) {
    StartWorker(dllRepairWorker, DllRepairWorker);
  }
}

bool MainWin::IsBusy() {
  for (WorkerSlot slot : kWorkerSlots) {
    if (IsRunning((this->*slot).load(), kBusyProbeMs)) return true;
  }
  return false;
}

void MainWin::WaitForWorkers() {
  for (WorkerSlot slot : kWorkerSlots) {
    // The wait delivers what the worker sends meanwhile (its begin, end and
    // mark messages), so a worker blocked in a send can finish.
    if (HANDLE worker = (this->*slot).load()) WaitForSingleObject(worker, INFINITE);
    (this->*slot).store(nullptr);
  }
  // Every worker handed out so far has ended; their handles can go.
  for (HANDLE worker : startedWorkers_) CloseHandle(worker);
  startedWorkers_.clear();
}

// ----------------------------------------------------------------------------
// Handlers

void MainWin::OnClose(TNotifyUI&) {
  stopRequested.store(1);
  if (IsWindow(GetHWND())) ::ShowWindow(GetHWND(), SW_SHOWNORMAL);
  WaitForWorkers();
  curl_global_cleanup();
  PostQuitMessage(0);
}

COptionUI* MainWin::PageTab(int32_t page) const {
  return page == kLibraryPage ? optVantolen_ : page == kDllPage ? optSystemDll_ : nullptr;
}

void MainWin::ShowScanPage(int32_t page) {
  if (IsBusy()) return;
  WaitForWorkers();
  currentPage = page;
  if (page_) page_->SelectItem(kStartPage);
}

void MainWin::OnShowLibraryPage(TNotifyUI&) { ShowScanPage(kLibraryPage); }

void MainWin::OnShowDllPage(TNotifyUI&) { ShowScanPage(kDllPage); }

void MainWin::OnShowCppPage(TNotifyUI&) {
  if (IsBusy()) return;
  WaitForWorkers();
  FillCppRuntimeList(GetHWND(), tempDir);
  if (page_) page_->SelectItem(kCppPage);
}

void MainWin::OnScan(TNotifyUI&) {
  WaitForWorkers();
  if (tabBtn_) tabBtn_->SelectItem(0);
  if (page_) page_->SelectItem(kResultPage);
  StartScanWorker(currentPage);
  if (COptionUI* tab = PageTab(currentPage)) tab->Selected(true, true);
}

void MainWin::OnOneKey(TNotifyUI&) {
  if (COptionUI* tab = PageTab(currentPage)) tab->Selected(true, true);
  const PageSlots* slots = nullptr;
  for (const PageSlots& page : kPageSlots)
    if (page.page == currentPage) slots = &page;
  if (!slots) return;
  if (IsRunning((this->*slots->scan).load(), kBusyProbeMs) || IsRunning((this->*slots->repair).load(), kBusyProbeMs))
    return;
  if (rescanNext) {
    StartScanWorker(currentPage);
  } else {
    StartRepairWorker(currentPage);
  }
}

void MainWin::OnCppDownload(TNotifyUI& msg) {
  WaitForWorkers();
  activeCppItem = msg.pSender ? reinterpret_cast<CppRuntimeItem*>(msg.pSender->GetTag()) : nullptr;
  if (!activeCppItem) return;
  activeCppProgress = activeCppItem->rowProgress;
  activeCppButtons = activeCppItem->rowButtons;
  if (Workers().cppDownload) StartWorker(cppDownloadWorker, CppDownloadWorker);
}

void MainWin::OnCppInstall(TNotifyUI& msg) {
  WaitForWorkers();
  activeCppItem = msg.pSender ? reinterpret_cast<CppRuntimeItem*>(msg.pSender->GetTag()) : nullptr;
  if (!activeCppItem) return;
  if (Workers().cppInstall) Workers().cppInstall(this, activeCppItem);
}

LRESULT MainWin::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  HandleWorkerMessage(uMsg, wParam, lParam);
  return IWindow::HandleMessage(uMsg, wParam, lParam);
}
