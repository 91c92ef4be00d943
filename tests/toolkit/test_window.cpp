// A window over the sample skin: creation, the modal loop as the message
// loop of the window thread (sent before posted, real worker threads), waits
// that deliver sent messages, keys and the caption, default clicks, a
// screenshot, and the skin-loading failure.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <set>

#include "toolkit_fixture.h"

namespace {

constexpr UINT kPosted1 = WM_USER + 1;
constexpr UINT kPosted2 = WM_USER + 2;
constexpr UINT kPosted3 = WM_USER + 3;
constexpr UINT kSent = WM_USER + 10;
constexpr UINT kQuitNow = WM_USER + 99;

struct Recorded {
  UINT message;
  WPARAM wParam;
};

// Records the program's messages (WM_USER and up, keys, system commands,
// closing) in the order the window procedure sees them.
struct Recorder {
  std::mutex mutex;
  std::vector<Recorded> seen;
  void Attach(vx::test::SampleWindow& window) {
    window.onMessage = [this](UINT message, WPARAM wParam, LPARAM, bool& handled) -> LRESULT {
      if (message >= WM_USER || message == WM_KEYDOWN || message == WM_SYSCOMMAND || message == WM_CLOSE) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({message, wParam});
      }
      if (message == kQuitNow) {
        PostQuitMessage(static_cast<int>(wParam));
        handled = true;
      }
      if (message == kSent) {
        handled = true;
        return 500 + static_cast<LRESULT>(wParam);
      }
      return 0;
    };
  }
  std::vector<Recorded> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Recorded> out;
    out.swap(seen);
    return out;
  }
};

void ExpectMessages(const std::vector<Recorded>& actual, const std::vector<Recorded>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].message, expected[i].message) << "message " << i;
    EXPECT_EQ(actual[i].wParam, expected[i].wParam) << "message " << i;
  }
}

HWND CreateSample(vx::test::SampleWindow& window, const char16_t* title = u"Sample") {
  return window.Create(nullptr, title, WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE, CW_USEDEFAULT,
                       CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
}

void SendKey(GtkWidget* window, guint keyval) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.keyval = keyval;
  event->key.send_event = TRUE;
  gtk_widget_event(window, event);
  gdk_event_free(event);
}

void DoubleClickAt(GtkWidget* window, int x, int y) {
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &ox, &oy);
  GdkEvent* event = gdk_event_new(GDK_2BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->button.button = 1;
  event->button.x = x;
  event->button.y = y;
  event->button.x_root = ox + x;
  event->button.y_root = oy + y;
  event->button.send_event = TRUE;
  gtk_widget_event(window, event);
  gdk_event_free(event);
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vx::test::UseSampleSkinArchive()); }
};

}  // namespace

TEST_F(Window, CreateBuildsTheSkinAndInitialisesBeforeItReturns) {
  vx::test::SampleWindow window(u"vxWinCreate");
  bool foundDuringInit = false;
  window.onInit = [&] { foundDuringInit = window.Manager().FindControl(u"btnScan") != nullptr; };
  HWND hwnd = CreateSample(window, u"Sample create");
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(window.initialised);
  EXPECT_TRUE(foundDuringInit);
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  EXPECT_EQ(style & WS_CAPTION, 0) << "the skin draws the caption";
  EXPECT_EQ(style & (WS_CLIPSIBLINGS | WS_CLIPCHILDREN), WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(window.Gtk())));
  EXPECT_EQ(FindWindowW(u"vxWinCreate", u"Sample create"), hwnd);
  EXPECT_EQ(FindWindowW(u"vxWinCreate", u"Another title"), nullptr);
  DestroyWindow(hwnd);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(Window, TheModalLoopDeliversSentBeforePostedFromRealWorkers) {
  vx::test::SampleWindow window(u"vxWinOrder");
  Recorder recorder;
  recorder.Attach(window);
  HWND hwnd = CreateSample(window);
  ASSERT_NE(hwnd, nullptr);

  struct Worker {
    HWND hwnd;
    std::promise<void> posted;
    std::shared_future<void> go;
    LRESULT sendResult = 0;
  } worker{hwnd, {}, {}};
  std::promise<void> go;
  worker.go = go.get_future().share();
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* w = static_cast<Worker*>(p);
        PostMessageW(w->hwnd, kPosted1, 1, 0);
        PostMessageW(w->hwnd, kPosted2, 2, 0);
        w->posted.set_value();
        w->go.wait();
        w->sendResult = SendMessageW(w->hwnd, kSent, 7, 0);
        PostMessageW(w->hwnd, kPosted3, 3, 0);
        PostMessageW(w->hwnd, kQuitNow, 9, 0);
        return 0;
      },
      &worker, 0, nullptr);
  worker.posted.get_future().wait();
  // From here the queue's next wake-up is the send: the loop starts with a
  // sent message waiting behind two posted ones.
  int fd = vx::win32::MessageQueueWakeFd();
  uint64_t drained;
  ASSERT_EQ(read(fd, &drained, sizeof drained), static_cast<ssize_t>(sizeof drained));
  go.set_value();
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);

  EXPECT_EQ(window.ShowModal(), 9u);
  ExpectMessages(recorder.Take(), {{kSent, 7}, {kPosted1, 1}, {kPosted2, 2}, {kPosted3, 3}, {kQuitNow, 9}});
  EXPECT_EQ(worker.sendResult, 507);
  // The loop hands WM_QUIT on to the loops further out.
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 9u);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  DestroyWindow(hwnd);
}

