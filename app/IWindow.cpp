#include "app/IWindow.h"

IWindow::IWindow(LPCTSTR skinFile, LPCTSTR windowClassName)
    : skinFile_(skinFile ? skinFile : u""), windowClassName_(windowClassName ? windowClassName : u"") {}

LPCTSTR IWindow::GetWindowClassName() const { return windowClassName_.c_str(); }

LPCTSTR IWindow::GetSkinType() { return skinType_.c_str(); }

CDuiString IWindow::GetSkinFile() { return CDuiString(skinFile_); }

LRESULT IWindow::ResponseDefaultKeyEvent(WPARAM) { return FALSE; }

bool IWindow::IsSwallowed(UINT uMsg, WPARAM wParam) {
  if (uMsg == WM_SYSCOMMAND) return wParam == SC_MAXIMIZE_CAPTION;
  if (uMsg == WM_KEYDOWN) return wParam == VK_RETURN || wParam == VK_ESCAPE || wParam == VK_SPACE;
  return false;
}

LRESULT IWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (IsSwallowed(uMsg, wParam)) return 0;
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void IWindow::BindNotify(LPCTSTR controlName, LPCTSTR eventType, Handler handler) {
  std::u16string key = controlName ? controlName : u"";
  key += u'.';
  key += eventType ? eventType : u"";
  bindings_[key] = handler;
}

void IWindow::Notify(TNotifyUI& msg) {
  if (msg.pSender) {
    std::u16string key = msg.pSender->GetName().str();
    key += u'.';
    key += msg.sType.str();
    auto it = bindings_.find(key);
    if (it != bindings_.end()) (this->*(it->second))(msg);
  }
  WindowImplBase::Notify(msg);
}
