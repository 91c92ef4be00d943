// Basic types of the toolkit: wide texts, notifications, the callback
// interfaces a window implements, and (from skinarchive/) read access to the
// skin archive.
#pragma once

#include <string>
#include <string_view>

#include "skinarchive/SkinArchive.h"
#include "win32/windows.h"

using TCHAR = WCHAR;
using LPTSTR = WCHAR*;
using LPCTSTR = const WCHAR*;

class CControlUI;

// A wide text owned by the toolkit; converts to LPCTSTR.
class CDuiString {
 public:
  CDuiString() = default;
  CDuiString(LPCTSTR text) : text_(text ? text : u"") {}
  CDuiString(std::u16string text) : text_(std::move(text)) {}
  LPCTSTR GetData() const { return text_.c_str(); }
  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }
  operator LPCTSTR() const { return text_.c_str(); }
  const std::u16string& str() const { return text_; }
  CDuiString& operator=(LPCTSTR text) {
    text_ = text ? text : u"";
    return *this;
  }
  CDuiString& operator+=(std::u16string_view text) {
    text_ += text;
    return *this;
  }
  bool operator==(std::u16string_view other) const { return text_ == other; }
  bool operator==(LPCTSTR other) const { return text_ == std::u16string_view(other ? other : u""); }
  bool operator==(const CDuiString& other) const { return text_ == other.text_; }
  bool operator<(const CDuiString& other) const { return text_ < other.text_; }

 private:
  std::u16string text_;
};

// One notification: the sender control and what happened ("click",
// "selectchanged", ...).
struct TNotifyUI {
  CDuiString sType;
  CDuiString sVirtualWnd;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse{0, 0};
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

// Sees window messages before the window does; a non-zero result with
// bHandled set stops the message there.
class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

// Asked by the dialog builder for a class the toolkit does not know.
class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  virtual CControlUI* CreateControl(LPCTSTR pstrClass) = 0;
};

// Lets a window supply texts for controls by id (unused texts: null).
class IQueryControlText {
 public:
  virtual ~IQueryControlText() = default;
  virtual LPCTSTR QueryControlText(LPCTSTR lpstrId, LPCTSTR lpstrType) = 0;
};

// Routes notifications to handlers by virtual window name; the windows of
// this program use the default, nameless one.
class CNotifyPump {
 public:
  virtual ~CNotifyPump() = default;
  bool AddVirtualWnd(CDuiString strName, CNotifyPump* pObject);
  bool RemoveVirtualWnd(CDuiString strName);
  void NotifyPump(TNotifyUI& msg);

 protected:
  virtual void OnNotifyPump(TNotifyUI& msg) {}

 private:
  struct Entry {
    CDuiString name;
    CNotifyPump* pump;
  };
  Entry virtualWnds_[8] = {};
};