TEST_F(Window, AWaitDuringInitialisationDeliversTheWorkersSentMessages) {
  vx::test::SampleWindow window(u"vxWinWait");
  Recorder recorder;
  recorder.Attach(window);
  DWORD waitResult = 0;
  LRESULT sendResult = 0;
  window.onInit = [&] {
    HWND self = window.GetHWND();
    struct Args {
      HWND hwnd;
      LRESULT* result;
    };
    static Args args;
    args = {self, &sendResult};
    HANDLE worker = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          auto* a = static_cast<Args*>(p);
          *a->result = SendMessageW(a->hwnd, kSent, 1, 0);
          return 0;
        },
        &args, 0, nullptr);
    // As the start-up of the program does: the window thread waits for a
    // worker without a time-out while the worker sends to it.
    waitResult = WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
  };
  HWND hwnd = CreateSample(window);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(waitResult, WAIT_OBJECT_0);
  EXPECT_EQ(sendResult, 501);
  ExpectMessages(recorder.Take(), {{kSent, 1}});
  DestroyWindow(hwnd);
}

TEST_F(Window, ControlCallsFromAWorkerRunOnTheWindowThread) {
  vx::test::SampleWindow window(u"vxWinCarry");
  HWND hwnd = CreateSample(window);
  ASSERT_NE(hwnd, nullptr);
  auto* label = static_cast<CLabelUI*>(window.Manager().FindControl(u"labCaption"));
  auto* progress = static_cast<CProgressUI*>(window.Manager().FindControl(u"progress"));
  auto* list = static_cast<CListUI*>(window.Manager().FindControl(u"listScan"));
  GtkWidget* gtkLabel = gtk_bin_get_child(GTK_BIN(label->GetWidget())) ?: label->GetWidget();
  static DWORD changedOn = 0;
  g_signal_connect(gtkLabel, "notify::label",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) { changedOn = GetCurrentThreadId(); }), nullptr);

  struct Args {
    CLabelUI* label;
    CProgressUI* progress;
    CListUI* list;
  } args{label, progress, list};
  HANDLE worker = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* a = static_cast<Args*>(p);
        a->label->SetText(u"来自工作线程");
        a->progress->SetValue(77);
        a->list->AddAt(new CLabelUI, 0);
        return 0;
      },
      &args, 0, nullptr);
  ASSERT_TRUE(vx::test::RunUntil([&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }));
  CloseHandle(worker);
  EXPECT_EQ(changedOn, GetCurrentThreadId());
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gtkLabel)), "来自工作线程");
  EXPECT_EQ(progress->GetValue(), 77);
  EXPECT_EQ(list->GetCount(), 1);
  DestroyWindow(hwnd);
}

