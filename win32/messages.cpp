#include "win32/messages.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/messages_internal.h"
#include "win32/strings.h"
#include "win32/threads.h"

namespace vx::win32 {
namespace {

constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;

struct Queue;

struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  const std::function<LRESULT()>* call = nullptr;  // a carried-over call instead of a message
  LRESULT result = 0;
  std::atomic<bool> done{false};
  std::shared_ptr<Queue> sender;
};

struct Queue {
  DWORD threadId = 0;
  int wakeFd = -1;
  std::mutex mutex;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::deque<MSG> posted;
  bool quit = false;
  int quitCode = 0;
  bool alive = true;
  std::atomic<int> waitingOnObjects{0};

  Queue() : threadId(GetCurrentThreadId()), wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Queue() {
    if (wakeFd >= 0) close(wakeFd);
  }
  void Wake() {
    uint64_t one = 1;
    ssize_t n = write(wakeFd, &one, sizeof one);
    (void)n;  // a full counter is still a wake-up
  }
  void ResetWake() {
    uint64_t value;
    ssize_t n = read(wakeFd, &value, sizeof value);
    (void)n;  // EAGAIN: nothing was pending
  }
  // Waits for a wake-up; -1 waits for ever.
  void WaitWake(int milliseconds) {
    pollfd fd{wakeFd, POLLIN, 0};
    while (poll(&fd, 1, milliseconds) < 0 && errno == EINTR) {
    }
  }
};

struct Listener;

struct WindowRecord {
  DWORD ownerThread = 0;
  std::shared_ptr<Queue> queue;
  WNDPROC proc = nullptr;
  std::u16string className;
  std::u16string title;
  LONG_PTR userData = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;
  WindowHost* host = nullptr;
  bool visible = false;
  bool iconic = false;
  bool destroying = false;
  std::shared_ptr<Listener> listener;
  // A stand-in for a window of another process: the address of its socket.
  bool remote = false;
  std::string remoteAddress;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
  std::unordered_map<uintptr_t, std::shared_ptr<WindowRecord>> windows;
  std::map<std::u16string, WNDCLASSEXW> classes;  // by folded name
  uintptr_t nextWindow = 0x10000;
};

Registry& Reg() {
  static Registry* registry = new Registry;  // used by detached threads until exit
  return *registry;
}

void WakeObjectWaiters() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  for (auto& [id, queue] : reg.queues)
    if (queue->waitingOnObjects.load() > 0) queue->Wake();
}

// Owns the calling thread's queue and lets it go when the thread ends, for
// threads that were not started by CreateThread too.
struct QueueHolder {
  std::shared_ptr<Queue> queue;
  ~QueueHolder() { ReleaseThreadQueue(); }
};
thread_local QueueHolder currentQueue;

Queue& EnsureQueue() {
  if (!currentQueue.queue) {
    static std::once_flag observerOnce;
    std::call_once(observerOnce, [] { SetSignalObserver(&WakeObjectWaiters); });
    auto queue = std::make_shared<Queue>();
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.queues[queue->threadId] = queue;
    currentQueue.queue = queue;
  }
  return *currentQueue.queue;
}

std::shared_ptr<WindowRecord> FindRecord(HWND hwnd) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto it = reg.windows.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == reg.windows.end()) return nullptr;
  return it->second;
}

void Complete(SentMessage& message, LRESULT result) {
  message.result = result;
  auto sender = message.sender;
  message.done.store(true);
  if (sender) sender->Wake();
}

LRESULT RunSent(const SentMessage& message) {
  if (message.call) return (*message.call)();
  auto record = FindRecord(message.hwnd);
  if (!record || record->ownerThread != GetCurrentThreadId()) return 0;
  WNDPROC proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(message.hwnd, GWLP_WNDPROC));
  return proc ? proc(message.hwnd, message.message, message.wParam, message.lParam) : 0;
}

