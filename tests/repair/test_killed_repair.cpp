// A repair killed at any moment leaves every placed DLL either as it was or
// whole and new, and the next repair succeeds over whatever the killed one
// left in the temp folder and the system folder.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "repair_fixture.h"

extern char** environ;

using namespace vx::test;

namespace {

class KilledRepair : public RepairTest {
 protected:
  pid_t Start(const std::string& url) {
    std::string program = VX_REPAIR_CHILD;
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t child = -1;
    EXPECT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    return child;
  }
  static int Wait(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return status;
  }
};

std::string Pattern(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  bytes[0] = 'M';
  bytes[1] = 'Z';
  return bytes;
}

TEST_F(KilledRepair, EveryKillLeavesTheOldOrTheWholeNewDllAndTheNextRepairSucceeds) {
  // Random bytes do not compress, so unpacking and copying take a while.
  const std::string oldDll = Pattern(2 * 1024 * 1024, 1);
  const std::string newDll = Pattern(48 * 1024 * 1024, 2);
  server.ServeBytes("/large.7z", Make7z({{"large.dll", newDll}}));
  const std::string url = server.Url("/large.7z");
  const std::u16string placed = system32 + u"\\large.dll";
  auto putOld = [&] { prefix.WriteFile("drive_c/windows/system32/large.dll", oldDll); };

  // One whole run gives the span within which the kills fall.
  putOld();
  auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(Wait(Start(url)), 0);
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun);
  ASSERT_EQ(Contents(placed), newDll);

  std::mt19937 random(20261215);
  std::uniform_int_distribution<int64_t> moment(0, span.count());
  int sawOld = 0, sawNew = 0;
  for (int trial = 0; trial < 20; ++trial) {
    putOld();
    pid_t child = Start(url);
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(child, SIGKILL);
    Wait(child);
    std::string now = Contents(placed);
    ASSERT_TRUE(now == oldDll || now == newDll) << "trial " << trial << ": " << now.size() << " bytes";
    (now == oldDll ? sawOld : sawNew)++;
  }
  // Which of the two it was depends on the moment.
  RecordProperty("killed_before_placing", sawOld);
  RecordProperty("killed_after_placing", sawNew);

  putOld();
  ASSERT_EQ(Wait(Start(url)), 0);
  EXPECT_EQ(Contents(placed), newDll);
}

}  // namespace
