#include "mirror_tool_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace vx::test {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const fs::path& path, const std::string& bytes) {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return out.good();
}

ToolRun RunProgram(const std::vector<std::string>& args, const fs::path& folder, const fs::path& scratch) {
  fs::path outFile = scratch / "run.out", errFile = scratch / "run.err";
  pid_t child = fork();
  if (child < 0) return {};
  if (child == 0) {
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(folder.c_str()) != 0) _exit(126);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  ToolRun run;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = ReadBytes(outFile);
  run.err = ReadBytes(errFile);
  return run;
}

std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadBytes(e.path());
  }
  return files;
}

ToolRun MakeCab(const fs::path& folder, const Cabinet& cabinet, const fs::path& scratch) {
  fs::path staging = scratch / "staging";
  fs::remove_all(staging);
  std::vector<std::string> args = {VX_GCAB, "-c", "-z", (folder / cabinet.name).string()};
  for (const CabFile& file : cabinet.files) {
    if (!WriteFileBytes(staging / file.name, file.bytes)) return {-1, "", "cannot stage " + file.name};
    args.push_back(file.name);
  }
  fs::create_directories(folder);
  return RunProgram(args, staging, scratch);
}

}  // namespace vx::test
