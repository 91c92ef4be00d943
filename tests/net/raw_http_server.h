// A bare HTTP/1.1 server on 127.0.0.1 for the benchmarks and fuzz targets
// that need every byte of the answer in their own hands (a body of any
// size, or a response of any shape). It reads a request's head and lets the
// caller write the whole response; cpp-httplib (test_server.h) serves the
// tests, which want a well-formed server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace vx::test {

// A listening socket on 127.0.0.1 at a port the kernel picks, written to
// port; -1 (errno says why) when any step fails.
inline int ListenOnLoopback(int backlog, uint16_t& port) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, backlog) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    close(listener);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return listener;
}

// Takes one connection at a time for ever: reads the request's head (up to
// the blank line, or until the client stops sending), lets answer write the
// response to the socket, then closes it.
template <class Answer>
[[noreturn]] void ServeForever(int listener, Answer answer) {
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
    answer(client);
    close(client);
  }
}

}  // namespace vx::test
