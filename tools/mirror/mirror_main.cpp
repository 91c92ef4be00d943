// vexilor-mirror: builds the download mirror that the catalog names, from
// Microsoft's redistributables and a Windows installation folder.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tools/catalogpack/stored_form.h"
#include "tools/mirror/inputs.h"
#include "tools/mirror/sevenzip.h"

namespace fs = std::filesystem;
using namespace vx::mirror;

namespace {

constexpr int kExitComplete = 0;
constexpr int kExitIncomplete = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBadInput = 3;
constexpr int kExitWriteFailed = 4;

constexpr const char* kManifestHeader = "# Files the download mirror holds, relative to ";

constexpr const char* kHelp =
    "usage: vexilor-mirror --out DIR [--manifest FILE] [--base URL]\n"
    "                      [--directx PACKAGE] [--dlls DIR] [--windows NAME=DIR]...\n"
    "\n"
    "Builds the download mirror that the catalog names: the files listed in the\n"
    "mirror manifest, below DIR, ready to be served by any static HTTP server.\n"
    "\n"
    "  --out DIR          the mirror's folder (made when missing); files already\n"
    "                     there with the right contents are left untouched\n"
    "  --manifest FILE    the list of files the mirror holds (mirror/manifest.txt\n"
    "                     of the build; by default the one installed with the\n"
    "                     tool, or the build's when the tool runs from the build)\n"
    "  --base URL         the mirror's address written into the remote file lists\n"
    "                     (by default the one the manifest was made for)\n"
    "  --directx PACKAGE  Microsoft's DirectX End-User Runtime redistributable of\n"
    "                     June 2010 (directx_Jun2010_redist.exe), or the folder of\n"
    "                     cabinets it unpacks to; fills directx/\n"
    "  --dlls DIR         a folder with x64/ and x86/ subfolders holding the\n"
    "                     Downlevel API-set DLLs (api-ms-win-*.dll) and, in x86/,\n"
    "                     the Visual C++ 2003 DLLs; fills downlevel/ and vc2003/\n"
    "  --windows NAME=DIR a Windows installation (its Windows folder, or the root\n"
    "                     of a mounted Windows partition) of the version NAME, one of\n"
    "                     the remote lists of the manifest (lists/NAME.xml); fills\n"
    "                     system/NAME/ and writes lists/NAME.xml from the files\n"
    "                     present; may be given once per version\n"
    "\n"
    "Every archive is a 7z holding one DLL at its top level, and is unpacked again\n"
    "with the program's own extraction before it is kept. The same inputs give the\n"
    "same bytes. Files of the manifest that the inputs do not cover are listed\n"
    "with the reason at the end.\n"
    "\n"
    "Exit status:\n"
    "  0  every file of the manifest is in the mirror\n"
    "  1  the mirror was written, but some files of the manifest could not be\n"
    "     filled (listed with the reason)\n"
    "  2  wrong command line\n"
    "  3  an input cannot be read or is not what it should be\n"
    "  4  the mirror cannot be written, or an archive failed its check\n";

struct Options {
  fs::path out;
  fs::path manifest;
  std::string base;
  std::optional<fs::path> directx;
  std::optional<fs::path> dlls;
  std::map<std::string, fs::path> windows;  // version name -> folder given
};

struct Manifest {
  std::string base;
  std::vector<std::string> paths;
  std::set<std::string> versions;  // names of the remote lists
};

int UsageError(const std::string& why) {
  std::cerr << "vexilor-mirror: " << why << "\n(see vexilor-mirror --help)\n";
  return kExitUsage;
}

int InputError(const std::string& why) {
  std::cerr << "vexilor-mirror: " << why << "\n";
  return kExitBadInput;
}

// The manifest installed with the tool (found from where the tool is, so
// that an installation can move), or the build's own when the tool runs
// from the build tree.
fs::path DefaultManifest() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  fs::path build = VX_BUILD_MANIFEST;
  if (ec) return build;
  std::string buildRoot = build.parent_path().parent_path().string() + "/";
  if (self.string().compare(0, buildRoot.size(), buildRoot) == 0) return build;
  return (self.parent_path() / VX_INSTALLED_MANIFEST).lexically_normal();
}

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  parts.push_back(path.substr(start));
  return parts;
}