// Delivers every message sent to this thread, oldest first; true when one
// was delivered.
bool DeliverSent(Queue& queue) {
  bool any = false;
  for (;;) {
    std::shared_ptr<SentMessage> message;
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      if (queue.sent.empty()) return any;
      message = queue.sent.front();
      queue.sent.pop_front();
    }
    Complete(*message, RunSent(*message));
    any = true;
  }
}

bool Matches(const MSG& msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (hwnd && msg.hwnd != hwnd) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return msg.message >= filterMin && msg.message <= filterMax;
}

// Hands a message to another thread's queue and waits for its result while
// delivering what is sent to this thread. False when the target is gone.
bool SendToQueue(const std::shared_ptr<Queue>& target, const std::shared_ptr<SentMessage>& message) {
  Queue& own = EnsureQueue();
  message->sender = currentQueue.queue;
  {
    std::lock_guard<std::mutex> lock(target->mutex);
    if (!target->alive) return false;
    target->sent.push_back(message);
  }
  target->Wake();
  for (;;) {
    own.ResetWake();
    if (message->done.load()) return true;
    DeliverSent(own);
    if (message->done.load()) return true;
    own.WaitWake(-1);
  }
}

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

// Serves the single-instance commands of one top-level window: each
// connection carries one command line and gets "1" or "0" back. The command
// runs on the window's own thread.
struct Listener {
  int fd = -1;
  std::atomic<bool> stopped{false};
  ~Listener() {
    if (fd >= 0) close(fd);
  }
};

bool PeerIsOurUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

char RunRemoteCommand(HWND hwnd, const std::string& command) {
  if (command.empty()) return '0';
  switch (command[0]) {
    case 'P':
      return IsWindow(hwnd) ? '1' : '0';
    case 'S':
      return ShowWindow(hwnd, atoi(command.c_str() + 1)) ? '1' : '0';
    case 'F':
      return SetForegroundWindow(hwnd) ? '1' : '0';
    case 'I':
      return IsIconic(hwnd) ? '1' : '0';
    case 'V':
      return IsWindowVisible(hwnd) ? '1' : '0';
  }
  return '0';
}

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
    char reply[2] = {RunRemoteCommand(hwnd, command), '\n'};
    ssize_t n = send(client, reply, sizeof reply, MSG_NOSIGNAL);
    (void)n;  // the asking process may have gone
    close(client);
  }
}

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

// One command to the window of another process; '0' when it cannot be
// reached.
char RemoteCommand(const std::string& address, const std::string& command) {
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

void SetWideText(LPWSTR buffer, int maxCount, const std::u16string& text, int& written) {
  written = 0;
  if (!buffer || maxCount <= 0) return;
  size_t n = std::min(text.size(), static_cast<size_t>(maxCount - 1));
  std::copy(text.begin(), text.begin() + static_cast<ptrdiff_t>(n), buffer);
  buffer[n] = 0;
  written = static_cast<int>(n);
}

}  // namespace

bool CurrentThreadHasQueue() { return currentQueue.queue != nullptr; }

bool WaitDeliveringSent(const std::function<bool()>& done, DWORD milliseconds) {
  Queue& queue = EnsureQueue();
  queue.waitingOnObjects.fetch_add(1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  bool result = false;
  for (;;) {
    queue.ResetWake();
    DeliverSent(queue);
    if (done()) {
      result = true;
      break;
    }
    int wait = -1;
    if (milliseconds != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      wait = static_cast<int>(left.count());
    }
    queue.WaitWake(wait);
  }
  queue.waitingOnObjects.fetch_sub(1);
  return result;
}

void ReleaseThreadQueue() {
  auto queue = std::move(currentQueue.queue);
  if (!queue) return;
  std::deque<std::shared_ptr<SentMessage>> pending;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->alive = false;
    pending.swap(queue->sent);
  }
  for (auto& message : pending) Complete(*message, 0);
  std::vector<std::shared_ptr<WindowRecord>> gone;
  {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.queues.erase(queue->threadId);
    for (auto it = reg.windows.begin(); it != reg.windows.end();) {
      if (!it->second->remote && it->second->ownerThread == queue->threadId) {
        gone.push_back(it->second);
        it = reg.windows.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& record : gone) StopListener(record->listener);
}

HWND CreatePlainWindow(WNDPROC proc, LPCWSTR title) {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"VexilorPlainWindow";
    RegisterClassExW(&wc);
  });
  HWND hwnd = CreateWindowExW(0, u"VexilorPlainWindow", title ? title : u"", 0, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr);
  if (hwnd) SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
  return hwnd;
}

