// The system DLL repair on a throw-away prefix, with the files served by a
// local HTTPS server and a window that chooses records at MSG_REPAIR_BEGIN
// as the main window does.
#include <curl/curl.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "report/Messages.h"
#include "message_log.h"
#include "net/http_client.h"
#include "net/test_server.h"
#include "repair/SystemDllRepair.h"
#include "scan_fixture.h"
#include "win32/machine.h"
#include "win32/strings.h"

using namespace vx::test;
using vx::win32::ToUtf8;

namespace {

class CurlEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    HttpClient::SetCaBundle(TestPki::Get().caFile);
  }
  void TearDown() override { curl_global_cleanup(); }
};
const auto* const kCurl = testing::AddGlobalTestEnvironment(new CurlEnvironment);

const char16_t kTempDir[] = u"C:\\users\\test\\Temp\\";
const char16_t kStartDir[] = u"C:\\start";

std::string Body(size_t size, char seed) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(seed + i * 7 % 251);
  return body;
}

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<absent>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

std::u16string CurrentDirectory() {
  WCHAR buffer[kScanTextChars] = {};
  GetCurrentDirectoryW(kScanTextChars, buffer);
  return buffer;
}

class SystemDllRepairTest : public testing::Test {
 protected:
  void SetUp() override {
    fixture.prefix.MakeDirs("drive_c/users/test/Temp");
    fixture.prefix.MakeDirs("drive_c/start");
    SetCurrentDirectoryW(kStartDir);
    CopyWideField(state.tempDir, kTempDir);
    CopyWideField(state.startDir, kStartDir);
    state.windowHandle = log->Handle();
  }

  // A missing record filed as the scan files it; chosen records are marked
  // by the window at MSG_REPAIR_BEGIN.
  ScanItem* File(const std::u16string& path, const std::string& url, bool chosen = true) {
    ScanItem* item = NewScanItem();
    CopyWideField(item->localPath, path.c_str());
    CopyNarrowField(item->downloadUrl, url.c_str());
    EXPECT_TRUE(state.systemDllItems.Insert(path, ScanItemPtr(item)));
    if (chosen) this->chosen.insert(item);
    return item;
  }

  std::string Host(const std::u16string& windowsPath) {
    std::string host;
    EXPECT_TRUE(vx::win32::ToHostPath(windowsPath, host));
    return host;
  }

  int Repair() { return RepairSystemDlls(&state); }

  std::set<ScanItem*> chosen;
  ScanFixture fixture;
  WindowState& state = fixture.state;
  std::u16string dirAtDownload;
  std::unique_ptr<MessageLog> log = std::make_unique<MessageLog>([this](UINT message, WPARAM, LPARAM) {
    if (message == MSG_REPAIR_BEGIN) {
      for (ScanItem* item : chosen) item->selected = 1;
    }
    if (message == MSG_DOWNLOAD_ITEM) dirAtDownload = CurrentDirectory();
  });
  std::unique_ptr<TestServer> server = std::make_unique<TestServer>(Tls::kTrusted);
};

// The worker messages without the progress ones, whose number depends on
// how the body arrives.
std::vector<LoggedMessage> WithoutProgress(const std::vector<LoggedMessage>& messages) {
  std::vector<LoggedMessage> out;
  for (const LoggedMessage& m : messages)
    if (m.message != MSG_DOWNLOAD_PROGRESS) out.push_back(m);
  return out;
}

