// A picture of the window after the scan of a fixture prefix: checked for
// being drawn (title bar, red and black state texts, the status picture,
// the web page), and kept as main-window.png in the test's folder.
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

class Screenshot : public AppTest {};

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
  Picture page;
  EXPECT_TRUE(PumpUntil([&] { return take(page) && page.Colours(20, 100, width - 260, height - 20) > 30; }, 30000))
      << "the Visual C++ page's rows";
  ASSERT_NE(page.pixbuf, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(page.pixbuf, "cpp-page.png", "png", &error, nullptr));
  if (error) g_error_free(error);
}

}  // namespace
