// The life of the process: one instance per desktop, the skin archive handed
// to the toolkit, the machine checked, the main window and its loop.
#include <cstdio>

#include "app/CommandLine.h"
#include "app/MainWin.h"
#include "app/PrefixCheck.h"
#include "win32/prefix.h"
#include "win32/strings.h"
#include "win32/windows.h"

namespace {

// Started on a folder that is no usable prefix, the window would report
// every runtime missing and its repair would write into nowhere: the user
// is told instead, and nothing of the prefix is made. False when so.
bool MachineIsAPrefix() {
  const vx::win32::PrefixProblem problem = vx::win32::CheckMachinePrefix();
  if (problem == vx::win32::PrefixProblem::kNone) return true;
  const std::u16string text = NotAPrefixMessage(problem, vx::win32::PrefixRoot());
  // Without a display there is no box; the terminal that started us is the
  // one place left to say it.
  if (MessageBoxW(nullptr, text.c_str(), kNotAPrefixTitle, MB_OK | MB_ICONERROR) == 0)
    std::fprintf(stderr, "%s\n", vx::win32::ToUtf8(text).c_str());
  return false;
}

}  // namespace

bool HandOverSkinArchive() {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, u"IDR_ZIPRES", u"ZIPRES");
  if (!resource) return false;
  HGLOBAL archive = LoadResource(module, resource);
  if (!archive) return false;
  DWORD size = SizeofResource(module, resource);
  // The toolkit keeps reading the mapped bytes for the life of the process.
  if (size != 0) CPaintManagerUI::SetResourceZip(LockResource(archive), size, VEXILOR_SKIN_PASSWORD);
  FreeResource(archive);
  return true;
}

int RunVexilor(HINSTANCE instance) {
  if (HWND running = FindWindowW(kMainWindowClass, kMainWindowTitle)) {
    ShowWindow(running, SW_RESTORE);
    SetForegroundWindow(running);
    return 0;
  }

  if (!HandOverSkinArchive()) return 1;
  if (!MachineIsAPrefix()) return kExitNotAPrefix;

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
