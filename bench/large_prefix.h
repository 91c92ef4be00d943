// The large prefix of the runtime-library scan benchmarks: WinSxS with
// 20,000 folders of which 600 are admitted, System32 with 5,000 files,
// SysWOW64 with 3,000, 400 products in each Uninstall view, the catalog's
// own DLL names among them; and what find takes over the same folders.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/Catalog.h"
#include "win32/types.h"

extern char** environ;

namespace vx::bench {

constexpr int kWinSxsFolders = 20000;
constexpr int kAdmittedFolders = 600;
constexpr int kSystem32Files = 5000;
constexpr int kSysWow64Files = 3000;
constexpr int kProducts = 400;

inline void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::perror(what.c_str());
    std::exit(1);
  }
}

inline void MakeDir(const std::string& path) { Check(mkdir(path.c_str(), 0755) == 0, path); }

inline void Touch(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Check(fd >= 0, path);
  close(fd);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names of the catalog's DLLs, so that a fair share of the patterns and
// files is found and the rest is searched to the end of its list.
inline std::vector<std::string> CatalogFileNames(const char* document, const char* element) {
  std::vector<std::string> names;
  for (const TiXmlElement* e = FirstCatalogEntry(CatalogDocument(std::u16string(document, document + std::strlen(document)))); e;
       e = NextCatalogEntry(e)) {
    if (const char* value = CatalogValue(e, element)) {
      std::string text = value;
      names.push_back(text.substr(text.rfind('\\') + 1));
    }
  }
  return names;
}

inline void MakePrefix(const std::string& root) {
  MakeDir(root);
  MakeDir(root + "/dosdevices");
  Check(symlink("../drive_c", (root + "/dosdevices/c:").c_str()) == 0, "symlink");
  MakeDir(root + "/drive_c");
  MakeDir(root + "/drive_c/windows");
  std::string system32 = root + "/drive_c/windows/system32";
  std::string sysWow64 = root + "/drive_c/windows/syswow64";
  std::string winSxs = root + "/drive_c/windows/winsxs";
  MakeDir(system32);
  MakeDir(sysWow64);
  MakeDir(winSxs);

  // System32 and SysWOW64: every other catalog DLL present, the rest filler.
  std::vector<std::string> wanted64 = CatalogFileNames("DirectX9.h", "FILEPATH");
  int made32 = 0, made64 = 0;
  for (size_t i = 0; i < wanted64.size(); i += 2) {
    Touch(system32 + "/" + wanted64[i]);
    Touch(sysWow64 + "/" + wanted64[i]);
    ++made32, ++made64;
  }
  for (const char* name : {"msvcp140.dll", "vcruntime140.dll", "vcruntime140_1.dll", "msvcr100.dll", "ucrtbase.dll"}) {
    Touch(system32 + "/" + name);
    Touch(sysWow64 + "/" + name);
    ++made32, ++made64;
  }
  for (; made32 < kSystem32Files; ++made32) Touch(system32 + "/filler" + std::to_string(made32) + ".dll");
  for (; made64 < kSysWow64Files; ++made64) Touch(sysWow64 + "/filler" + std::to_string(made64) + ".dll");

  // WinSxS: 600 admitted VC80/VC90 folders with their DLLs, the rest other
  // assemblies that the filter skips.
  const char* families[] = {"x86_microsoft.vc80.crt", "x86_microsoft.vc90.crt", "amd64_microsoft.vc80.crt",
                            "amd64_microsoft.vc90.crt"};
  const char* files[] = {"msvcr80.dll", "msvcr90.dll", "msvcr80.dll", "msvcr90.dll"};
  for (int i = 0; i < kAdmittedFolders; ++i) {
    int f = i % 4;
    std::string folder = winSxs + "/" + families[f] + "_1fc8b3b9a1e18e3b_" + (f % 2 ? "9.0.30729." : "8.0.50727.") +
                         std::to_string(1000 + i) + "_none_" + std::to_string(i);
    MakeDir(folder);
    Touch(folder + "/" + files[f]);
    Touch(folder + "/extra" + std::to_string(i) + ".dll");
    Touch(folder + "/more" + std::to_string(i) + ".cat");
  }
  for (int i = kAdmittedFolders; i < kWinSxsFolders; ++i) {
    std::string folder = winSxs + "/amd64_microsoft-windows-component" + std::to_string(i) + "_31bf3856ad364e35_10.0.19041." +
                         std::to_string(i) + "_none_0";
    MakeDir(folder);
  }

  // system.reg with 400 products in each Uninstall view; half of the
  // Visual C++ runtimes among them.
  std::string reg =
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
  for (int view = 0; view < 2; ++view) {
    std::string base = view ? "Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\"
                            : "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\";
    for (int i = 0; i < kProducts; ++i) {
      std::string name = "Product " + std::to_string(i) + " of vendor " + std::to_string(i % 17);
      if (i == 100) name = view ? "Microsoft Visual C++ 2010  x86 Redistributable - 10.0.40219"
                                : "Microsoft Visual C++ 2010  x64 Redistributable - 10.0.40219";
      if (i == 200) name = view ? "Microsoft Visual C++ 2022 X86 Minimum Runtime - 14.42.34433"
                                : "Microsoft Visual C++ 2022 X64 Minimum Runtime - 14.42.34433";
      char guid[64];
      std::snprintf(guid, sizeof guid, "{%08X-1111-2222-3333-%012d}", i * 2654435761u, i);
      reg += "[" + base + guid + "] 1700000000\n#time=1da0000000000000\n\"DisplayName\"=\"" + name +
             "\"\n\"DisplayVersion\"=\"1.0." + std::to_string(i) + "\"\n\n";
    }
  }
  std::ofstream(root + "/system.reg") << reg;
}

// The catalog documents as the build stores them, parsed into the store
// (MakePrefix picks file names from them).
inline void LoadStoredCatalog(const std::string& folder) {
  for (const WCHAR* name : kCatalogEntryNames) {
    std::string file = folder + "/";
    for (const WCHAR* p = name; *p; ++p) file += static_cast<char>(*p);
    std::string stored = ReadFile(file);
    Check(ParseCatalogBuffer(CatalogDocument(name), stored.data(), static_cast<int32_t>(stored.size())), file);
  }
}

// What reading the same three folders costs the host's own tool: find over
// WinSxS, System32 and SysWOW64 without descending, output discarded. The
// checks read more (the 600 admitted folders, the registry, the catalog),
// so this is a floor, not a rival.
inline double FindMs(const std::string& root) {
  std::string winSxs = root + "/drive_c/windows/winsxs";
  std::string system32 = root + "/drive_c/windows/system32";
  std::string sysWow64 = root + "/drive_c/windows/syswow64";
  std::vector<std::string> args = {"find", winSxs, system32, sysWow64, "-maxdepth", "1", "-printf", "%p %y\\n"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  Check(posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ) == 0, "find");
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vx::bench