bool EndsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// A manifest path must stay below the mirror's folder and be a plain name.
bool SoundPath(const std::string& path) {
  for (char c : path) {
    if (c <= ' ' || c >= 0x7f || c == '\\' || c == ':') return false;
  }
  for (const std::string& part : Split(path)) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

bool ReadManifest(const fs::path& file, Manifest& manifest, std::string& error) {
  std::string text;
  if (!ReadWholeFile(file, text, error)) return false;
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(kManifestHeader, 0) == 0) {
      manifest.base = line.substr(std::string(kManifestHeader).size());
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    if (!SoundPath(line)) {
      error = file.string() + ":" + std::to_string(lineNumber) + ": \"" + line + "\" is not a path below the mirror";
      return false;
    }
    manifest.paths.push_back(line);
    std::vector<std::string> parts = Split(line);
    if (parts.size() == 2 && parts[0] == "lists" && EndsWith(parts[1], ".xml")) {
      manifest.versions.insert(parts[1].substr(0, parts[1].size() - 4));
    }
  }
  if (manifest.paths.empty()) {
    error = file.string() + ": lists no files; is it the mirror manifest?";
    return false;
  }
  return true;
}

int ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return kExitComplete;
    }
    if (arg.rfind("--", 0) != 0) return UsageError("unexpected argument \"" + arg + "\"");
    std::string value;
    size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return UsageError(arg + " needs a value");
    }
    if (value.empty()) return UsageError(arg + " needs a value");
    if (arg == "--out") {
      options.out = value;
    } else if (arg == "--manifest") {
      options.manifest = value;
    } else if (arg == "--base") {
      options.base = value;
    } else if (arg == "--directx") {
      options.directx = value;
    } else if (arg == "--dlls") {
      options.dlls = value;
    } else if (arg == "--windows") {
      size_t cut = value.find('=');
      if (cut == std::string::npos || cut == 0 || cut + 1 == value.size()) {
        return UsageError("--windows takes NAME=DIR, for example --windows win10=/mnt/windows");
      }
      std::string name = value.substr(0, cut);
      if (!options.windows.emplace(name, value.substr(cut + 1)).second) {
        return UsageError("--windows " + name + " is given twice");
      }
    } else {
      return UsageError("unknown option " + arg);
    }
  }
  if (options.out.empty()) return UsageError("--out DIR is required");
  // The archive check moves the process into its scratch machine, so every
  // path given is taken from where the tool was started, once, here.
  std::error_code ec;
  options.out = fs::absolute(options.out, ec);
  if (!options.manifest.empty()) options.manifest = fs::absolute(options.manifest, ec);
  if (options.directx) options.directx = fs::absolute(*options.directx, ec);
  if (options.dlls) options.dlls = fs::absolute(*options.dlls, ec);
  for (auto& [name, folder] : options.windows) folder = fs::absolute(folder, ec);
  return -1;
}

// The mirror being written, and what could not go into it.
class MirrorWriter {
 public:
  explicit MirrorWriter(fs::path out) : out_(std::move(out)) {}

  // Writes path unless it already holds bytes. False when it cannot.
  bool Put(const std::string& path, const std::string& bytes) {
    fs::path target = out_ / path;
    std::error_code ec;
    if (fs::is_regular_file(target, ec)) {
      std::string present, ignored;
      if (ReadWholeFile(target, present, ignored) && present == bytes) {
        ++unchanged_;
        return true;
      }
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Fail(path, "cannot make the folder " + target.parent_path().string() + ": " + ec.message());
    // A server may be serving the mirror while it is rebuilt: the new file
    // replaces the old one whole.
    fs::path partial = target;
    partial += ".partial";
    {
      std::ofstream file(partial, std::ios::binary | std::ios::trunc);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!file.flush()) return Fail(path, "cannot write " + target.string() + ": " + std::strerror(errno));
    }
    fs::rename(partial, target, ec);
    if (ec) {
      fs::remove(partial, ec);
      return Fail(path, "cannot write " + target.string() + ": " + ec.message());
    }
    ++written_;
    std::cout << "wrote " << path << "\n";
    return true;
  }

  bool Fail(const std::string& path, const std::string& why) {
    std::cerr << "vexilor-mirror: " << path << ": " << why << "\n";
    failed_ = true;
    unfilled_.emplace_back(path, "failed: " + why);
    return false;
  }

