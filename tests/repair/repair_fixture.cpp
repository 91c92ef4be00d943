#include "repair_fixture.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "archive/archive_test_support.h"
#include "report/Messages.h"
#include "repair/RuntimeRepair.h"
#include "win32/machine.h"

namespace vx::test {

namespace {

RepairWindow* currentWindow = nullptr;

std::mutex pauseLock;
std::vector<DWORD> pauses;

std::u16string CurrentDirectory() {
  WCHAR buffer[kScanTextChars] = {};
  GetCurrentDirectoryW(kScanTextChars, buffer);
  return buffer;
}

// Stands in for Wine: notes its arguments, one per line, in a file of its
// own in the log folder (written aside and renamed, so a reader never sees
// half of it), and ends at once.
constexpr const char* kLoaderScript =
    "#!/bin/sh\n"
    "log=\"$VX_LOADER_LOG/$$\"\n"
    "printf '%s\\n' \"$@\" > \"$log.part\" && mv \"$log.part\" \"$log.args\"\n"
    "exit \"${VX_LOADER_EXIT:-0}\"\n";

// The signed files, made by programs/sign.sh once per process.
const std::string& SignedFolder() {
  static TempDir folder;
  static bool made = [] {
    std::string command = std::string("bash " VX_SIGN_SCRIPT " ") + folder.Path() + "/out good=" VX_TEST_REDIST;
    return std::system(command.c_str()) == 0;
  }();
  EXPECT_TRUE(made) << "signing the test installer failed";
  static const std::string out = folder.Path() + "/out";
  return out;
}

}  // namespace

// ----------------------------------------------------------------------------
// RepairWindow

RepairWindow::RepairWindow()
    : window_([this](UINT message, WPARAM wParam, LPARAM lParam) { Record(message, wParam, lParam); }) {
  currentWindow = this;
}

RepairWindow::~RepairWindow() { currentWindow = nullptr; }

void RepairWindow::Record(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == MSG_REPAIR_BEGIN && onBegin) onBegin();
  Seen seen{message, nullptr, -1, -1, u"", u"", CurrentDirectory(), wParam, lParam};
  bool carriesRecord = message == MSG_DOWNLOAD_ITEM || message == MSG_REPAIR_ITEM || message == MSG_REPAIRED_ROW;
  if (carriesRecord && wParam != 0) {
    const auto* item = reinterpret_cast<const ScanItem*>(wParam);
    seen.item = item;
    seen.status = item->status;
    seen.index = item->index;
    seen.displayText = item->displayText;
    seen.localPath = item->localPath;
  }
  if (onMessage) onMessage(seen);
  std::lock_guard<std::mutex> guard(lock_);
  handled_.push_back(std::move(seen));
}

std::vector<Seen> RepairWindow::Handled() {
  Sync();
  std::lock_guard<std::mutex> guard(lock_);
  return handled_;
}

// ----------------------------------------------------------------------------
// Expectations

void ExpectMessages(const std::vector<Seen>& seen, const std::vector<Expect>& expected, const ScanItem* item) {
  std::vector<const Seen*> ofItem;
  for (const Seen& s : seen) {
    if (s.item == item && s.message != MSG_DOWNLOAD_PROGRESS) ofItem.push_back(&s);
  }
  ASSERT_EQ(ofItem.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Seen& s = *ofItem[i];
    const Expect& e = expected[i];
    EXPECT_EQ(s.message, e.message) << "message " << i;
    EXPECT_EQ(s.status, e.status) << "status at message " << i;
    EXPECT_EQ(s.index, e.index) << "index at message " << i;
    EXPECT_EQ(s.displayText, e.displayText) << "displayText at message " << i;
    EXPECT_EQ(s.localPath, e.localPath) << "localPath at message " << i;
  }
}

// ----------------------------------------------------------------------------
// RepairTest

void RepairTest::RecordPause(DWORD milliseconds) {
  {
    std::lock_guard<std::mutex> guard(pauseLock);
    pauses.push_back(milliseconds);
  }
  // Instead of waiting a fixed time, the window takes what was posted.
  if (currentWindow) currentWindow->Sync();
}

