// The system DLL scan over real system folders of a throw-away prefix, with
// system.h in the catalog store and the remote file lists served by a local
// HTTPS server.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/Catalog.h"
#include "report/Messages.h"
#include "message_log.h"
#include "net/http_client.h"
#include "net/test_server.h"
#include "scan/SystemDllScan.h"
#include "scan_fixture.h"
#include "test_catalog_support.h"
#include "win32/machine.h"
#include "win32/strings.h"

using namespace vx::test;
using vx::win32::FromUtf8;
using vx::win32::ToUtf8;

namespace {

// Wine 8's kernel: 6.1.7601.21863.
constexpr DWORD kWin7MS = (6u << 16) | 1u;
constexpr DWORD kWin7LS = (7601u << 16) | 21863u;

// Real kernel files: Wine's own, and the test program with a version
// resource of 5.6.7.8 that no system.h entry names.
constexpr const char* kWineKernel = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/ntoskrnl.exe";
constexpr const char* kOtherKernel = VX_OTHER_KERNEL;

class CurlEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    HttpClient::SetCaBundle(TestPki::Get().caFile);
  }
  void TearDown() override { curl_global_cleanup(); }
};
const auto* const kCurl = testing::AddGlobalTestEnvironment(new CurlEnvironment);

std::string ListEntry(const std::string& path, const std::string& url) {
  return Entry({{"FILEPATH", path}, {"DOWNLOAD", url}});
}

std::string SystemEntry(const std::string& ms, const std::string& build, const std::string& privatePart,
                        const std::string& listA, const std::string& listB = "") {
  std::vector<std::pair<std::string, std::string>> values = {{"PRODUCTVERSIONMS", ms}, {"BUILDPART", build}};
  if (!privatePart.empty()) values.emplace_back("PRIVATEPART", privatePart);
  if (!listA.empty()) values.emplace_back("XMLA", listA);
  if (!listB.empty()) values.emplace_back("XMLB", listB);
  return Entry(values);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SystemDllScanTest : public testing::Test {
 protected:
  void SetUp() override {
    InstallKernel(kWineKernel);
    state.windowHandle = log.Handle();
  }

  // Puts a copy of the host file where the kernel file belongs; null takes
  // the kernel file away.
  void InstallKernel(const char* host) {
    const std::string target = fixture.prefix.HostPath("windows/system32/ntoskrnl.exe");
    unlink(target.c_str());
    if (host == nullptr) return;
    std::string bytes = ReadText(host);
    ASSERT_FALSE(bytes.empty()) << host;
    fixture.prefix.WriteFile("drive_c/windows/system32/ntoskrnl.exe", bytes);
  }

  // Serves a remote list of (path, url) pairs; returns its URL.
  std::string ServeList(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> entries;
    for (const auto& [path, url] : files) entries.push_back(ListEntry(path, url));
    std::string stored = PackCatalogText(Document(entries));
    EXPECT_FALSE(stored.empty());
    server.ServeBytes("/lists/" + name, stored);
    return server.Url("/lists/" + name);
  }
  // system.h with one entry for the running kernel naming the list.
  void SelectList(const std::string& url) {
    fixture.LoadDocument(u"system.h", Document({SystemEntry("393217", "7601", "", url)}));
  }

  // Every row the scan posted: its record as the window found it, by path.
  std::map<std::u16string, ScanItem> Rows() {
    std::map<std::u16string, ScanItem> rows;
    for (const LoggedMessage& m : log.Of(MSG_SCAN_ROW)) rows.emplace(m.record.localPath, m.record);
    return rows;
  }

  ScanFixture fixture;
  WindowState& state = fixture.state;
  MessageLog log;
  TestServer server{Tls::kTrusted};
};

TEST_F(SystemDllScanTest, ReportsEveryListedFileInKeyOrderAndFilesTheMissingOnes) {
  fixture.AddFile("windows/system32/kernel32.dll");
  fixture.AddFile("windows/system32/drivers/ndis.sys");
  SelectList(ServeList("w7.xml", {{"X:\\Windows\\System32\\kernel32.dll", "https://m.test/k32"},
                                  {"X:\\Windows\\System32\\drivers\\ndis.sys", "https://m.test/ndis"},
                                  {"X:\\Windows\\System32\\absent.dll", "https://m.test/absent"}}));
  RunSystemDllScan(&state);

  static const UINT kOrder[] = {MSG_SCAN_BEGIN, MSG_SCAN_TOTAL, MSG_SCAN_ROW, MSG_SCAN_ROW,
                                MSG_SCAN_ROW,   MSG_MARK_MISSING, MSG_SCAN_END};
  std::vector<LoggedMessage> messages = log.Messages();
  ASSERT_EQ(messages.size(), std::size(kOrder));
  for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].message, kOrder[i]) << "message " << i;
  EXPECT_EQ(messages[1].wParam, 3u);

  // Key order of the list's paths, numbered from 0.
  static const struct {
    const char16_t* path;
    int32_t status;
    const char* url;
  } kRows[] = {
      {u"C:\\Windows\\System32\\absent.dll", 0, "https://m.test/absent"},
      {u"C:\\Windows\\System32\\drivers\\ndis.sys", 1, "https://m.test/ndis"},
      {u"C:\\Windows\\System32\\kernel32.dll", 1, "https://m.test/k32"},
  };
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const ScanItem& row = messages[2 + i].record;
    EXPECT_EQ(std::u16string(row.localPath), kRows[i].path) << "row " << i;
    EXPECT_EQ(row.status, kRows[i].status) << "row " << i;
    EXPECT_EQ(row.index, static_cast<int32_t>(i)) << "row " << i;
    EXPECT_STREQ(row.downloadUrl, kRows[i].url) << "row " << i;
    EXPECT_EQ(row.displayText[0], u'\0') << "row " << i;
    EXPECT_EQ(row.detail, 0) << "row " << i;
  }
  ASSERT_EQ(state.systemDllItems.Count(), 1u);
  EXPECT_EQ(reinterpret_cast<WPARAM>(state.systemDllItems.Find(u"C:\\Windows\\System32\\absent.dll")),
            messages[2].wParam);
  EXPECT_EQ(state.systemDllShown.Count(), 2u);
}

