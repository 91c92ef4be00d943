// Message order and delivery between real threads, checked against expected
// tables of messages.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "win32/windows.h"

namespace {

constexpr UINT kPosted1 = WM_USER + 1;
constexpr UINT kPosted2 = WM_USER + 2;
constexpr UINT kPosted3 = WM_USER + 3;
constexpr UINT kSent1 = WM_USER + 10;
constexpr UINT kQuitNow = WM_USER + 99;

struct Seen {
  UINT message;
  WPARAM wParam;
};

std::mutex seenMutex;
std::vector<Seen> seen;

void ResetSeen() {
  std::lock_guard<std::mutex> lock(seenMutex);
  seen.clear();
}

std::vector<Seen> TakeSeen() {
  std::lock_guard<std::mutex> lock(seenMutex);
  return seen;
}

LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER) {
    std::lock_guard<std::mutex> lock(seenMutex);
    seen.push_back({message, wParam});
  }
  if (message == kQuitNow) PostQuitMessage(static_cast<int>(wParam));
  if (message == kSent1) return 1000 + static_cast<LRESULT>(wParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void ExpectSeen(const std::vector<Seen>& expected) {
  auto actual = TakeSeen();
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].message, expected[i].message) << "message " << i;
    EXPECT_EQ(actual[i].wParam, expected[i].wParam) << "message " << i;
  }
}

int PumpUntilQuit() {
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) DispatchMessageW(&msg);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  return static_cast<int>(msg.wParam);
}

void WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
}

struct SendArgs {
  HWND hwnd;
  std::promise<void> posted;
  std::shared_future<void> go;
  LRESULT result;
};

DWORD PostThenSend(LPVOID parameter) {
  auto* args = static_cast<SendArgs*>(parameter);
  PostMessageW(args->hwnd, kPosted1, 1, 0);
  PostMessageW(args->hwnd, kPosted2, 2, 0);
  args->posted.set_value();
  args->go.wait();
  args->result = SendMessageW(args->hwnd, kSent1, 7, 0);
  PostMessageW(args->hwnd, kPosted3, 3, 0);
  PostMessageW(args->hwnd, kQuitNow, 0, 0);
  return 0;
}

}  // namespace

TEST(Messages, SentMessageOvertakesMessagesPostedEarlier) {
  ResetSeen();
  HWND hwnd = vx::win32::CreatePlainWindow(RecordingProc);
  ASSERT_NE(hwnd, nullptr);
  int wakeFd = vx::win32::MessageQueueWakeFd();
  SendArgs args{hwnd, {}, {}, 0};
  std::promise<void> go;
  args.go = go.get_future().share();
  HANDLE worker = CreateThread(nullptr, 0, PostThenSend, &args, 0, nullptr);
  ASSERT_NE(worker, nullptr);
  args.posted.get_future().wait();
  // Once the posts are in, the next wake-up of this queue is the send.
  uint64_t drained;
  ASSERT_EQ(read(wakeFd, &drained, sizeof drained), static_cast<ssize_t>(sizeof drained));
  go.set_value();
  WaitReadable(wakeFd);
  EXPECT_EQ(PumpUntilQuit(), 0);
  ExpectSeen({{kSent1, 7}, {kPosted1, 1}, {kPosted2, 2}, {kPosted3, 3}, {kQuitNow, 0}});
  EXPECT_EQ(args.result, 1007);
  EXPECT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
  CloseHandle(worker);
  DestroyWindow(hwnd);
}

