// What the three files of the window layer share: the message queues and
// their delivery (messages.cpp), windows and classes (window.cpp), and the
// single-instance link to the windows of other processes
// (instance_link.cpp).
#pragma once

#include <sys/eventfd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "win32/messages.h"
#include "win32/types.h"

namespace vx::win32 {

// ---------------------------------------------------------------------------
// Queues (messages.cpp)

struct Queue;

// A call carried over to the thread that owns a queue; its sender waits for
// the result while delivering what is sent to it.
struct SentMessage {
  const std::function<LRESULT()>* call = nullptr;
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

  Queue();
  ~Queue();
  void Wake();
  void ResetWake();
  // Waits for a wake-up; -1 waits for ever.
  void WaitWake(int milliseconds);
};

// The calling thread's queue, made on first use.
Queue& EnsureQueue();
std::shared_ptr<Queue> CurrentQueue();

// Runs `call` on the thread of `target` and waits for its result while
// delivering what is sent to this thread. False when the target is gone.
bool SendToQueue(const std::shared_ptr<Queue>& target, const std::function<LRESULT()>& call, LRESULT& result);

// Appends a posted message; false when the queue's thread has ended.
bool PostToQueue(Queue& target, const MSG& msg);

// ---------------------------------------------------------------------------
// Windows (the table in messages.cpp, the calls in window.cpp and
// instance_link.cpp)

// A window as the calls that reach any window see it: one of this process
// (LocalWindow) or a stand-in for one of another process (RemoteWindow).
class Window {
 public:
  virtual ~Window() = default;
  virtual bool Exists() = 0;
  virtual BOOL Show(int command) = 0;
  virtual BOOL BringToFront() = 0;
  virtual BOOL Iconic() = 0;
  virtual BOOL Visible() = 0;
  virtual std::u16string Title() = 0;
  virtual std::u16string ClassName() = 0;
  // The thread whose queue the window belongs to; 0 for none of ours.
  virtual DWORD OwnerThread() const { return 0; }
  // The owner thread has ended and the window left the table.
  virtual void Forget() {}
};

struct Listener;

// A window of this process. Its fields are guarded by the station's mutex.
class LocalWindow : public Window {
 public:
  bool Exists() override { return true; }
  BOOL Show(int command) override;
  BOOL BringToFront() override;
  BOOL Iconic() override;
  BOOL Visible() override;
  std::u16string Title() override;
  std::u16string ClassName() override;
  DWORD OwnerThread() const override { return ownerThread; }
  void Forget() override;

  HWND handle = nullptr;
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
  std::shared_ptr<Listener> listener;  // findable by other processes while set
};

// Every queue, window and class of the process, behind one mutex.
struct Station {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
  std::map<std::u16string, WNDCLASSEXW> classes;  // by folded name
  uintptr_t nextWindow = 0x10000;
};

Station& TheStation();

// Files a window and returns its new handle; the caller holds the mutex.
HWND AddWindowLocked(Station& station, std::shared_ptr<Window> window);

std::shared_ptr<Window> FindWindowObject(HWND hwnd);

// A window of this process, or null (also for a stand-in of another
// process's window).
std::shared_ptr<LocalWindow> FindLocalWindow(HWND hwnd);

// ---------------------------------------------------------------------------
// The single-instance link (instance_link.cpp)

// Makes a top-level window findable by class and title from other processes
// of the same user on the same display; null when another window already
// holds that class and title.
std::shared_ptr<Listener> StartListener(HWND hwnd, const std::u16string& className, const std::u16string& title);
void StopListener(const std::shared_ptr<Listener>& listener);

// The stand-in for another process's top-level window of that class and
// title, or null when none answers.
HWND FindRemoteWindow(std::u16string_view className, std::u16string_view title);

}  // namespace vx::win32