// What counts as present: the drive letter of both paths is ignored, the
// rest must match exactly, and only SysWOW64, System32 itself and the
// drivers tree are looked at.
TEST_F(SystemDllScanTest, ComparesTheRestOfThePathExactlyInTheListedFoldersOnly) {
  static const struct {
    const char* onDisk;  // below drive_c, or null
    const char* listed;
    int32_t status;
  } kCases[] = {
      {"windows/system32/kernel32.dll", "X:\\Windows\\System32\\kernel32.dll", 1},
      {"windows/system32/user32.dll", "X:\\Windows\\System32\\User32.dll", 0},
      {"windows/system32/gdi32.dll", "X:\\WINDOWS\\System32\\gdi32.dll", 0},
      {"windows/system32/wbem/wmi.dll", "X:\\Windows\\System32\\wbem\\wmi.dll", 0},
      {"windows/system32/drivers/etc/hosts", "X:\\Windows\\System32\\drivers\\etc\\hosts", 1},
      {"windows/system32/drivers/.cache/old.sys", "X:\\Windows\\System32\\drivers\\.cache\\old.sys", 0},
      {"windows/syswow64/ole32.dll", "X:\\Windows\\SysWOW64\\ole32.dll", 1},
      {"windows/system32/msi.dll", "Q:\\Windows\\System32\\msi.dll", 1},
      {"windows/system32/version.dll", "X:\\Windows\\System32\\version.dl", 0},
      {"windows/system32/imm32.dll", "X:\\Windows\\System32\\imm32.dll.mui", 0},
      {nullptr, "X:\\Windows\\System32\\drivers", 0},
      {"windows/system32/drivers/tcpip.sys", "X:\\Windows\\System32\\tcpip.sys", 0},
  };
  std::vector<std::pair<std::string, std::string>> list;
  for (const auto& c : kCases) {
    if (c.onDisk) fixture.AddFile(c.onDisk);
    list.emplace_back(c.listed, "https://m.test/f");
  }
  SelectList(ServeList("cases.xml", list));
  RunSystemDllScan(&state);

  std::map<std::u16string, ScanItem> rows = Rows();
  ASSERT_EQ(rows.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    std::u16string shown = FromUtf8(kCases[i].listed);
    shown[0] = u'C';
    auto row = rows.find(shown);
    ASSERT_NE(row, rows.end()) << "case " << i;
    EXPECT_EQ(row->second.status, kCases[i].status) << "case " << i << ": " << kCases[i].listed;
    EXPECT_EQ(state.systemDllItems.Find(shown) != nullptr, kCases[i].status == 0) << "case " << i;
  }
}

