// The window base of the application: a toolkit window built from a skin
// file, whose notifications are routed to handlers through a table keyed by
// "<control name>.<event type>".
#pragma once

#include <map>
#include <string>

#include "app/UIKit.h"

class IWindow : public WindowImplBase {
 public:
  using Handler = void (IWindow::*)(TNotifyUI& msg);

  IWindow(LPCTSTR skinFile, LPCTSTR windowClassName);
  ~IWindow() override = default;

  LPCTSTR GetWindowClassName() const override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  LPCTSTR GetSkinType() override;
  CDuiString GetSkinFile() override;
  // Enter and Escape are left to the message handler, which drops them.
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
  // Stores the handler under "<control>.<event>", replacing an earlier one.
  virtual void BindNotify(LPCTSTR controlName, LPCTSTR eventType, Handler handler);

  void Notify(TNotifyUI& msg) override;

  // The paint manager, for the window's own code and for tests.
  CPaintManagerUI& PaintManager() { return m_PaintManager; }

 protected:
  // The keys and the caption double-click the window swallows; true when the
  // message stops here (its result is 0).
  static bool IsSwallowed(UINT uMsg, WPARAM wParam);

 private:
  std::u16string skinFile_;
  std::u16string windowClassName_;
  std::u16string skinType_;
  std::map<std::u16string, Handler> bindings_;
};
