#include "app/CppRuntimeActions.h"

#include "app/MainWin.h"
#include "report/Messages.h"
#include "net/http_client.h"
#include "sys/text.h"
#include "sys/trust.h"
#include "win32/windows.h"

namespace {

constexpr int kInstallButtonPage = 1;

// Sets the process's current directory for the life of the object.
class CurrentDirectory {
 public:
  CurrentDirectory(const WCHAR* during, const WCHAR* after) : after_(after) { SetCurrentDirectoryW(during); }
  ~CurrentDirectory() { SetCurrentDirectoryW(after_); }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  const WCHAR* after_;
};

}  // namespace

void OnCppDownloadProgress(void* context, double total, double received) {
  if (!(total > 1.0) || !(received > 1.0)) return;
  PostMessageW(static_cast<HWND>(context), MSG_CPP_PROGRESS, static_cast<WPARAM>(static_cast<uint64_t>(total)),
               static_cast<LPARAM>(static_cast<int64_t>(received)));
}

void DownloadCppRuntime(MainWin* window) {
  CppRuntimeItem* item = window->activeCppItem;
  if (item == nullptr) return;
  CurrentDirectory directory(window->tempDir, window->startDir);
  DeleteFileW(item->packagePath);
  int downloaded = HttpClient::Instance()->DownloadToFile(item->packageUrl, item->packagePath, OnCppDownloadProgress,
                                                          window->windowHandle);
  if (downloaded != 1) return;
  // A control call from this thread is carried over to the window thread by
  // the toolkit; the worker itself never touches the widget.
  CControlUI* buttons = window->activeCppButtons;
  auto* tabs = buttons ? static_cast<CTabLayoutUI*>(buttons->GetInterface(DUI_CTR_TABLAYOUT)) : nullptr;
  if (tabs) tabs->SelectItem(kInstallButtonPage);
}

void InstallCppRuntime(MainWin* window, CppRuntimeItem* item) {
  if (item == nullptr) return;
  window->activeCppItem = item;
  WCHAR commandLine[kScanTextChars] = {};
  // A path too long to quote whole would start another program than the
  // package.
  if (FormatWideBuffer(commandLine, kScanTextChars, u"\"%s\"", item->packagePath) < 0) return;
  CurrentDirectory directory(window->tempDir, window->startDir);
  if (!IsTrustedPackage(item->packagePath)) return;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(item->packagePath, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}
