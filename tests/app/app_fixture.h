// The real main window in the test process: the skin archive linked into
// the test, a throw-away prefix, catalog documents made by the packer, and
// the window thread's loop pumped by the test itself.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainWin.h"
#include "win32/prefix_fixture.h"

namespace vx::test {

// One message as the window handled it (recorded when its handling ended,
// so a message handled inside another one comes first).
struct Handled {
  UINT message;
  WPARAM wParam;
};

// MainWin that records what reaches its message handler.
class TestWin : public MainWin {
 public:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  // The worker messages handled so far (MSG_STATUS_TEXT .. MSG_AUTO_SCAN).
  std::vector<UINT> WorkerMessages() const;
  // Every message with its wParam, in the order handled.
  std::vector<Handled> handled;
  // Whether the last message went on to the toolkit's default handling.
  bool DefaultReached() const { return m_defaultReached; }
  void ClearDefaultReached() { m_defaultReached = false; }
};

// An IMAGE entry of a file document (DirectX, Downlevel, Visual C++ 2003).
std::string FileEntry(const std::string& label, const std::string& path, const std::string& url,
                      const std::string& dll);
// An IMAGE entry of game.h.
std::string GameEntry(const std::string& caption, const std::string& size, const std::string& update,
                      const std::string& url);
std::string CatalogText(const std::vector<std::string>& entries);

class AppTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Empties the catalog store and loads a document made from the XML.
  void LoadDocument(const char16_t* entryName, const std::string& xml);
  // A file below drive_c, given with "/".
  void AddFile(const std::string& relative);

  // Creates the window; its initialisation has run when this returns.
  void StartWindow();
  // Runs the window thread's loop until the condition holds; false on
  // time-out.
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 30000);
  // Runs the loop until the window has handled `count` messages of that
  // number.
  bool PumpUntilHandled(UINT message, size_t count = 1, int timeoutMs = 30000);
  size_t CountHandled(UINT message) const;
  // Clicks the named control (a notification, as a mouse click gives).
  void Click(const char16_t* name);
  // Closes through "closebtn" and runs the loop until the window is gone.
  void CloseWindow();

  template <typename T>
  T* Find(const char16_t* name, const char16_t* kind) {
    CControlUI* control = win->PaintManager().FindControl(name);
    return control ? static_cast<T*>(control->GetInterface(kind)) : nullptr;
  }
  CControlUI* InRow(CControlUI* row, const char16_t* name) {
    return win->PaintManager().FindSubControlByName(row, name);
  }

  std::unique_ptr<PrefixFixture> prefix;
  std::unique_ptr<TestWin> win;
};

// A window test on the run's shared Wine prefix (VX_WINE_PREFIX, made once
// per run by wine_prefix_setup) instead of a throw-away one: the machine
// layer reads that prefix, the catalog store is empty and no worker body is
// set. What the helpers change for a test is undone in TearDown.
class WinePrefixTest : public AppTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // How downloads come to trust a test CA: set on the HTTP client, or
  // through VEXILOR_CA_BUNDLE as a user would (read when the client is
  // first made).
  enum class CaThrough { kClient, kEnvironment };
  void TrustCa(const std::string& caFile, CaThrough through);
  // Downloads from the built-in mirror go to base instead (VEXILOR_MIRROR).
  void UseMirror(const std::string& base);

  std::string winePrefix;

 private:
  bool caOnClient_ = false;
};

// The state of one row of "listScan".
struct RowView {
  std::u16string state;
  std::u16string path;
  DWORD colour;
  bool ticked;
  bool enabled;
};
std::vector<RowView> ScanRows(AppTest* test, CListUI* list, CPaintManagerUI& manager);

}  // namespace vx::test