void RepairTest::SetUp() {
  {
    std::lock_guard<std::mutex> guard(pauseLock);
    pauses.clear();
  }
  SetRepairPause(RecordPause);
  state.SetSystemDrive(u'C');
  state.windowHandle = window.Handle();
  ASSERT_GT(GetTempPathW(kScanTextChars, state.tempDir), 0u);
  ASSERT_GT(GetCurrentDirectoryW(kScanTextChars, state.startDir), 0u);
  prefix.WriteFile("drive_c/windows/system32/cmd.exe", "MZ stand-in");

  std::string loader = scratch.Path() + "/wine";
  {
    std::ofstream out(loader);
    out << kLoaderScript;
  }
  chmod(loader.c_str(), 0755);
  loaderLog_ = scratch.Path() + "/started";
  std::filesystem::create_directories(loaderLog_);
  setenv("WINELOADER", loader.c_str(), 1);
  setenv("VEXILOR_CODESIGN_BUNDLE", (SignedFolder() + "/bundle.pem").c_str(), 1);
  setenv("VX_LOADER_LOG", loaderLog_.c_str(), 1);
}

void RepairTest::TearDown() {
  SetRepairPause(nullptr);
  unsetenv("WINELOADER");
  unsetenv("VX_LOADER_LOG");
  unsetenv("VX_LOADER_EXIT");
  unsetenv("VEXILOR_CODESIGN_BUNDLE");
}

std::string RepairTest::SignedInstaller() { return ReadBytes(SignedFolder() + "/good.signed.exe"); }

std::string RepairTest::TamperedInstaller() { return ReadBytes(SignedFolder() + "/good.tampered.exe"); }

ScanItem* RepairTest::AddPackage(NarrowScanItemSet& set, const std::string& label, const std::string& url,
                                 int sysWow64, const std::u16string& commandLine) {
  ScanItem* item = NewScanItem();
  std::u16string wideLabel(label.begin(), label.end());
  CopyWideField(item->displayText, wideLabel.c_str());
  CopyNarrowField(item->downloadUrl, url.c_str());
  CopyWideField(item->commandLine, commandLine.c_str());
  item->sysWow64 = sysWow64;
  item->selected = 1;
  EXPECT_TRUE(set.Insert(url, ScanItemPtr(item)));
  return item;
}

std::string RepairTest::Host(const std::u16string& windowsPath) {
  std::string path;
  if (!vx::win32::ToHostPath(windowsPath, path)) return "<none>";
  return path;
}

bool RepairTest::Exists(const std::u16string& windowsPath) {
  struct stat st;
  return lstat(Host(windowsPath).c_str(), &st) == 0;
}

std::string RepairTest::Contents(const std::u16string& windowsPath) {
  std::ifstream in(Host(windowsPath), std::ios::binary);
  if (!in) return "<absent>";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string RepairTest::Make7z(const std::vector<std::pair<std::string, std::string>>& files) {
  static int counter = 0;
  std::string folder = scratch.Path() + "/tree" + std::to_string(++counter);
  std::filesystem::create_directories(folder);
  for (const auto& [name, contents] : files) WriteBytes(folder + "/" + name, contents);
  return PackFolder(folder);
}

std::string RepairTest::PackFolder(const std::string& folder) {
  std::string archive = folder + ".7z";
  std::filesystem::remove(archive);
  EXPECT_TRUE(vx::test::Make7z(archive, folder)) << "7zz could not pack " << folder;
  return ReadBytes(archive);
}

std::vector<DWORD> RepairTest::Pauses() {
  std::lock_guard<std::mutex> guard(pauseLock);
  return pauses;
}

std::vector<std::vector<std::string>> RepairTest::StartedProcesses() {
  std::vector<std::vector<std::string>> started;
  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(loaderLog_)) {
    if (entry.path().extension() == ".args") logs.push_back(entry.path().string());
  }
  std::sort(logs.begin(), logs.end());
  for (const std::string& log : logs) {
    std::ifstream in(log);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    started.push_back(std::move(args));
  }
  return started;
}

bool RepairTest::WaitForStarted(size_t count, int timeoutMs) {
  // The registrations run on their own and nobody waits for them; their
  // notes in the log folder are the only sign that they ran.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (StartedProcesses().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace vx::test
