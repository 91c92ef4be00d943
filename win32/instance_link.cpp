// The single-instance link: each top-level window of this process listens
// on an abstract socket named after its class and title, so that a second
// start of the program finds the first one's window and works it through a
// stand-in handle (a RemoteWindow). Only processes of the same user are
// served or believed.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "win32/messages.h"
#include "win32/messages_internal.h"
#include "win32/strings.h"

namespace vx::win32 {

struct Listener {
  int fd = -1;
  std::atomic<bool> stopped{false};
  ~Listener() {
    if (fd >= 0) close(fd);
  }
};

namespace {

std::string DisplayName() {
  const char* display = getenv("DISPLAY");
  if (!display || !*display) display = getenv("WAYLAND_DISPLAY");
  return display ? display : "";
}

// The abstract socket address of a top-level window: one per user, display,
// class (case-insensitive, as window classes are) and title.
std::string InstanceAddress(std::u16string_view className, std::u16string_view title) {
  uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](std::u16string_view text) {
    for (char16_t c : text) {
      hash ^= static_cast<uint64_t>(c);
      hash *= 1099511628211ull;
    }
  };
  mix(Folded(className));
  mix(u"\x01");
  mix(title);
  char buffer[96];
  snprintf(buffer, sizeof buffer, "vexilor/%u/%s/%016llx", static_cast<unsigned>(getuid()),
           DisplayName().c_str(), static_cast<unsigned long long>(hash));
  return std::string(1, '\0') + buffer;
}

sockaddr_un SocketAddress(const std::string& address, socklen_t& length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t n = std::min(address.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, address.data(), n);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
  return addr;
}

bool PeerIsOurUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

// The commands a stand-in sends: one letter, then an argument for some.
struct Command {
  char letter;
  BOOL (*run)(HWND hwnd, const char* argument);
};

const Command kCommands[] = {
    {'P', [](HWND hwnd, const char*) { return IsWindow(hwnd); }},
    {'S', [](HWND hwnd, const char* argument) { return ShowWindow(hwnd, atoi(argument)); }},
    {'F', [](HWND hwnd, const char*) { return SetForegroundWindow(hwnd); }},
    {'I', [](HWND hwnd, const char*) { return IsIconic(hwnd); }},
    {'V', [](HWND hwnd, const char*) { return IsWindowVisible(hwnd); }},
};

char RunCommand(HWND hwnd, const std::string& command) {
  if (command.empty()) return '0';
  for (const Command& entry : kCommands)
    if (entry.letter == command[0]) return entry.run(hwnd, command.c_str() + 1) ? '1' : '0';
  return '0';
}

// Serves the commands of one top-level window: each connection carries one
// command line and gets "1" or "0" back. The command runs on the window's
// own thread.
void ServeListener(std::shared_ptr<Listener> listener, HWND hwnd) {
  while (!listener->stopped.load()) {
    int client = accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // shut down
    }
    // An abstract address is open to every user of the machine: only our
    // own user may work our windows.
    if (!PeerIsOurUser(client)) {
      close(client);
      continue;
    }
    timeval timeout{2, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string command;
    char c;
    while (command.size() < 32 && read(client, &c, 1) == 1 && c != '\n') command.push_back(c);
    char reply[2] = {RunCommand(hwnd, command), '\n'};
    ssize_t n = send(client, reply, sizeof reply, MSG_NOSIGNAL);
    (void)n;  // the asking process may have gone
    close(client);
  }
}

// One command to the window of another process; '0' when it cannot be
// reached.
char SendCommand(const std::string& address, const std::string& command) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return '0';
  socklen_t length;
  sockaddr_un addr = SocketAddress(address, length);
  char reply = '0';
  // Another user's process holding the address is not our instance.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0 && PeerIsOurUser(fd)) {
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string line = command + "\n";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
      char c;
      if (read(fd, &c, 1) == 1) reply = c;
    }
  }
  close(fd);
  return reply;
}

// A stand-in for a top-level window of another process: every call is a
// command over the socket of that window.
class RemoteWindow : public Window {
 public:
  RemoteWindow(std::string address, std::u16string_view className, std::u16string_view title)
      : address(std::move(address)), className_(className), title_(title) {}

  bool Exists() override { return Ask("P"); }
  BOOL Show(int command) override { return Ask("S" + std::to_string(command)); }
  BOOL BringToFront() override { return Ask("F"); }
  BOOL Iconic() override { return Ask("I"); }
  BOOL Visible() override { return Ask("V"); }
  std::u16string Title() override { return title_; }
  std::u16string ClassName() override { return className_; }

  const std::string address;

 private:
  bool Ask(const std::string& command) const { return SendCommand(address, command) == '1'; }

  const std::u16string className_;
  const std::u16string title_;
};

}  // namespace

std::shared_ptr<Listener> StartListener(HWND hwnd, const std::u16string& className, const std::u16string& title) {
  auto listener = std::make_shared<Listener>();
  listener->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener->fd < 0) return nullptr;
  socklen_t length;
  sockaddr_un addr = SocketAddress(InstanceAddress(className, title), length);
  // A second window of the same class and title keeps no address: the first
  // one is what FindWindowW finds, as on Windows.
  if (bind(listener->fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || listen(listener->fd, 8) != 0)
    return nullptr;
  std::thread(ServeListener, listener, hwnd).detach();
  return listener;
}

void StopListener(const std::shared_ptr<Listener>& listener) {
  if (!listener) return;
  listener->stopped.store(true);
  shutdown(listener->fd, SHUT_RDWR);
}

HWND FindRemoteWindow(std::u16string_view className, std::u16string_view title) {
  std::string address = InstanceAddress(className, title);
  if (SendCommand(address, "P") != '1') return nullptr;
  Station& station = TheStation();
  std::lock_guard<std::mutex> lock(station.mutex);
  for (auto& [key, window] : station.windows) {
    auto* remote = dynamic_cast<RemoteWindow*>(window.get());
    if (remote && remote->address == address) return reinterpret_cast<HWND>(key);
  }
  return AddWindowLocked(station, std::make_shared<RemoteWindow>(address, className, title));
}

}  // namespace vx::win32