TEST_F(SystemDllScanTest, OnDriveDThePlaceholderMatchesDriveDAndTheRowsShowIt) {
  fixture.prefix.MakeDirs("drive_d/windows/system32/drivers");
  fixture.prefix.MakeDirs("drive_d/windows/syswow64");
  fixture.prefix.WriteFile("drive_d/windows/system32/ntdll.dll", "MZ");
  fixture.prefix.WriteFile("drive_d/windows/system32/ntoskrnl.exe", ReadText(kWineKernel));
  // The same name on C must not count: the folders of drive D are listed.
  fixture.AddFile("windows/system32/shell32.dll");
  fixture.prefix.AddDrive('d', "../drive_d");
  vx::win32::ResetMachine();
  state.SetSystemDrive(u'D');
  SelectList(ServeList("d.xml", {{"X:\\Windows\\System32\\ntdll.dll", "https://m.test/ntdll"},
                                 {"X:\\Windows\\System32\\shell32.dll", "https://m.test/shell32"}}));
  RunSystemDllScan(&state);

  std::map<std::u16string, ScanItem> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[u"D:\\Windows\\System32\\ntdll.dll"].status, 1);
  EXPECT_EQ(rows[u"D:\\Windows\\System32\\shell32.dll"].status, 0);
  EXPECT_NE(state.systemDllItems.Find(u"D:\\Windows\\System32\\shell32.dll"), nullptr);
}

TEST_F(SystemDllScanTest, WithoutSysWow64EveryFileExpectedThereIsMissing) {
  fixture.AddFile("windows/system32/ole32.dll");
  RemoveTree(fixture.prefix.HostPath("windows/syswow64"));
  SelectList(ServeList("wow.xml", {{"X:\\Windows\\SysWOW64\\ole32.dll", "https://m.test/x86/ole32"},
                                   {"X:\\Windows\\SysWOW64\\msvcrt.dll", "https://m.test/x86/msvcrt"},
                                   {"X:\\Windows\\System32\\ole32.dll", "https://m.test/x64/ole32"}}));
  RunSystemDllScan(&state);

  std::map<std::u16string, ScanItem> rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[u"C:\\Windows\\SysWOW64\\ole32.dll"].status, 0);
  EXPECT_EQ(rows[u"C:\\Windows\\SysWOW64\\msvcrt.dll"].status, 0);
  EXPECT_EQ(rows[u"C:\\Windows\\System32\\ole32.dll"].status, 1);
  EXPECT_EQ(state.systemDllItems.Count(), 2u);
}

