// Whether the machine is a Wine prefix the program can work on. Started on a
// folder that is no prefix, every check would find nothing and every repair
// would write into nowhere, so the entry point asks first.
#pragma once

#include <string>

namespace vx::win32 {

// What keeps a folder from being a usable prefix; the first one found, in
// this order.
enum class PrefixProblem {
  kNone,
  kMissing,             // the folder does not exist (or is not a folder)
  kNoSystemReg,         // no system.reg in it
  kUnreadableSystemReg, // system.reg is there but cannot be read
  kNoDriveC,            // dosdevices/c: is absent or leads to no folder
  kWin32,               // system.reg says #arch=win32: a 32-bit Windows
};

// Looks at a prefix folder without changing anything in it or beside it.
PrefixProblem CheckPrefixFolder(const std::string& root);

// The same for the machine's prefix (PrefixRoot()).
PrefixProblem CheckMachinePrefix();

}  // namespace vx::win32