TEST_F(SystemDllRepairTest, ChosenRecordsAreNumberedFromOneDownloadedAndPlacedInKeyOrder) {
  const std::string first = Body(200 * 1024, 'a');
  const std::string second = Body(3000, 'b');
  server->ServeBytes("/system/a.dll", first);
  server->ServeBytes("/system/c.dll", second);
  ScanItem* a = File(u"C:\\Windows\\System32\\a.dll", server->Url("/system/a.dll"));
  ScanItem* b = File(u"C:\\Windows\\System32\\b.dll", server->Url("/system/b.dll"), false);
  ScanItem* c = File(u"C:\\Windows\\System32\\c.dll", server->Url("/system/c.dll"));

  EXPECT_EQ(Repair(), 1);

  static const struct {
    UINT message;
    int which;  // 0 a, 2 c; -1 no record
    int32_t index;
    int32_t status;
    const char16_t* displayText;
  } kExpected[] = {
      {MSG_REPAIR_BEGIN, -1, 0, 0, nullptr},
      {MSG_DOWNLOAD_ITEM, 0, 1, 0, u"a.dll"},
      {MSG_REPAIR_ITEM, 0, 1, 0, u"a.dll"},
      {MSG_REPAIRED_ROW, 0, 1, 1, u""},
      {MSG_DOWNLOAD_ITEM, 2, 2, 0, u"c.dll"},
      {MSG_REPAIR_ITEM, 2, 2, 0, u"c.dll"},
      {MSG_REPAIRED_ROW, 2, 2, 1, u""},
      {MSG_REPAIR_END, -1, 0, 0, nullptr},
  };
  ScanItem* records[] = {a, b, c};
  std::vector<LoggedMessage> got = WithoutProgress(log->Messages());
  ASSERT_EQ(got.size(), std::size(kExpected));
  for (size_t i = 0; i < got.size(); ++i) {
    const auto& e = kExpected[i];
    EXPECT_EQ(got[i].message, e.message) << "message " << i;
    if (e.which < 0) continue;
    EXPECT_EQ(got[i].wParam, reinterpret_cast<WPARAM>(records[e.which])) << "message " << i;
    EXPECT_EQ(got[i].record.index, e.index) << "message " << i;
    EXPECT_EQ(got[i].record.status, e.status) << "message " << i;
    EXPECT_EQ(std::u16string(got[i].record.displayText), e.displayText) << "message " << i;
  }
  EXPECT_FALSE(log->Of(MSG_DOWNLOAD_PROGRESS).empty());

  EXPECT_EQ(ReadHost(fixture.prefix.HostPath("windows/system32/a.dll")), first);
  EXPECT_EQ(ReadHost(fixture.prefix.HostPath("windows/system32/c.dll")), second);
  EXPECT_EQ(ReadHost(fixture.prefix.HostPath("windows/system32/b.dll")), "<absent>");
  EXPECT_EQ(b->index, 0);
  EXPECT_EQ(b->status, 0);
  EXPECT_EQ(server->Requests("/system/b.dll"), 0u);
  // The downloads stay in the temp folder; nothing else is left in System32.
  EXPECT_EQ(NamesIn(fixture.prefix.HostPath("users/test/Temp")), (std::set<std::string>{"a.dll", "c.dll"}));
  EXPECT_EQ(NamesIn(fixture.prefix.HostPath("windows/system32")), (std::set<std::string>{"a.dll", "c.dll", "drivers"}));
  // The temp folder is the current directory while the files download, the
  // start folder again afterwards.
  EXPECT_EQ(dirAtDownload, u"C:\\users\\test\\Temp");
  EXPECT_EQ(CurrentDirectory(), kStartDir);
}

TEST_F(SystemDllRepairTest, EachDestinationIsPlacedOrLeftAsItWas) {
  const std::string body = Body(5000, 'n');
  server->ServeBytes("/f.dll", body);
  fixture.prefix.WriteFile("drive_c/windows/system32/old.dll", "the old file");
  fixture.prefix.WriteFile("drive_c/windows/system32/kept.dll", "the kept file");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Windows\\System32\\kept.dll", FILE_ATTRIBUTE_READONLY));
  // A folder of 240 characters: a short file name fits in it, the temp name
  // the file is first copied under does not.
  fixture.prefix.MakeDirs("drive_c/long/" + std::string(232, 'd'));
  const std::u16string longFolder = u"C:\\long\\" + std::u16string(232, u'd');

  const struct {
    const char* what;
    std::u16string path;  // the record's localPath
    std::string url;
    int32_t status;
    std::u16string placedAt;  // where the file must be, or empty: nowhere
    bool repairItem;
  } kCases[] = {
      {"a new file", u"C:\\Windows\\System32\\new.dll", server->Url("/f.dll"), 1,
       u"C:\\Windows\\System32\\new.dll", true},
      {"an existing file is replaced", u"C:\\Windows\\System32\\old.dll", server->Url("/f.dll"), 1,
       u"C:\\Windows\\System32\\old.dll", true},
      {"another drive letter goes to the system drive", u"Q:\\Windows\\System32\\q.dll", server->Url("/f.dll"), 1,
       u"C:\\Windows\\System32\\q.dll", true},
      {"a read-only file is not replaced", u"C:\\Windows\\System32\\kept.dll", server->Url("/f.dll"), 0, u"",
       true},
      {"a missing destination folder", u"C:\\Windows\\NoSuchFolder\\x.dll", server->Url("/f.dll"), 0, u"", true},
      {"an HTTP error", u"C:\\Windows\\System32\\e404.dll", server->Url("/missing"), 0, u"", false},
      {"nobody listening", u"C:\\Windows\\System32\\gone.dll", "https://127.0.0.1:1/f.dll", 0, u"", false},
      {"no room for the temp name beside the destination", longFolder + u"\\abc.dll",
       server->Url("/f.dll"), 0, u"", true},
  };
  for (const auto& c : kCases) {
    state.systemDllItems.Clear();
    chosen.clear();
    auto caseLog = std::make_unique<MessageLog>([this](UINT message, WPARAM, LPARAM) {
      if (message == MSG_REPAIR_BEGIN)
        for (ScanItem* item : chosen) item->selected = 1;
    });
    state.windowHandle = caseLog->Handle();
    ASSERT_LE(c.path.size(), 259u) << c.what;
    ScanItem* item = File(c.path, c.url);
    const std::set<std::string> system32Before = NamesIn(fixture.prefix.HostPath("windows/system32"));

    EXPECT_EQ(Repair(), c.status) << c.what;
    EXPECT_EQ(item->status, c.status) << c.what;
    EXPECT_EQ(item->index, 1) << c.what;
    EXPECT_EQ(std::u16string(item->localPath), c.path) << c.what;
    EXPECT_EQ(caseLog->Of(MSG_REPAIR_ITEM).size(), c.repairItem ? 1u : 0u) << c.what;
    ASSERT_EQ(caseLog->Of(MSG_REPAIRED_ROW).size(), 1u) << c.what;
    if (!c.placedAt.empty()) {
      EXPECT_EQ(ReadHost(Host(c.placedAt)), body) << c.what;
    } else {
      std::string host;
      if (vx::win32::ToHostPath(c.path, host)) {
        EXPECT_NE(ReadHost(host), body) << c.what;
      }
      EXPECT_EQ(NamesIn(fixture.prefix.HostPath("windows/system32")), system32Before) << c.what;
    }
  }
  EXPECT_EQ(NamesIn(fixture.prefix.HostPath("long/" + std::string(232, 'd'))), std::set<std::string>{});
  // Whole or not at all: the file that could not be replaced is as it was.
  EXPECT_EQ(ReadHost(fixture.prefix.HostPath("windows/system32/kept.dll")), "the kept file");
  struct stat st;
  EXPECT_NE(stat(fixture.prefix.HostPath("windows/NoSuchFolder").c_str(), &st), 0);
}

