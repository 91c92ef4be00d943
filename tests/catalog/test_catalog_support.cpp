#include "test_catalog_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "catalog/Catalog.h"

namespace vx::test {

namespace {

struct PackResult {
  int exitCode = -1;
  std::string stored;
};

std::string MakeTempFolder() {
  std::string pattern = "/tmp/vx-catalogpack-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return {};
  return name.data();
}

PackResult RunPacker(const std::string& xml, bool checked, const std::string& mirror) {
  PackResult result;
  std::string folder = MakeTempFolder();
  if (folder.empty()) return result;
  std::string source = folder + "/doc.xml";
  std::ofstream(source, std::ios::binary) << xml;

  std::vector<std::string> args = {VX_CATALOGPACK, "pack", "--mirror", mirror, "--out", folder, "--ext", ".h"};
  if (!checked) args.push_back("--unchecked");
  args.push_back(source);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t child = fork();
  if (child == 0) {
    // The packer's complaints are expected in refusal tests; keep them quiet.
    if (freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  std::ifstream in(folder + "/doc.h", std::ios::binary);
  if (in) result.stored.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove((folder + "/doc.h").c_str());
  std::remove(source.c_str());
  rmdir(folder.c_str());
  return result;
}

}  // namespace

std::string PackCatalogText(const std::string& xml, bool checked, const std::string& mirror) {
  PackResult result = RunPacker(xml, checked, mirror);
  return result.exitCode == 0 ? result.stored : std::string();
}

int PackerVerdict(const std::string& xml) { return RunPacker(xml, true, "https://mirror.test/base").exitCode; }

bool LoadStoreDocument(const char16_t* entryName, const std::string& stored) {
  TiXmlDocument* document = CatalogDocument(entryName);
  if (document == nullptr) return false;
  document->Clear();
  document->ClearError();
  return ParseCatalogBuffer(document, stored.data(), static_cast<int32_t>(stored.size()));
}

std::string PrintDocument(const TiXmlDocument& document) {
  TiXmlPrinter printer;
  document.Accept(&printer);
  return printer.Str();
}

}  // namespace vx::test
