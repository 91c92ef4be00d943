#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "scan_fixture.h"
#include "win32/prefix_fixture.h"

extern char** environ;

namespace vx::test {
namespace {

std::vector<std::string> ChildEnvironment(const EnvChanges& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value)
      vars[name] = *value;
    else
      vars.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

pid_t Spawn(const std::string& path, const std::vector<std::string>& args, const EnvChanges& env,
            posix_spawn_file_actions_t* actions) {
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = ChildEnvironment(env);
  std::vector<char*> argvp = Pointers(argv), envpp = Pointers(envp);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), actions, nullptr, argvp.data(), envpp.data()) != 0) return -1;
  return pid;
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args, const EnvChanges& env,
                      int timeoutMs) {
  ProgramRun run;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return run;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]), close(outPipe[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t pid = Spawn(path, args, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  bool timedOut = false;
  int open = pid > 0 ? 2 : 0;
  while (open > 0) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      timedOut = true;
      break;
    }
    int ready = poll(fds, 2, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  if (pid <= 0) return run;
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitCode = timedOut ? -1 : ExitCodeOf(status);
  return run;
}

pid_t StartProgram(const std::string& path, const std::vector<std::string>& args, const EnvChanges& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = Spawn(path, args, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitProgram(pid_t pid, int timeoutMs) {
  // The process descriptor becomes readable when the child ends.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  if (pidfd >= 0) {
    pollfd fd = {pidfd, POLLIN, 0};
    int ready;
    do ready = poll(&fd, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    ended = ready > 0;
    close(pidfd);
  }
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ended ? ExitCodeOf(status) : -1;
}

bool UseOwnDisplayName() {
  const char* display = std::getenv("DISPLAY");
  if (!display) return false;
  std::string name = display;
  if (name.rfind("unix", 0) != 0 && !name.empty() && name[0] == ':') setenv("DISPLAY", ("unix" + name).c_str(), 1);
  return true;
}

void FillPrefixFromCatalog(const PrefixFixture& prefix, const std::string& catalogFolder, int missingEvery) {
  static const char* const kFileDocuments[] = {
      "DirectX9.xml",   "Downlevelx64.xml", "Downlevelx86.xml",  "vc2003.xml",         "vcSystem32.xml",
      "vcSysWOW64.xml", "vcWinsxsx86.xml",  "vcWinsxsamd64.xml", "netframework.xml",   "AdobeFlashPlayer.xml"};
  // A Windows path of the catalog; its wildcards stand for a version.
  static const std::regex kPath(R"(<(?:FILEPATH|MATCH|SYSWOW64|SYSTEM32)>[X*]:\\Windows\\([^<]+)</)");
  // Lower case throughout: the prefix's folders are lower case, and the
  // checks find names whatever their case.
  auto hostPath = [](std::string windowsPath) {
    for (char& c : windowsPath) {
      if (c == '\\') c = '/';
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return std::regex_replace(windowsPath, std::regex(R"(\*)"), "6195");
  };
  int n = 0;
  for (const char* document : kFileDocuments) {
    std::string text = ReadText(catalogFolder + "/" + document);
    for (std::sregex_iterator it(text.begin(), text.end(), kPath), end; it != end; ++it, ++n) {
      if (missingEvery > 0 && n % missingEvery == missingEvery - 1) continue;
      prefix.WriteFile("drive_c/windows/" + hostPath((*it)[1].str()), "MZ");
    }
  }

  // Installed products: all of them when nothing is to be missing, else the
  // 2010 x64 runtime alone.
  std::vector<Product> products;
  if (missingEvery > 0) {
    products.push_back({false, "{1D8E6291-B0D5-35EC-8441-6616F567A0F7}",
                        "Microsoft Visual C++ 2010  x64 Redistributable - 10.0.40219"});
  } else {
    static const std::regex kName(R"(<DISPLAYNAME>([^<]+)</DISPLAYNAME>)");
    static const struct {
      const char* document;
      bool wow6432Node;
    } kProductDocuments[] = {{"netframework.xml", false},
                             {"AdobeFlashPlayer.xml", false},
                             {"vcRuntimex64.xml", false},
                             {"vcRuntimex86.xml", true}};
    for (const auto& source : kProductDocuments) {
      std::string text = ReadText(catalogFolder + "/" + source.document);
      for (std::sregex_iterator it(text.begin(), text.end(), kName), end; it != end; ++it) {
        std::string name = std::regex_replace((*it)[1].str(), std::regex(R"(\*)"), "1");
        products.push_back({source.wow6432Node, "{product-" + std::to_string(products.size()) + "}", name});
      }
    }
  }
  prefix.WriteFile("system.reg", SystemRegText(products));
}

}  // namespace vx::test
