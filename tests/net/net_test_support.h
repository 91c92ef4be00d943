// Shared set-up of the net tests: libcurl initialised once for the process,
// the test CA trusted, and a throw-away prefix whose C: holds the targets.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "net/http_client.h"
#include "net/test_server.h"
#include "win32/prefix_fixture.h"
#include "win32/strings.h"

namespace vx::test {

class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    HttpClient::SetCaBundle(TestPki::Get().caFile);
  }
  void TearDown() override { curl_global_cleanup(); }
};

// A body that shows any misplaced or lost block: every 4-byte word differs.
inline std::string PatternBody(size_t size, uint32_t seed = 1) {
  std::string body(size, '\0');
  uint32_t x = seed * 2654435761u;
  for (size_t i = 0; i < size; ++i) {
    if (i % 4 == 0) x = x * 1664525u + 1013904223u;
    body[i] = static_cast<char>(x >> (8 * (i % 4)));
  }
  return body;
}

inline bool HostFileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The prefix with C:\dl as the download folder.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override { prefix_.MakeDirs("drive_c/dl"); }

  // Windows path of a file in the download folder, and its host path.
  std::u16string Target(const std::string& name) const { return u"C:\\dl\\" + vx::win32::FromUtf8(name); }
  std::string HostTarget(const std::string& name) const { return prefix_.HostPath("dl/" + name); }

  PrefixFixture prefix_;
};

}  // namespace vx::test