// Two list paths that differ only in the drive name one file. The record
// of the second is dropped when it is filed; it must not reach the window.
TEST_F(SystemDllScanTest, ASecondMissingRecordForTheSameFileIsNeverHandedToTheWindow) {
  SelectList(ServeList("dup.xml", {{"X:\\Windows\\System32\\gone.dll", "https://m.test/x"},
                                   {"Y:\\Windows\\System32\\gone.dll", "https://m.test/y"},
                                   {"X:\\Windows\\System32\\other.dll", "https://m.test/o"}}));
  RunSystemDllScan(&state);

  std::vector<LoggedMessage> rows = log.Of(MSG_SCAN_ROW);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(state.systemDllItems.Count(), 2u);
  for (const LoggedMessage& row : rows) {
    EXPECT_EQ(reinterpret_cast<WPARAM>(state.systemDllItems.Find(row.record.localPath)), row.wParam)
        << ToUtf8(row.record.localPath);
  }
  // The first path in key order (X before Y) keeps its URL.
  EXPECT_STREQ(state.systemDllItems.Find(u"C:\\Windows\\System32\\gone.dll")->downloadUrl, "https://m.test/x");
  // Numbering stays dense over the rows shown.
  EXPECT_EQ(rows[0].record.index, 0);
  EXPECT_EQ(rows[1].record.index, 1);
}

TEST_F(SystemDllScanTest, AnEntryTooLongForTheRecordIsLeftOutAndTheListReadOn) {
  const std::string longPath = "X:\\Windows\\System32\\" + std::string(240, 'a') + ".dll";
  const std::string longUrl = "https://m.test/" + std::string(250, 'u');
  SelectList(ServeList("long.xml", {{longPath, "https://m.test/long"},
                                    {"X:\\Windows\\System32\\fits.dll", longUrl},
                                    {"X:\\Windows\\System32\\next.dll", "https://m.test/next"}}));
  RunSystemDllScan(&state);

  std::map<std::u16string, ScanItem> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.begin()->first, u"C:\\Windows\\System32\\next.dll");
  EXPECT_EQ(log.Of(MSG_SCAN_TOTAL).at(0).wParam, 1u);
}

// Each way the scan finds nothing to report ends with an empty page.
TEST_F(SystemDllScanTest, NoVersionNoFittingEntryOrNoReadableListGivesOnlyBeginAndEnd) {
  server.ServeBytes("/lists/garbage.xml", "this is not a stored document at all <<<");
  std::string damaged = PackCatalogText(Document({ListEntry("X:\\Windows\\System32\\a.dll", "https://m.test/a")}));
  damaged.resize(damaged.size() - 5);
  server.ServeBytes("/lists/damaged.xml", damaged);
  TestServer untrusted(Tls::kUntrusted);
  untrusted.ServeBytes("/lists/w7.xml",
                       PackCatalogText(Document({ListEntry("X:\\Windows\\System32\\a.dll", "https://m.test/a")})));
  const std::string served = ServeList("ok.xml", {{"X:\\Windows\\System32\\a.dll", "https://m.test/a"}});

  static const struct {
    const char* what;
    const char* kernel;  // host file copied in as the kernel, or none
    std::string url;
  } kCases[] = {
      {"no kernel file", nullptr, served},
      {"a kernel file without a version resource", "/bin/true", served},
      {"another kernel", kOtherKernel, served},
      {"list answered 404", kWineKernel, server.Url("/missing")},
      {"list empty", kWineKernel, server.Url("/empty")},
      {"list not a document", kWineKernel, server.Url("/lists/garbage.xml")},
      {"list cut short", kWineKernel, server.Url("/lists/damaged.xml")},
      {"list server untrusted", kWineKernel, untrusted.Url("/lists/w7.xml")},
      {"nobody listening", kWineKernel, "https://127.0.0.1:1/lists/w7.xml"},
  };
  for (const auto& c : kCases) {
    MessageLog caseLog;
    state.windowHandle = caseLog.Handle();
    InstallKernel(c.kernel);
    SelectList(c.url);
    RunSystemDllScan(&state);
    EXPECT_EQ(caseLog.Numbers(), (std::vector<UINT>{MSG_SCAN_BEGIN, MSG_SCAN_END})) << c.what;
    EXPECT_TRUE(state.systemDllItems.Empty()) << c.what;
  }
}

