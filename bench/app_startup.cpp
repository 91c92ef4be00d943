// Vexilor as a user starts it, measured from the outside in.
//
// 1. From exec to the first row on screen: this program execs itself as the
//    application (the same start-up: skin archive, window, catalog, first
//    scan) and the child reports when the first scan row has been drawn.
//    Median of several starts on a fresh-looking prefix, and one start on
//    the large prefix.
// 2. The longest time the window thread's loop is blocked during a full
//    scan of the large prefix: a high-priority tick on the loop notes the
//    gaps between its runs; the deliberate 100 ms pause of MSG_MARK_MISSING
//    is taken out of the gap it falls in.
//
// Goals: first row within 500 ms; the loop never blocked longer than 50 ms.
// Starts are measured with a session bus, as on a desktop, and without one.

// The large prefix is the one the scan checks bench builds; its code is
// reused as it stands.
#define main ScanChecksBenchMain
#include "scan_checks.cpp"
#undef main

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <map>

#include "app/MainWin.h"
#include "report/Messages.h"

// After the Windows layer: GLib has TRUE and FALSE macros of its own.
#include <gtk/gtk.h>

extern char** environ;

namespace {

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

constexpr double kMarkMissingPauseMs = 100;

class BenchWin : public MainWin {
 public:
  double firstRowHandled = 0;
  double firstRowDrawn = 0;
  bool scanEnded = false;
  double deliberateMs = 0;  // deliberate waits since the last tick
  double scanBegin = 0;
  double firstFrame = 0;
  UINT lastMessage = 0;
  std::map<UINT, double> handledAt;
  int rows = 0;

  // The longest handling of each worker message, the deliberate pause
  // included (nested handling counts in its own message too).
  std::map<UINT, double> longestMs;

  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    double start = NowMs();
    LRESULT result = MainWin::HandleMessage(uMsg, wParam, lParam);
    lastMessage = uMsg;
    handledAt[uMsg] = NowMs();
    double& longest = longestMs[uMsg];
    longest = std::max(longest, NowMs() - start);
    if (uMsg == MSG_SCAN_ROW) {
      ++rows;
      if (firstRowHandled == 0) firstRowHandled = NowMs();
    }
    if (uMsg == MSG_MARK_MISSING) deliberateMs += kMarkMissingPauseMs;
    if (uMsg == MSG_SCAN_BEGIN && scanBegin == 0) scanBegin = NowMs();
    if (uMsg == MSG_SCAN_END) scanEnded = true;
    return result;
  }
};

gboolean AfterDraw(GtkWidget*, cairo_t*, gpointer data) {
  auto* win = static_cast<BenchWin*>(data);
  if (win->firstFrame == 0) win->firstFrame = NowMs();
  if (win->firstRowHandled != 0 && win->firstRowDrawn == 0) win->firstRowDrawn = NowMs();
  return FALSE;
}

struct Watch {
  BenchWin* win;
  double last = 0;
  double worst = 0;
  double worstAt = 0;
  UINT lastMessage = 0;
  int rowsAtWorst = 0;
  int over50 = 0;  // gaps over the goal, after the first frame
  // Gaps until the window's first frame is drawn belong to the start-up
  // (fonts, the first layout, the web page): kept apart.
  double startupWorst = 0;
};

gboolean Tick(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  double now = NowMs();
  if (watch->last != 0) {
    double gap = now - watch->last - watch->win->deliberateMs;
    if (watch->win->firstFrame == 0 || watch->win->firstFrame > watch->last) {
      watch->startupWorst = std::max(watch->startupWorst, gap);
    } else {
      if (gap > 50) ++watch->over50;
      if (gap > watch->worst) {
        watch->worst = gap;
        watch->worstAt = now;
        watch->lastMessage = watch->win->lastMessage;
        watch->rowsAtWorst = watch->win->rows;
      }
    }
  }
  watch->win->deliberateMs = 0;
  watch->last = now;
  return G_SOURCE_CONTINUE;
}

