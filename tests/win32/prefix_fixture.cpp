#include "win32/prefix_fixture.h"

#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "win32/machine.h"

namespace vx::test {
namespace {

std::string MakeTempFolder(const char* stem) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + stem + "XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  // Tests that drop to an unprivileged user must still reach the fixture.
  chmod(pattern.c_str(), 0755);
  return pattern;
}

void MakeDirsAt(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("mkdir failed for " + part);
    }
  }
}

int RemoveOne(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP)
    rmdir(path);
  else
    unlink(path);
  return 0;  // remove what can be removed; never stop half-way
}

}  // namespace

int RunAsNobody(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const gid_t none[] = {65534};
    if (setgroups(1, none) != 0 || setgid(65534) != 0 || setuid(65534) != 0 || geteuid() == 0) _exit(255);
    _exit(body() & 0x7F);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

void RemoveTree(const std::string& path) {
  // Folders left unreadable by a test would stop the walk: open them up.
  nftw(path.c_str(), [](const char* p, const struct stat* st, int type, struct FTW*) -> int {
         if (type == FTW_D || type == FTW_DNR) chmod(p, 0700);
         (void)st;
         return 0;
       },
       32, FTW_PHYS);
  nftw(path.c_str(), RemoveOne, 32, FTW_DEPTH | FTW_PHYS);
}

PrefixFixture::PrefixFixture() {
  if (const char* old = std::getenv("WINEPREFIX")) {
    hadPrefix_ = true;
    oldPrefix_ = old;
  }
  root_ = MakeTempFolder("vx-prefix-");
  MakeDirs("drive_c/windows/system32/drivers");
  MakeDirs("drive_c/windows/syswow64");
  MakeDirs("drive_c/windows/winsxs");
  MakeDirs("drive_c/users");
  MakeDirs("drive_c/Program Files");
  MakeDirs("dosdevices");
  AddDrive('c', "../drive_c");
  AddDrive('z', "/");
  setenv("WINEPREFIX", root_.c_str(), 1);
  vx::win32::ResetMachine();
}

PrefixFixture::~PrefixFixture() {
  if (hadPrefix_)
    setenv("WINEPREFIX", oldPrefix_.c_str(), 1);
  else
    unsetenv("WINEPREFIX");
  vx::win32::ResetMachine();
  RemoveTree(root_);
}

std::string PrefixFixture::HostPath(std::string_view relative) const {
  return DriveC() + "/" + std::string(relative);
}

void PrefixFixture::WriteFile(std::string_view relative, std::string_view contents) const {
  std::string path = root_ + "/" + std::string(relative);
  size_t slash = path.rfind('/');
  MakeDirsAt(path.substr(0, slash));
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  std::fwrite(contents.data(), 1, contents.size(), f);
  if (std::fclose(f) != 0) throw std::runtime_error("cannot close " + path);
}

void PrefixFixture::MakeDirs(std::string_view relative) const { MakeDirsAt(root_ + "/" + std::string(relative)); }

void PrefixFixture::AddDrive(char letter, std::string_view target) const {
  std::string link = root_ + "/dosdevices/" + letter + ":";
  unlink(link.c_str());
  if (symlink(std::string(target).c_str(), link.c_str()) != 0)
    throw std::runtime_error("symlink failed for " + link);
}

void PrefixFixture::WriteUserReg(std::string_view tempValue) const {
  std::string text =
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
      "\n"
      "#arch=win64\n"
      "\n"
      "[Control Panel\\\\Desktop] 1700000000\n"
      "#time=1da0000000000000\n"
      "\"Wallpaper\"=\"\"\n"
      "\n"
      "[Environment] 1700000000\n"
      "#time=1da0000000000000\n"
      "\"TEMP\"=" + std::string(tempValue) + "\n"
      "\"TMP\"=" + std::string(tempValue) + "\n"
      "\n"
      "[Software\\\\Wine] 1700000000\n"
      "#time=1da0000000000000\n";
  WriteFile("user.reg", text);
}

TempDir::TempDir() : path_(MakeTempFolder("vx-test-")) {}

TempDir::~TempDir() { RemoveTree(path_); }

}  // namespace vx::test