TEST_F(SystemDllScanTest, ANewScanEmptiesTheResultsOfTheLastOne) {
  const std::string url = ServeList("w7.xml", {{"X:\\Windows\\System32\\a.dll", "https://m.test/a"},
                                               {"X:\\Windows\\System32\\b.dll", "https://m.test/b"}});
  SelectList(url);
  RunSystemDllScan(&state);
  ASSERT_EQ(state.systemDllItems.Count(), 2u);

  fixture.AddFile("windows/system32/a.dll");
  RunSystemDllScan(&state);
  EXPECT_EQ(state.systemDllItems.Count(), 1u);
  EXPECT_NE(state.systemDllItems.Find(u"C:\\Windows\\System32\\b.dll"), nullptr);
  EXPECT_EQ(state.systemDllShown.Count(), 1u);
}

// True once the thread sleeps inside an open(); in these tests only the
// open of a fifo can make it sleep there. False after ten seconds.
bool WaitUntilAsleepInOpen(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string syscall = ReadText(task + "/syscall");
    std::string stat = ReadText(task + "/stat");
    size_t close = stat.rfind(')');
    bool sleeping = close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'S';
    if (sleeping && syscall.rfind(std::to_string(SYS_openat) + " ", 0) == 0) return true;
    std::this_thread::yield();
  }
  return false;
}

// A stop that arrives while the drivers tree is listed ends the scan before
// any row. The drivers folder is a fifo here: its open sleeps until the test
// opens the other end, so the stop is set while the scan is inside the
// drivers listing, after the checks that follow the other two listings.
TEST_F(SystemDllScanTest, AStopDuringTheDriversListingLeavesOnlyBeginAndEnd) {
  fixture.AddFile("windows/system32/kernel32.dll");
  const std::string drivers = fixture.prefix.HostPath("windows/system32/drivers");
  RemoveTree(drivers);
  ASSERT_EQ(mkfifo(drivers.c_str(), 0600), 0);
  SelectList(ServeList("w7.xml", {{"X:\\Windows\\System32\\kernel32.dll", "https://m.test/k32"}}));

  std::atomic<pid_t> workerTid{0};
  std::thread worker([&] {
    workerTid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    RunSystemDllScan(&state);
  });
  while (workerTid.load() == 0) std::this_thread::yield();
  const bool asleep = WaitUntilAsleepInOpen(workerTid.load());
  state.stopRequested.store(1);
  // Opening the other end lets the listing's open return. Without a reader
  // waiting (a scan that never got there) this open fails at once.
  int writer = open(drivers.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) close(writer);
  worker.join();
  ASSERT_TRUE(asleep);

  EXPECT_EQ(log.Numbers(), (std::vector<UINT>{MSG_SCAN_BEGIN, MSG_SCAN_END}));
  EXPECT_TRUE(state.systemDllItems.Empty());
}

TEST_F(SystemDllScanTest, AStopBeforeTheListingLeavesOnlyBeginAndEnd) {
  MessageLog stopping([this](UINT message, WPARAM, LPARAM) {
    if (message == MSG_SCAN_BEGIN) state.stopRequested.store(1);
  });
  state.windowHandle = stopping.Handle();
  SelectList(ServeList("w7.xml", {{"X:\\Windows\\System32\\kernel32.dll", "https://m.test/k32"}}));
  RunSystemDllScan(&state);
  EXPECT_EQ(stopping.Numbers(), (std::vector<UINT>{MSG_SCAN_BEGIN, MSG_SCAN_END}));
}