  void Unfilled(const std::string& path, const std::string& why) { unfilled_.emplace_back(path, why); }

  bool failed() const { return failed_; }
  size_t written() const { return written_; }
  size_t unchanged() const { return unchanged_; }
  const std::vector<std::pair<std::string, std::string>>& unfilled() const { return unfilled_; }

 private:
  fs::path out_;
  size_t written_ = 0;
  size_t unchanged_ = 0;
  bool failed_ = false;
  std::vector<std::pair<std::string, std::string>> unfilled_;
};

// One entry of a remote file list: where the file belongs on Windows, and
// its path below the mirror.
struct ListEntry {
  std::string windowsPath;
  std::string mirrorPath;
};

class Builder {
 public:
  Builder(const Options& options, const Manifest& manifest, MirrorWriter& writer, CheckMachine& machine)
      : options_(options), manifest_(manifest), writer_(writer), machine_(machine) {
    base_ = options.base.empty() ? manifest.base : options.base;
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
  }

  // Checks the inputs before anything is written. Empty when they are sound.
  std::string OpenInputs() {
    std::error_code ec;
    if (base_.empty()) return "the manifest does not say the mirror's address; give it with --base";
    if (options_.dlls) {
      if (!fs::is_directory(*options_.dlls, ec)) return options_.dlls->string() + ": not a folder";
      for (Arch arch : {Arch::X64, Arch::X86}) {
        if (auto folder = tree_.Find(*options_.dlls, ArchName(arch)); folder && fs::is_directory(*folder, ec)) {
          dllFolders_[arch] = *folder;
        }
      }
      if (dllFolders_.empty()) return options_.dlls->string() + ": holds neither an x64 nor an x86 folder";
    }
    for (const auto& [name, folder] : options_.windows) {
      if (!manifest_.versions.count(name)) {
        std::string known;
        for (const std::string& v : manifest_.versions) known += (known.empty() ? "" : ", ") + v;
        return "--windows " + name + ": the manifest has no list of that name (it has " + known + ")";
      }
      if (!fs::is_directory(folder, ec)) return folder.string() + ": not a folder";
      std::optional<fs::path> windows;
      if (auto direct = tree_.Find(folder, "System32"); direct && fs::is_directory(*direct, ec)) {
        windows = folder;
      } else if (auto nested = tree_.Find(folder, "Windows/System32"); nested && fs::is_directory(*nested, ec)) {
        windows = nested->parent_path();
      }
      if (!windows) return folder.string() + ": neither a Windows folder nor a drive holding one (no System32 in it)";
      windowsFolders_[name] = *windows;
    }
    // The package last: reading it takes a while, a mistyped folder should
    // not wait for it.
    if (options_.directx) {
      std::string error;
      for (const std::string& path : manifest_.paths) {
        std::vector<std::string> parts = Split(path);
        if (parts.size() == 3 && parts[0] == "directx" && ParseArch(parts[1])) {
          directx_.wanted.emplace(*ParseArch(parts[1]), Lower(Stem(parts[2]) + ".dll"));
        }
      }
      std::cout << "reading the DirectX package " << options_.directx->string() << "\n";
      if (!ReadDirectXPackage(*options_.directx, directx_, error)) return error;
      std::cout << "  " << directx_.cabinets << " cabinets, " << directx_.dlls.size() << " of their DLLs named in the manifest\n";
      for (const std::string& note : directx_.notes) std::cout << "  " << note << "\n";
    }
    return "";
  }

