#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "net/net_test_support.h"
#include "net/sinks.h"

namespace vx::test {
namespace {

const ::testing::Environment* const kCurl = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// The servers every download case may need: plain and TLS on 127.0.0.1, a
// second host on 127.0.0.2, and TLS servers whose certificates must fail.
class Servers {
 public:
  Servers()
      : http(Tls::kNone), https(Tls::kTrusted), otherHost(Tls::kNone, "127.0.0.2"),
        wrongName(Tls::kOtherHost), untrusted(Tls::kUntrusted) {
    for (TestServer* s : {&http, &https, &otherHost, &wrongName, &untrusted}) {
      s->ServeBytes("/body.bin", body);
      s->ServeBytes("/chunked.bin", body, BodyMode::kChunked);
    }
  }
  std::string RedirectTo(TestServer& from, const std::string& target) {
    return from.Url("/redirect?to=" + target);
  }

  const std::string body = PatternBody(3 * 1024 * 1024 + 17);
  TestServer http, https, otherHost, wrongName, untrusted;
};

enum class Expect { kBody, kEmpty, kNothing, kDropped, kMovedPage };

struct TransferCase {
  const char* what;
  std::string (*url)(Servers&);
  int result;
  Expect file;
};

const TransferCase kTransferCases[] = {
    {"body with length", [](Servers& s) { return s.http.Url("/body.bin"); }, 1, Expect::kBody},
    {"chunked body without length", [](Servers& s) { return s.http.Url("/chunked.bin"); }, 1, Expect::kBody},
    {"HTTPS with the trusted CA", [](Servers& s) { return s.https.Url("/body.bin"); }, 1, Expect::kBody},
    {"redirect to another host",
     [](Servers& s) { return s.RedirectTo(s.http, s.otherHost.Url("/body.bin")); }, 1, Expect::kBody},
    {"redirect from HTTP to HTTPS", [](Servers& s) { return s.RedirectTo(s.http, s.https.Url("/chunked.bin")); },
     1, Expect::kBody},
    {"empty 200", [](Servers& s) { return s.http.Url("/empty"); }, 1, Expect::kEmpty},
    // An error page must never pass for the file: it would be copied into
    // the system folder as a DLL.
    {"404 with an HTML body", [](Servers& s) { return s.http.Url("/missing"); }, 0, Expect::kEmpty},
    {"404 after a redirect", [](Servers& s) { return s.RedirectTo(s.http, s.https.Url("/missing")); }, 0,
     Expect::kEmpty},
    {"connection dropped mid-body", [](Servers& s) { return s.http.Url("/drop"); }, 0, Expect::kDropped},
    {"certificate for another host name", [](Servers& s) { return s.wrongName.Url("/body.bin"); }, 0,
     Expect::kEmpty},
    {"certificate from an untrusted CA", [](Servers& s) { return s.untrusted.Url("/body.bin"); }, 0,
     Expect::kEmpty},
    {"redirect to a local file", [](Servers& s) { return s.RedirectTo(s.http, "file:///etc/hostname"); }, 0,
     Expect::kEmpty},
    {"endless redirect loop", [](Servers& s) { return s.http.Url("/loop"); }, 0, Expect::kEmpty},
    // A redirect with no target is not followed; its page is not the file.
    {"redirect without a Location", [](Servers& s) { return s.https.Url("/nowhere"); }, 0, Expect::kMovedPage},
    {"file URL", [](Servers&) { return std::string("file:///etc/hostname"); }, 0, Expect::kEmpty},
};

using HttpClientTest = NetTest;

TEST_F(HttpClientTest, DownloadToFileStoresOnlyWhatASuccessfulAnswerCarries) {
  Servers servers;
  for (size_t i = 0; i < std::size(kTransferCases); ++i) {
    const TransferCase& c = kTransferCases[i];
    std::string name = "case" + std::to_string(i) + ".bin";
    std::u16string target = Target(name);
    int result = HttpClient::Instance()->DownloadToFile(c.url(servers).c_str(), target.c_str(), nullptr, nullptr);
    EXPECT_EQ(result, c.result) << "case " << i << ": " << c.what;
    ASSERT_TRUE(HostFileExists(HostTarget(name))) << "case " << i << ": " << c.what;
    std::string stored = ReadHostFile(HostTarget(name));
    switch (c.file) {
      case Expect::kBody:
        EXPECT_TRUE(stored == servers.body) << "case " << i << ": " << c.what << ", " << stored.size() << " bytes";
        break;
      case Expect::kEmpty:
        EXPECT_EQ(stored.size(), 0u) << "case " << i << ": " << c.what;
        break;
      case Expect::kDropped:
        EXPECT_EQ(stored, std::string(kDropAfter, 'd')) << "case " << i << ": " << c.what;
        break;
      case Expect::kMovedPage:
        EXPECT_EQ(stored, kMovedPage) << "case " << i << ": " << c.what;
        break;
      case Expect::kNothing:
        break;
    }
  }
}

TEST_F(HttpClientTest, FetchToMemoryReturnsOnlyNonEmptySuccessfulBodies) {
  Servers servers;
  for (size_t i = 0; i < std::size(kTransferCases); ++i) {
    const TransferCase& c = kTransferCases[i];
    int length = -7;
    char* data = HttpClient::Instance()->FetchToMemory(c.url(servers).c_str(), &length);
    bool expectBody = c.result == 1 && c.file == Expect::kBody;
    if (expectBody) {
      ASSERT_NE(data, nullptr) << "case " << i << ": " << c.what;
      EXPECT_EQ(length, static_cast<int>(servers.body.size())) << "case " << i << ": " << c.what;
      EXPECT_TRUE(std::string(data, static_cast<size_t>(length)) == servers.body) << "case " << i;
    } else {
      EXPECT_EQ(data, nullptr) << "case " << i << ": " << c.what;
      EXPECT_EQ(length, 0) << "case " << i << ": " << c.what;
    }
    std::free(data);
  }
}

TEST_F(HttpClientTest, FetchToMemoryRejectsMissingArguments) {
  TestServer server;
  server.ServeBytes("/list.xml", "<list/>");
  EXPECT_EQ(HttpClient::Instance()->FetchToMemory(server.Url("/list.xml").c_str(), nullptr), nullptr);
  int length = -7;
  EXPECT_EQ(HttpClient::Instance()->FetchToMemory(nullptr, &length), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(server.Requests("/list.xml"), 0u);
}

TEST_F(HttpClientTest, ExistingTargetIsReplacedNotAppended) {
  TestServer server;
  server.ServeBytes("/small.bin", "fresh contents");
  prefix_.WriteFile("drive_c/dl/old.bin", std::string(100000, 'x'));
  std::u16string target = Target("old.bin");
  ASSERT_EQ(HttpClient::Instance()->DownloadToFile(server.Url("/small.bin").c_str(), target.c_str(), nullptr,
                                                   nullptr),
            1);
  EXPECT_EQ(ReadHostFile(HostTarget("old.bin")), "fresh contents");
}

TEST_F(HttpClientTest, MissingArgumentsOrFolderMeanNoFileAndNoTransfer) {
  TestServer server;
  server.ServeBytes("/a.bin", "data");
  std::string url = server.Url("/a.bin");
  std::u16string target = Target("a.bin");
  std::u16string inMissingFolder = u"C:\\no\\such\\folder\\a.bin";
  HttpClient* client = HttpClient::Instance();
  EXPECT_EQ(client->DownloadToFile(nullptr, target.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(client->DownloadToFile(url.c_str(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(client->DownloadToFile(url.c_str(), inMissingFolder.c_str(), nullptr, nullptr), 0);
  EXPECT_FALSE(HostFileExists(HostTarget("a.bin")));
  EXPECT_FALSE(HostFileExists(prefix_.HostPath("no")));
  EXPECT_EQ(server.Requests("/a.bin"), 0u);
}

struct ProgressLog {
  std::vector<std::pair<double, double>> calls;
  std::thread::id thread;
  bool wrongThread = false;
};

void RecordProgress(void* context, double total, double received) {
  auto* log = static_cast<ProgressLog*>(context);
  if (std::this_thread::get_id() != log->thread) log->wrongThread = true;
  log->calls.emplace_back(total, received);
}

TEST_F(HttpClientTest, ProgressCarriesTheKnownTotalAndGrowingCountOnTheCallingThread) {
  TestServer server;
  const std::string body = PatternBody(8 * 1024 * 1024);
  server.ServeBytes("/big.bin", body);
  ProgressLog log;
  log.thread = std::this_thread::get_id();
  std::u16string target = Target("big.bin");
  ASSERT_EQ(HttpClient::Instance()->DownloadToFile(server.Url("/big.bin").c_str(), target.c_str(), RecordProgress,
                                                   &log),
            1);
  ASSERT_FALSE(log.calls.empty());
  EXPECT_FALSE(log.wrongThread);
  double previous = 0;
  for (size_t i = 0; i < log.calls.size(); ++i) {
    EXPECT_EQ(log.calls[i].first, static_cast<double>(body.size())) << "call " << i;
    EXPECT_GE(log.calls[i].second, 0.1) << "call " << i;
    EXPECT_GE(log.calls[i].second, previous) << "call " << i;
    previous = log.calls[i].second;
  }
  EXPECT_EQ(log.calls.back().second, static_cast<double>(body.size()));
}

TEST_F(HttpClientTest, WithoutAContentLengthProgressIsNeverCalled) {
  TestServer server;
  server.ServeBytes("/chunked.bin", PatternBody(2 * 1024 * 1024), BodyMode::kChunked);
  ProgressLog log;
  log.thread = std::this_thread::get_id();
  std::u16string target = Target("chunked.bin");
  EXPECT_EQ(HttpClient::Instance()->DownloadToFile(server.Url("/chunked.bin").c_str(), target.c_str(),
                                                   RecordProgress, &log),
            1);
  EXPECT_TRUE(log.calls.empty());
}

TEST_F(HttpClientTest, WorkerThreadsDownloadAtTheSameTime) {
  TestServer server;
  constexpr int kThreads = 4;
  std::vector<std::string> bodies;
  for (int t = 0; t < kThreads; ++t) {
    bodies.push_back(PatternBody(1024 * 1024 + static_cast<size_t>(t), static_cast<uint32_t>(t + 10)));
    server.ServeBytes("/f" + std::to_string(t), bodies.back());
  }
  int results[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::u16string target = Target("f" + std::to_string(t));
      results[t] = HttpClient::Instance()->DownloadToFile(server.Url("/f" + std::to_string(t)).c_str(),
                                                          target.c_str(), nullptr, nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], 1) << "thread " << t;
    EXPECT_TRUE(ReadHostFile(HostTarget("f" + std::to_string(t))) == bodies[static_cast<size_t>(t)])
        << "thread " << t;
  }
}

// A full disk, made with a file size limit on a child process: the write
// fails, the transfer stops with 0, and what fitted stays in the file.
TEST_F(HttpClientTest, DiskThatFillsDuringTheDownloadFailsIt) {
  TestServer server;
  server.ServeBytes("/large.bin", PatternBody(6 * 1024 * 1024));
  constexpr rlim_t kLimit = 256 * 1024;
  std::string url = server.Url("/large.bin");
  std::u16string target = Target("large.bin");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
    _exit(HttpClient::Instance()->DownloadToFile(url.c_str(), target.c_str(), nullptr, nullptr));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(HostFileExists(HostTarget("large.bin")));
  std::string stored = ReadHostFile(HostTarget("large.bin"));
  EXPECT_LE(stored.size(), kLimit);
  EXPECT_TRUE(stored == PatternBody(6 * 1024 * 1024).substr(0, stored.size()));
}

// The memory sink keeps each block in order and grows by exactly its size.
TEST(MemorySinkTest, AppendsBlocksInOrder) {
  const std::string blocks[] = {"", "a", std::string(70000, 'b'), "", "cd", PatternBody(5000)};
  vx::net::MemorySink sink;
  std::string expected;
  for (size_t i = 0; i < std::size(blocks); ++i) {
    std::string copy = blocks[i];
    EXPECT_EQ(vx::net::MemorySinkWrite(copy.data(), 1, copy.size(), &sink), copy.size()) << "block " << i;
    expected += blocks[i];
    ASSERT_EQ(sink.count, expected.size()) << "block " << i;
  }
  EXPECT_TRUE(std::string(sink.data, sink.count) == expected);
  std::free(sink.data);
}

}  // namespace
}  // namespace vx::test
