// Message queues and their delivery: one queue per thread that owns a
// window or sends to one, sent messages delivered before posted ones, and
// the waits of threads.h that deliver while they wait.
#include "win32/messages.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/messages_internal.h"
#include "win32/threads.h"

namespace vx::win32 {

Queue::Queue() : threadId(GetCurrentThreadId()), wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Queue::~Queue() {
  if (wakeFd >= 0) close(wakeFd);
}

void Queue::Wake() {
  uint64_t one = 1;
  ssize_t n = write(wakeFd, &one, sizeof one);
  (void)n;  // a full counter is still a wake-up
}

void Queue::ResetWake() {
  uint64_t value;
  ssize_t n = read(wakeFd, &value, sizeof value);
  (void)n;  // EAGAIN: nothing was pending
}

void Queue::WaitWake(int milliseconds) {
  pollfd fd{wakeFd, POLLIN, 0};
  while (poll(&fd, 1, milliseconds) < 0 && errno == EINTR) {
  }
}

Station& TheStation() {
  static Station* station = new Station;  // used by detached threads until exit
  return *station;
}

namespace {

void WakeObjectWaiters() {
  Station& station = TheStation();
  std::lock_guard<std::mutex> lock(station.mutex);
  for (auto& [id, queue] : station.queues)
    if (queue->waitingOnObjects.load() > 0) queue->Wake();
}

void ReleaseThreadQueue();

// Owns the calling thread's queue and lets it go when the thread ends, for
// threads that were not started by CreateThread too.
struct QueueHolder {
  std::shared_ptr<Queue> queue;
  ~QueueHolder() { ReleaseThreadQueue(); }
};
thread_local QueueHolder currentQueue;

void Complete(SentMessage& message, LRESULT result) {
  message.result = result;
  auto sender = message.sender;
  message.done.store(true);
  if (sender) sender->Wake();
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
    Complete(*message, (*message->call)());
    any = true;
  }
}

bool InFilter(UINT message, UINT filterMin, UINT filterMax) {
  if (filterMin == 0 && filterMax == 0) return true;
  return message >= filterMin && message <= filterMax;
}

bool Matches(const MSG& msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (hwnd && msg.hwnd != hwnd) return false;
  return InFilter(msg.message, filterMin, filterMax);
}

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

// Pending sent messages fail (their senders get 0) and the thread's windows
// leave the table.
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
  std::vector<std::shared_ptr<Window>> gone;
  {
    Station& station = TheStation();
    std::lock_guard<std::mutex> lock(station.mutex);
    station.queues.erase(queue->threadId);
    for (auto it = station.windows.begin(); it != station.windows.end();) {
      if (it->second->OwnerThread() == queue->threadId) {
        gone.push_back(it->second);
        it = station.windows.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& window : gone) window->Forget();
}

}  // namespace

Queue& EnsureQueue() {
  if (!currentQueue.queue) {
    static std::once_flag hooksOnce;
    std::call_once(hooksOnce, [] {
      SetSignalObserver(&WakeObjectWaiters);
      ThreadQueueHooks hooks;
      hooks.hasQueue = &CurrentThreadHasQueue;
      hooks.waitDelivering = &WaitDeliveringSent;
      hooks.release = &ReleaseThreadQueue;
      SetThreadQueueHooks(hooks);
    });
    auto queue = std::make_shared<Queue>();
    Station& station = TheStation();
    std::lock_guard<std::mutex> lock(station.mutex);
    station.queues[queue->threadId] = queue;
    currentQueue.queue = queue;
  }
  return *currentQueue.queue;
}

std::shared_ptr<Queue> CurrentQueue() {
  EnsureQueue();
  return currentQueue.queue;
}

bool SendToQueue(const std::shared_ptr<Queue>& target, const std::function<LRESULT()>& call, LRESULT& result) {
  Queue& own = EnsureQueue();
  auto message = std::make_shared<SentMessage>();
  message->call = &call;
  message->sender = currentQueue.queue;
  {
    std::lock_guard<std::mutex> lock(target->mutex);
    if (!target->alive) return false;
    target->sent.push_back(message);
  }
  target->Wake();
  for (;;) {
    own.ResetWake();
    if (message->done.load()) break;
    DeliverSent(own);
    if (message->done.load()) break;
    own.WaitWake(-1);
  }
  result = message->result;
  return true;
}

bool PostToQueue(Queue& target, const MSG& msg) {
  {
    std::lock_guard<std::mutex> lock(target.mutex);
    if (!target.alive) return false;
    target.posted.push_back(msg);
  }
  target.Wake();
  return true;
}

HWND AddWindowLocked(Station& station, std::shared_ptr<Window> window) {
  HWND hwnd = reinterpret_cast<HWND>(station.nextWindow);
  station.nextWindow += 2;
  station.windows.emplace(reinterpret_cast<uintptr_t>(hwnd), std::move(window));
  return hwnd;
}

std::shared_ptr<Window> FindWindowObject(HWND hwnd) {
  Station& station = TheStation();
  std::lock_guard<std::mutex> lock(station.mutex);
  auto it = station.windows.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == station.windows.end()) return nullptr;
  return it->second;
}

std::shared_ptr<LocalWindow> FindLocalWindow(HWND hwnd) {
  return std::dynamic_pointer_cast<LocalWindow>(FindWindowObject(hwnd));
}

int MessageQueueWakeFd() { return EnsureQueue().wakeFd; }

bool MessageQueueHasWork() {
  Queue& queue = EnsureQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  return !queue.sent.empty() || !queue.posted.empty() || queue.quit;
}

}  // namespace vx::win32

using namespace vx::win32;

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> target;
  {
    Station& station = TheStation();
    std::lock_guard<std::mutex> lock(station.mutex);
    auto it = station.queues.find(threadId);
    if (it != station.queues.end()) target = it->second;
  }
  if (!target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return PostToQueue(*target, MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}}) ? TRUE : FALSE;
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
  if (queue.quit && InFilter(WM_QUIT, filterMin, filterMax)) {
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

void PostQuitMessage(int exitCode) {
  Queue& queue = EnsureQueue();
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.quit = true;
    queue.quitCode = exitCode;
  }
  queue.Wake();
}
