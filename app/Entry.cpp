// The life of the process: one instance per desktop, the skin archive handed
// to the toolkit, the main window and its loop.
#include "app/MainWin.h"
#include "win32/windows.h"

int RunVexilor(HINSTANCE instance) {
  if (HWND running = FindWindowW(kMainWindowClass, kMainWindowTitle)) {
    ShowWindow(running, SW_RESTORE);
    SetForegroundWindow(running);
    return 0;
  }

  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, u"IDR_ZIPRES", u"ZIPRES");
  if (!resource) return 1;
  HGLOBAL archive = LoadResource(module, resource);
  if (!archive) return 1;
  DWORD size = SizeofResource(module, resource);
  // The toolkit keeps reading the mapped bytes for the life of the process.
  if (size != 0) CPaintManagerUI::SetResourceZip(LockResource(archive), size, VEXILOR_SKIN_PASSWORD);
  FreeResource(archive);

  CPaintManagerUI::SetInstance(instance);
  UseBuiltWorkerBodies();
  auto* window = new MainWin();
  window->Create(nullptr, kMainWindowTitle, WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE, CW_USEDEFAULT,
                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
  window->CenterWindow();
  window->ShowModal();
  delete window;
  return 0;
}