// The child: the application's start-up with a window that reports.
int Child(double execMs, bool watchLoop) {
  double enteredMain = NowMs();
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, u"IDR_ZIPRES", u"ZIPRES");
  if (!resource) return 1;
  HGLOBAL archive = LoadResource(module, resource);
  CPaintManagerUI::SetResourceZip(LockResource(archive), SizeofResource(module, resource), VEXILOR_SKIN_PASSWORD);
  CPaintManagerUI::SetInstance(module);

  auto* win = new BenchWin();
  win->Create(nullptr, kMainWindowTitle, WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE, CW_USEDEFAULT,
              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
  double created = NowMs();
  win->CenterWindow();
  GtkWidget* window = win->PaintManager().GetPaintGtkWindow();
  g_signal_connect_after(window, "draw", G_CALLBACK(AfterDraw), win);
  Watch watch{win};
  if (watchLoop) g_timeout_add_full(G_PRIORITY_HIGH, 1, Tick, &watch, nullptr);

  ::ShowWindow(win->GetHWND(), SW_SHOWNORMAL);
  while (win->firstRowDrawn == 0 || (watchLoop && !win->scanEnded)) g_main_context_iteration(nullptr, TRUE);
  if (watchLoop) {
    static const struct {
      UINT message;
      const char* name;
    } kNames[] = {{MSG_SCAN_BEGIN, "MSG_SCAN_BEGIN"}, {MSG_SCAN_ROW, "MSG_SCAN_ROW"},
                  {MSG_STATUS_TEXT, "MSG_STATUS_TEXT"}, {MSG_DROP_DETAIL_ROWS, "MSG_DROP_DETAIL_ROWS"},
                  {MSG_MARK_MISSING, "MSG_MARK_MISSING"}, {MSG_SCAN_END, "MSG_SCAN_END"}};
    for (const auto& n : kNames)
      std::fprintf(stderr, "  longest %-22s %8.1f ms, last handled at %.1f\n", n.name, win->longestMs[n.message],
                   win->handledAt[n.message] - win->scanBegin);
    std::fprintf(stderr, "  worst gap ended at %.1f ms after the scan began, after message %u, with %d rows\n",
                 watch.worstAt - win->scanBegin, watch.lastMessage, watch.rowsAtWorst);
    std::fprintf(stderr, "  longest block before the first frame (start-up): %.1f ms\n", watch.startupWorst);
    std::fprintf(stderr, "  gaps over 50 ms after the first frame: %d\n", watch.over50);
  }
  std::printf("%.1f %.1f %d %.1f %.1f %.1f %.1f\n", win->firstRowDrawn - execMs, watch.worst, win->rows,
              enteredMain - execMs, created - execMs, win->scanBegin - execMs, win->firstRowHandled - execMs);
  std::fflush(stdout);
  // The process ends here; closing would wait out the rest of the scan.
  std::_Exit(0);
}

struct Figures {
  double firstRowMs;
  double worstGapMs;
  int rows;
  // Where the time to the first row goes: main entered, window created
  // (catalog loaded), scan begun, first row handled.
  double mainMs, createdMs, scanBeginMs, rowHandledMs;
};

Figures RunChild(const char* self, const std::string& prefix, bool watchLoop) {
  int out[2];
  Check(pipe(out) == 0, "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  setenv("WINEPREFIX", prefix.c_str(), 1);
  char execAt[32];
  std::snprintf(execAt, sizeof execAt, "%.3f", NowMs());
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("--child"), execAt,
                  const_cast<char*>(watchLoop ? "watch" : "first"), nullptr};
  pid_t pid = -1;
  Check(posix_spawn(&pid, self, &actions, nullptr, argv, environ) == 0, "posix_spawn");
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Figures f{-1, -1, 0, 0, 0, 0, 0};
  std::sscanf(text.c_str(), "%lf %lf %d %lf %lf %lf %lf", &f.firstRowMs, &f.worstGapMs, &f.rows, &f.mainMs,
              &f.createdMs, &f.scanBeginMs, &f.rowHandledMs);
  return f;
}

// A private session bus for the starts, as a desktop session has one.
struct SessionBus {
  pid_t pid = -1;
  bool started = false;
  std::string address;

  bool Running() const { return pid > 0; }