void SetWindowHost(HWND hwnd, WindowHost* host) {
  auto record = FindRecord(hwnd);
  if (!record) return;
  std::lock_guard<std::mutex> lock(Reg().mutex);
  record->host = host;
}

LRESULT CallOnWindowThread(HWND hwnd, const std::function<LRESULT()>& call) {
  auto record = FindRecord(hwnd);
  if (!record || record->remote) return 0;
  if (record->ownerThread == GetCurrentThreadId()) return call();
  auto message = std::make_shared<SentMessage>();
  message->hwnd = hwnd;
  message->call = &call;
  if (!SendToQueue(record->queue, message)) return 0;
  return message->result;
}

int MessageQueueWakeFd() { return EnsureQueue().wakeFd; }

bool MessageQueueHasWork() {
  Queue& queue = EnsureQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  return !queue.sent.empty() || !queue.posted.empty() || queue.quit;
}

}  // namespace vx::win32

using namespace vx::win32;

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
  if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto [it, inserted] = reg.classes.emplace(Folded(windowClass->lpszClassName), *windowClass);
  if (!inserted) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // The copy must not point at the caller's text.
  static std::deque<std::u16string> names;
  names.emplace_back(windowClass->lpszClassName);
  it->second.lpszClassName = names.back().c_str();
  return static_cast<ATOM>(0xC000 + reg.classes.size());
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  if (!className) return FALSE;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  return reg.classes.erase(Folded(className)) ? TRUE : FALSE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!className) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  Queue& queue = EnsureQueue();
  auto record = std::make_shared<WindowRecord>();
  HWND hwnd;
  {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto cls = reg.classes.find(Folded(className));
    if (cls == reg.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    record->ownerThread = queue.threadId;
    record->queue = currentQueue.queue;
    record->proc = cls->second.lpfnWndProc;
    record->className = cls->second.lpszClassName;
    record->title = windowName ? windowName : u"";
    record->style = style;
    record->exStyle = exStyle;
    record->parent = parent;
    record->visible = (style & WS_VISIBLE) != 0;
    hwnd = reinterpret_cast<HWND>(reg.nextWindow);
    reg.nextWindow += 2;
    reg.windows.emplace(reinterpret_cast<uintptr_t>(hwnd), record);
  }
  // Findable from other processes from the start, as the window is from
  // this one: a second start during a long WM_CREATE finds the first.
  if (!(style & WS_CHILD)) {
    auto listener = StartListener(hwnd, record->className, record->title);
    std::lock_guard<std::mutex> lock(Reg().mutex);
    record->listener = listener;
  }
  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                   windowName, className, exStyle};
  if (!SendMessageW(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    StopListener(record->listener);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  auto record = FindRecord(hwnd);
  if (!record || record->remote) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (record->ownerThread != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    if (record->destroying) return TRUE;
    record->destroying = true;
  }
  StopListener(record->listener);
  if (WNDPROC proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC))) {
    proc(hwnd, WM_DESTROY, 0, 0);
    proc(hwnd, WM_NCDESTROY, 0, 0);
  }
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.windows.erase(reinterpret_cast<uintptr_t>(hwnd));
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  auto record = FindRecord(hwnd);
  if (!record) return FALSE;
  if (record->remote) return RemoteCommand(record->remoteAddress, "P") == '1' ? TRUE : FALSE;
  return TRUE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
  }
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  auto record = FindRecord(hwnd);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> lock(Reg().mutex);
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_USERDATA:
      old = record->userData;
      record->userData = value;
      break;
    case GWL_STYLE:
      old = record->style;
      record->style = static_cast<DWORD>(value);
      break;
    case GWL_EXSTYLE:
      old = record->exStyle;
      record->exStyle = static_cast<DWORD>(value);
      break;
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(record->proc);
      record->proc = reinterpret_cast<WNDPROC>(value);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
  }
  return old;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  auto record = FindRecord(hwnd);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> lock(Reg().mutex);
  switch (index) {
    case GWLP_USERDATA:
      return record->userData;
    case GWL_STYLE:
      return record->style;
    case GWL_EXSTYLE:
      return record->exStyle;
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(record->proc);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  auto record = FindRecord(hwnd);
  if (!record || record->remote) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::shared_ptr<Listener> old;
  bool topLevel;
  {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    record->title = text ? text : u"";
    old = std::move(record->listener);
    topLevel = !(record->style & WS_CHILD);
  }
  // The window is found under its new title from now on.
  StopListener(old);
  if (topLevel) {
    auto listener = StartListener(hwnd, record->className, text ? text : u"");
    std::lock_guard<std::mutex> lock(Reg().mutex);
    record->listener = listener;
  }
  SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  return TRUE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
  auto record = FindRecord(hwnd);
  int written = 0;
  if (!record) {
    SetWideText(buffer, maxCount, u"", written);
    return 0;
  }
  std::u16string title;
  {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    title = record->title;
  }
  SetWideText(buffer, maxCount, title, written);
  return written;
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int maxCount) {
  auto record = FindRecord(hwnd);
  int written = 0;
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  SetWideText(buffer, maxCount, record->className, written);
  return written;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  auto record = FindRecord(hwnd);
  if (!record || record->remote) return 0;
  if (processId) *processId = GetCurrentProcessId();
  return record->ownerThread;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> target;
  if (!hwnd) {
    EnsureQueue();
    target = currentQueue.queue;
  } else {
    auto record = FindRecord(hwnd);
    if (!record || record->remote) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    target = record->queue;
  }
  {
    std::lock_guard<std::mutex> lock(target->mutex);
    if (!target->alive) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    target->posted.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount(), {0, 0}});
  }
  target->Wake();
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> target;
  {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.queues.find(threadId);
    if (it != reg.queues.end()) target = it->second;
  }
  if (!target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(target->mutex);
    if (!target->alive) return FALSE;
    target->posted.push_back(MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}});
  }
  target->Wake();
  return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto record = FindRecord(hwnd);
  if (!record || record->remote) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (record->ownerThread == GetCurrentThreadId()) {
    WNDPROC proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
  }
  auto sent = std::make_shared<SentMessage>();
  sent->hwnd = hwnd;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  if (!SendToQueue(record->queue, sent)) return 0;
  return sent->result;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  Queue& queue = EnsureQueue();
  queue.ResetWake();
  DeliverSent(queue);
  std::lock_guard<std::mutex> lock(queue.mutex);
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (!Matches(*it, hwnd, filterMin, filterMax)) continue;
    if (msg) *msg = *it;
    if (removeMsg & PM_REMOVE) queue.posted.erase(it);
    return TRUE;
  }
  // The quit request comes once the posted messages are gone, as there.
  if (queue.quit && (filterMin == 0 && filterMax == 0 ? true : WM_QUIT >= filterMin && WM_QUIT <= filterMax)) {
    if (msg) *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, GetTickCount(), {0, 0}};
    if (removeMsg & PM_REMOVE) queue.quit = false;
    return TRUE;
  }
  return FALSE;
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Queue& queue = EnsureQueue();
  while (!PeekMessageW(msg, hwnd, filterMin, filterMax, PM_REMOVE)) queue.WaitWake(-1);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  auto record = FindRecord(msg->hwnd);
  if (!record || record->remote || record->ownerThread != GetCurrentThreadId()) return 0;
  WNDPROC proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(msg->hwnd, GWLP_WNDPROC));
  return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

