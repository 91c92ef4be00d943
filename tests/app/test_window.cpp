// The main window apart from the scan: keys and caption, the prefix on
// screen, the smallest size, the drive letter of shown paths, progress,
// captions, the Visual C++ page and the web panel's host flags.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "app/PrefixText.h"
#include "app_fixture.h"
#include "report/Messages.h"
#include "win32/windows.h"

// After the Windows layer: GLib has TRUE and FALSE macros of its own.
#include <gtk/gtk.h>

using namespace vx::test;

namespace {

class Window : public AppTest {
 protected:
  // A window whose first scan (of an empty catalog) is over.
  void StartIdle() {
    StartWindow();
    ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END));
  }
  GtkWidget* Gtk() { return win->PaintManager().GetPaintGtkWindow(); }
  // Runs the loop until the window has handled everything posted so far.
  void Settle() {
    static int marker = 0;
    size_t before = CountHandled(WM_APP + 7);
    PostMessageW(win->GetHWND(), WM_APP + 7, reinterpret_cast<WPARAM>(&marker), 0);
    ASSERT_TRUE(PumpUntilHandled(WM_APP + 7, before + 1));
  }
  // Opens the Visual C++ page of an idle window and clicks the download
  // button of its first row, which is returned (null when there is none).
  CControlUI* ClickFirstDownload() {
    StartIdle();
    Find<COptionUI>(u"optCppVantol", DUI_CTR_OPTION)->Selected(true, true);
    Settle();
    CControlUI* row = Find<CListUI>(u"listCppVantol", DUI_CTR_LIST)->GetItemAt(0);
    if (row) win->PaintManager().SendNotify(InRow(row, u"btnDown"), u"click");
    return row;
  }
};

TEST_F(Window, EnterEscapeAndSpaceDoNothing) {
  StartIdle();
  static const struct {
    guint keyval;
    WPARAM vk;
  } kKeys[] = {{GDK_KEY_Return, VK_RETURN}, {GDK_KEY_Escape, VK_ESCAPE}, {GDK_KEY_space, VK_SPACE}};
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    size_t scans = CountHandled(MSG_SCAN_BEGIN);
    win->handled.clear();
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(Gtk())));
    event->key.keyval = kKeys[i].keyval;
    event->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    win->ClearDefaultReached();
    gtk_main_do_event(event);
    gdk_event_free(event);
    // The window took the key itself; nothing went on to the default
    // handling or to the focused control.
    EXPECT_FALSE(win->DefaultReached()) << "key " << i;
    Settle();
    bool arrived = false;
    for (const Handled& h : win->handled) arrived |= h.message == WM_KEYDOWN && h.wParam == kKeys[i].vk;
    EXPECT_TRUE(arrived) << "key " << i;
    EXPECT_EQ(CountHandled(MSG_SCAN_BEGIN), 0u) << "key " << i << " started a scan (" << scans << ")";
    EXPECT_TRUE(IsWindow(win->GetHWND())) << "key " << i;
  }
}

TEST_F(Window, CaptionDoubleClickDoesNotMaximise) {
  StartIdle();
  win->handled.clear();
  win->ClearDefaultReached();
  GdkEvent* event = gdk_event_new(GDK_2BUTTON_PRESS);
  GdkWindow* gdkWindow = gtk_widget_get_window(Gtk());
  event->button.window = GDK_WINDOW(g_object_ref(gdkWindow));
  event->button.button = 1;
  int x = 0, y = 0;
  gdk_window_get_origin(gdkWindow, &x, &y);
  event->button.x = 300;
  event->button.y = 20;  // inside the title bar, away from the tabs
  event->button.x_root = x + 300;
  event->button.y_root = y + 20;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
  bool asked = false;
  for (const Handled& h : win->handled) asked |= h.message == WM_SYSCOMMAND && h.wParam == 0xF032;
  EXPECT_TRUE(asked);
  // The maximise request never reached the toolkit's default handling.
  EXPECT_FALSE(win->DefaultReached());
  Settle();
  EXPECT_FALSE(gtk_window_is_maximized(GTK_WINDOW(Gtk())));
}

