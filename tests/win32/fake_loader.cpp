// A stand-in for the Wine loader in the process tests: it records what it
// was started with (arguments, folder, open descriptors, environment) into
// $WINEPREFIX/fake_loader.out as NUL-separated "KEY=value" records, then
// blocks on $WINEPREFIX/fake_loader.fifo when that exists (until its writer
// closes) and exits with the number in $WINEPREFIX/fake_loader.exit (0 when
// absent). A host program, so these tests need no Wine.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix) return 100;
  const std::string base = std::string(prefix) + "/fake_loader";

  std::string out;
  auto record = [&out](const std::string& key, const std::string& value) {
    out += key + "=" + value;
    out.push_back('\0');
  };
  for (int i = 1; i < argc; ++i) record("ARG", argv[i]);
  char cwd[PATH_MAX];
  record("CWD", getcwd(cwd, sizeof cwd) ? cwd : "?");
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (struct dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(dir)) continue;
      char target[PATH_MAX] = {};
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      record("FD", std::string(e->d_name) + ":" + (n > 0 ? std::string(target, n) : "?"));
    }
    closedir(dir);
  }
  for (char** e = environ; *e; ++e) record("ENV", *e);

  FILE* file = std::fopen((base + ".out").c_str(), "wb");
  if (!file) return 101;
  std::fwrite(out.data(), 1, out.size(), file);
  std::fclose(file);

  int fifo = open((base + ".fifo").c_str(), O_RDONLY);
  if (fifo >= 0) {
    char buf[16];
    while (read(fifo, buf, sizeof buf) > 0) {
    }
    close(fifo);
  }
  int code = 0;
  if (FILE* exit = std::fopen((base + ".exit").c_str(), "r")) {
    if (std::fscanf(exit, "%d", &code) != 1) code = 102;
    std::fclose(exit);
  }
  return code;
}