// Which system.h entry decides, and which of its lists are fetched.
TEST_F(SystemDllScanTest, TheFirstFittingEntryDecidesAndItsPrivatePartMustFitToo) {
  const std::string a1 = ServeList("a1.xml", {{"X:\\Windows\\System32\\same.dll", "https://m.test/a1"},
                                              {"X:\\Windows\\System32\\a1.dll", "https://m.test/a1only"}});
  const std::string b1 = ServeList("b1.xml", {{"X:\\Windows\\System32\\same.dll", "https://m.test/b1"},
                                              {"X:\\Windows\\System32\\b1.dll", "https://m.test/b1only"}});
  const std::string a2 = ServeList("a2.xml", {{"X:\\Windows\\System32\\a2.dll", "https://m.test/a2"}});
  const std::string b2 = ServeList("b2.xml", {{"X:\\Windows\\System32\\b2.dll", "https://m.test/b2"}});

  using Files = std::map<std::string, std::string>;
  const struct {
    const char* what;
    std::vector<std::string> entries;
    bool selected;
    Files files;
    std::vector<std::string> fetched;
  } kCases[] = {
      {"two fitting entries: the first",
       {SystemEntry("393217", "7601", "", a1), SystemEntry("393217", "7601", "", a2)},
       true,
       {{"X:\\Windows\\System32\\a1.dll", "https://m.test/a1only"},
        {"X:\\Windows\\System32\\same.dll", "https://m.test/a1"}},
       {"a1.xml"}},
      {"a private part that does not fit: the next entry, its first list only",
       {SystemEntry("393217", "7601", "17514", a1, b1), SystemEntry("393217", "7601", "", a2, b2)},
       true,
       {{"X:\\Windows\\System32\\a2.dll", "https://m.test/a2"}},
       {"a2.xml"}},
      {"a private part that fits: both lists, the first list's URL for a path in both",
       {SystemEntry("393217", "7601", "21863", a1, b1)},
       true,
       {{"X:\\Windows\\System32\\a1.dll", "https://m.test/a1only"},
        {"X:\\Windows\\System32\\b1.dll", "https://m.test/b1only"},
        {"X:\\Windows\\System32\\same.dll", "https://m.test/a1"}},
       {"a1.xml", "b1.xml"}},
      {"the build's lower 16 bits count",
       {SystemEntry("393217", std::to_string(7601 + 65536), "", a2)},
       true,
       {{"X:\\Windows\\System32\\a2.dll", "https://m.test/a2"}},
       {"a2.xml"}},
      {"another minor version or build does not fit",
       {SystemEntry("393219", "7601", "", a1), SystemEntry("393217", "9600", "", b1)},
       false,
       {},
       {}},
      {"an entry without its first list ends the walk",
       {SystemEntry("393216", "7600", "", ""), SystemEntry("393217", "7601", "", a1)},
       false,
       {},
       {}},
      {"an entry without INDEX ends the walk",
       {Entry({{"PRODUCTVERSIONMS", "1"}, {"BUILDPART", "1"}, {"XMLA", b2}}, false),
        SystemEntry("393217", "7601", "", a1)},
       false,
       {},
       {}},
  };
  std::map<std::string, size_t> before;
  for (const char* name : {"a1.xml", "b1.xml", "a2.xml", "b2.xml"}) before[name] = 0;
  for (const auto& c : kCases) {
    fixture.LoadDocument(u"system.h", Document(c.entries));
    ExpectedSystemFiles files = {{u"stale", "left from before"}};
    EXPECT_EQ(SelectSystemFileList(&state, kWin7MS, kWin7LS, files), c.selected) << c.what;
    Files got;
    for (const auto& [path, url] : files) got[ToUtf8(path)] = url;
    EXPECT_EQ(got, c.files) << c.what;
    for (auto& [name, count] : before) {
      size_t now = server.Requests("/lists/" + name);
      bool expected = std::find(c.fetched.begin(), c.fetched.end(), name) != c.fetched.end();
      EXPECT_EQ(now - count, expected ? 1u : 0u) << c.what << ": " << name;
      count = now;
    }
  }
}

