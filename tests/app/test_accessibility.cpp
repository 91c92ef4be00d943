// The window as a screen reader reads it: the real program on a private
// session bus (the accessibility bus is started on it by D-Bus activation,
// as on a desktop), read through AT-SPI by tests/app/atspi_probe.py after
// its first scan, and compared with what the command-line scan of the same
// prefix lists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "win32/prefix_fixture.h"

extern char** environ;

using namespace vx::test;

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

bool Has(const std::string& list, const std::string& item) {
  for (const std::string& part : Split(list, ','))
    if (part == item) return true;
  return false;
}

// A session bus of the test's own, ended with the test; what it starts by
// activation (the accessibility bus and its registry) ends with it.
class SessionBus {
 public:
  SessionBus() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char program[] = "dbus-daemon";
    char session[] = "--session", nofork[] = "--nofork", print[] = "--print-address=1";
    char* argv[] = {program, session, nofork, print, nullptr};
    if (posix_spawnp(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The daemon prints its address once it listens.
    char c;
    while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    close(out[0]);
  }
  ~SessionBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  const std::string& Address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

struct Control {
  std::string role, name, states, actions;
};

TEST(Accessibility, EveryControlSaysWhatItIsAndEveryRowOfTheScanIsReachable) {
  ASSERT_TRUE(UseOwnDisplayName());
  PrefixFixture prefix;
  FillPrefixFromCatalog(prefix, VX_CATALOG_SOURCES, 9);
  ProgramRun scan = RunProgram(VX_VEXILOR, {"--scan"});
  ASSERT_EQ(scan.exitCode, 1) << scan.err;
  std::vector<std::string> expectedRows = Split(scan.out, '\n');
  ASSERT_GT(expectedRows.size(), 100u);

  SessionBus bus;
  ASSERT_FALSE(bus.Address().empty()) << "no session bus";
  const EnvChanges env = {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}, {"NO_AT_BRIDGE", std::nullopt},
                          {"GTK_A11Y", std::nullopt}};
  pid_t window = StartProgram(VX_VEXILOR, {}, env);
  ASSERT_GT(window, 0);
  ProgramRun probe = RunProgram("/usr/bin/python3", {VX_ATSPI_PROBE, "Vexilor", "240", "系统DLL修复"}, env, 300000);
  const bool windowStillRan = waitpid(window, nullptr, WNOHANG) == 0;
  kill(window, SIGTERM);
  WaitProgram(window, 20000);
  ASSERT_TRUE(windowStillRan) << "the window ended before it was read";
  ASSERT_EQ(probe.exitCode, 0) << probe.err << probe.out;

  std::map<std::string, Control> controls;  // by name
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> progress, list, clicked;
  for (const std::string& line : Split(probe.out, '\n')) {
    std::vector<std::string> f = Split(line, '\t');
    if (f.empty()) continue;
    if (f[0] == "control" && f.size() == 5) controls[f[2]] = {f[1], f[2], f[3], f[4]};
    if (f[0] == "progress") progress = f;
    if (f[0] == "list") list = f;
    if (f[0] == "row") rows.push_back(f);
    if (f[0] == "clicked") clicked = f;
  }

  // Buttons: push buttons named by their text (or, for the caption's
  // picture buttons, their tooltip), each with a click action.
  static const struct {
    const char* name;
    const char* role;
    bool selected;
  } kControls[] = {
      {"一键修复", "push button", false}, {"关闭", "push button", false},      {"最小化", "push button", false},
      {"运行库修复", "page tab", true},   {"系统DLL修复", "page tab", false}, {"VC++运行库", "page tab", false},
      {"扫描完成", "label", false},
  };
  for (size_t i = 0; i < std::size(kControls); ++i) {
    auto it = controls.find(kControls[i].name);
    ASSERT_NE(it, controls.end()) << "case " << i << ": no control named " << kControls[i].name << "\n" << probe.out;
    const Control& c = it->second;
    EXPECT_EQ(c.role, kControls[i].role) << "case " << i;
    if (c.role != "label") {
      EXPECT_TRUE(Has(c.actions, "click")) << "case " << i << ": " << c.actions;
    }
    if (c.role == "page tab") {
      EXPECT_EQ(Has(c.states, "selected"), kControls[i].selected) << "case " << i;
    }
  }
  // The one-click button is on screen and can be used after the scan.
  EXPECT_TRUE(Has(controls["一键修复"].states, "showing")) << controls["一键修复"].states;
  EXPECT_TRUE(Has(controls["一键修复"].states, "sensitive")) << controls["一键修复"].states;

  // The progress bar ends on the last row's index: one below the number of
  // records the scan handed over.
  ASSERT_EQ(progress.size(), 4u) << probe.out;
  double value = std::stod(progress[1]), minimum = std::stod(progress[2]), maximum = std::stod(progress[3]);
  EXPECT_EQ(minimum, 0);
  EXPECT_GT(maximum, static_cast<double>(expectedRows.size()));
  EXPECT_EQ(value, maximum - 1);

  // Every row, also those far below the view, in the order and with the
  // words of the command-line scan. Every box is ticked, as the window draws
  // it; only a missing row's box can be changed.
  ASSERT_EQ(list.size(), 2u) << probe.out;
  EXPECT_EQ(std::stoul(list[1]), expectedRows.size());
  ASSERT_EQ(rows.size(), expectedRows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 6u) << "row " << i;
    std::vector<std::string> expected = Split(expectedRows[i], '\t');
    ASSERT_EQ(expected.size(), 2u) << expectedRows[i];
    EXPECT_EQ(rows[i][2], "list item") << "row " << i;
    EXPECT_EQ(rows[i][3], expected[0] + " " + expected[1]) << "row " << i;
    EXPECT_EQ(rows[i][4], "check box") << "row " << i;
    const bool missing = expected[0] == "缺失";
    EXPECT_TRUE(Has(rows[i][5], "checked")) << "row " << i << ": " << rows[i][5];
    EXPECT_EQ(Has(rows[i][5], "sensitive"), missing) << "row " << i << ": " << rows[i][5];
  }

  // A reader's click on a page tab selects it, as a mouse click does.
  ASSERT_EQ(clicked.size(), 3u) << probe.out;
  EXPECT_TRUE(Has(clicked[2], "selected")) << clicked[2];
}

}  // namespace
