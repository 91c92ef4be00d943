// A picture of the window after the scan of a fixture prefix: checked for
// being drawn (title bar, red and black state texts, the status picture,
// the web page), and kept as main-window.png in the test's folder. And the
// page tabs, which look disabled while a scan runs.
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>

#include "app_fixture.h"
#include "report/Messages.h"
#include "win32/windows.h"

// After the Windows layer: GLib has TRUE and FALSE macros of its own.
#include <gtk/gtk.h>

using namespace vx::test;

namespace {

std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(VX_CATALOG_SOURCES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Picture {
  GdkPixbuf* pixbuf = nullptr;
  ~Picture() {
    if (pixbuf) g_object_unref(pixbuf);
  }
  int Width() const { return gdk_pixbuf_get_width(pixbuf); }
  int Height() const { return gdk_pixbuf_get_height(pixbuf); }
  uint32_t At(int x, int y) const {
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
  // Distinct colours in a rectangle: a drawn area has many, an empty one few.
  size_t Colours(int left, int top, int right, int bottom) const {
    std::set<uint32_t> seen;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) seen.insert(At(x, y));
    return seen.size();
  }
  // Pixels that are mostly red, as the "缺失" texts are.
  size_t Reddish(int left, int top, int right, int bottom) const {
    size_t n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) {
        uint32_t c = At(x, y);
        int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        n += r > 180 && g < 110 && b < 110;
      }
    return n;
  }
};

class Screenshot : public AppTest {
 protected:
  // The window's widgets drawn into an image of our own, once the window has
  // painted a frame (the frame clock lays widgets out before it paints, so no
  // size change is pending then): nothing else on the display can cover it.
  GdkPixbuf* DrawWindow(GtkWidget* window) {
    bool painted = false;
    gulong id = g_signal_connect_swapped(window, "draw", G_CALLBACK(+[](bool* p) { *p = true; }), &painted);
    gtk_widget_queue_draw(window);
    bool ok = PumpUntil([&] { return painted; }, 10000);
    g_signal_handler_disconnect(window, id);
    if (!ok) return nullptr;
    int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    GdkPixbuf* picture = gdk_pixbuf_get_from_surface(surface, 0, 0, width, height);
    cairo_surface_destroy(surface);
    return picture;
  }
};

// The rectangle of a control in the window's coordinates.
GdkRectangle WhereIs(CControlUI* control, GtkWidget* window) {
  GtkWidget* widget = control->GetWidget();
  GdkRectangle box{0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  gtk_widget_translate_coordinates(widget, window, 0, 0, &box.x, &box.y);
  return box;
}

size_t ChangedPixels(const Picture& a, const Picture& b, const GdkRectangle& box) {
  size_t n = 0;
  for (int y = box.y; y < box.y + box.height; ++y)
    for (int x = box.x; x < box.x + box.width; ++x) n += a.At(x, y) != b.At(x, y);
  return n;
}

TEST_F(Screenshot, WindowAfterTheScanIsDrawn) {
  // DirectX files present but for a few, and no .NET or Flash installed.
  std::string directX = ReadSource("DirectX9.xml");
  const std::string open = "<FILEPATH>X:\\Windows\\", close = "</FILEPATH>";
  int n = 0;
  for (size_t at = directX.find(open); at != std::string::npos; at = directX.find(open, at + 1), ++n) {
    size_t begin = at + open.size(), end = directX.find(close, begin);
    ASSERT_NE(end, std::string::npos);
    std::string path = directX.substr(begin, end - begin);  // System32\name or SysWOW64\name
    size_t slash = path.find('\\');
    ASSERT_NE(slash, std::string::npos);
    if (n % 40 == 7) continue;
    std::string folder = path.substr(0, slash) == "System32" ? "system32" : "syswow64";
    AddFile("windows/" + folder + "/" + path.substr(slash + 1));
  }
  ASSERT_GT(n, 100);
  LoadDocument(u"DirectX9.h", directX);
  LoadDocument(u"netframework.h", ReadSource("netframework.xml"));
  LoadDocument(u"AdobeFlashPlayer.h", ReadSource("AdobeFlashPlayer.xml"));
  LoadDocument(u"game.h", ReadSource("game.xml"));

  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END, 1, 120000));