TEST(PrefixText, TheHomeFolderReadsAsTilde) {
  static const struct {
    const char* prefix;
    const char* home;
    const char16_t* shown;
  } cases[] = {
      {"/home/ana/.wine", "/home/ana", u"~/.wine"},
      {"/home/ana/.wine", "/home/ana/", u"~/.wine"},
      {"/home/ana", "/home/ana", u"~"},
      {"/home/ana/games/steam prefix", "/home/ana", u"~/games/steam prefix"},
      {"/home/anabel/.wine", "/home/ana", u"/home/anabel/.wine"},  // another folder that begins alike
      {"/srv/prefixes/office", "/home/ana", u"/srv/prefixes/office"},
      {"/root/.wine", "", u"/root/.wine"},
      {"/root/.wine", "/", u"/root/.wine"},
      {"/home/ana/前缀", "/home/ana", u"~/前缀"},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ShortPrefixPath(cases[i].prefix, cases[i].home), cases[i].shown) << "case " << i;
}

TEST_F(Window, ThePrefixIsShownShortWithItsFullPathAsTooltip) {
  const std::string& root = prefix->Root();
  size_t slash = root.rfind('/');
  ASSERT_NE(slash, std::string::npos);
  const char* oldHome = std::getenv("HOME");
  std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", root.substr(0, slash).c_str(), 1);
  StartIdle();
  if (oldHome) setenv("HOME", savedHome.c_str(), 1);
  else unsetenv("HOME");

  CLabelUI* label = Find<CLabelUI>(u"labPrefix", DUI_CTR_LABEL);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->GetText().str(), u"~/" + vx::win32::FromUtf8(root.substr(slash + 1)));
  EXPECT_EQ(label->GetToolTip().str(), vx::win32::FromUtf8(root));
  // What GTK shows and offers as the tooltip is the same text.
  GtkWidget* widget = label->GetWidget();
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(widget)), ("~/" + root.substr(slash + 1)).c_str());
  gchar* tooltip = gtk_widget_get_tooltip_text(widget);
  EXPECT_STREQ(tooltip, root.c_str());
  g_free(tooltip);
  EXPECT_TRUE(gtk_widget_get_mapped(widget)) << "on screen";
}

namespace {

// What is wrong with a control and the controls inside it at the window's
// present size: a fixed-size control squeezed, a text cut to almost
// nothing, or a control reaching out of the window (sideways; rows of a
// list may also reach below it, since the list scrolls).
void FindCutControls(CControlUI* control, GtkWidget* window, bool inList, std::ostringstream& faults) {
  if (!control || !control->IsVisible()) return;
  GtkWidget* widget = control->GetWidget();
  if (!gtk_widget_get_mapped(widget)) return;  // another page, or a row out of view
  GtkAllocation box;
  gtk_widget_get_allocation(widget, &box);
  // A container's border is part of its size, though GTK leaves it out.
  int border = GTK_IS_CONTAINER(widget) ? static_cast<int>(gtk_container_get_border_width(GTK_CONTAINER(widget))) : 0;
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y);
  int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
  std::string name = vx::win32::ToUtf8(control->GetName().str());
  std::string text = vx::win32::ToUtf8(control->GetText().str());
  std::string what = (name.empty() ? "\"" + text + "\"" : name) + " ";
  if (x < 0 || x + box.width > width || (!inList && (y < 0 || y + box.height > height)))
    faults << what << "reaches out of the window; ";
  if (control->GetFixedWidth() > 0 && box.width + 2 * border < control->GetFixedWidth()) faults << what << "is narrowed to " << box.width << " pixels; ";
  if (control->GetFixedHeight() > 0 && box.height + 2 * border < control->GetFixedHeight()) faults << what << "is flattened to " << box.height << " pixels; ";
  if (control->GetInterface(DUI_CTR_LABEL) && !text.empty() && control->GetFixedWidth() == 0) {
    int natural = 0;
    gtk_widget_get_preferred_width(widget, nullptr, &natural);
    if (box.width < std::min(natural, 160)) faults << what << "is cut to " << box.width << " pixels; ";
  }
  auto* container = static_cast<IContainerUI*>(control->GetInterface(DUI_CTR_ICONTAINER));
  if (!container) return;
  bool list = inList || control->GetInterface(DUI_CTR_LIST) != nullptr;
  for (int i = 0; i < container->GetCount(); ++i) FindCutControls(container->GetItemAt(i), window, list, faults);
}

}  // namespace

