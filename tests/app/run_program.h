// Runs a program of the build as a user would, with its output captured,
// and makes a prefix that the shipped catalog finds mostly complete.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vx::test {

class PrefixFixture;

// Changes to the environment of a child: a value sets the variable, none
// removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ProgramRun {
  int exitCode = -1;  // -1 when it did not end in time (it is then killed)
  std::string out;
  std::string err;
};

// Runs the program to its end; stdout and stderr are read as they come, so a
// large report never blocks the child.
ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args, const EnvChanges& env = {},
                      int timeoutMs = 120000);

// Starts the program without waiting (its output goes to /dev/null).
pid_t StartProgram(const std::string& path, const std::vector<std::string>& args, const EnvChanges& env = {});
// Its exit code, or -1 when it did not end in time (it is then killed).
int WaitProgram(pid_t pid, int timeoutMs);

// Windows are one per user, display name, class and title. Other window
// tests may run beside this one on the same display: a test that starts the
// program, and the programs it starts, use another name of the same display
// ("unix:N" for ":N"), so that only its own instances meet. False without a
// display.
bool UseOwnDisplayName();

// Fills the prefix from the catalog sources in `catalogFolder`: every file
// and folder the documents name (wildcards taken as a version), except every
// `missingEvery`-th of them, and the 2010 x64 runtime in the Uninstall key.
// With missingEvery 0 nothing is left out and every product the documents
// look for is installed, so a scan finds nothing missing. A partly filled
// prefix lists rows of both kinds without spending a minute on paced
// missing rows.
void FillPrefixFromCatalog(const PrefixFixture& prefix, const std::string& catalogFolder, int missingEvery);

}  // namespace vx::test