TEST(Messages, WaitOfTheWindowThreadDeliversSentMessages) {
  ResetSeen();
  HWND hwnd = vx::win32::CreatePlainWindow(RecordingProc);
  SendArgs args{hwnd, {}, {}, 0};
  std::promise<void> go;
  go.set_value();
  args.go = go.get_future().share();
  HANDLE worker = CreateThread(nullptr, 0, PostThenSend, &args, 0, nullptr);
  // The worker blocks in its send until this wait delivers it; a wait that
  // did not would never see the worker end.
  ASSERT_EQ(WaitForSingleObject(worker, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(args.result, 1007);
  ExpectSeen({{kSent1, 7}});
  // The posted messages were left for the loop, in their order.
  EXPECT_EQ(PumpUntilQuit(), 0);
  ExpectSeen({{kSent1, 7}, {kPosted1, 1}, {kPosted2, 2}, {kPosted3, 3}, {kQuitNow, 0}});
  CloseHandle(worker);
  DestroyWindow(hwnd);
}

namespace {

struct Peer {
  HWND own = nullptr;
  std::atomic<HWND>* other = nullptr;
  LRESULT replyFromOther = 0;
};

std::atomic<HWND> windowA{nullptr}, windowB{nullptr};

LRESULT EchoProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kSent1) return 100 + static_cast<LRESULT>(wParam);
  if (message == kQuitNow) PostQuitMessage(0);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

TEST(Messages, TwoThreadsSendingToEachOtherAtOnceDoNotDeadlock) {
  std::latch created(2), sendTogether(2);
  LRESULT results[2] = {-1, -1};
  auto body = [&](int self, std::atomic<HWND>& mine, std::atomic<HWND>& theirs) {
    mine = vx::win32::CreatePlainWindow(EchoProc);
    created.arrive_and_wait();
    sendTogether.arrive_and_wait();
    // Both threads are inside SendMessageW now; each delivers the other's.
    results[self] = SendMessageW(theirs.load(), kSent1, static_cast<WPARAM>(self), 0);
    // Keep delivering until the other side is done sending too.
    PostMessageW(theirs.load(), kPosted1, 0, 0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != kPosted1) DispatchMessageW(&msg);
    DestroyWindow(mine.load());
  };
  std::thread a(body, 0, std::ref(windowA), std::ref(windowB));
  std::thread b(body, 1, std::ref(windowB), std::ref(windowA));
  a.join();
  b.join();
  EXPECT_EQ(results[0], 100);
  EXPECT_EQ(results[1], 101);
}

TEST(Messages, QuitComesAfterThePostedMessagesAndCarriesTheCode) {
  ResetSeen();
  HWND hwnd = vx::win32::CreatePlainWindow(RecordingProc);
  PostMessageW(hwnd, kPosted1, 1, 0);
  PostQuitMessage(42);
  PostMessageW(hwnd, kPosted2, 2, 0);
  EXPECT_EQ(PumpUntilQuit(), 42);
  ExpectSeen({{kPosted1, 1}, {kPosted2, 2}});
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "the quit request is taken once";
  DestroyWindow(hwnd);
}

TEST(Messages, PeekWithoutRemovingLeavesTheMessageAndFiltersApply) {
  HWND hwnd = vx::win32::CreatePlainWindow(RecordingProc);
  PostMessageW(hwnd, kPosted1, 1, 0);
  PostMessageW(hwnd, kPosted2, 2, 0);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, kPosted2, kPosted2, PM_NOREMOVE));
  EXPECT_EQ(msg.message, kPosted2);
  ASSERT_TRUE(PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, kPosted1);
  ASSERT_TRUE(PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, kPosted2);
  EXPECT_FALSE(PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE));
  DestroyWindow(hwnd);
}

TEST(Messages, GoneWindowsAndGoneThreadsRefuseInsteadOfHanging) {
  HWND hwnd = vx::win32::CreatePlainWindow(RecordingProc);
  ASSERT_TRUE(IsWindow(hwnd));
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessageW(hwnd, kPosted1, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendMessageW(hwnd, kSent1, 0, 0), 0);

  // A window whose thread has ended goes with the thread.
  HWND orphan = nullptr;
  std::thread([&] { orphan = vx::win32::CreatePlainWindow(RecordingProc); }).join();
  ASSERT_NE(orphan, nullptr);
  EXPECT_FALSE(IsWindow(orphan));
  EXPECT_EQ(SendMessageW(orphan, kSent1, 0, 0), 0);
}

TEST(Messages, WmCloseDestroysThroughTheDefaultProcedure) {
  static std::vector<UINT> order;
  order.clear();
  auto proc = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_CLOSE || message == WM_DESTROY || message == WM_NCDESTROY) order.push_back(message);
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(hwnd, message, wParam, lParam);
  };
  HWND hwnd = vx::win32::CreatePlainWindow(proc);
  PostMessageW(hwnd, WM_CLOSE, 1, 0);
  PumpUntilQuit();
  EXPECT_EQ(order, (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(Messages, CallsAreCarriedOverToTheOwnerThread) {
  HWND hwnd = vx::win32::CreatePlainWindow(RecordingProc);
  DWORD owner = GetCurrentThreadId();
  DWORD ranOn = 0;
  HANDLE worker = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        std::unique_ptr<std::pair<HWND, DWORD*>> ctx(static_cast<std::pair<HWND, DWORD*>*>(p));
        LRESULT r = vx::win32::CallOnWindowThread(ctx->first, [&] {
          *ctx->second = GetCurrentThreadId();
          return LRESULT{5};
        });
        PostMessageW(ctx->first, kQuitNow, 0, 0);
        return static_cast<DWORD>(r);
      },
      new std::pair<HWND, DWORD*>(hwnd, &ranOn), 0, nullptr);
  PumpUntilQuit();
  ASSERT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(worker, &code));
  EXPECT_EQ(code, 5u);
  EXPECT_EQ(ranOn, owner);
  CloseHandle(worker);
  DestroyWindow(hwnd);
}
