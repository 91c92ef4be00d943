// The web panel: the view made at once on request, the handler's host
// information mapped onto the view, navigation through IWebBrowser2 to a page
// of the skin archive, and a panel whose view cannot be made.
#include <gtest/gtest.h>

#include "toolkit_fixture.h"

#include <webkit2/webkit2.h>

namespace {

struct Handler : CWebBrowserEventHandler {
  int hostInfoCalls = 0;
  std::vector<std::u16string> completed;
  HRESULT GetHostInfo(DOCHOSTUIINFO* info) override {
    ++hostInfoCalls;
    if (!info) return S_OK;
    info->cbSize = sizeof(DOCHOSTUIINFO);
    info->dwFlags |= DOCHOSTUIFLAG_DIALOG | DOCHOSTUIFLAG_DISABLE_HELP_MENU | DOCHOSTUIFLAG_NO3DBORDER |
                     DOCHOSTUIFLAG_THEME | DOCHOSTUIFLAG_NO3DOUTERBORDER;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
  }
  void NavigateComplete2(IWebBrowser2*, LPCTSTR url) override { completed.push_back(url); }
};

WebKitWebView* FindView(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = FindView(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

class WebPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vx::test::UseSampleSkinArchive());
    SetWebViewsDisabled(false);
  }
};

}  // namespace

TEST_F(WebPanel, TheViewIsMadeAtOnceWithTheHandlersHostInformation) {
  Handler handler;
  vx::test::SampleWindow window(u"vxWebMade");
  CWebBrowserUI* web = nullptr;
  window.onInit = [&] {
    web = static_cast<CWebBrowserUI*>(window.Manager().FindControl(u"web"));
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->GetWebBrowser2(), nullptr) << "delayed until asked";
    web->SetWebBrowserEventHandler(&handler);
    web->SetDelayCreate(false);
  };
  HWND hwnd = window.Create(nullptr, u"Web", WS_OVERLAPPEDWINDOW, 0);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_NE(web->GetWebBrowser2(), nullptr);
  EXPECT_EQ(handler.hostInfoCalls, 1);
  EXPECT_EQ(web->GetHostFlags(), 0x240007u);
  EXPECT_FALSE(web->IsContextMenuEnabled());
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(web->GetWidget())), 0u) << "no border";

  VARIANT notText;
  VariantInit(&notText);
  notText.vt = VT_I4;
  notText.lVal = 3;
  EXPECT_EQ(web->GetWebBrowser2()->Navigate2(&notText, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);

  VARIANT url;
  VariantInit(&url);
  url.vt = VT_BSTR;
  url.bstrVal = SysAllocString(u"vexilor://page/index.html");
  EXPECT_EQ(web->GetWebBrowser2()->Navigate2(&url, nullptr, nullptr, nullptr, nullptr), S_OK);
  VariantClear(&url);
  EXPECT_EQ(url.vt, VT_EMPTY);
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  static_cast<CTabLayoutUI*>(window.Manager().FindControl(u"page"))->SelectItem(2);
  ASSERT_TRUE(vx::test::RunUntil([&] { return !handler.completed.empty(); }));
  EXPECT_EQ(handler.completed[0], u"vexilor://page/index.html");
  WebKitWebView* view = FindView(web->GetWidget());
  ASSERT_NE(view, nullptr);
  // The page declares UTF-8, and its Chinese title comes through as such
  // (the title may follow the end of the load).
  EXPECT_TRUE(vx::test::RunUntil([&] { return webkit_web_view_get_title(view) != nullptr; }));
  EXPECT_STREQ(webkit_web_view_get_title(view), "示例页面");
  DestroyWindow(hwnd);
}

TEST_F(WebPanel, WithoutAViewThePanelHasNoBrowserAndTheRestWorks) {
  SetWebViewsDisabled(true);
  Handler handler;
  vx::test::SampleWindow window(u"vxWebAbsent");
  CWebBrowserUI* web = nullptr;
  window.onInit = [&] {
    web = static_cast<CWebBrowserUI*>(window.Manager().FindControl(u"web"));
    web->SetWebBrowserEventHandler(&handler);
    web->SetDelayCreate(false);
  };
  HWND hwnd = window.Create(nullptr, u"Web", WS_OVERLAPPEDWINDOW, 0);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(web->GetWebBrowser2(), nullptr);
  EXPECT_EQ(handler.hostInfoCalls, 0);
  web->Navigate2(u"vexilor://page/index.html");  // nothing to navigate, nothing breaks
  auto* label = static_cast<CLabelUI*>(window.Manager().FindControl(u"labCaption"));
  label->SetText(u"继续");
  EXPECT_EQ(label->GetText(), u"继续");
  DestroyWindow(hwnd);
  SetWebViewsDisabled(false);
}
