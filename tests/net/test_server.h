// Local HTTP and HTTPS servers for tests, on loopback addresses only, with a
// test CA and certificates made at first use. Each server lives in the test
// that creates it and stops when it goes out of scope.
//
// Routes every server offers:
//   /missing       404 with the HTML page kNotFoundPage
//   /empty         200 with an empty body
//   /redirect?to=U 302 to the URL U (another host, or HTTP to HTTPS)
//   /loop          302 to itself, for ever
//   /nowhere       302 with the HTML page kMovedPage and no Location
//   /stall         announces 1 MiB, sends kStallPrefix bytes, then stalls
//                  until the server stops
//   /drop          announces 1 MiB, sends 64 KiB, then drops the connection
// and whatever ServeBytes adds.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vx::test {

inline constexpr const char* kNotFoundPage =
    "<!DOCTYPE html><html><head><title>404 Not Found</title></head>"
    "<body><h1>Not Found</h1></body></html>";
inline constexpr const char* kMovedPage =
    "<!DOCTYPE html><html><head><title>302 Found</title></head>"
    "<body><h1>Found</h1></body></html>";
inline constexpr size_t kStallPrefix = 100;
inline constexpr size_t kAnnouncedSize = 1024 * 1024;
inline constexpr size_t kDropAfter = 64 * 1024;

// PEM files in a private temp folder that is removed when the process ends.
struct TestPki {
  std::string caFile;  // the test CA; trust it with HttpClient::SetCaBundle
  std::string serverCert, serverKey;  // IP names 127.0.0.1 and 127.0.0.2
  std::string otherHostCert, otherHostKey;  // only the name "wrong.example"
  std::string untrustedCert, untrustedKey;  // 127.0.0.1, from a CA nobody trusts
  static const TestPki& Get();
};

enum class Tls { kNone, kTrusted, kOtherHost, kUntrusted };

enum class BodyMode {
  kLength,   // with Content-Length
  kChunked,  // chunked transfer coding, no length
};

class TestServer {
 public:
  // host must be a loopback address (127.0.0.1 or 127.0.0.2).
  explicit TestServer(Tls tls = Tls::kNone, const std::string& host = "127.0.0.1");
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const;
  // "http://127.0.0.1:port" or "https://...".
  std::string Origin() const;
  std::string Url(const std::string& path) const;

  // Serves body under path (beginning with "/").
  void ServeBytes(const std::string& path, std::string body, BodyMode mode = BodyMode::kLength);

  // How many requests reached path so far.
  size_t Requests(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vx::test
