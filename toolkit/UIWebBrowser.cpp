// The web panel over WebKitGTK, and the pages of the skin archive served
// under vexilor://page/ so the panel works offline.
#include <atomic>
#include <cstring>

#include "toolkit/controls_internal.h"

#include <webkit2/webkit2.h>

using namespace vx::ui;

namespace {

std::atomic<bool> webViewsDisabled{false};

const char* ContentType(const std::string& name) {
  struct Type {
    const char* suffix;
    const char* type;
  };
  static const Type types[] = {
      {".html", "text/html"}, {".htm", "text/html"},  {".css", "text/css"},       {".js", "text/javascript"},
      {".png", "image/png"},  {".jpg", "image/jpeg"}, {".gif", "image/gif"},      {".svg", "image/svg+xml"},
      {".json", "application/json"}, {".txt", "text/plain"},
  };
  for (const Type& t : types) {
    size_t n = strlen(t.suffix);
    if (name.size() >= n && g_ascii_strcasecmp(name.c_str() + name.size() - n, t.suffix) == 0) return t.type;
  }
  return "application/octet-stream";
}

void ServePage(WebKitURISchemeRequest* request, gpointer) {
  static const char kPrefix[] = "vexilor://page/";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string name;
  if (uri && g_str_has_prefix(uri, kPrefix)) {
    std::string rest = uri + strlen(kPrefix);
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (char* unescaped = g_uri_unescape_string(rest.c_str(), nullptr)) {
      name = unescaped;
      g_free(unescaped);
    }
  }
  std::string bytes;
  if (name.empty() || !CPaintManagerUI::LoadResourceFile(Wide(name).c_str(), bytes)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page %s", name.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = bytes.size();
  gpointer copy = g_memdup2(bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), ContentType(name));
  g_object_unref(stream);
}

void RegisterPageScheme() {
  static bool done = false;
  if (done) return;
  done = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "vexilor", ServePage, nullptr, nullptr);
}

}  // namespace

BSTR SysAllocString(const WCHAR* text) {
  if (!text) return nullptr;
  size_t n = vx::win32::WideLength(text);
  auto* copy = new WCHAR[n + 1];
  std::copy(text, text + n + 1, copy);
  return copy;
}

void SysFreeString(BSTR text) { delete[] text; }

void VariantInit(VARIANT* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->bstrVal = nullptr;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_POINTER;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  VariantInit(v);
  return S_OK;
}

HRESULT CoInitialize(LPVOID) { return S_OK; }

void SetWebViewsDisabled(bool disabled) { webViewsDisabled.store(disabled); }

// The browser object behind GetWebBrowser2.
class WebBrowser2 : public IWebBrowser2 {
 public:
  explicit WebBrowser2(CWebBrowserUI* owner) : owner_(owner) {}

  HRESULT Navigate2(VARIANT* URL, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override {
    if (!URL || URL->vt != VT_BSTR || !URL->bstrVal) return E_INVALIDARG;
    std::string uri = Utf8(URL->bstrVal);
    HRESULT result = E_FAIL;
    owner_->OnUiThread([&] {
      if (!owner_->view_) return;
      webkit_web_view_load_uri(WEBKIT_WEB_VIEW(owner_->view_), uri.c_str());
      result = S_OK;
    });
    return result;
  }

  HRESULT get_LocationURL(BSTR* url) override {
    if (!url) return E_POINTER;
    std::string uri;
    owner_->OnUiThread([&] {
      if (owner_->view_)
        if (const char* u = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(owner_->view_))) uri = u;
    });
    *url = SysAllocString(Wide(uri).c_str());
    return S_OK;
  }

 private:
  CWebBrowserUI* owner_;
};

struct WebViewEvents {
  static gboolean ContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                              CWebBrowserUI* browser) {
    return browser->contextMenu_ ? FALSE : TRUE;  // TRUE: no menu
  }
  static void Map(GtkWidget*, CWebBrowserUI* browser) { browser->CreateView(); }
  static void LoadChanged(WebKitWebView* view, WebKitLoadEvent event, CWebBrowserUI* browser) {
    if (event != WEBKIT_LOAD_FINISHED || !browser->handler_) return;
    const char* uri = webkit_web_view_get_uri(view);
    browser->handler_->NavigateComplete2(browser->browser_.get(), Wide(uri ? uri : "").c_str());
  }
};

CWebBrowserUI::CWebBrowserUI() = default;

CWebBrowserUI::~CWebBrowserUI() {
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
}

LPVOID CWebBrowserUI::GetInterface(LPCTSTR pstrName) {
  if (pstrName && std::u16string_view(pstrName) == DUI_CTR_WEBBROWSER) return this;
  return CControlUI::GetInterface(pstrName);
}

GtkWidget* CWebBrowserUI::CreateWidget() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_signal_connect(box, "map", G_CALLBACK(WebViewEvents::Map), this);
  return box;
}

void CWebBrowserUI::SetDelayCreate(bool bDelayCreate) {
  OnUiThread([&] {
    delayCreate_ = bDelayCreate;
    if (!delayCreate_) CreateView();
  });
}

IWebBrowser2* CWebBrowserUI::GetWebBrowser2() { return browser_.get(); }

void CWebBrowserUI::Navigate2(LPCTSTR lpszUrl) {
  if (!browser_ || !lpszUrl) return;
  VARIANT url;
  VariantInit(&url);
  url.vt = VT_BSTR;
  url.bstrVal = SysAllocString(lpszUrl);
  browser_->Navigate2(&url, nullptr, nullptr, nullptr, nullptr);
  VariantClear(&url);
}

void CWebBrowserUI::OnWidgetCreated() {
  if (!delayCreate_) CreateView();
}

bool CWebBrowserUI::CreateView() {
  if (tried_) return view_ != nullptr;
  tried_ = true;
  if (webViewsDisabled.load() || !EnsureGtk()) return false;
  GtkWidget* box = GetWidget();
  RegisterPageScheme();
  GtkWidget* view = webkit_web_view_new();
  if (!view) return false;
  view_ = view;
  // The view goes with the window, which may be before this control.
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));

  DOCHOSTUIINFO info{};
  info.cbSize = sizeof info;
  if (handler_) handler_->GetHostInfo(&info);
  hostFlags_ = info.dwFlags;
  contextMenu_ = !(hostFlags_ & (DOCHOSTUIFLAG_DIALOG | DOCHOSTUIFLAG_DISABLE_HELP_MENU));
  bool border = !(hostFlags_ & (DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_NO3DOUTERBORDER));
  gtk_container_set_border_width(GTK_CONTAINER(box), border ? 1 : 0);
  if (border && !bkColor_) bkColor_ = 0xFFA0A0A0;  // the frame shows through the border
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_default_charset(settings, "utf-8");

  g_signal_connect(view, "context-menu", G_CALLBACK(WebViewEvents::ContextMenu), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(WebViewEvents::LoadChanged), this);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_widget_show(view);
  browser_ = std::make_unique<WebBrowser2>(this);
  if (!homePage_.IsEmpty()) Navigate2(homePage_);
  return true;
}

vx::ui::AttributeResult CWebBrowserUI::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
  if (name == u"homepage") {
    homePage_ = CDuiString(std::u16string(value));
    return true;
  }
  if (name == u"delaycreate") {
    bool delay;
    if (!ParseBool(value, delay)) return vx::ui::BadValue(name, value);
    delayCreate_ = delay;
    return true;
  }
  return CControlUI::ApplyAttribute(name, value);
}