TEST_F(Window, TheSmallestSizeKeepsEveryPageWhole) {
  LoadDocument(u"game.h",
               CatalogText({GameEntry("Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.38.33130", "25165824",
                                      "2023-11-10", "http://p.test/vc_redist.x64.exe"),
                            GameEntry("Microsoft Visual C++ 2008 Redistributable - x86 9.0.30729.6161", "4404019",
                                      "2011-06-07", "http://p.test/vcredist_x86.exe")}));
  StartIdle();
  int minWidth = win->PaintManager().GetMinWidth(), minHeight = win->PaintManager().GetMinHeight();
  ASSERT_GT(minWidth, 0);
  ASSERT_GT(minHeight, 0);

  // Asked to be smaller in either direction, or both, the window keeps the
  // minimum there.
  static const struct {
    int width, height;
  } kRequests[] = {{200, 120}, {minWidth - 1, minHeight + 40}, {minWidth + 30, minHeight - 1}, {1, 1}};
  for (size_t i = 0; i < std::size(kRequests); ++i) {
    gtk_window_resize(GTK_WINDOW(Gtk()), kRequests[i].width, kRequests[i].height);
    int expectedWidth = std::max(kRequests[i].width, minWidth), expectedHeight = std::max(kRequests[i].height, minHeight);
    int w = 0, h = 0;
    EXPECT_TRUE(PumpUntil(
        [&] {
          gtk_window_get_size(GTK_WINDOW(Gtk()), &w, &h);
          return w == expectedWidth && h == expectedHeight && gtk_widget_get_allocated_width(Gtk()) == w &&
                 gtk_widget_get_allocated_height(Gtk()) == h;
        },
        10000))
        << "request " << i << " gave " << w << "x" << h;
  }

  // At that size every page is whole: the start page, the results of the
  // first scan, the Visual C++ packages.
  static const struct {
    const char16_t* tab;  // null: the page shown now
    int page;
  } kPages[] = {{nullptr, 1}, {u"optCppVantol", 2}, {u"optVantolen", 0}};
  for (const auto& page : kPages) {
    if (page.tab) {
      Find<COptionUI>(page.tab, DUI_CTR_OPTION)->Selected(true, true);
      Settle();
    }
    ASSERT_EQ(Find<CTabLayoutUI>(u"page", DUI_CTR_TABLAYOUT)->GetCurSel(), page.page);
    std::ostringstream faults;
    // Laid out on the next frame: look until it holds, then say what is cut.
    PumpUntil(
        [&] {
          faults.str("");
          FindCutControls(win->PaintManager().GetRoot(), Gtk(), false, faults);
          return faults.str().empty();
        },
        5000);
    EXPECT_EQ(faults.str(), "") << "page " << page.page;
  }
}

