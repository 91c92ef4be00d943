// FetchToMemory against a loopback server that answers every connection
// with the fuzz input as the raw HTTP response and then closes it. The
// result must be consistent: a buffer with its length, or null and 0.
#include <curl/curl.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "net/http_client.h"
#include "tests/net/raw_http_server.h"

namespace {

std::mutex answerMutex;
std::string answer;

void SendAnswer(int client) {
  std::string reply;
  {
    std::lock_guard<std::mutex> lock(answerMutex);
    reply = answer;
  }
  send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
}

std::string StartServer() {
  uint16_t port = 0;
  int listener = vx::test::ListenOnLoopback(64, port);
  if (listener < 0) abort();
  std::thread([listener] { vx::test::ServeForever(listener, SendAnswer); }).detach();
  return "http://127.0.0.1:" + std::to_string(port) + "/list.xml";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string url = [] {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) abort();
    return StartServer();
  }();
  {
    std::lock_guard<std::mutex> lock(answerMutex);
    answer.assign(reinterpret_cast<const char*>(data), size);
  }
  int length = -1;
  char* body = HttpClient::Instance()->FetchToMemory(url.c_str(), &length);
  if ((body == nullptr) != (length == 0) || length < 0) __builtin_trap();
  std::free(body);
  return 0;
}
