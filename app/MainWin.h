// The program's only window: three pages (runtime libraries, system DLLs,
// Visual C++ runtimes) and a web panel. It starts the workers, keeps their
// handle slots, and shows what they report through the messages of
// report/Messages.h. The part the scan checks work on (result sets, path
// templates, stop flag) comes from WindowState.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "app/CppRuntimePage.h"
#include "app/IWindow.h"
#include "app/UIKit.h"
#include "report/WindowState.h"

// The main window's class and title: a second start finds the first by
// them.
constexpr WCHAR kMainWindowClass[] = u"vantolen";
constexpr WCHAR kMainWindowTitle[] = u"Vexilor";

// The web panel's host: a dialog-like page without borders or help menu.
class WebBrowserEventHandler : public CWebBrowserEventHandler {
 public:
  HRESULT GetHostInfo(DOCHOSTUIINFO* pInfo) override;
};

// The bodies of the workers whose code lives outside the application. A
// body that is not there yet leaves its button without effect: its worker
// is not started and its slot stays empty.
struct WorkerBodies {
  void (*systemDllScan)(WindowState* window) = nullptr;    // RunSystemDllScan
  void (*libraryRepair)(WindowState* window) = nullptr;    // RepairRuntimeLibraries
  void (*systemDllRepair)(WindowState* window) = nullptr;  // RepairSystemDlls
  // DownloadCppRuntime: downloads window->activeCppItem.
  void (*cppDownload)(class MainWin* window) = nullptr;
  // InstallCppRuntime: runs the package and waits for it, on the window thread.
  void (*cppInstall)(class MainWin* window, CppRuntimeItem* item) = nullptr;
};
WorkerBodies& Workers();
// Fills the table with every body that is built.
void UseBuiltWorkerBodies();

class MainWin : public IWindow, public WindowState {
 public:
  MainWin();
  ~MainWin() override;

  void InitWindow() override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  // True when a worker is still running after a wait of up to 100 ms on it.
  bool IsBusy();
  // Waits for every worker, delivering the messages they send meanwhile,
  // and empties the slots.
  void WaitForWorkers();

  // Which scan page "btnScan" and "btnOneKey" act on: 1 runtime libraries,
  // 2 system DLLs.
  int32_t currentPage = 1;
  int32_t foundMissing = 0;
  int32_t rescanNext = 0;

  CppRuntimeItem* activeCppItem = nullptr;
  CControlUI* activeCppProgress = nullptr;
  CControlUI* activeCppButtons = nullptr;

  // Worker handle slots; null when no worker runs. Written by the window
  // thread when it starts a worker, and by the scan, DLL repair and download
  // workers when they end. Every slot is listed once more, in kWorkerSlots
  // of MainWin.cpp, which is what the window goes through.
  std::atomic<HANDLE> startupWorker{nullptr};
  std::atomic<HANDLE> libraryScanWorker{nullptr};
  std::atomic<HANDLE> dllScanWorker{nullptr};
  std::atomic<HANDLE> libraryRepairWorker{nullptr};
  std::atomic<HANDLE> dllRepairWorker{nullptr};
  std::atomic<HANDLE> cppDownloadWorker{nullptr};

 protected:
  // Notification handlers (the binding table). The close button's handler
  // shares its name with the window's WM_CLOSE handler, which stays in view.
  using IWindow::OnClose;
  void OnClose(TNotifyUI& msg);
  void OnShowLibraryPage(TNotifyUI& msg);
  void OnShowDllPage(TNotifyUI& msg);
  void OnShowCppPage(TNotifyUI& msg);
  void OnScan(TNotifyUI& msg);
  void OnOneKey(TNotifyUI& msg);
  void OnCppDownload(TNotifyUI& msg);
  void OnCppInstall(TNotifyUI& msg);

  // The worker messages; true when uMsg is one of them.
  bool HandleWorkerMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);

 private:
  void LookUpControls();
  void ShowPrefix();
  void InstallCrashFilter();
  void ShowScanPage(int32_t page);
  COptionUI* PageTab(int32_t page) const;
  void StartScanWorker(int32_t page);
  void StartRepairWorker(int32_t page);
  HANDLE StartWorker(std::atomic<HANDLE>& slot, LPTHREAD_START_ROUTINE body);
  void SetPageTabsEnabled(bool enabled);
  void SetCaption(const WCHAR* text);
  void SetStatusText(const WCHAR* text);
  void SetProgress(int value);
  void SetStatusPicture(const WCHAR* image);
  void SetCaptionWithItem(const WCHAR* format, const WCHAR* fallback, const WCHAR* item);
  // A repair or download step of one record: caption, status text, bar.
  void ShowItemStep(const WCHAR* format, const WCHAR* fallback, ScanItem* item, int progress);
  static bool Percentage(WPARAM total, LPARAM received, int& percent);
  // Handles the worker messages still queued for this window, so that a
  // finishing message sent after them does not overtake them.
  void DeliverQueuedWorkerMessages();

  void AddResultRow(ScanItem* item);
  void AddCppRow(CppRuntimeItem* item);
  void DropDetailRows();
  void MarkMissingRows();
  void OnScanBegin();
  void OnScanEnd();
  void OnRepairBegin();
  void OnRepairEnd();
  CControlUI* BuildRow(const WCHAR* templateName, std::string& cachedText);

  // Controls, looked up once.
  CTabLayoutUI* page_ = nullptr;
  COptionUI* optVantolen_ = nullptr;
  COptionUI* optSystemDll_ = nullptr;
  COptionUI* optCppVantol_ = nullptr;
  CTabLayoutUI* tabBtn_ = nullptr;
  CButtonUI* btnScan_ = nullptr;
  CButtonUI* btnOneKey_ = nullptr;
  CLabelUI* caption_ = nullptr;
  CLabelUI* statusText_ = nullptr;
  CLabelUI* prefixLabel_ = nullptr;
  CProgressUI* progress_ = nullptr;
  CListUI* listScan_ = nullptr;
  CListUI* listCpp_ = nullptr;
  CControlUI* scanUi_ = nullptr;
  CWebBrowserUI* web_ = nullptr;

  WebBrowserEventHandler webHandler_;
  std::string scanRowSkin_;
  std::string cppRowSkin_;
  // Every worker handle handed out; closed once its thread has ended and no
  // slot holds it any more.
  std::vector<HANDLE> startedWorkers_;
};

// The entry point's work: single instance, skin archive, the window and its
// loop. Returns the process exit code.
int RunVexilor(HINSTANCE instance);
