// FetchToMemory against a loopback server that answers every connection
// with the fuzz input as the raw HTTP response and then closes it. The
// result must be consistent: a buffer with its length, or null and 0.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "net/http_client.h"

namespace {

std::mutex answerMutex;
std::string answer;

void Serve(int listener) {
  for (;;) {
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(answerMutex);
      reply = answer;
    }
    send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(client);
  }
}

std::string StartServer() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 64) != 0)
    abort();
  socklen_t length = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
  std::thread(Serve, listener).detach();
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/list.xml";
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
