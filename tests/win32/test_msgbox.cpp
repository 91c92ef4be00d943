// MessageBoxW and FatalAppExitW, in child processes under the box's test
// mode (VEXILOR_TEST_MESSAGEBOX_LOG): the box notes what it showed and
// closes itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "win32/prefix_fixture.h"
#include "win32/windows.h"

using namespace vx::test;

namespace {

struct BoxRun {
  int exitCode = -1;
  std::string log;
};

BoxRun RunWithBox(const std::string& log, const std::function<int()>& body) {
  BoxRun run;
  pid_t pid = fork();
  if (pid == 0) {
    setenv("VEXILOR_TEST_MESSAGEBOX_LOG", log.c_str(), 1);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(log);
  run.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

class BoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  }
  TempDir dir_;
};

TEST_F(BoxTest, FatalAppExitShowsTheTextAndEndsTheProcess) {
  static const char16_t* const texts[] = {
      u"Z:\\opt\\vexilor\\vexilor[4242][20240305090703].dmp",
      u"C:\\用户\\程序[7][20241231235959].dmp",
      u"",
  };
  for (size_t i = 0; i < std::size(texts); ++i) {
    std::string log = dir_.Path() + "/box-" + std::to_string(i) + ".txt";
    BoxRun run = RunWithBox(log, [&] {
      FatalAppExitW(0, texts[i]);
      return 3;  // not reached
    });
    EXPECT_EQ(run.exitCode, 255) << "case " << i;
    EXPECT_EQ(run.log, "Fatal Application Exit\n" + vx::win32::ToUtf8(texts[i]) + "\n") << "case " << i;
  }
}

TEST_F(BoxTest, MessageBoxReturnsOkAndTitlesABoxWithoutCaptionError) {
  const struct {
    const char16_t* caption;
    const char* title;
  } cases[] = {{u"Duilib", "Duilib"}, {nullptr, "Error"}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string log = dir_.Path() + "/message-" + std::to_string(i) + ".txt";
    BoxRun run = RunWithBox(log, [&] { return MessageBoxW(nullptr, u"text", cases[i].caption, MB_OK | MB_ICONERROR); });
    EXPECT_EQ(run.exitCode, IDOK) << "case " << i;
    EXPECT_EQ(run.log, std::string(cases[i].title) + "\ntext\n") << "case " << i;
  }
}

TEST(MessageBox, WithoutADisplayFailsAtOnce) {
  pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    SetLastError(0);
    int result = MessageBoxW(nullptr, u"text", u"caption", MB_OK);
    _exit(result == 0 && GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
