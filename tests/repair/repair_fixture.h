// What the repair tests share: a throw-away prefix, the window state the
// steps work on, a window on its own thread that notes each record as it
// finds it when it handles a message, a local HTTP server, real 7z
// archives, and a stand-in Wine loader that notes every process started.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "report/WindowState.h"
#include "net/test_server.h"
#include "win32/prefix_fixture.h"
#include "win32/thread_window.h"
#include "win32/windows.h"

namespace vx::test {

// One message as the window handled it, with the record's fields as they
// were at that moment.
struct Seen {
  UINT message;
  const ScanItem* item;
  int32_t status;
  int32_t index;
  std::u16string displayText;
  std::u16string localPath;
  std::u16string currentDirectory;
  WPARAM wParam;
  LPARAM lParam;
};

class RepairWindow {
 public:
  RepairWindow();
  ~RepairWindow();
  HWND Handle() const { return window_.Handle(); }
  // Runs on the window thread while it handles MSG_REPAIR_BEGIN, as the
  // main window marks the chosen rows then.
  std::function<void()> onBegin;
  // Runs on the window thread after each message has been noted.
  std::function<void(const Seen&)> onMessage;
  // Waits until every message posted before the call has been handled.
  void Sync() { window_.Sync(); }
  // Everything handled so far, after a Sync.
  std::vector<Seen> Handled();

 private:
  void Record(UINT message, WPARAM wParam, LPARAM lParam);

  std::mutex lock_;
  std::vector<Seen> handled_;
  ThreadWindow window_;  // last: its thread records into the members above
};

// A row of an expected message table; DOWNLOAD_PROGRESS is left out of
// the comparison.
struct Expect {
  UINT message;
  int32_t status;
  int32_t index;
  std::u16string displayText;
  std::u16string localPath;
};
void ExpectMessages(const std::vector<Seen>& seen, const std::vector<Expect>& expected, const ScanItem* item);

class RepairTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Files a package record under its URL in the set; selected is set.
  ScanItem* AddPackage(NarrowScanItemSet& set, const std::string& label, const std::string& url, int sysWow64 = 0,
                       const std::u16string& commandLine = u"");
  // The temp folder's path (with a trailing backslash) and a file in it.
  std::u16string TempPath(const std::u16string& name) const { return std::u16string(state.tempDir) + name; }
  // Host path of a Windows path; "<none>" when it has none.
  static std::string Host(const std::u16string& windowsPath);
  static bool Exists(const std::u16string& windowsPath);
  static std::string Contents(const std::u16string& windowsPath);
  // A real 7z archive (made by the 7-Zip tool) of the given files, relative
  // paths with "/" mapped to contents.
  std::string Make7z(const std::vector<std::pair<std::string, std::string>>& files);
  // The same for a folder tree already on disk (host path).
  std::string PackFolder(const std::string& folder);
  // A test installer (programs/test_redist.c) signed under a code-signing
  // root that VEXILOR_CODESIGN_BUNDLE names for every test, and a copy of it
  // changed after signing; both made once per test process.
  static std::string SignedInstaller();
  static std::string TamperedInstaller();
  // The pauses the steps took, in order.
  std::vector<DWORD> Pauses();
  // The argument lists of the processes started through the loader so far.
  std::vector<std::vector<std::string>> StartedProcesses();
  // Waits (up to the deadline) until count processes have been started.
  bool WaitForStarted(size_t count, int timeoutMs = 30000);

  PrefixFixture prefix;
  WindowState state;
  RepairWindow window;
  TestServer server{Tls::kNone};
  TempDir scratch;
  // The installed-looking system folders, as Windows paths.
  const std::u16string system32 = u"C:\\Windows\\System32";
  const std::u16string sysWow64 = u"C:\\Windows\\SysWOW64";

 private:
  static void RecordPause(DWORD milliseconds);
  std::string loaderLog_;
};

}  // namespace vx::test