TEST_F(Window, EnterAndEscapeGoToTheDefaultKeyResponseFirst) {
  vx::test::SampleWindow window(u"vxWinKeys");
  Recorder recorder;
  recorder.Attach(window);
  std::vector<WPARAM> defaultKeys;
  bool takeEscape = true;
  window.onDefaultKey = [&](WPARAM key) -> LRESULT {
    defaultKeys.push_back(key);
    return key == VK_ESCAPE && takeEscape;
  };
  HWND hwnd = CreateSample(window);
  ASSERT_NE(hwnd, nullptr);
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ASSERT_TRUE(vx::test::RunUntil([&] { return gtk_widget_get_mapped(window.Gtk()); }));

  SendKey(window.Gtk(), GDK_KEY_Return);
  SendKey(window.Gtk(), GDK_KEY_Escape);
  SendKey(window.Gtk(), GDK_KEY_space);
  SendKey(window.Gtk(), GDK_KEY_a);
  EXPECT_EQ(defaultKeys, (std::vector<WPARAM>{VK_RETURN, VK_ESCAPE}));
  // Escape was taken by the default response; the rest reach the handler.
  ExpectMessages(recorder.Take(), {{WM_KEYDOWN, VK_RETURN}, {WM_KEYDOWN, VK_SPACE}, {WM_KEYDOWN, 'A'}});

  // A double-click on the caption comes as the maximise request 0xF032; one
  // below the caption does not.
  DoubleClickAt(window.Gtk(), 200, 10);
  DoubleClickAt(window.Gtk(), 200, 300);
  ExpectMessages(recorder.Take(), {{WM_SYSCOMMAND, 0xF032}});
  DestroyWindow(hwnd);
}

TEST_F(Window, DefaultClicksMinimiseRestoreAndClose) {
  vx::test::SampleWindow window(u"vxWinClicks");
  Recorder recorder;
  recorder.Attach(window);
  HWND hwnd = CreateSample(window);
  ASSERT_NE(hwnd, nullptr);
  auto click = [&](const char16_t* name) {
    auto* button = static_cast<CButtonUI*>(window.Manager().FindControl(name));
    ASSERT_NE(button, nullptr);
    button->Activate();
  };
  click(u"minbtn");
  EXPECT_TRUE(IsIconic(hwnd));
  click(u"restorebtn");
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  recorder.Take();

  // closebtn posts WM_CLOSE with wParam 1; the loop ends with the window.
  PostMessageW(hwnd, kPosted1, 0, 0);
  click(u"closebtn");
  EXPECT_EQ(window.ShowModal(), 0u);
  EXPECT_FALSE(IsWindow(hwnd));
  ExpectMessages(recorder.Take(), {{kPosted1, 0}, {WM_CLOSE, 1}});
  EXPECT_EQ(std::count(window.notified.begin(), window.notified.end(), u"closebtn.click"), 1);
}

TEST_F(Window, ControlsOutliveTheirDestroyedWindow) {
  // The program may touch its controls after the window went (the tree goes
  // with the window object, later); that must not reach freed widgets.
  auto* window = new vx::test::SampleWindow(u"vxWinAfter");
  HWND hwnd = CreateSample(*window);
  ASSERT_NE(hwnd, nullptr);
  auto* button = static_cast<CButtonUI*>(window->Manager().FindControl(u"btnScan"));
  auto* list = static_cast<CListUI*>(window->Manager().FindControl(u"listScan"));
  auto* web = static_cast<CWebBrowserUI*>(window->Manager().FindControl(u"web"));
  list->Add(new CLabelUI);
  web->SetDelayCreate(false);
  DestroyWindow(hwnd);
  button->SetText(u"重新扫描");
  EXPECT_EQ(button->GetText(), u"重新扫描");
  list->Add(new CLabelUI);
  list->RemoveAll();
  EXPECT_EQ(list->GetCount(), 0);
  delete window;
}

TEST_F(Window, TheIconComesFromTheIconGroupResource) {
  std::string png;
  ASSERT_TRUE(CPaintManagerUI::LoadResourceFile(u"sel.png", png));
  static std::string iconBytes;  // resources live as long as the process
  iconBytes = png;
  vx::win32::RegisterResource(u"#14", u"#7", iconBytes.data(), iconBytes.size());
  vx::test::SampleWindow window(u"vxWinIcon");
  HWND hwnd = CreateSample(window);
  ASSERT_NE(hwnd, nullptr);
  window.SetIcon(8);
  EXPECT_EQ(gtk_window_get_icon(GTK_WINDOW(window.Gtk())), nullptr) << "no such group";
  window.SetIcon(7);
  GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window.Gtk()));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 22);
  DestroyWindow(hwnd);
}

