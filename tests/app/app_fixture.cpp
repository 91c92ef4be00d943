#include "app_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "catalog/Catalog.h"
#include "net/http_client.h"
#include "report/Messages.h"
#include "scan_fixture.h"
#include "test_catalog_support.h"
#include "win32/machine.h"
#include "win32/windows.h"

// After the Windows layer: GLib has TRUE and FALSE macros of its own.
#include <gtk/gtk.h>

namespace vx::test {

LRESULT TestWin::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = MainWin::HandleMessage(uMsg, wParam, lParam);
  handled.push_back({uMsg, wParam});
  return result;
}

std::vector<UINT> TestWin::WorkerMessages() const {
  std::vector<UINT> out;
  for (const Handled& h : handled)
    if ((h.message >= MSG_STATUS_TEXT && h.message <= MSG_SCAN_TOTAL) || h.message == MSG_AUTO_SCAN)
      out.push_back(h.message);
  return out;
}

std::string FileEntry(const std::string& label, const std::string& path, const std::string& url,
                      const std::string& dll) {
  return Entry({{"DISPLAYVERIONS", label}, {"FILEPATH", path}, {"DOWNLOAD", url}, {"DOWNLOADDLL", dll},
                {"SYSWOW64", "0"}});
}

std::string GameEntry(const std::string& caption, const std::string& size, const std::string& update,
                      const std::string& url) {
  return Entry({{"DISPLAYVERIONS", caption}, {"SIZE", size}, {"UPDATE", update}, {"DOWNLOAD", url}});
}

std::string CatalogText(const std::vector<std::string>& entries) { return Document(entries); }

void AppTest::SetUpTestSuite() {
  // The archive linked into the test holds the skins and pictures but no
  // catalog documents, so the start-up worker leaves the documents a test
  // loaded as they are.
  static bool loaded = false;
  if (loaded) return;
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, u"IDR_ZIPRES", u"ZIPRES");
  ASSERT_NE(resource, nullptr);
  HGLOBAL archive = LoadResource(module, resource);
  ASSERT_NE(archive, nullptr);
  CPaintManagerUI::SetResourceZip(LockResource(archive), SizeofResource(module, resource), VEXILOR_SKIN_PASSWORD);
  loaded = true;
}

void AppTest::SetUp() {
  prefix = std::make_unique<PrefixFixture>();
  prefix->WriteFile("system.reg", SystemRegText({}));
  ScanFixture::ClearStore();
  cppListFilled = 0;
  Workers() = WorkerBodies{};
}

void AppTest::TearDown() {
  if (win && IsWindow(win->GetHWND())) CloseWindow();
  win.reset();
  Workers() = WorkerBodies{};
  prefix.reset();
}

void WinePrefixTest::SetUp() {
  const char* shared = std::getenv("VX_WINE_PREFIX");
  ASSERT_NE(shared, nullptr) << "run through ctest: the Wine prefix is made by wine_prefix_setup";
  winePrefix = shared;
  setenv("WINEPREFIX", winePrefix.c_str(), 1);
  vx::win32::ResetMachine();
  ScanFixture::ClearStore();
  cppListFilled = 0;
  Workers() = WorkerBodies{};
}

void WinePrefixTest::TearDown() {
  AppTest::TearDown();
  // The environment is read once per process, so only a bundle set on the
  // client is taken back.
  if (caOnClient_) HttpClient::SetCaBundle("");
  caOnClient_ = false;
  unsetenv("VEXILOR_CA_BUNDLE");
  unsetenv("VEXILOR_MIRROR");
}

void WinePrefixTest::TrustCa(const std::string& caFile, CaThrough through) {
  if (through == CaThrough::kClient) {
    HttpClient::SetCaBundle(caFile);
    caOnClient_ = true;
  } else {
    setenv("VEXILOR_CA_BUNDLE", caFile.c_str(), 1);
  }
}

void WinePrefixTest::UseMirror(const std::string& base) { setenv("VEXILOR_MIRROR", base.c_str(), 1); }

void AppTest::LoadDocument(const char16_t* entryName, const std::string& xml) {
  std::string stored = PackCatalogText(xml);
  ASSERT_FALSE(stored.empty());
  ASSERT_TRUE(LoadStoreDocument(entryName, stored));
}

void AppTest::AddFile(const std::string& relative) { prefix->WriteFile("drive_c/" + relative, "MZ"); }

void AppTest::StartWindow() {
  win = std::make_unique<TestWin>();
  HWND hwnd = win->Create(nullptr, kMainWindowTitle, WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
  ASSERT_NE(hwnd, nullptr);
  win->CenterWindow();
}

bool AppTest::PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Each iteration blocks until an event or a window message arrives (the
  // toolkit's message source wakes the loop); the tick only lets the
  // deadline be seen when nothing happens.
  guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

size_t AppTest::CountHandled(UINT message) const {
  return static_cast<size_t>(std::count_if(win->handled.begin(), win->handled.end(),
                                           [message](const Handled& h) { return h.message == message; }));
}

bool AppTest::PumpUntilHandled(UINT message, size_t count, int timeoutMs) {
  return PumpUntil([&] { return CountHandled(message) >= count; }, timeoutMs);
}

void AppTest::Click(const char16_t* name) {
  CControlUI* control = win->PaintManager().FindControl(name);
  ASSERT_NE(control, nullptr);
  win->PaintManager().SendNotify(control, u"click");
}

void AppTest::CloseWindow() {
  HWND hwnd = win->GetHWND();
  Click(u"closebtn");
  PumpUntil([&] { return !IsWindow(hwnd); }, 10000);
  // The close posts WM_QUIT for the loop of the program; the test's loop
  // has no use for it.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

std::vector<RowView> ScanRows(AppTest*, CListUI* list, CPaintManagerUI& pm) {
  std::vector<RowView> rows;
  for (int i = 0; i < list->GetCount(); ++i) {
    CControlUI* row = list->GetItemAt(i);
    auto* option = static_cast<COptionUI*>(pm.FindSubControlByName(row, u"optState")->GetInterface(DUI_CTR_OPTION));
    CControlUI* state = pm.FindSubControlByName(row, u"labState");
    CControlUI* path = pm.FindSubControlByName(row, u"labDllPath");
    rows.push_back({state->GetText().str(), path->GetText().str(), state->GetTextColor(), option->IsSelected(),
                    option->IsEnabled()});
  }
  return rows;
}

}  // namespace vx::test