TEST_F(Window, DriveDRewritesShownPathsAndTemplates) {
  // The Windows folder lives on D: in this prefix.
  prefix->MakeDirs("drive_d");
  std::string c = prefix->DriveC();
  ASSERT_EQ(std::rename((c + "/windows").c_str(), (prefix->Root() + "/drive_d/windows").c_str()), 0);
  prefix->AddDrive('d', "../drive_d");
  prefix->WriteFile("drive_d/windows/system32/present.dll", "MZ");
  LoadDocument(u"DirectX9.h", CatalogText({FileEntry("", "X:\\Windows\\System32\\present.dll",
                                                     "http://p.test/a.7z", "a.dll")}));
  StartWindow();
  ASSERT_TRUE(PumpUntilHandled(MSG_SCAN_END));
  EXPECT_EQ(win->systemDrive, u'D');
  static const struct {
    const WCHAR* path;
    const char16_t* expected;
  } kTemplates[] = {
      {win->system32Path, u"D:\\Windows\\System32"},
      {win->sysWow64Path, u"D:\\Windows\\SysWOW64"},
      {win->winSxsPath, u"D:\\Windows\\WinSxS"},
      {win->kernelImagePath, u"D:\\Windows\\System32\\ntoskrnl.exe"},
      {win->driversPath, u"D:\\Windows\\System32\\drivers"},
      {win->cmdPath, u"D:\\Windows\\System32\\cmd.exe"},
  };
  for (size_t i = 0; i < std::size(kTemplates); ++i)
    EXPECT_EQ(std::u16string(kTemplates[i].path), kTemplates[i].expected) << "template " << i;

  // A record shown by its path alone, with the placeholder drive.
  ScanItem* item = NewScanItem();
  CopyWideField(item->localPath, u"X:\\Windows\\System32\\shown.dll");
  item->status = 1;
  PostMessageW(win->GetHWND(), MSG_SCAN_ROW, reinterpret_cast<WPARAM>(item), 0);
  Settle();
  CListUI* list = Find<CListUI>(u"listScan", DUI_CTR_LIST);
  EXPECT_EQ(InRow(list->GetItemAt(0), u"labDllPath")->GetText().str(), u"D:\\Windows\\System32\\shown.dll");
  EXPECT_EQ(std::u16string(item->localPath), u"D:\\Windows\\System32\\shown.dll");
  EXPECT_EQ(Find<CLabelUI>(u"labscanvantolentext", DUI_CTR_LABEL)->GetText().str(),
            u"D:\\Windows\\System32\\shown.dll");
  list->RemoveAll();
  FreeScanItem(item);
}

TEST_F(Window, DownloadPercentagesMoveTheBarOnlyWithinTheChosenCount) {
  StartIdle();
  auto* bar = Find<CProgressUI>(u"vantolenProgress", DUI_CTR_PROGRESS);
  bar->SetMaxValue(3);
  bar->SetValue(0);
  static const struct {
    WPARAM total;
    LPARAM received;
    int expected;
  } kCases[] = {
      {100, 1, 1}, {100, 3, 3}, {100, 4, 3}, {100, 50, 3}, {200, 5, 2},
      {0, 5, 2},   // no total: ignored
      {3, 0, 0},   {1000, 29, 2}, {~WPARAM{0}, LPARAM{1} << 62, 2},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    PostMessageW(win->GetHWND(), MSG_DOWNLOAD_PROGRESS, kCases[i].total, kCases[i].received);
    Settle();
    EXPECT_EQ(bar->GetValue(), kCases[i].expected) << "case " << i;
  }
}

TEST_F(Window, ItemCaptionsAreNeverCut) {
  StartIdle();
  ScanItem* item = NewScanItem();
  static const struct {
    UINT message;
    size_t nameLength;
    const char16_t* prefix;
    bool withName;
  } kCases[] = {
      {MSG_DOWNLOAD_ITEM, 10, u"正在下载", true},
      {MSG_REPAIR_ITEM, 10, u"正在修复", true},
      {MSG_DOWNLOAD_ITEM, 254, u"正在下载", true},   // 5 + 254 = 259 fits
      {MSG_DOWNLOAD_ITEM, 255, u"正在下载", false},  // 260 does not
      {MSG_REPAIR_ITEM, 259, u"正在修复", false},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    std::u16string name(kCases[i].nameLength, u'a');
    CopyWideField(item->displayText, name.c_str());
    PostMessageW(win->GetHWND(), kCases[i].message, reinterpret_cast<WPARAM>(item), 0);
    Settle();
    std::u16string expected = kCases[i].prefix;
    if (kCases[i].withName) expected += u":" + name;
    EXPECT_EQ(Find<CLabelUI>(u"labscanvantolencaption", DUI_CTR_LABEL)->GetText().str(), expected) << "case " << i;
  }
  FreeScanItem(item);
}