  bool Start() {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address=1"), nullptr};
    int spawned = posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      pid = -1;
      close(out[0]);
      return false;
    }
    // The daemon prints its address once it listens.
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
    close(out[0]);
    if (address.empty()) {
      Stop();
      return false;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    started = true;
    return true;
  }

  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

void MakeSmallPrefix(const std::string& root) {
  MakeDir(root);
  MakeDir(root + "/dosdevices");
  Check(symlink("../drive_c", (root + "/dosdevices/c:").c_str()) == 0, "symlink");
  for (const char* dir : {"/drive_c", "/drive_c/windows", "/drive_c/windows/system32", "/drive_c/windows/syswow64",
                          "/drive_c/windows/winsxs"})
    MakeDir(root + dir);
  for (const char* dll : {"d3dx9_43.dll", "vcruntime140.dll", "msvcp140.dll"})
    Touch(root + "/drive_c/windows/system32/" + dll);
  std::ofstream(root + "/system.reg")
      << "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n"
         "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall] 1700000000\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
    return Child(std::atof(argv[2]), std::strcmp(argv[3], "watch") == 0);

  // The large prefix needs the catalog to pick its file names.
  for (const WCHAR* name : kCatalogEntryNames) {
    std::string file = std::string(VX_CATALOG_STORED) + "/";
    for (const WCHAR* p = name; *p; ++p) file += static_cast<char>(*p);
    std::string stored = ReadFile(file);
    Check(ParseCatalogBuffer(CatalogDocument(name), stored.data(), static_cast<int32_t>(stored.size())), file);
  }
  char pattern[] = "/tmp/vx-bench-app-XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "mkdtemp");
  std::string small = std::string(pattern) + "/small";
  std::string large = std::string(pattern) + "/large";
  MakeSmallPrefix(small);
  MakePrefix(large);

  // A desktop session always has a session bus, and GTK and WebKit talk to
  // it at start; a bare X server has none, and GDBus then spawns its own
  // bus launcher. Both are measured: starts with a private session bus (the
  // desktop case, which the goal is about) and starts without one.
  constexpr int kStarts = 7;
  std::string savedBus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  SessionBus bus;
  struct Series {
    const char* name = "";
    std::vector<double> firstRows, mains, createds, begins, handleds;
  } series[2];
  series[0].name = "with a session bus";
  series[1].name = "without a session bus";
  for (int withBus = 1; withBus >= 0; --withBus) {
    if (withBus && !bus.Start()) continue;
    if (!withBus) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    Series& s = series[withBus ? 0 : 1];
    for (int i = 0; i < kStarts; ++i) {
      Figures f = RunChild(argv[0], small, false);
      s.firstRows.push_back(f.firstRowMs);
      s.mains.push_back(f.mainMs);
      s.createds.push_back(f.createdMs);
      s.begins.push_back(f.scanBeginMs);
      s.handleds.push_back(f.rowHandledMs);
    }
  }
  if (bus.Running()) setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  Figures largeRun = std::getenv("VX_BENCH_FIRST_ROW_ONLY") ? Figures{} : RunChild(argv[0], large, true);
  bus.Stop();
  if (!savedBus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);

  std::printf("Vexilor start-up and window loop:\n");
  for (const Series& s : series) {
    if (s.firstRows.empty()) {
      std::printf("  exec to first row drawn, %s: not measured (no dbus-daemon)\n", s.name);
      continue;
    }
    std::printf("  exec to first row drawn, fresh prefix, %s, median of %d: %8.1f ms (min %.1f, max %.1f)\n", s.name,
                kStarts, Median(s.firstRows), *std::min_element(s.firstRows.begin(), s.firstRows.end()),
                *std::max_element(s.firstRows.begin(), s.firstRows.end()));
    std::printf("    of which (medians, from exec): main %.1f, window made %.1f, scan begun %.1f, first row handled %.1f\n",
                Median(s.mains), Median(s.createds), Median(s.begins), Median(s.handleds));
  }
  std::printf("  exec to first row drawn, large prefix%s:               %8.1f ms\n",
              bus.started ? ", with a session bus" : "", largeRun.firstRowMs);
  std::printf("  longest loop block, full scan of the large prefix:   %8.1f ms (%d rows; from the first frame on; the 100 ms mark pause excluded)\n",
              largeRun.worstGapMs, largeRun.rows);
  std::printf("  goals: first row within 500 ms; loop never blocked longer than 50 ms\n");
  nftw(pattern, RemoveEntry, 64, FTW_DEPTH | FTW_PHYS);
  return 0;
}