// The catalog as shipped: each kernel version picks its own list, and Wine
// 8's kernel (6.1.7601.21863) picks the Windows 7 SP1 list.
TEST_F(SystemDllScanTest, TheShippedCatalogPicksTheListOfEachKernel) {
  const std::string sources = VX_CATALOG_SOURCES;
  const std::string mirror = server.Url("/mirror");
  static const struct {
    DWORD ms;
    DWORD ls;
    const char* list;
  } kKernels[] = {
      {kWin7MS, kWin7LS, "win7sp1.xml"},
      {(6u << 16) | 3u, (9600u << 16) | 16384u, "win81.xml"},
      {10u << 16, (19041u << 16) | 1u, "win10.xml"},
      {10u << 16, (22621u << 16) | 2861u, "win11-23h2.xml"},
      {10u << 16, (26100u << 16) | 1u, "win11-24h2.xml"},
  };
  for (const auto& k : kKernels) {
    server.ServeBytes(std::string("/mirror/lists/") + k.list,
                      PackCatalogText(ReadText(sources + "/remote/" + k.list), true, mirror));
  }
  std::string systemH = PackCatalogText(ReadText(sources + "/system.xml"), true, mirror);
  ASSERT_FALSE(systemH.empty());
  ASSERT_TRUE(LoadStoreDocument(u"system.h", systemH));

  for (const auto& k : kKernels) {
    ExpectedSystemFiles files;
    ASSERT_TRUE(SelectSystemFileList(&state, k.ms, k.ls, files)) << k.list;
    EXPECT_EQ(server.Requests(std::string("/mirror/lists/") + k.list), 1u) << k.list;
    EXPECT_GT(files.size(), 50u) << k.list;
    for (const auto& [path, url] : files) {
      EXPECT_EQ(path.substr(0, 11), u"X:\\Windows\\") << k.list;
      EXPECT_EQ(url.rfind(mirror + "/system/", 0), 0u) << k.list << ": " << url;
    }
  }
  // Wine's own kernel file names the Windows 7 SP1 list.
  DWORD ms = 0, ls = 0;
  ASSERT_TRUE(ReadKernelVersion(state.kernelImagePath, ms, ls));
  EXPECT_EQ(ms, kWin7MS);
  EXPECT_EQ(ls, kWin7LS);
  ExpectedSystemFiles win7;
  ASSERT_TRUE(SelectSystemFileList(&state, ms, ls, win7));
  EXPECT_EQ(server.Requests("/mirror/lists/win7sp1.xml"), 2u);
  EXPECT_EQ(win7.count(u"X:\\Windows\\System32\\kernel32.dll"), 1u);
}

// The index gives the answers of the one-by-one comparison, on a list
// with the traps of both: equal tails on other drives, prefixes, case.
TEST(PresentFileIndex, AnswersAsTheOneByOneComparisonDoes) {
  const PathList present = {u"C:\\Windows\\System32\\kernel32.dll", u"D:\\Windows\\System32\\user32.dll",
                            u"C:\\Windows\\System32\\drivers\\x.sys", u"C", u""};
  static const char16_t* const kExpected[] = {
      u"X:\\Windows\\System32\\kernel32.dll", u"C:\\Windows\\System32\\user32.dll",
      u"X:\\Windows\\System32\\Kernel32.dll", u"X:\\Windows\\System32\\kernel32.dl",
      u"X:\\Windows\\System32\\drivers\\x.sys", u"X", u"", u"Q",
      u"X:\\Windows\\System32\\kernel32.dll\\",
  };
  const PresentFileIndex index(present);
  const std::atomic<int32_t> running{0};
  for (const char16_t* expected : kExpected) {
    EXPECT_EQ(index.Contains(expected), FindPresentFileLinear(present, expected, running)) << ToUtf8(expected);
  }
  EXPECT_TRUE(index.Contains(u"Z:\\Windows\\System32\\user32.dll"));
  EXPECT_FALSE(index.Contains(u"Z:\\Windows\\System32\\USER32.dll"));
  const std::atomic<int32_t> stopped{1};
  EXPECT_FALSE(FindPresentFileLinear(present, u"X:\\Windows\\System32\\kernel32.dll", stopped));
}

}  // namespace