TEST_F(Window, CppPageListsPackagesNewestFirstOnce) {
  LoadDocument(u"game.h", CatalogText({GameEntry("Package A", "1536", "2011-01-01", "http://p.test/dl/a_setup.exe"),
                                       GameEntry("Package B", "1048575", "2012-02-02", "http://p.test/dl/b.exe"),
                                       GameEntry("Package C", "52428800", "2013-03-03", "http://p.test/c.exe")}));
  StartIdle();
  for (int visit = 0; visit < 2; ++visit) {
    Find<COptionUI>(u"optCppVantol", DUI_CTR_OPTION)->Selected(true, true);
    Settle();
    EXPECT_EQ(Find<CTabLayoutUI>(u"page", DUI_CTR_TABLAYOUT)->GetCurSel(), 2) << "visit " << visit;
    Find<COptionUI>(u"optVantolen", DUI_CTR_OPTION)->Selected(true, true);
    Settle();
  }
  CListUI* list = Find<CListUI>(u"listCppVantol", DUI_CTR_LIST);
  static const struct {
    const char16_t* caption;
    const char16_t* size;
    const char16_t* update;
    const char16_t* file;
  } kRows[] = {
      {u"Package C", u"50.00MB", u"2013-03-03", u"c.exe"},
      {u"Package B", u"1024.00KB", u"2012-02-02", u"b.exe"},
      {u"Package A", u"1.50KB", u"2011-01-01", u"a_setup.exe"},
  };
  ASSERT_EQ(list->GetCount(), static_cast<int>(std::size(kRows)));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    CControlUI* row = list->GetItemAt(static_cast<int>(i));
    EXPECT_EQ(InRow(row, u"labelCaption")->GetText().str(), kRows[i].caption) << "row " << i;
    EXPECT_EQ(InRow(row, u"labeSize")->GetText().str(), kRows[i].size) << "row " << i;
    EXPECT_EQ(InRow(row, u"labeUpdate")->GetText().str(), kRows[i].update) << "row " << i;
    auto* item = reinterpret_cast<CppRuntimeItem*>(InRow(row, u"btnDown")->GetTag());
    ASSERT_NE(item, nullptr) << "row " << i;
    EXPECT_EQ(InRow(row, u"btnInstall")->GetTag(), reinterpret_cast<UINT_PTR>(item)) << "row " << i;
    EXPECT_EQ(std::u16string(item->packagePath), std::u16string(win->tempDir) + kRows[i].file) << "row " << i;
    EXPECT_EQ(item->rowProgress, InRow(row, u"downloadProcess")) << "row " << i;
    EXPECT_EQ(item->rowButtons, InRow(row, u"tabBtns")) << "row " << i;
  }
  EXPECT_EQ(cppListFilled, 1);
  EXPECT_FALSE(std::u16string(win->tempDir).empty());
}

TEST_F(Window, CppDownloadHandsTheRowToTheWorker) {
  LoadDocument(u"game.h", CatalogText({GameEntry("Package A", "1536", "2011-01-01", "http://p.test/a.exe")}));
  static CppRuntimeItem* seen = nullptr;
  seen = nullptr;
  Workers().cppDownload = [](MainWin* window) {
    seen = window->activeCppItem;
    PostMessageW(window->windowHandle, MSG_CPP_PROGRESS, 200, 100);
  };
  CControlUI* row = ClickFirstDownload();
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(PumpUntilHandled(MSG_CPP_PROGRESS));
  EXPECT_EQ(seen, reinterpret_cast<CppRuntimeItem*>(InRow(row, u"btnDown")->GetTag()));
  EXPECT_EQ(win->activeCppProgress, InRow(row, u"downloadProcess"));
  EXPECT_EQ(win->activeCppButtons, InRow(row, u"tabBtns"));
  EXPECT_EQ(static_cast<CProgressUI*>(InRow(row, u"downloadProcess")->GetInterface(DUI_CTR_PROGRESS))->GetValue(), 50);
}

