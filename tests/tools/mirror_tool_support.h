// Running vexilor-mirror and the programs that make its inputs (gcab) from a
// test, and reading what they leave on disk.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vx::test {

std::string ReadBytes(const std::filesystem::path& path);
// Writes bytes to path, making its folders; false when that fails.
bool WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs argv in folder with its output caught in files of scratch.
ToolRun RunProgram(const std::vector<std::string>& args, const std::filesystem::path& folder,
                   const std::filesystem::path& scratch);

// Every regular file below folder with its contents, by relative path.
std::map<std::string, std::string> Tree(const std::filesystem::path& folder);

// A cabinet of a DirectX package and the files it holds.
struct CabFile {
  std::string name;
  std::string bytes;
};
struct Cabinet {
  std::string name;
  std::vector<CabFile> files;
};

// Makes the cabinet in folder with gcab (compressed), staging its files in
// scratch/staging; the run tells how gcab ended.
ToolRun MakeCab(const std::filesystem::path& folder, const Cabinet& cabinet, const std::filesystem::path& scratch);

}  // namespace vx::test
