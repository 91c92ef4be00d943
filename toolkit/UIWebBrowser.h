// The web panel and the small COM-like surface it is driven through: a
// browser object with Navigate2, variants holding a URL text, and the host
// information a handler supplies when the view is made. The view is
// WebKitGTK; pages from the skin archive are served under "vexilor://page/".
#pragma once

#include "toolkit/UIControls.h"

using BSTR = WCHAR*;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;

struct VARIANT {
  VARTYPE vt;
  union {
    BSTR bstrVal;
    LONG lVal;
  };
};

BSTR SysAllocString(const WCHAR* text);
void SysFreeString(BSTR text);
void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);

// Threads need no COM set-up here; kept for the callers that ask for it.
HRESULT CoInitialize(LPVOID reserved);

// Host information: how the page is framed.
constexpr DWORD DOCHOSTUIFLAG_DIALOG = 0x00000001;
constexpr DWORD DOCHOSTUIFLAG_DISABLE_HELP_MENU = 0x00000002;
constexpr DWORD DOCHOSTUIFLAG_NO3DBORDER = 0x00000004;
constexpr DWORD DOCHOSTUIFLAG_SCROLL_NO = 0x00000008;
constexpr DWORD DOCHOSTUIFLAG_THEME = 0x00040000;
constexpr DWORD DOCHOSTUIFLAG_NO3DOUTERBORDER = 0x00200000;
constexpr DWORD DOCHOSTUIDBLCLK_DEFAULT = 0;

struct DOCHOSTUIINFO {
  ULONG cbSize;
  DWORD dwFlags;
  DWORD dwDoubleClick;
  WCHAR* pchHostCss;
  WCHAR* pchHostNS;
};

// The browser as the program drives it.
class IWebBrowser2 {
 public:
  virtual ~IWebBrowser2() = default;
  // URL: a VT_BSTR variant; the other arguments may be null or VT_EMPTY.
  virtual HRESULT Navigate2(VARIANT* URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData,
                            VARIANT* Headers) = 0;
  // The address shown now (a copy for the caller to free), S_OK.
  virtual HRESULT get_LocationURL(BSTR* url) = 0;
};

// Callbacks of the web panel; the defaults leave WebKit's behaviour as it is.
class CWebBrowserEventHandler {
 public:
  virtual ~CWebBrowserEventHandler() = default;
  // Asked once when the view is made. The flags map onto the view: DIALOG or
  // DISABLE_HELP_MENU turn the context menu off; NO3DBORDER or
  // NO3DOUTERBORDER draw the panel without a border; SCROLL_NO hides the
  // scroll bars.
  virtual HRESULT GetHostInfo(DOCHOSTUIINFO* pInfo) { return S_OK; }
  virtual void NavigateComplete2(IWebBrowser2* pBrowser, LPCTSTR url) {}
};

class CWebBrowserUI : public CControlUI {
 public:
  CWebBrowserUI();
  ~CWebBrowserUI() override;
  LPCTSTR GetClass() const override { return DUI_CTR_WEBBROWSER; }
  LPVOID GetInterface(LPCTSTR pstrName) override;

  // false makes the view at once instead of on first display.
  void SetDelayCreate(bool bDelayCreate = true);
  bool IsDelayCreate() const { return delayCreate_; }
  void SetWebBrowserEventHandler(CWebBrowserEventHandler* pEventHandler) { handler_ = pEventHandler; }
  CWebBrowserEventHandler* GetWebBrowserEventHandler() const { return handler_; }
  // The browser, or null when no view could be made.
  IWebBrowser2* GetWebBrowser2();
  void Navigate2(LPCTSTR lpszUrl);
  void SetHomePage(LPCTSTR lpszUrl) { homePage_ = lpszUrl; }
  // The flags the handler asked for when the view was made.
  DWORD GetHostFlags() const { return hostFlags_; }
  bool IsContextMenuEnabled() const { return contextMenu_; }

 protected:
  GtkWidget* CreateWidget() override;
  void OnWidgetCreated() override;
  vx::ui::AttributeResult ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
  // Makes the WebKit view; false leaves the browser absent.
  bool CreateView();
  friend class WebBrowser2;
  friend struct WebViewEvents;

  bool delayCreate_ = true;
  bool tried_ = false;
  bool contextMenu_ = true;
  DWORD hostFlags_ = 0;
  CDuiString homePage_;
  CWebBrowserEventHandler* handler_ = nullptr;
  GtkWidget* view_ = nullptr;
  std::unique_ptr<IWebBrowser2> browser_;
};

// Makes the web views fail for this process (a view that cannot be made
// leaves the panel without a browser); for tests of that path.
void SetWebViewsDisabled(bool disabled);
