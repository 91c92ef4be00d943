// A throw-away Wine prefix for tests: a temp folder holding drive_c with the
// usual Windows folders, dosdevices links for C: and Z:, and WINEPREFIX
// pointing at it for the fixture's lifetime. The whole tree goes when the
// fixture does.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vx::test {

class PrefixFixture {
 public:
  // Makes the prefix and points the Windows layer at it (WINEPREFIX, then
  // ResetMachine). The previous WINEPREFIX comes back on destruction.
  PrefixFixture();
  ~PrefixFixture();
  PrefixFixture(const PrefixFixture&) = delete;
  PrefixFixture& operator=(const PrefixFixture&) = delete;

  // Host path of the prefix (no trailing slash) and of drive_c.
  const std::string& Root() const { return root_; }
  std::string DriveC() const { return root_ + "/drive_c"; }

  // Host path of a file or folder given relative to drive_c with "/".
  std::string HostPath(std::string_view relative) const;

  // Writes a file (relative to the prefix root), making its folders.
  void WriteFile(std::string_view relative, std::string_view contents) const;
  // Makes a folder and its parents (relative to the prefix root).
  void MakeDirs(std::string_view relative) const;
  // Adds dosdevices/<letter>: pointing at target (as the link's text).
  void AddDrive(char letter, std::string_view target) const;
  // Writes user.reg in Wine's format with an [Environment] section holding
  // TEMP=value (value as it appears in the file, already escaped).
  void WriteUserReg(std::string_view tempValue) const;

 private:
  std::string root_;
  std::string oldPrefix_;
  bool hadPrefix_ = false;
};

// Runs body in a child process that has given up root for the user
// "nobody" (uid and gid 65534), so permission checks apply as they do to an
// ordinary user; returns body's result, or -1 when the child could not drop
// its rights or died. The fixture folders are open to all for this.
int RunAsNobody(const std::function<int()>& body);

// Removes a host folder tree (no error if it is gone).
void RemoveTree(const std::string& path);

// A temp folder of its own for a test, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vx::test