TEST_F(Window, ScanTabsWaitWhileAPackageDownloads) {
  LoadDocument(u"game.h", CatalogText({GameEntry("Package A", "1536", "2011-01-01", "http://p.test/a.exe")}));
  static std::atomic<bool> release{false};
  static std::atomic<int> downloads{0};
  release = false;
  downloads = 0;
  Workers().cppDownload = [](MainWin*) {
    downloads.fetch_add(1);
    release.wait(false);
  };
  // However the test ends, the worker is let go, so closing the window
  // never waits for it for ever.
  struct Release {
    ~Release() {
      release = true;
      release.notify_all();
    }
  } releaseOnExit;
  CControlUI* row = ClickFirstDownload();
  ASSERT_NE(row, nullptr);
  // The click starts the worker; it may not have run yet.
  ASSERT_TRUE(PumpUntil([&] { return downloads.load() == 1; }));

  // The system DLL tab is chosen while the download runs: the page stays.
  Find<COptionUI>(u"optsystemdll", DUI_CTR_OPTION)->Selected(true, true);
  EXPECT_EQ(Find<CTabLayoutUI>(u"page", DUI_CTR_TABLAYOUT)->GetCurSel(), 2);
  EXPECT_EQ(win->currentPage, 1);

  release = true;
  release.notify_all();
  ASSERT_TRUE(PumpUntil([&] { return win->cppDownloadWorker.load() == nullptr; }));
  // Once it has ended the tab works again.
  Find<COptionUI>(u"optVantolen", DUI_CTR_OPTION)->Selected(true, true);
  Find<COptionUI>(u"optsystemdll", DUI_CTR_OPTION)->Selected(true, true);
  EXPECT_EQ(Find<CTabLayoutUI>(u"page", DUI_CTR_TABLAYOUT)->GetCurSel(), 0);
  EXPECT_EQ(win->currentPage, 2);
}

TEST(PackageSize, TextTable) {
  static const struct {
    int32_t size;
    const char16_t* expected;
  } kCases[] = {
      {0, u"0.00B"},          {500, u"500.00B"},        {1023, u"1023.00B"},  {1024, u"1.00KB"},
      {1536, u"1.50KB"},      {1048575, u"1024.00KB"},  {52428800, u"50.00MB"}, {2147483647, u"2.00GB"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    WCHAR text[kScanTextChars];
    std::fill(std::begin(text), std::end(text), u'#');
    FormatPackageSize(kCases[i].size, text);
    EXPECT_EQ(std::u16string(text), kCases[i].expected) << "case " << i;
  }
}

TEST(WebPanelHost, GetHostInfoAddsTheDialogFlags) {
  WebBrowserEventHandler handler;
  DOCHOSTUIINFO info{};
  info.dwFlags = DOCHOSTUIFLAG_SCROLL_NO;
  info.dwDoubleClick = 7;
  EXPECT_EQ(handler.GetHostInfo(&info), S_OK);
  EXPECT_EQ(info.cbSize, sizeof(DOCHOSTUIINFO));
  EXPECT_EQ(info.dwFlags, 0x240007u | DOCHOSTUIFLAG_SCROLL_NO);
  EXPECT_EQ(info.dwDoubleClick, DOCHOSTUIDBLCLK_DEFAULT);
  EXPECT_EQ(handler.GetHostInfo(nullptr), S_OK);
}

}  // namespace