  void Build() {
    // Remote lists come last: they list the system files that went in.
    for (const std::string& path : manifest_.paths) {
      std::vector<std::string> parts = Split(path);
      if (parts[0] == "lists") continue;
      if (parts[0] == "directx" && parts.size() == 3 && EndsWith(parts[2], ".7z") && ParseArch(parts[1])) {
        FillDirectX(path, *ParseArch(parts[1]), Stem(parts[2]) + ".dll");
      } else if (parts[0] == "downlevel" && parts.size() == 3 && EndsWith(parts[2], ".7z") && ParseArch(parts[1])) {
        FillFromFolder(path, *ParseArch(parts[1]), Stem(parts[2]) + ".dll");
      } else if (parts[0] == "vc2003" && parts.size() == 2 && EndsWith(parts[1], ".7z")) {
        // The Visual C++ 2003 runtime exists for 32-bit Windows only.
        FillFromFolder(path, Arch::X86, Stem(parts[1]) + ".dll");
      } else if (parts[0] == "system" && parts.size() >= 4 && ParseArch(parts[2])) {
        FillSystemFile(path, parts[1], *ParseArch(parts[2]), path.substr(parts[0].size() + parts[1].size() + parts[2].size() + 3));
      } else {
        writer_.Unfilled(path, "the mirror builder does not know where this file comes from");
      }
    }
    for (const std::string& path : manifest_.paths) {
      std::vector<std::string> parts = Split(path);
      if (parts[0] == "lists" && parts.size() == 2 && EndsWith(parts[1], ".xml")) FillList(path, Stem(parts[1]));
      else if (parts[0] == "lists") writer_.Unfilled(path, "the mirror builder does not know where this file comes from");
    }
  }

 private:
  static std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

  void PutArchive(const std::string& path, const std::string& dll, const std::string& bytes, const std::string& from) {
    if (std::string problem = ImageProblem(dll, bytes, ArchOf(path)); !problem.empty()) {
      writer_.Unfilled(path, problem + " (" + from + ")");
      return;
    }
    std::string archive, error;
    if (!MakeSevenZip(dll, bytes, archive, error)) {
      writer_.Fail(path, error);
      return;
    }
    std::string archiveName = path.substr(path.rfind('/') + 1);
    if (std::string problem = machine_.Check(archiveName, archive, dll, bytes); !problem.empty()) {
      writer_.Fail(path, "the archive failed its check: " + problem);
      return;
    }
    writer_.Put(path, archive);
  }

  static Arch ArchOf(const std::string& path) {
    std::vector<std::string> parts = Split(path);
    if (parts[0] == "vc2003") return Arch::X86;
    return parts[0] == "system" ? *ParseArch(parts[2]) : *ParseArch(parts[1]);
  }

  void FillDirectX(const std::string& path, Arch arch, const std::string& dll) {
    if (!options_.directx) {
      writer_.Unfilled(path, "no DirectX package given (--directx)");
      return;
    }
    auto found = directx_.dlls.find({arch, Lower(dll)});
    if (found == directx_.dlls.end()) {
      writer_.Unfilled(path, "no cabinet of the DirectX package holds this DLL");
      return;
    }
    PutArchive(path, dll, found->second.bytes, found->second.cabinet);
  }

