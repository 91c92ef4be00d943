#include <cstdlib>
#include <future>

#include "net/net_test_support.h"

namespace vx::test {
namespace {

const ::testing::Environment* const kCurl = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

using StalledTransferTest = NetTest;

// A body that stops moving: the download gives up after 60 seconds below
// 30 bytes per second, the fetch after its 30 seconds in all, and both fail.
// Both run at once so that the test waits only for the longer limit.
TEST_F(StalledTransferTest, BothOperationsGiveUpOnABodyThatStalls) {
  TestServer server;
  std::string url = server.Url("/stall");
  std::u16string target = Target("stalled.bin");
  auto download = std::async(std::launch::async, [&] {
    return HttpClient::Instance()->DownloadToFile(url.c_str(), target.c_str(), nullptr, nullptr);
  });
  int length = -7;
  char* data = HttpClient::Instance()->FetchToMemory(url.c_str(), &length);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0);
  std::free(data);
  EXPECT_EQ(download.get(), 0);
  EXPECT_EQ(ReadHostFile(HostTarget("stalled.bin")), std::string(kStallPrefix, 's'));
}

}  // namespace
}  // namespace vx::test