void PostQuitMessage(int exitCode) {
  Queue& queue = EnsureQueue();
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.quit = true;
    queue.quitCode = exitCode;
  }
  queue.Wake();
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  Registry& reg = Reg();
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (auto& [key, record] : reg.windows) {
      if (record->remote || (record->style & WS_CHILD) || record->destroying) continue;
      if (className && !EqualNoCase(record->className, className)) continue;
      if (windowName && record->title != windowName) continue;
      return reinterpret_cast<HWND>(key);
    }
  }
  // Another process's window is reachable only by both names.
  if (!className || !windowName) return nullptr;
  std::string address = InstanceAddress(className, windowName);
  if (RemoteCommand(address, "P") != '1') return nullptr;
  std::lock_guard<std::mutex> lock(reg.mutex);
  for (auto& [key, record] : reg.windows)
    if (record->remote && record->remoteAddress == address) return reinterpret_cast<HWND>(key);
  auto record = std::make_shared<WindowRecord>();
  record->remote = true;
  record->remoteAddress = address;
  record->className = className;
  record->title = windowName;
  HWND hwnd = reinterpret_cast<HWND>(reg.nextWindow);
  reg.nextWindow += 2;
  reg.windows.emplace(reinterpret_cast<uintptr_t>(hwnd), record);
  return hwnd;
}