TEST_F(SystemDllRepairTest, ATempPathOverTheLimitDownloadsNothingAndPlacesNothing) {
  server->ServeBytes("/f.dll", Body(100, 'x'));
  const std::string longTemp = std::string(240, 't');
  fixture.prefix.MakeDirs("drive_c/users/test/" + longTemp);
  const std::u16string tempDir = u"C:\\users\\test\\" + vx::win32::FromUtf8(longTemp) + u"\\";
  ScanItem* item = File(u"C:\\Windows\\System32\\kernel32.dll", server->Url("/f.dll"));

  CopyWideField(state.tempDir, tempDir.c_str());
  EXPECT_EQ(Repair(), 0);
  EXPECT_EQ(item->status, 0);
  EXPECT_EQ(server->Requests("/f.dll"), 0u);
  EXPECT_EQ(ReadHost(fixture.prefix.HostPath("windows/system32/kernel32.dll")), "<absent>");
  EXPECT_EQ(NamesIn(fixture.prefix.HostPath("users/test/" + longTemp)), std::set<std::string>{});
  EXPECT_EQ(log->Of(MSG_REPAIRED_ROW).size(), 1u);
}

// A stop does not cut a download short: the record whose download runs is
// reported when it ends, and the loop ends there.
TEST_F(SystemDllRepairTest, AStopDuringADownloadEndsTheRunAfterThatRecord) {
  server->ServeBytes("/second.dll", Body(100, 's'));
  ScanItem* first = File(u"C:\\Windows\\System32\\first.dll", server->Url("/stall"));
  ScanItem* second = File(u"C:\\Windows\\System32\\second.dll", server->Url("/second.dll"));

  std::thread worker([this] { Repair(); });
  // The stalled download has begun: its progress has reached the window.
  const bool downloading = log->WaitFor([](const LoggedMessage& m) { return m.message == MSG_DOWNLOAD_PROGRESS; });
  state.stopRequested.store(1);
  server.reset();  // ends the stalled transfer
  worker.join();
  ASSERT_TRUE(downloading);

  std::vector<LoggedMessage> got = WithoutProgress(log->Messages());
  static const UINT kExpected[] = {MSG_REPAIR_BEGIN, MSG_DOWNLOAD_ITEM, MSG_REPAIRED_ROW, MSG_REPAIR_END};
  ASSERT_EQ(got.size(), std::size(kExpected));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].message, kExpected[i]) << "message " << i;
  EXPECT_EQ(got[2].wParam, reinterpret_cast<WPARAM>(first));
  EXPECT_EQ(first->index, 1);
  EXPECT_EQ(first->status, 0);
  EXPECT_EQ(second->index, 0);
  EXPECT_EQ(ReadHost(fixture.prefix.HostPath("windows/system32/first.dll")), "<absent>");
  EXPECT_EQ(CurrentDirectory(), kStartDir);
}

TEST_F(SystemDllRepairTest, NothingChosenSendsBeginAndEndOnly) {
  File(u"C:\\Windows\\System32\\a.dll", server->Url("/a.dll"), false);
  EXPECT_EQ(Repair(), 0);
  EXPECT_EQ(log->Numbers(), (std::vector<UINT>{MSG_REPAIR_BEGIN, MSG_REPAIR_END}));
  EXPECT_EQ(CurrentDirectory(), kStartDir);
}

}  // namespace