TEST_F(Window, CentreIsOnTheWorkArea) {
  vx::test::SampleWindow window(u"vxWinCentre");
  HWND hwnd = CreateSample(window);
  ASSERT_NE(hwnd, nullptr);
  window.CenterWindow();
  GdkRectangle area;
  gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default())
                               ?: gdk_display_get_monitor(gdk_display_get_default(), 0),
                           &area);
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(window.Gtk()), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window.Gtk()), &w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 420);
  EXPECT_NEAR(x, area.x + (area.width - w) / 2, 1);
  EXPECT_NEAR(y, area.y + (area.height - h) / 2, 1);
  DestroyWindow(hwnd);
}

TEST_F(Window, ASizeBelowTheSkinsMinimumGivesTheMinimum) {
  vx::test::SampleWindow window(u"vxWinMinimum");
  HWND hwnd = CreateSample(window);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_EQ(window.Manager().GetMinWidth(), 520);
  ASSERT_EQ(window.Manager().GetMinHeight(), 360);
  // The controls alone would let the window be smaller: the minimum is the
  // skin's doing.
  GtkRequisition needed;
  gtk_widget_get_preferred_size(window.Gtk(), &needed, nullptr);
  ASSERT_LT(needed.width, 520);
  ASSERT_LT(needed.height, 360);

  static const struct {
    int width, height;                  // asked for
    int expectedWidth, expectedHeight;  // given
  } cases[] = {
      {700, 500, 700, 500}, {300, 200, 520, 360}, {600, 100, 600, 360}, {100, 400, 520, 400}, {520, 360, 520, 360},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    gtk_window_resize(GTK_WINDOW(window.Gtk()), cases[i].width, cases[i].height);
    int w = 0, h = 0;
    bool given = vx::test::RunUntil([&] {
      gtk_window_get_size(GTK_WINDOW(window.Gtk()), &w, &h);
      return w == cases[i].expectedWidth && h == cases[i].expectedHeight &&
             gtk_widget_get_allocated_width(window.Gtk()) == w;
    });
    EXPECT_TRUE(given) << "case " << i << ": " << w << "x" << h;
  }
  DestroyWindow(hwnd);
}

namespace {

// Dark pixels (text) inside a rectangle of a screenshot.
int DarkPixels(GdkPixbuf* shot, const GtkAllocation& box) {
  int count = 0;
  int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  for (int y = box.y; y < box.y + box.height; ++y)
    for (int x = box.x; x < box.x + box.width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (p[0] + p[1] + p[2] < 200) ++count;
    }
  return count;
}

// Pixels darker than the sample window's light background.
int InkPixels(GdkPixbuf* shot, const GtkAllocation& box) {
  int count = 0;
  int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  for (int y = box.y; y < box.y + box.height; ++y)
    for (int x = box.x; x < box.x + box.width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (p[0] + p[1] + p[2] < 600) ++count;
    }
  return count;
}

// Draws the window's widgets into an image of our own: other windows on the
// shared test display cannot cover it, and no frame timing is involved.
GdkPixbuf* Screenshot(vx::test::SampleWindow& window) {
  // Wait for the window to paint a frame: the frame clock lays widgets out
  // before it paints, so at that moment no size change is pending. Draining
  // the pending events is not enough, since layout waits for the next frame.
  bool painted = false;
  gulong id = g_signal_connect_swapped(window.Gtk(), "draw", G_CALLBACK(+[](bool* p) { *p = true; }), &painted);
  gtk_widget_queue_draw(window.Gtk());
  bool ok = vx::test::RunUntil([&] { return painted; });
  g_signal_handler_disconnect(window.Gtk(), id);
  if (!ok) return nullptr;
  int width = gtk_widget_get_allocated_width(window.Gtk()), height = gtk_widget_get_allocated_height(window.Gtk());
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(window.Gtk(), cr);
  cairo_destroy(cr);
  GdkPixbuf* shot = gdk_pixbuf_get_from_surface(surface, 0, 0, width, height);
  cairo_surface_destroy(surface);
  return shot;
}

}  // namespace