BOOL ShowWindow(HWND hwnd, int command) {
  auto record = FindRecord(hwnd);
  if (!record) return FALSE;
  if (record->remote) return RemoteCommand(record->remoteAddress, "S" + std::to_string(command)) == '1';
  return static_cast<BOOL>(CallOnWindowThread(hwnd, [&]() -> LRESULT {
    if (record->host) {
      bool wasVisible = record->host->HostIsVisible();
      record->host->HostShow(command);
      return wasVisible;
    }
    std::lock_guard<std::mutex> lock(Reg().mutex);
    bool wasVisible = record->visible;
    switch (command) {
      case SW_HIDE:
        record->visible = false;
        break;
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
        record->visible = true;
        record->iconic = true;
        break;
      case SW_SHOW:
        record->visible = true;
        break;
      default:  // normal, restore, maximise
        record->visible = true;
        record->iconic = false;
        break;
    }
    return wasVisible;
  }));
}

BOOL SetForegroundWindow(HWND hwnd) {
  auto record = FindRecord(hwnd);
  if (!record) return FALSE;
  if (record->remote) return RemoteCommand(record->remoteAddress, "F") == '1';
  return static_cast<BOOL>(CallOnWindowThread(hwnd, [&]() -> LRESULT {
    if (record->host) record->host->HostBringToFront();
    return TRUE;
  }));
}

BOOL IsIconic(HWND hwnd) {
  auto record = FindRecord(hwnd);
  if (!record) return FALSE;
  if (record->remote) return RemoteCommand(record->remoteAddress, "I") == '1';
  return static_cast<BOOL>(CallOnWindowThread(hwnd, [&]() -> LRESULT {
    if (record->host) return record->host->HostIsIconic();
    std::lock_guard<std::mutex> lock(Reg().mutex);
    return record->iconic;
  }));
}

BOOL IsWindowVisible(HWND hwnd) {
  auto record = FindRecord(hwnd);
  if (!record) return FALSE;
  if (record->remote) return RemoteCommand(record->remoteAddress, "V") == '1';
  return static_cast<BOOL>(CallOnWindowThread(hwnd, [&]() -> LRESULT {
    if (record->host) return record->host->HostIsVisible();
    std::lock_guard<std::mutex> lock(Reg().mutex);
    return record->visible;
  }));
}