  void FillFromFolder(const std::string& path, Arch arch, const std::string& dll) {
    if (!options_.dlls) {
      writer_.Unfilled(path, "no folder of DLLs given (--dlls)");
      return;
    }
    auto folder = dllFolders_.find(arch);
    if (folder == dllFolders_.end()) {
      writer_.Unfilled(path, options_.dlls->string() + " has no " + ArchName(arch) + " folder");
      return;
    }
    std::optional<fs::path> file = tree_.Find(folder->second, dll);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec)) {
      writer_.Unfilled(path, "the DLL is not in " + folder->second.string());
      return;
    }
    std::string bytes, error;
    if (!ReadWholeFile(*file, bytes, error)) {
      writer_.Unfilled(path, error);
      return;
    }
    PutArchive(path, dll, bytes, file->string());
  }

  void FillSystemFile(const std::string& path, const std::string& version, Arch arch, const std::string& relative) {
    auto windows = windowsFolders_.find(version);
    if (windows == windowsFolders_.end()) {
      writer_.Unfilled(path, "no Windows folder given for " + version + " (--windows " + version + "=DIR)");
      return;
    }
    std::string systemFolder = arch == Arch::X64 ? "System32" : "SysWOW64";
    std::string shown = "Windows\\" + systemFolder + "\\" + vx::catalogpack::ReplaceAll(relative, "/", "\\");
    std::optional<fs::path> file = tree_.Find(windows->second, systemFolder + "/" + relative);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec)) {
      writer_.Unfilled(path, "the file is not in " + (windows->second / systemFolder).string());
      return;
    }
    std::string bytes, error;
    if (!ReadWholeFile(*file, bytes, error)) {
      writer_.Unfilled(path, error);
      return;
    }
    std::string name = relative.substr(relative.rfind('/') == std::string::npos ? 0 : relative.rfind('/') + 1);
    if (std::string problem = ImageProblem(name, bytes, arch); !problem.empty()) {
      writer_.Unfilled(path, problem + " (" + file->string() + ")");
      return;
    }
    if (writer_.Put(path, bytes)) lists_[version].push_back({"X:\\" + shown, path});
  }

  void FillList(const std::string& path, const std::string& version) {
    auto windows = windowsFolders_.find(version);
    if (windows == windowsFolders_.end()) {
      writer_.Unfilled(path, "no Windows folder given for " + version + " (--windows " + version + "=DIR)");
      return;
    }
    const std::vector<ListEntry>& entries = lists_[version];
    if (entries.empty()) {
      writer_.Unfilled(path, "none of its files is in " + windows->second.string());
      return;
    }
    using vx::catalogpack::XmlText;
    std::string xml = "<?xml version=\"1.0\"?>\n<!-- System files of " + XmlText(version) +
                      " present in the Windows folder the mirror was built from -->\n<CATALOG>\n";
    int index = 0;
    for (const ListEntry& entry : entries) {
      xml += "  <IMAGE INDEX=\"" + std::to_string(++index) + "\">\n";
      xml += "    <FILEPATH>" + XmlText(entry.windowsPath) + "</FILEPATH>\n";
      xml += "    <DOWNLOAD>" + XmlText(base_ + "/" + entry.mirrorPath) + "</DOWNLOAD>\n";
      xml += "  </IMAGE>\n";
    }
    xml += "</CATALOG>\n";
    std::string stored = vx::catalogpack::EncodeStored(xml);
    std::vector<std::string> problems = vx::catalogpack::CatalogTextProblems(xml, stored);
    if (!problems.empty()) {
      writer_.Fail(path, "the list would be misread: " + problems.front());
      return;
    }
    writer_.Put(path, stored);
  }

  const Options& options_;
  const Manifest& manifest_;
  MirrorWriter& writer_;
  CheckMachine& machine_;
  std::string base_;
  CaselessTree tree_;
  DirectXContents directx_;
  std::map<Arch, fs::path> dllFolders_;
  std::map<std::string, fs::path> windowsFolders_;
  std::map<std::string, std::vector<ListEntry>> lists_;
};

void Report(const Manifest& manifest, const MirrorWriter& writer) {
  const auto& unfilled = writer.unfilled();
  std::cout << manifest.paths.size() - unfilled.size() << " of " << manifest.paths.size()
            << " files of the manifest are in the mirror (" << writer.written() << " written, " << writer.unchanged()
            << " unchanged)\n";
  if (unfilled.empty()) return;
  // One heading per reason, in the order the reasons first came up.
  std::vector<std::string> reasons;
  std::map<std::string, std::vector<std::string>> byReason;
  for (const auto& [path, why] : unfilled) {
    if (!byReason.count(why)) reasons.push_back(why);
    byReason[why].push_back(path);
  }
  std::cout << "Not filled (" << unfilled.size() << "):\n";
  for (const std::string& why : reasons) {
    std::cout << "  " << why << ":\n";
    for (const std::string& path : byReason[why]) std::cout << "    " << path << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (int status = ParseOptions(argc, argv, options); status >= 0) return status;
  if (options.manifest.empty()) options.manifest = DefaultManifest();

  Manifest manifest;
  std::string error;
  if (!ReadManifest(options.manifest, manifest, error)) return InputError(error);

  CheckMachine machine;
  MirrorWriter writer(options.out);
  Builder builder(options, manifest, writer, machine);
  if (error = builder.OpenInputs(); !error.empty()) return InputError(error);

  std::error_code ec;
  fs::create_directories(options.out, ec);
  if (ec || !fs::is_directory(options.out, ec)) {
    std::cerr << "vexilor-mirror: " << options.out.string() << ": cannot make the folder\n";
    return kExitWriteFailed;
  }
  if (!machine.Open(error)) {
    std::cerr << "vexilor-mirror: " << error << "\n";
    return kExitWriteFailed;
  }
  std::cout << "building the mirror in " << options.out.string() << " from " << options.manifest.string() << "\n";
  builder.Build();
  Report(manifest, writer);
  if (writer.failed()) return kExitWriteFailed;
  return writer.unfilled().empty() ? kExitComplete : kExitIncomplete;
}