TEST_F(Window, TheSampleWindowIsDrawnWithItsChineseText) {
  vx::test::SampleWindow window(u"vxWinShot");
  HWND hwnd = CreateSample(window);
  ASSERT_NE(hwnd, nullptr);
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ASSERT_TRUE(vx::test::RunUntil([&] { return gtk_widget_get_mapped(window.Gtk()); }));
  GdkPixbuf* shot = Screenshot(window);
  ASSERT_NE(shot, nullptr);
  gdk_pixbuf_save(shot, VX_TOOLKIT_ARTIFACTS "/sample_window.png", "png", nullptr, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(shot), 640);
  EXPECT_EQ(gdk_pixbuf_get_height(shot), 420);

  // Not blank: the title bar's blue, the background and more.
  std::set<uint32_t> colours;
  int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  for (int y = 0; y < 420; y += 3)
    for (int x = 0; x < 640; x += 3) {
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert(static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
    }
  EXPECT_GT(colours.size(), 20u);
  const guchar* title = pixels + 5 * stride + 300 * channels;
  EXPECT_EQ((std::vector<int>{title[0], title[1], title[2]}), (std::vector<int>{0x2F, 0x7F, 0xDF}))
      << "the skin's title bar colour";

  // The caption label shows its Chinese text: every glyph found in a font,
  // and the label's pixels change when the text goes.
  auto* caption = static_cast<CLabelUI*>(window.Manager().FindControl(u"labCaption"));
  GtkWidget* label = caption->GetWidget();
  EXPECT_EQ(pango_layout_get_unknown_glyphs_count(gtk_label_get_layout(GTK_LABEL(label))), 0);
  GtkAllocation box;
  gtk_widget_get_allocation(label, &box);
  // Inside the tab layout the allocation is relative to the page's own
  // window; the screenshot is of the whole window.
  ASSERT_TRUE(gtk_widget_translate_coordinates(label, window.Gtk(), 0, 0, &box.x, &box.y));
  int withText = DarkPixels(shot, box);
  g_object_unref(shot);
  // Disabled, the same text is drawn faded: still there, no longer dark.
  caption->SetEnabled(false);
  shot = Screenshot(window);
  ASSERT_NE(shot, nullptr);
  int disabledDark = DarkPixels(shot, box), disabledInk = InkPixels(shot, box);
  g_object_unref(shot);
  EXPECT_LT(disabledDark, withText / 4) << "disabled text looks disabled";
  EXPECT_GT(disabledInk, 150) << "disabled text is still drawn";
  caption->SetEnabled(true);
  caption->SetText(u"");
  shot = Screenshot(window);
  ASSERT_NE(shot, nullptr);
  gdk_pixbuf_save(shot, VX_TOOLKIT_ARTIFACTS "/sample_window_no_text.png", "png", nullptr, nullptr);
  int withoutText = DarkPixels(shot, box);
  g_object_unref(shot);
  EXPECT_GT(withText, 150) << "glyphs drawn";
  EXPECT_EQ(withoutText, 0);
  DestroyWindow(hwnd);
}

namespace {

// The child process: this test program again, running only the test below,
// which builds a window from a skin that cannot be built.
int RunBrokenSkinChild(const std::string& skin, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("VX_TOOLKIT_SKIN_CHILD", skin.c_str(), 1);
    setenv("VEXILOR_TEST_MESSAGEBOX_LOG", log.c_str(), 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl("/proc/self/exe", "child", "--gtest_filter=WindowSkin.ChildBuildsTheSkinItIsGiven",
          static_cast<char*>(nullptr));
    _exit(5);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(WindowSkin, ChildBuildsTheSkinItIsGiven) {
  const char* skin = getenv("VX_TOOLKIT_SKIN_CHILD");
  if (!skin) GTEST_SKIP() << "runs as the child of the test below";
  ASSERT_TRUE(vx::test::UseSampleSkinArchive());
  vx::test::SampleWindow window(u"vxWinBroken", vx::win32::FromUtf8(skin));
  CreateSample(window);
  _exit(0);  // not reached when the skin cannot be built
}

TEST(WindowSkin, ASkinThatCannotBeBuiltShowsTheBoxAndEndsWithCodeOne) {
  static const struct {
    const char* skin;
  } cases[] = {{"missing.xml"}, {"index.html"}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string log = std::string(VX_TOOLKIT_ARTIFACTS "/messagebox-") + std::to_string(i) + ".txt";
    std::filesystem::remove(log);
    EXPECT_EQ(RunBrokenSkinChild(cases[i].skin, log), 1) << "case " << i;
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::string("Duilib\n加载资源文件失败：") + cases[i].skin + "\n") << "case " << i;
  }
}
