// The program started with options: the runtime-library scan of the first
// page without a window (--scan, --json) and the help text (--help).
#pragma once

// Exit codes of the command line; --help lists them.
constexpr int kExitNothingMissing = 0;
constexpr int kExitSomethingMissing = 1;
constexpr int kExitNotAPrefix = 2;
constexpr int kExitCannotRun = 3;

// Runs the command line (argv[1] on) and returns the process exit code.
// Reports on stdout, errors on stderr. Never makes a window and never looks
// for the running one.
int RunCommandLine(int argc, char** argv);

// Hands the skin archive linked into the program to the toolkit, which is
// where the skins and the catalog documents are read from. False when the
// program carries none.
bool HandOverSkinArchive();