  GtkWidget* window = win->PaintManager().GetPaintGtkWindow();
  int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
  ASSERT_GT(width, 600);
  ASSERT_GT(height, 400);
  Picture shot;
  auto take = [&](Picture& picture) {
    while (gtk_events_pending()) gtk_main_iteration();
    if (picture.pixbuf) g_object_unref(picture.pixbuf);
    picture.pixbuf = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), 0, 0, width, height);
    return picture.pixbuf != nullptr;
  };
  // What the finished window shows: the title bar's blue along the top, the
  // done picture (green) and caption in the status area, rows with red state
  // texts and more drawn rows below them, the one-click button, and the web
  // panel holding more than a blank area.
  auto titleBlue = [&] { return shot.At(width / 2 + 80, 4) == 0x1F64C4u; };
  auto statusDrawn = [&] { return shot.Colours(0, 60, 120, 150) > 20; };
  auto redRows = [&] { return shot.Reddish(40, 150, 140, height - 20) > 50; };
  auto rowsDrawn = [&] { return shot.Colours(140, 150, width - 260, height - 20) > 30; };
  auto buttonDrawn = [&] { return shot.Colours(width - 420, 80, width - 262, 140) > 20; };
  auto webDrawn = [&] { return shot.Colours(width - 250, 70, width - 20, height - 20) > 20; };
  // Parts of the window reach the screen on their own time (the web page has
  // its own process, and each frame is drawn when the machine gets to it):
  // take pictures until all of it is there.
  bool settled = PumpUntil(
      [&] {
        return take(shot) && titleBlue() && statusDrawn() && redRows() && rowsDrawn() && buttonDrawn() &&
               webDrawn();
      },
      30000);
  ASSERT_NE(shot.pixbuf, nullptr);
  ASSERT_EQ(shot.Width(), width);
  EXPECT_TRUE(settled) << "the window never showed all of its finished state";
  EXPECT_TRUE(titleBlue()) << "title bar colour";
  EXPECT_TRUE(statusDrawn()) << "status picture and caption";
  EXPECT_TRUE(redRows()) << "red state texts";
  EXPECT_TRUE(rowsDrawn()) << "rows";
  EXPECT_TRUE(buttonDrawn()) << "one-click button";
  EXPECT_TRUE(webDrawn()) << "web panel";

  GError* error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save(shot.pixbuf, "main-window.png", "png", &error, nullptr));
  if (error) g_error_free(error);

  // The Visual C++ page with the catalog's packages.
  Find<COptionUI>(u"optCppVantol", DUI_CTR_OPTION)->Selected(true, true);
  ASSERT_TRUE(PumpUntil([&] { return Find<CListUI>(u"listCppVantol", DUI_CTR_LIST)->GetCount() == 12; }));
  // The page is whole once the list is filled down to its bottom: rows
  // are drawn there too, not only at the top.
  Picture page;
  EXPECT_TRUE(PumpUntil(
      [&] {
        return take(page) && page.Colours(20, 100, width - 260, height / 2) > 30 &&
               page.Colours(20, height - 140, width - 260, height - 30) > 30;
      },
      30000))
      << "the Visual C++ page's rows, down to the bottom of the list";
  ASSERT_NE(page.pixbuf, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(page.pixbuf, "cpp-page.png", "png", &error, nullptr));
  if (error) g_error_free(error);
}

TEST_F(Screenshot, PageTabsLookDisabledWhileAScanRuns) {
  // A system DLL scan that runs until the test lets it end.
  static std::atomic<bool> release{false};
  release = false;
  Workers().systemDllScan = [](WindowState* window) {
    SendMessageW(window->windowHandle, MSG_SCAN_BEGIN, 0, 0);
    release.wait(false);
    SendMessageW(window->windowHandle, MSG_SCAN_END, 0, 0);
  };
  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END));
  Find<COptionUI>(u"optsystemdll", DUI_CTR_OPTION)->Selected(true, true);
  Click(u"btnScan");
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_BEGIN, 2));
  ASSERT_FALSE(Find<COptionUI>(u"optVantolen", DUI_CTR_OPTION)->IsEnabled());

  GtkWidget* window = win->PaintManager().GetPaintGtkWindow();
  Picture scanning;
  scanning.pixbuf = DrawWindow(window);
  ASSERT_NE(scanning.pixbuf, nullptr);

  release = true;
  release.notify_all();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END, 2));
  ASSERT_TRUE(Find<COptionUI>(u"optVantolen", DUI_CTR_OPTION)->IsEnabled());
  Picture idle;
  idle.pixbuf = DrawWindow(window);
  ASSERT_NE(idle.pixbuf, nullptr);
  ASSERT_EQ(idle.Width(), scanning.Width());
  ASSERT_EQ(idle.Height(), scanning.Height());

  // Every tab, the selected one and the others, looks different while the
  // scan runs: a click on it then is plainly not taken.
  static const char16_t* const kTabs[] = {u"optVantolen", u"optsystemdll", u"optCppVantol"};
  for (const char16_t* tab : kTabs) {
    GdkRectangle box = WhereIs(Find<COptionUI>(tab, DUI_CTR_OPTION), window);
    EXPECT_GT(ChangedPixels(scanning, idle, box), 100u) << vx::win32::ToUtf8(tab);
  }
  // The caption bar keeps its place: the tabs change, nothing moves.
  GdkRectangle title = WhereIs(Find<CLabelUI>(u"labPrefix", DUI_CTR_LABEL), window);
  EXPECT_EQ(ChangedPixels(scanning, idle, title), 0u) << "the prefix beside the tabs";

  GError* error = nullptr;
  GdkPixbuf* strip = gdk_pixbuf_new_subpixbuf(scanning.pixbuf, 0, 0, scanning.Width(), 52);
  EXPECT_TRUE(gdk_pixbuf_save(strip, "tabs-scanning.png", "png", &error, nullptr));
  g_object_unref(strip);
  strip = gdk_pixbuf_new_subpixbuf(idle.pixbuf, 0, 0, idle.Width(), 52);
  EXPECT_TRUE(gdk_pixbuf_save(strip, "tabs-idle.png", "png", &error, nullptr));
  g_object_unref(strip);
  if (error) g_error_free(error);
}

}  // namespace
